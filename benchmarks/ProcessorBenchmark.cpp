#include "BenchmarkSignals.h"
#include "core/BrindlewaveAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int channels = 2;
    constexpr int programmeSeconds = 4;
    constexpr int sineSeconds = 4;

    /** What the processor's input is during the timed blocks of a benchmark. */
    enum class Input
    {
        programme,
        silence,
        sine
    };

    /** A steady 997 Hz sine at -12 dBFS peak, the right channel lower and later. Four
        seconds hold whole cycles and a whole number of blocks of every benchmarked size
        (192000 = 375 * 512), so it loops without a click. */
    juce::AudioBuffer<float> makeSine()
    {
        constexpr auto frequencyHz = 997.0;
        constexpr auto peak = 0.25f;
        constexpr auto rightShare = 0.8f;
        constexpr auto rightPhase = 0.5;
        juce::AudioBuffer<float> sine (channels, sineSeconds * (int) sampleRate);

        for (auto i = 0; i < sine.getNumSamples(); ++i)
        {
            const auto phase = juce::MathConstants<double>::twoPi * frequencyHz * (double) i / sampleRate;
            sine.setSample (0, i, peak * (float) std::sin (phase));
            sine.setSample (1, i, rightShare * peak * (float) std::sin (phase + rightPhase));
        }

        return sine;
    }

    /** The whole plug-in with default parameters, one host block per iteration. The block is
        copied in from the signal first, since the processor works in place; the copy costs
        well under 1 % of the block. Two seconds of programme come first, so that the
        meters' windows are full and the gains have moved; then `settleSeconds` of the
        timed input, then the timed blocks. */
    void runWholeProcessor (benchmark::State& state, Input input, int settleSeconds)
    {
        const auto blockSize = (int) state.range (0);
        const auto programme = BenchmarkSignals::makeSteppedProgramme (channels, programmeSeconds * (int) sampleRate, (int) sampleRate);
        const auto sine = input == Input::sine ? makeSine() : juce::AudioBuffer<float>();
        BrindlewaveAudioProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> block (channels, blockSize);
        juce::MidiBuffer midi;
        auto start = 0;

        const auto processNext = [&] (Input next)
        {
            if (next == Input::silence)
            {
                block.clear();
            }
            else
            {
                const auto& signal = next == Input::sine ? sine : programme;

                if (start + blockSize > signal.getNumSamples())
                    start = 0;

                for (auto channel = 0; channel < channels; ++channel)
                    block.copyFrom (channel, 0, signal, channel, start, blockSize);

                start += blockSize;
            }

            processor.processBlock (block, midi);
        };

        const auto blocksPerSecond = (int) sampleRate / blockSize;

        for (auto warmUp = 0; warmUp < 2 * blocksPerSecond; ++warmUp)
            processNext (Input::programme);

        if (input != Input::programme)
            start = 0;

        for (auto settle = 0; settle < settleSeconds * blocksPerSecond; ++settle)
            processNext (input);

        for (auto _ : state)
        {
            processNext (input);
            benchmark::DoNotOptimize (block.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        BenchmarkSignals::setTimePerFrame (state, blockSize);
    }

    void wholeProcessor (benchmark::State& state) { runWholeProcessor (state, Input::programme, 0); }

    /** Digital silence right after the programme, while the envelopes, thresholds and
        meters' windows are still settling. */
    void wholeProcessorOnSilence (benchmark::State& state) { runWholeProcessor (state, Input::silence, 0); }

    /** Digital silence after a minute of it, long enough for every state to come to rest
        (the raw threshold falls at 2 dB per second, the longest window is 4 s). */
    void wholeProcessorAfterLongSilence (benchmark::State& state) { runWholeProcessor (state, Input::silence, 60); }

    /** A steady sine after ten seconds of it: the gains and meters have settled. */
    void wholeProcessorOnSine (benchmark::State& state) { runWholeProcessor (state, Input::sine, 10); }
} // namespace

BENCHMARK (wholeProcessor)->Arg (32)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (wholeProcessorOnSilence)->Arg (64)->Arg (512);
BENCHMARK (wholeProcessorAfterLongSilence)->Arg (64)->Arg (512);
BENCHMARK (wholeProcessorOnSine)->Arg (64)->Arg (512);
