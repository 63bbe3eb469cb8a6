#include "BenchmarkSignals.h"
#include "core/BrindlewaveAudioProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int channels = 2;
    constexpr int programmeSeconds = 4;

    /** The whole plug-in with default parameters, one host block per iteration. The block is
        copied in from the programme first, since the processor works in place; the copy costs
        well under 1 % of the block. */
    void wholeProcessor (benchmark::State& state)
    {
        const auto blockSize = (int) state.range (0);
        const auto programme = BenchmarkSignals::makeSteppedProgramme (channels, programmeSeconds * (int) sampleRate, (int) sampleRate);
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
