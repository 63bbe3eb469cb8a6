/*
 * Provides two routes to processed audio for tests: the rendering program run through a shell, and
 * the processor driven in-process. Test material is generated from a fixed seed, written with
 * libsndfile for the program to read, and read back as both floats and integers. Samples are
 * interleaved throughout, so frame i of channel c sits at i * channels + c, and the in-process
 * route converts to and from separate channels for each block.
 */
#include "RenderTestSupport.h"

#include "ProcessorTestSupport.h"
#include "core/BrindlewaveAudioProcessor.h"

#include <cmath>
#include <cstdlib>
#include <random>
#include <sndfile.h>
#include <sys/wait.h>

namespace RenderTestSupport
{
    namespace
    {
        juce::String quoted (const juce::String& word)
        {
            // Inside single quotes the shell treats everything but a quote as literal, so each one
            // closes the string, adds an escaped quote and reopens: it's becomes 'it'\''s'.
            return "'" + word.replace ("'", "'\\''") + "'";
        }
    } // namespace

    Run runRenderer (const juce::StringArray& arguments, const juce::File& folder, const juce::String& setUp)
    {
        // The captures go beside the folder rather than in it, so they don't show up when a test
        // lists what the program left there.
        const auto outFile = folder.getSiblingFile (folder.getFileName() + ".stdout");
        const auto errFile = folder.getSiblingFile (folder.getFileName() + ".stderr");
        // setUp stays unquoted because the shell has to interpret it. The && chain means that if
        // cd or setUp fails, the program doesn't run and that step's status becomes the exit code.
        juce::String command = "cd " + quoted (folder.getFullPathName()) + " && " + (setUp.isNotEmpty() ? setUp + " && " : juce::String())
                               + quoted (BRINDLEWAVE_RENDER_PROGRAM);

        for (const auto& argument : arguments)
            command << " " << quoted (argument);

        command << " >" << quoted (outFile.getFullPathName()) << " 2>" << quoted (errFile.getFullPathName()) << " </dev/null";

        const auto status = std::system (command.toRawUTF8());
        Run run;
        // A death by signal maps to 128 plus its number, as shells report it, so signal 9 gives
        // 137 whether the shell or the program itself was killed.
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        run.out = outFile.loadFileAsString();
        run.err = errFile.loadFileAsString();
        outFile.deleteFile();
        errFile.deleteFile();
        return run;
    }

    Audio makeProgramme (int channels, int sampleRate, int frames, float quietLevel, float loudLevel)
    {
        Audio audio;
        audio.channels = channels;
        audio.sampleRate = sampleRate;
        audio.samples.resize ((size_t) channels * (size_t) frames);

        // The fixed start makes equal arguments give equal samples. Unsigned arithmetic wraps
        // modulo 2^32, which the generator relies on.
        std::uint32_t state = 2024u;
        const auto noise = [&state]
        {
            state = state * 1664525u + 1013904223u;
            return (float) (std::int32_t) state * (1.0f / 2147483648.0f);
        };

        float low = 0.0f;

        for (auto i = 0; i < frames; ++i)
        {
            // With an odd count the extra frame is loud: 5 frames give 2 quiet and 3 loud. The hit
            // below falls from 1.0 towards 0.3 and restarts every sampleRate / 4 frames, so the
            // rate must be at least 4.
            const auto level = i < frames / 2 ? quietLevel : loudLevel;
            // Hits four times a second, over a bed.
            const auto hit = 0.3f + 0.7f * std::exp (-(float) (i % (sampleRate / 4)) / (0.03f * (float) sampleRate));
            // A one-pole low-pass whose state carries over from frame to frame. Its result is
            // shared by the channels, and each then adds its own noise at a gain of 0.3, 0.6 and
            // so on.
            low += (noise() - low) * 0.1f;
            const auto common = level * hit * (2.0f * low);

            for (auto channel = 0; channel < channels; ++channel)
                audio.samples[(size_t) i * (size_t) channels + (size_t) channel] = common + level * 0.3f * noise() * (float) (channel + 1);
        }

        return audio;
    }

