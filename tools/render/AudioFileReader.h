#pragma once

#include "FrameSource.h"

#include <memory>

struct sf_private_tag;

/** An audio file opened for reading with libsndfile: WAV, AIFF, FLAC, Ogg and the rest of
    the formats it knows. Samples come as floats at full scale 1.0 (an integer sample is
    divided by 2^(bits - 1), so writing it back with AudioFileWriter gives the same bits). */
class AudioFileReader final : public FrameSource
{
public:
    /** The reader, or nullptr with a one-line reason in `error`. */
    static std::unique_ptr<AudioFileReader> open (const juce::File& file, juce::String& error);
    ~AudioFileReader() override;

    int getNumChannels() const noexcept override { return numChannels; }
    double getSampleRate() const noexcept override { return sampleRate; }
    juce::int64 getLengthInFrames() const noexcept override { return lengthInFrames; }
    int read (float* interleaved, int numFrames) override;
    juce::String getLastError() const override { return lastError; }

    /** libsndfile's major format (SF_FORMAT_WAV, SF_FORMAT_FLAC, ...) and subtype (SF_FORMAT_PCM_16, ...). */
    int getMajorFormat() const noexcept { return majorFormat; }
    int getSubFormat() const noexcept { return subFormat; }

    /** The container and encoding as libsndfile names them, e.g. "FLAC, 24 bit". */
    juce::String describeFormat() const;

private:
    AudioFileReader() = default;

    sf_private_tag* handle = nullptr;
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 lengthInFrames = 0;
    int majorFormat = 0;
    int subFormat = 0;
    juce::String lastError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioFileReader)
};
