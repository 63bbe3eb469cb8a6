/*
 * Times complete passes over a generated noise file, with opening and closing inside each timed
 * iteration. Both benchmark functions fetch their file before the timing loop, so generating it is
 * not measured. Files are cached by format, so the two WAV benchmarks read the same one, whichever
 * runs first.
 */
#include "BenchmarkSignals.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <map>
#include <sndfile.h>

// Reading a WAV file as brindlewave-render does (libsndfile) against JUCE's own reader, in
// blocks of 512 frames into floats; ns per stereo frame. Ten seconds of 24-bit stereo at
// 48 kHz, from the page cache after the first pass.
namespace
{
    constexpr int sampleRate = 48000;
    constexpr int frames = 10 * sampleRate;
    constexpr int block = 512;

    const juce::File& testFile (int format)
    {
        static std::map<int, juce::File> files;
        // Indexing inserts an empty File for a new format, which the test below takes as not yet
        // written. Map references survive later insertions, so callers can keep the one returned.
        auto& file = files[format];

        if (file == juce::File())
        {
            const auto extension = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? ".flac" : ".wav";
            file = juce::File::createTempFile (extension);
            const auto noise = BenchmarkSignals::makePinkNoise (2, frames, 3);
            std::vector<float> interleaved (2 * (size_t) frames);

            for (auto i = 0; i < frames; ++i)
                for (auto channel = 0; channel < 2; ++channel)
                    interleaved[2 * (size_t) i + (size_t) channel] = 0.5f * noise.getSample (channel, i);

            // When writing, libsndfile takes the container and sample width from the format field
            // here, not from the file's extension.
            SF_INFO info { 0, sampleRate, 2, format, 0, 0 };
            auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
            sf_writef_float (handle, interleaved.data(), frames);
            sf_close (handle);
        }

        return file;
    }

    void readWithLibsndfile (benchmark::State& state, int format)
    {
        const auto& file = testFile (format);
        std::vector<float> interleaved (2 * block);

        for (auto _ : state)
        {
            SF_INFO info {};
            auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

            // The count is in frames, not floats: 480000 frames give 937 full blocks, one of 256,
            // then a zero that ends the loop.
            while (sf_readf_float (handle, interleaved.data(), block) > 0)
                benchmark::DoNotOptimize (interleaved.data());

            sf_close (handle);
        }

        BenchmarkSignals::setTimePerFrame (state, frames);
    }

    void readWithJuce (benchmark::State& state)
    {
        const auto& file = testFile (SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        juce::AudioBuffer<float> buffer (2, block);
        juce::WavAudioFormat wav;

        for (auto _ : state)
        {
            // The reader owns the stream; passing true also deletes the stream if no reader can be
            // made.
            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));

            // The last block starts at 479744 and runs 256 frames past the end, which JUCE fills
            // with silence.
            for (juce::int64 start = 0; start < reader->lengthInSamples; start += block)
            {
                reader->read (&buffer, 0, block, start, true, true);
                benchmark::DoNotOptimize (buffer.getReadPointer (0));
            }
        }

        BenchmarkSignals::setTimePerFrame (state, frames);
    }
} // namespace

BENCHMARK_CAPTURE (readWithLibsndfile, wav24, SF_FORMAT_WAV | SF_FORMAT_PCM_24)->Unit (benchmark::kMillisecond);
BENCHMARK (readWithJuce)->Name ("readWithJuce/wav24")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (readWithLibsndfile, flac24, SF_FORMAT_FLAC | SF_FORMAT_PCM_24)->Unit (benchmark::kMillisecond);
