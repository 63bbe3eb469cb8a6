#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

struct sf_private_tag;

/** A WAV file being written: the samples go to a temporary file in the destination's
    folder, which commit() renames to the destination. A writer destroyed without a
    successful commit deletes its temporary file, so a failed render leaves nothing. A file
    expected to pass 4 GB is written as RF64, as WAV cannot hold it.

    Integer formats are quantised here, without dither, by rounding x * 2^(bits - 1) to the
    nearest integer (ties to even) and clipping at full scale; NaN becomes 0. This is the
    inverse of how AudioFileReader scales, so a sample that passes through unchanged keeps
    its bits. */
class AudioFileWriter
{
public:
    enum class SampleFormat
    {
        pcm8,
        pcm16,
        pcm24,
        pcm32,
        float32
    };

    /** The writer, or nullptr with a one-line reason in `error`. expectedFrames is the
        length the source announces (-1: unknown). */
    static std::unique_ptr<AudioFileWriter> create (const juce::File& destination,
                                                    int numChannels,
                                                    double sampleRate,
                                                    SampleFormat format,
                                                    int maximumFramesPerWrite,
                                                    juce::int64 expectedFrames,
                                                    juce::String& error);
    ~AudioFileWriter();

    /** Why a file cannot be written at `destination`: its folder is missing, or it is a
        folder, a device or a pipe; empty when it can. */
    static juce::String checkDestination (const juce::File& destination);

    /** Writes at most maximumFramesPerWrite frames. False on an error (a full disk, say). */
    bool write (const float* interleaved, int numFrames);

    /** Finishes the file and renames it to the destination. */
    bool commit (juce::String& error);

    juce::String getLastError() const { return lastError; }

    /** The output format for an input of libsndfile's subtype: the same bit depth, or
        32-bit float for inputs that have none (lossy codecs, 64-bit float). */
    static SampleFormat formatForInput (int sndfileSubFormat) noexcept;
    static juce::String describe (SampleFormat format);

    /** Quantises one sample as write() does, to a left-justified 32-bit integer. */
    static int quantise (float sample, int bits) noexcept;

private:
    AudioFileWriter() = default;
    void discard() noexcept;

    sf_private_tag* handle = nullptr;
    juce::File destination;
    std::string temporaryPath;
    int temporarySlot = -1;
    int numChannels = 0;
    int bits = 0;
    std::vector<int> quantised;
    juce::String lastError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioFileWriter)
};