    bool writeAudio (const juce::File& file, const Audio& audio, int format)
    {
        SF_INFO info {};
        info.samplerate = audio.sampleRate;
        info.channels = audio.channels;
        info.format = format;
        auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);

        if (handle == nullptr)
            return false;

        // Without clipping, samples beyond full scale would wrap round to the opposite sign in
        // integer formats.
        sf_command (handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        const auto written = sf_writef_float (handle, audio.samples.data(), audio.frames());
        sf_close (handle);
        return written == audio.frames();
    }

    std::optional<Audio> readAudio (const juce::File& file)
    {
        SF_INFO info {};
        auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

        if (handle == nullptr)
            return {};

        Audio audio;
        audio.channels = info.channels;
        audio.sampleRate = info.samplerate;
        audio.format = info.format;
        audio.samples.resize ((size_t) (info.frames * info.channels));
        audio.integers.resize (audio.samples.size());
        sf_command (handle, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        sf_readf_float (handle, audio.samples.data(), info.frames);
        // The float pass left the position at the end, so rewind to read the same frames as
        // integers. A 16-bit sample of 1 arrives as 65536.
        sf_seek (handle, 0, SEEK_SET);
        sf_readf_int (handle, audio.integers.data(), info.frames);
        sf_close (handle);
        return audio;
    }

    std::vector<float> processLikeAHost (const Audio& input, const std::vector<Setting>& settings, int blockSize, std::optional<std::uint32_t> seed)
    {
        // A new processor for each call keeps state from one run out of the next.
        BrindlewaveAudioProcessor processor;

        if (input.channels == 1)
            ProcessorTestSupport::setMono (processor);

        for (const auto& [id, value] : settings)
            ProcessorTestSupport::setParameter (processor, id, value);

        // Layout and settings are in place before preparing, and no later block exceeds the size
        // given here.
        processor.prepareToPlay (input.sampleRate, blockSize);

        std::mt19937 lengths (seed.value_or (0));
        std::vector<float> output (input.samples.size());
        juce::MidiBuffer midi;
        const auto frames = input.frames();

        for (auto start = 0; start < frames;)
        {
            // The modulo keeps lengths within 1 to blockSize: a draw of 1000 with blockSize 512
            // gives 489. A length of 0 would stall the loop, so blockSize must be positive.
            const auto wanted = seed ? 1 + (int) (lengths() % (std::uint32_t) blockSize) : blockSize;
            const auto length = std::min (wanted, frames - start);
            juce::AudioBuffer<float> block (input.channels, length);

            for (auto channel = 0; channel < input.channels; ++channel)
                for (auto i = 0; i < length; ++i)
                    block.setSample (channel, i, input.samples[(size_t) (start + i) * (size_t) input.channels + (size_t) channel]);

            // Processing is in place, and the result goes back to the same frame positions, with
            // no shift for latency and no extra blocks for a tail.
            processor.processBlock (block, midi);

            for (auto channel = 0; channel < input.channels; ++channel)
                for (auto i = 0; i < length; ++i)
                    output[(size_t) (start + i) * (size_t) input.channels + (size_t) channel] = block.getSample (channel, i);

            start += length;
        }

        return output;
    }

    int quantise (float sample, int bits)
    {
        // Left to the clamp, NaN would come out as the largest value, because std::min returns its
        // first argument when the comparison is false.
        if (std::isnan (sample))
            return 0;

        const auto fullScale = (double) (1ll << (bits - 1));
        const auto rounded = std::nearbyint ((double) sample * fullScale);
        // The positive limit is one step lower: at 16 bits 1.0 scales to 32768 and becomes 32767,
        // while -1.0 stays at -32768.
        return (int) std::max (-fullScale, std::min (fullScale - 1.0, rounded));
    }

    juce::StringArray listFolder (const juce::File& folder)
    {
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());

        // Directory order is unspecified, so sorting makes lists comparable. The sort is
        // case-sensitive, placing B before a.
        names.sort (false);
        return names;
    }
} // namespace RenderTestSupport
