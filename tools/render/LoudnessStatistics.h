#pragma once

#include <juce_core/juce_core.h>

#include <memory>

#include <ebur128.h>

/** Integrated loudness, loudness range and true peak of a whole programme after
    ITU-R BS.1770 and EBU R 128, measured by libebur128 (the reference meter the tests
    compare the plug-in's meter with). Histogram mode: the memory stays the same however
    long the programme is. */
class LoudnessStatistics
{
public:
    LoudnessStatistics (int numChannels, double sampleRate);
    ~LoudnessStatistics();

    void addFrames (const float* interleaved, int numFrames) noexcept;

    /** LUFS; -infinity for silence. */
    double getIntegratedLoudness() const;
    /** LU. */
    double getLoudnessRange() const;
    /** dBTP over all channels; -infinity for silence. */
    double getTruePeakDb() const;

private:
    struct Deleter
    {
        void operator() (ebur128_state* state) const noexcept;
    };

    std::unique_ptr<ebur128_state, Deleter> state;
    int numChannels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessStatistics)
};
