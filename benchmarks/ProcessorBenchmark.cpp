#include "BenchmarkSignals.h"
#include "core/BrindlewaveAudioProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int channels = 2;
    constexpr int programmeSeconds = 4;

    /** Pink noise whose level steps between -6 and -26 dBFS peaks every quarter second and
        between mid-heavy and wide stereo, so that envelopes, thresholds, gates and matchers
        all keep moving. */
    juce::AudioBuffer<float> makeProgramme()
    {
        auto programme = BenchmarkSignals::makePinkNoise (channels, programmeSeconds * (int) sampleRate, 7);
        const auto quarter = (int) sampleRate / 4;

        for (auto i = 0; i < programme.getNumSamples(); ++i)
        {
            const auto segment = i / quarter;
            const auto level = segment % 2 == 0 ? 1.0f : 0.1f;
            const auto left = programme.getSample (0, i);
            const auto right = programme.getSample (1, i);

            // Every third segment is nearly mono, so the side channel goes quiet.
            const auto width = segment % 3 == 0 ? 0.1f : 1.0f;
            programme.setSample (0, i, level * left);
            programme.setSample (1, i, level * (width * right + (1.0f - width) * left));
        }

        return programme;
    }

    /** The whole plug-in with default parameters, one host block per iteration. The block is
        copied in from the programme first, since the processor works in place; the copy costs
        well under 1 % of the block. */
    void wholeProcessor (benchmark::State& state)
    {
        const auto blockSize = (int) state.range (0);
        const auto programme = makeProgramme();
        BrindlewaveAudioProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> block (channels, blockSize);
        juce::MidiBuffer midi;
        auto start = 0;

        const auto processNext = [&]
        {
            if (start + blockSize > programme.getNumSamples())
                start = 0;

            for (auto channel = 0; channel < channels; ++channel)
                block.copyFrom (channel, 0, programme, channel, start, blockSize);

            processor.processBlock (block, midi);
            start += blockSize;
        };

        // Two seconds first, so that the meters' windows are full and the gains have moved.
        for (auto warmUp = 0; warmUp < 2 * (int) sampleRate / blockSize; ++warmUp)
            processNext();

        for (auto _ : state)
        {
            processNext();
            benchmark::DoNotOptimize (block.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        BenchmarkSignals::setTimePerFrame (state, blockSize);
    }
} // namespace

BENCHMARK (wholeProcessor)->Arg (32)->Arg (64)->Arg (512)->Arg (4096);
