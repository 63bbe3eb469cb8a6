#pragma once

#include "FrameSource.h"

/** The built-in demo: ten seconds of stereo at 48 kHz made from formulas, the same samples
    on every run. Drum-like hits (kick, snare, hi-hat), a bass line and a wide pad at 120
    beats per minute; a quiet first half and a loud second half, so the adaptive threshold
    and the loudness matching have something to follow. */
class DemoClip final : public FrameSource
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int clipFrames = 480000;

    /** The clip, repeated as often as it takes to fill `seconds` (for long test renders). */
    explicit DemoClip (double seconds = 10.0);

    int getNumChannels() const noexcept override { return 2; }
    double getSampleRate() const noexcept override { return sampleRate; }
    juce::int64 getLengthInFrames() const noexcept override { return lengthInFrames; }
    int read (float* interleaved, int numFrames) override;

    /** The clip's frame at a position below clipFrames, left and right. */
    static void frameAt (int position, float& left, float& right) noexcept;

private:
    juce::int64 lengthInFrames;
    juce::int64 position = 0;
};
