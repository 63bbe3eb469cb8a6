#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

/** Running brindlewave-render and making and reading the files it works on. */
namespace RenderTestSupport
{
    struct Run
    {
        int exitCode = -1;
        juce::String out;
        juce::String err;
    };

    /** Runs the program with the arguments (each passed as one word), in `folder`, after
        the shell commands in `setUp` (such as a ulimit). */
    Run runRenderer (const juce::StringArray& arguments, const juce::File& folder, const juce::String& setUp = {});

    /** Interleaved samples of a file as libsndfile reads them, floats at full scale 1. */
    struct Audio
    {
        int channels = 0;
        int sampleRate = 0;
        int format = 0;
        std::vector<float> samples;
        std::vector<int> integers; // the same samples as left-justified 32-bit integers

        int frames() const noexcept { return channels > 0 ? (int) samples.size() / channels : 0; }
    };

    /** Programme-like noise: a quiet first half and a loud second half, a few peaks. */
    Audio makeProgramme (int channels, int sampleRate, int frames, float quietLevel = 0.03f, float loudLevel = 0.5f);

    /** Writes with libsndfile in `format` (SF_FORMAT_WAV | SF_FORMAT_PCM_16, ...), clipping integers. */
    bool writeAudio (const juce::File& file, const Audio& audio, int format);

    std::optional<Audio> readAudio (const juce::File& file);

    /** A parameter by ID and the value the processor gets, in the plug-in's units. */
    using Setting = std::pair<const char*, float>;

    /** The processor driven as a host drives it: the settings through the parameter tree,
        prepared at the rate with the block size, then blocks of that size (or, with a seed,
        of 1 + mt19937 (seed)() % blockSize). Returns the interleaved output. */
    std::vector<float> processLikeAHost (const Audio& input,
                                         const std::vector<Setting>& settings,
                                         int blockSize,
                                         std::optional<std::uint32_t> seed);

    /** Round to nearest (ties to even) of x * 2^(bits - 1), clipped; NaN is 0. */
    int quantise (float sample, int bits);

    /** Every entry of a folder, hidden ones included. */
    juce::StringArray listFolder (const juce::File& folder);
} // namespace RenderTestSupport
