#include "BenchmarkSignals.h"
#include "metering/GainMatcher.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int channels = 2;

    /** 8192 frames of stereo pink noise (two blocks at 4096), walked through block by block.
        A host hands over buffers that are hot in the cache, so the source stays small; the
        blocks refer to it and are made up front, so the loop times only the code under test. */
    struct Source
    {
        explicit Source (int blockSize)
            : noise (BenchmarkSignals::makePinkNoise (channels, juce::jmax (1024 / blockSize, 2) * blockSize))
        {
            for (auto start = 0; start + blockSize <= noise.getNumSamples(); start += blockSize)
                blocks.push_back (std::make_unique<juce::AudioBuffer<float>> (noise.getArrayOfWritePointers(), channels, start, blockSize));
        }

        const juce::AudioBuffer<float>& next() noexcept
        {
            const auto& block = *blocks[index];
            index = index + 1 < blocks.size() ? index + 1 : 0;
            return block;
        }

        juce::AudioBuffer<float> noise;
        std::vector<std::unique_ptr<juce::AudioBuffer<float>>> blocks;
        size_t index = 0;
    };

    void loudnessMeter (benchmark::State& state)
    {
        const auto blockSize = (int) state.range (0);
        Source source (blockSize);
        LoudnessMeter meter;
        meter.prepare (channels, sampleRate, blockSize);

        for (auto _ : state)
        {
            meter.process (source.next());
            benchmark::DoNotOptimize (meter.getLoudness());
        }

        BenchmarkSignals::setTimePerFrame (state, blockSize);
    }

    void levelMeter (benchmark::State& state)
    {
        const auto blockSize = (int) state.range (0);
        Source source (blockSize);
        LevelMeter meter;
        meter.prepare (channels, sampleRate);

        for (auto _ : state)
        {
            meter.process (source.next(), 1);
            benchmark::DoNotOptimize (meter.getLevel (0));
            benchmark::DoNotOptimize (meter.getLevel (1));
        }

        BenchmarkSignals::setTimePerFrame (state, blockSize);
    }

    /** The processor's use: measure the input, ramp the gain in, measure the output, update.
        The gain is set to ramp on every block, as it does in use; the block is copied
        first so that the source keeps its level (a copy costs far less than the rest). */
    void loudnessMatcher (benchmark::State& state)
    {
        const auto blockSize = (int) state.range (0);
        Source source (blockSize);
        GainMatcher matcher;
        matcher.prepare (channels, sampleRate, blockSize, 4.0f, 10.0f, -10.0f, 0.2f);
        juce::AudioBuffer<float> work (channels, blockSize);

        for (auto _ : state)
        {
            const auto& block = source.next();
            work.makeCopyOf (block, true);
            matcher.setGains (0, 0.5f, 1.0f);
            matcher.setGains (1, 0.5f, 1.0f);

            matcher.measureInputLoudness (work);
            matcher.applyGain (work);
            matcher.measureOutputLoudness (work);
            matcher.updateFromLoudness (blockSize, 1);
            benchmark::DoNotOptimize (matcher.getGainDb (0));
        }

        BenchmarkSignals::setTimePerFrame (state, blockSize);
    }

    /** The processor's use: keep the input, ramp the gain in, measure input and output in
        one pass, update. */
    void loudnessMatcherTogether (benchmark::State& state)
    {
        const auto blockSize = (int) state.range (0);
        Source source (blockSize);
        GainMatcher matcher;
        matcher.prepare (channels, sampleRate, blockSize, 4.0f, 10.0f, -10.0f, 0.2f);
        juce::AudioBuffer<float> input (channels, blockSize), work (channels, blockSize);

        for (auto _ : state)
        {
            const auto& block = source.next();
            input.makeCopyOf (block, true);
            work.makeCopyOf (block, true);
            matcher.setGains (0, 0.5f, 1.0f);
            matcher.setGains (1, 0.5f, 1.0f);

            matcher.applyGain (work);
            matcher.measureLoudness (input, work);
            matcher.updateFromLoudness (blockSize, 1);
            benchmark::DoNotOptimize (matcher.getGainDb (0));
        }

        BenchmarkSignals::setTimePerFrame (state, blockSize);
    }

    /** The processor's use: keep the input, then ramp the gain in while input and output
        are measured, in one pass; update. */
    void loudnessMatcherOnePass (benchmark::State& state)
    {
        const auto blockSize = (int) state.range (0);
        Source source (blockSize);
        GainMatcher matcher;
        matcher.prepare (channels, sampleRate, blockSize, 4.0f, 10.0f, -10.0f, 0.2f);
        juce::AudioBuffer<float> input (channels, blockSize), work (channels, blockSize);

        for (auto _ : state)
        {
            const auto& block = source.next();
            input.makeCopyOf (block, true);
            work.makeCopyOf (block, true);
            matcher.setGains (0, 0.5f, 1.0f);
            matcher.setGains (1, 0.5f, 1.0f);

            matcher.applyGainAndMeasureLoudness (input, work);
            matcher.updateFromLoudness (blockSize, 1);
            benchmark::DoNotOptimize (matcher.getGainDb (0));
        }

        BenchmarkSignals::setTimePerFrame (state, blockSize);
    }

    /** The engine's use: per-channel levels in and out, ramp, update. */
    void levelMatcher (benchmark::State& state)
    {
        const auto blockSize = (int) state.range (0);
        Source source (blockSize);
        GainMatcher matcher;
        matcher.prepare (channels, sampleRate, blockSize, 3.0f, 15.0f, 0.0f, 0.2f);
        juce::AudioBuffer<float> work (channels, blockSize);

        for (auto _ : state)
        {
            const auto& block = source.next();
            work.makeCopyOf (block, true);
            matcher.setGains (0, 0.5f, 1.0f);
            matcher.setGains (1, 0.5f, 1.0f);

            matcher.measureInputLevels (work, 1);
            matcher.applyGain (work);
            matcher.measureOutputLevels (work, 1);
            matcher.updateFromLevels (blockSize, 1);
            benchmark::DoNotOptimize (matcher.getGainDb (0));
        }

        BenchmarkSignals::setTimePerFrame (state, blockSize);
    }
} // namespace

BENCHMARK (loudnessMeter)->Name ("LoudnessMeter/stereo48k")->Arg (32)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (levelMeter)->Name ("LevelMeter/stereo48k")->Arg (32)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (loudnessMatcher)->Name ("GainMatcherLoudness/stereo48k")->Arg (32)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (loudnessMatcherTogether)->Name ("GainMatcherLoudnessTogether/stereo48k")->Arg (32)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (loudnessMatcherOnePass)->Name ("GainMatcherLoudnessOnePass/stereo48k")->Arg (32)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (levelMatcher)->Name ("GainMatcherLevels/stereo48k")->Arg (32)->Arg (64)->Arg (512)->Arg (4096);
