// The floor of each stage of the processor: each per-frame recurrence of the engine and the
// meters alone, through the project's own kernel functions, over one block of frames laid
// out in registers already (mid and side, or four meter channels, in the lanes), timed per
// frame. Inputs come from memory and outputs go to memory, off every serial chain, so a
// stage's time here is its loop-carried dependency chain (the latency bound) unless its
// instructions need more dispatch slots than that (the throughput bound). floorAddChain is
// the yardstick: one dependent lane addition per frame, the latency of one FP add.
// Denormals are flushed, as processBlock flushes them. Run pinned to one core:
// --benchmark_filter='^floor'.

#include "BenchmarkSignals.h"
#include "core/ParameterTable.h"
#include "engine/DynamicsEngine.h"
#include "engine/EngineSettings.h"
#include "engine/EnvelopeDelay.h"
#include "engine/GainComputer.h"
#include "engine/KernelTable.h"
#include "engine/LevelTracker.h"
#include "engine/SidechainFilter.h"
#include "metering/GainRamps.h"
#include "metering/MeteringKernels.h"
#include "metering/SquareSums.h"

#include <benchmark/benchmark.h>

#include <vector>

#if BRINDLEWAVE_SIMD

    #if defined(__GNUC__)
        #pragma GCC diagnostic push
        #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    #endif

namespace
{
    using Lanes::Lane;
    using Frames = std::vector<Lane>;

    constexpr double sampleRate = 48000.0;
    constexpr int channels = 2;

    /** The programme the frames are cut from: four seconds, so that every stage sees levels,
        envelopes and thresholds moving as in the processor benchmark. */
    constexpr int programmeFrames = 4 * (int) sampleRate;

    /** A processor's engine with its default parameters, set as a full parameter sync sets
        them, after one block. */
    struct DefaultEngine
    {
        DefaultEngine()
        {
            engine.prepare (sampleRate, channels, programmeFrames);
            ParameterTable::setFixedCharacter (engine);

            for (const auto& step : ParameterTable::fullSyncOrder)
            {
                if (step.fixed != nullptr)
                {
                    step.fixed (engine);
                }
                else
                {
                    const auto& entry = ParameterTable::entryFor (step.parameter);

                    if (entry.toEngine != nullptr)
                        entry.toEngine (engine, entry.defaultValue);
                }
            }

            // A block sets the settings the engine derives at each block (the threshold's
            // following rate, the largest reduction).
            juce::AudioBuffer<float> silence (channels, firstBlockFrames);
            silence.clear();
            engine.process (silence, firstBlockFrames);
        }

        static constexpr int firstBlockFrames = 64;

        const DynamicsEngine::State& state() const noexcept { return engine.getState(); }

        DynamicsEngine engine;
    };

    /** Everything the stages read, computed once from the processor benchmark's programme by
        the kernels themselves: the side chain's input frames, its filtered frames, levels, envelopes and raw thresholds,
        and the delayed envelopes. Mid in lane 0, side in lane 1. */
    struct StageInputs
    {
        StageInputs()
            : midSide (BenchmarkSignals::makeSteppedProgramme (channels, programmeFrames, (int) sampleRate))
        {
            // Left and right to mid and side, as the block driver encodes them.
            auto* left = midSide.getWritePointer (0);
            auto* right = midSide.getWritePointer (1);

            for (auto i = 0; i < programmeFrames; ++i)
            {
                const auto side = (left[i] - right[i]) * 0.5f;
                left[i] = (right[i] + left[i]) * 0.5f;
                right[i] = side;
            }

            const auto& s = defaults.state();
            const EngineKernels::FilterCoefficients<Lane> low (*s.lowPassFilter.state), high (*s.highPassFilter.state);
            const EngineKernels::TrackSettings<Lane> track (settings(), Lanes::makeFrame (s.fastFallAboveDb[0], s.fastFallAboveDb[1]), Lanes::makeFrame (s.thresholdFloorDb[0], s.thresholdFloorDb[1]));
            EngineKernels::FilterState<Lane> integrators { Lane (0.0f), Lane (0.0f), Lane (0.0f), Lane (0.0f) };
            auto envelope = Lanes::makeFrame (s.envelopeDb[0], s.envelopeDb[1]);
            auto threshold = Lanes::makeFrame (s.adaptiveThresholdRawDb[0], s.adaptiveThresholdRawDb[1]);
            const auto delay = EngineKernels::splitThiranDelay (s.envelopeDelaySamples, (float) DynamicsEngine::maximumEnvelopeDelaySamples);
            const Lane alpha (delay.alpha);
            auto lastOutput = Lane (0.0f);

            // The programme runs through the side chain once first, as the processor benchmark
            // warms up, so that the recorded pass starts from a settled state.
            for (auto i = 0; i < programmeFrames; ++i)
            {
                const auto x = Lanes::loadFrame (midSide.getReadPointer (0, i), midSide.getReadPointer (1, i));
                EngineKernels::trackLevel (envelope, threshold, EngineKernels::levelOf (EngineKernels::filterSample<true, true> (x, integrators, low, high)), track);
            }

            for (auto i = 0; i < programmeFrames; ++i)
            {
                const auto x = Lanes::loadFrame (midSide.getReadPointer (0, i), midSide.getReadPointer (1, i));
                const auto y = EngineKernels::filterSample<true, true> (x, integrators, low, high);
                const auto level = EngineKernels::levelOf (y);
                EngineKernels::trackLevel (envelope, threshold, level, track);
                input.push_back (x);
                filtered.push_back (y);
                levels.push_back (level);
                envelopes.push_back (envelope);
                rawThresholds.push_back (threshold);

                const auto whole = i - delay.wholeSamples;
                const auto current = whole >= 0 ? envelopes[(size_t) whole] : Lane (0.0f);
                const auto previous = whole >= 1 ? envelopes[(size_t) whole - 1] : Lane (0.0f);
                delayedEnvelopes.push_back (EngineKernels::thiranRead<true> (current, previous, lastOutput, alpha));
            }
        }

        EngineKernels::StepSettings settings() const noexcept { return EngineKernels::makeStepSettings (defaults.state()); }

        DefaultEngine defaults;
        juce::AudioBuffer<float> midSide;
        Frames input, filtered, levels, envelopes, rawThresholds, delayedEnvelopes;
    };

    const StageInputs& stageInputs()
    {
        static const StageInputs inputs;
        return inputs;
    }

    /** The stretch of the programme a block of `blockSize` frames starting at `start` reads;
        the blocks walk through the programme as the processor benchmark's do. */
    struct BlockWalk
    {
        explicit BlockWalk (int size)
            : blockSize (size)
        {
        }

        size_t next() noexcept
        {
            if (start + blockSize > programmeFrames)
                start = 0;

            const auto first = (size_t) start;
            start += blockSize;
            return first;
        }

        int blockSize;
        int start = 0;
    };

    //==============================================================================
    /** One dependent lane addition per frame: the latency of an FP add, the unit of the
        latency bounds. */
    void floorAddChain (benchmark::State& state)
    {
        const juce::ScopedNoDenormals noDenormals;
        const auto blockSize = (int) state.range (0);
        const Frames increments ((size_t) blockSize, Lane (1.0e-7f));
        auto sum = Lane (0.0f);

        for (auto _ : state)
        {
            for (const auto& increment : increments)
                sum = sum + increment;

            benchmark::DoNotOptimize (sum);
        }

        BenchmarkSignals::setTimePerFrame (state, blockSize);
    }

    /** The side-chain low-pass alone: one state-variable filter step per frame. */
    void floorSidechainLowPass (benchmark::State& state)
    {
        const juce::ScopedNoDenormals noDenormals;
        const auto& in = stageInputs();
        const EngineKernels::FilterCoefficients<Lane> low (*in.defaults.state().lowPassFilter.state);
        BlockWalk walk ((int) state.range (0));
        Frames out ((size_t) walk.blockSize);
        auto s1 = Lane (0.0f), s2 = Lane (0.0f);

        for (auto _ : state)
        {
            const auto* x = in.input.data() + walk.next();

            for (auto i = 0; i < walk.blockSize; ++i)
                out[(size_t) i] = EngineKernels::stateVariableStep<true> (x[i], s1, s2, low);

            benchmark::ClobberMemory();
        }

        BenchmarkSignals::setTimePerFrame (state, walk.blockSize);
    }

    /** Both side-chain filters, low-pass into high-pass, as the engine runs them. */
    void floorSidechainFilters (benchmark::State& state)
    {
        const juce::ScopedNoDenormals noDenormals;
        const auto& in = stageInputs();
        const EngineKernels::FilterCoefficients<Lane> low (*in.defaults.state().lowPassFilter.state), high (*in.defaults.state().highPassFilter.state);
        BlockWalk walk ((int) state.range (0));
        Frames out ((size_t) walk.blockSize);
        EngineKernels::FilterState<Lane> integrators { Lane (0.0f), Lane (0.0f), Lane (0.0f), Lane (0.0f) };

        for (auto _ : state)
        {
            const auto* x = in.input.data() + walk.next();

            for (auto i = 0; i < walk.blockSize; ++i)
                out[(size_t) i] = EngineKernels::filterSample<true, true> (x[i], integrators, low, high);

            benchmark::ClobberMemory();
        }

        BenchmarkSignals::setTimePerFrame (state, walk.blockSize);
    }

    /** The level conversion alone, no recurrence: its instructions are the whole cost. Two
        frames per register, as the engine converts them. */
    void floorLevelOf (benchmark::State& state)
    {
        const juce::ScopedNoDenormals noDenormals;
        const auto& in = stageInputs();
        BlockWalk walk ((int) state.range (0));
        Frames out ((size_t) walk.blockSize / 2);

        for (auto _ : state)
        {
            const auto* y = in.filtered.data() + walk.next();

            for (auto i = 0; i + 1 < walk.blockSize; i += 2)
                out[(size_t) i / 2] = EngineKernels::levelOf (Lanes::joinFrames (y[i], y[i + 1]));

            benchmark::ClobberMemory();
        }

        BenchmarkSignals::setTimePerFrame (state, walk.blockSize);
    }

    /** The peak envelope and the raw adaptive threshold. The threshold's chain is a compare,
        a select, a subtraction, a greater-of and a select; GCC 12 keeps both states on the
        stack in this loop, so the time here includes a store-to-load forwarding per frame. */
    void floorTrackLevel (benchmark::State& state)
    {
        const juce::ScopedNoDenormals noDenormals;
        const auto& in = stageInputs();
        const auto& s = in.defaults.state();
        const EngineKernels::TrackSettings<Lane> track (in.settings(), Lanes::makeFrame (s.fastFallAboveDb[0], s.fastFallAboveDb[1]), Lanes::makeFrame (s.thresholdFloorDb[0], s.thresholdFloorDb[1]));
        BlockWalk walk ((int) state.range (0));
        Frames envelopes ((size_t) walk.blockSize), thresholds ((size_t) walk.blockSize);
        auto envelope = in.envelopes.back();
        auto threshold = in.rawThresholds.back();

        for (auto _ : state)
        {
            const auto* levels = in.levels.data() + walk.next();

            // Block-local copies, as the engine keeps them: the compiler holds them in
            // registers, where the stores could otherwise alias them.
            auto e = envelope, t = threshold;

            for (auto i = 0; i < walk.blockSize; ++i)
            {
                EngineKernels::trackLevel (e, t, levels[i], track);
                envelopes[(size_t) i] = e;
                thresholds[(size_t) i] = t;
            }

            envelope = e;
            threshold = t;

            benchmark::ClobberMemory();
        }

        BenchmarkSignals::setTimePerFrame (state, walk.blockSize);
    }

    /** The whole side-chain stage as the engine runs it, through the kernel table of the
        fastest path: filters, levels, trackers and the envelope delay fused, from two
        channels' samples to six arrays and the delay's ring. */
    void floorAnalysePair (benchmark::State& state)
    {
        const juce::ScopedNoDenormals noDenormals;
        const auto& in = stageInputs();
        const auto& s = in.defaults.state();
        const auto blockSize = (int) state.range (0);
        const auto settings = in.settings();
        juce::AudioBuffer<float> outputs (6, blockSize);
        juce::AudioBuffer<float> ring (2, DynamicsEngine::maximumEnvelopeDelaySamples + 2 + 4096);
        ring.clear();
        const auto delay = EngineKernels::splitThiranDelay (s.envelopeDelaySamples, (float) DynamicsEngine::maximumEnvelopeDelaySamples);
        EngineKernels::StoredFilterState stateA {}, stateB {};
        float envelope[2], threshold[2], lastOutputs[2] {};
        Lanes::storePair (envelope, in.envelopes.back());
        Lanes::storePair (threshold, in.rawThresholds.back());
        auto write = 0;
        BlockWalk walk (blockSize);
        const auto analyse = KernelTable::chosen().analysePair[1][1][delay.fraction != 0.0f ? 1 : 0];

        for (auto _ : state)
        {
            const auto start = (int) walk.next();
            const KernelTable::PairAnalysis pair { in.midSide.getReadPointer (0, start),
                                                   in.midSide.getReadPointer (1, start),
                                                   { outputs.getWritePointer (0), outputs.getWritePointer (1), outputs.getWritePointer (2), outputs.getWritePointer (3), outputs.getWritePointer (4), outputs.getWritePointer (5) },
                                                   blockSize,
                                                   &stateA,
                                                   &stateB,
                                                   s.lowPassFilter.state.get(),
                                                   s.highPassFilter.state.get(),
                                                   &settings,
                                                   s.fastFallAboveDb.data(),
                                                   s.thresholdFloorDb.data(),
                                                   envelope,
                                                   threshold,
                                                   ring.getWritePointer (0),
                                                   ring.getWritePointer (1),
                                                   ring.getNumSamples(),
                                                   write,
                                                   delay,
                                                   lastOutputs,
                                                   &write };
            benchmark::DoNotOptimize (analyse (pair));
            benchmark::ClobberMemory();
        }

        BenchmarkSignals::setTimePerFrame (state, blockSize);
    }

    /** The gain computer's recurrence with the gate on, as default parameters have it. */
    void floorGainComputer (benchmark::State& state)
    {
        const juce::ScopedNoDenormals noDenormals;
        const auto& in = stageInputs();
        const auto& s = in.defaults.state();
        const EngineKernels::GainSettings<Lane> settings (in.settings());
        BlockWalk walk ((int) state.range (0));
        Frames exponents ((size_t) walk.blockSize);
        EngineKernels::GainState<Lane> c { Lanes::makeFrame (s.adaptiveThresholdDb[0], s.adaptiveThresholdDb[1]),
                                           Lane (0.0f),
                                           Lane (0.0f),
                                           Lane (0.0f),
                                           Lane (0.0f) };

        // The whole programme once first, so that the timed blocks start from a settled state.
        for (size_t i = 0; i < in.levels.size(); ++i)
            benchmark::DoNotOptimize (EngineKernels::computeGain<true> (c, in.levels[i], in.rawThresholds[i], in.delayedEnvelopes[i], settings));

        for (auto _ : state)
        {
            const auto first = walk.next();
            const auto* levels = in.levels.data() + first;
            const auto* raw = in.rawThresholds.data() + first;
            const auto* delayed = in.delayedEnvelopes.data() + first;

            for (auto i = 0; i < walk.blockSize; ++i)
                exponents[(size_t) i] = EngineKernels::computeGain<true> (c, levels[i], raw[i], delayed[i], settings);

            benchmark::ClobberMemory();
        }

        BenchmarkSignals::setTimePerFrame (state, walk.blockSize);
    }

    /** The Thiran all-pass of the envelope delay at the default attack's fractional delay. */
    void floorThiranDelay (benchmark::State& state)
    {
        const juce::ScopedNoDenormals noDenormals;
        const auto& in = stageInputs();
        const auto delay = EngineKernels::splitThiranDelay (in.defaults.state().envelopeDelaySamples, (float) DynamicsEngine::maximumEnvelopeDelaySamples);
        const Lane alpha (delay.alpha);
        BlockWalk walk ((int) state.range (0));
        Frames out ((size_t) walk.blockSize);
        auto last = Lane (0.0f);

        for (auto _ : state)
        {
            const auto first = walk.next();
            const auto* current = in.envelopes.data() + first;
            auto previous = first > 0 ? current[-1] : Lane (0.0f);

            for (auto i = 0; i < walk.blockSize; ++i)
            {
                out[(size_t) i] = EngineKernels::thiranRead<true> (current[i], previous, last, alpha);
                previous = current[i];
            }

            benchmark::ClobberMemory();
        }

        BenchmarkSignals::setTimePerFrame (state, walk.blockSize);
    }

    /** The K-weighting of both loudness meters, four channels in the lanes: the first-order
        high-pass, the high shelf and the running sum of squares. */
    void floorKWeighting (benchmark::State& state)
    {
        const juce::ScopedNoDenormals noDenormals;
        // A first-order high-pass near the standard's 38 Hz and a +4 dB shelf from 1.5 kHz:
        // the loudness meter's shape; the chain's timing does not depend on the exact values.
        constexpr float highPassHz = 38.0f, shelfHz = 1500.0f, shelfQ = 0.7071f, shelfGain = 1.585f;
        const auto hp = juce::dsp::IIR::Coefficients<float>::makeFirstOrderHighPass (sampleRate, highPassHz);
        const auto shelf = juce::dsp::IIR::Coefficients<float>::makeHighShelf (sampleRate, shelfHz, shelfQ, shelfGain);
        const auto* h = hp->getRawCoefficients();
        const auto* f = shelf->getRawCoefficients();
        const Metering::WeightingCoefficients<Lane> w { Lane (h[0]), Lane (h[1]), Lane (h[2]), Lane (f[0]), Lane (f[1]), Lane (f[2]), Lane (f[3]), Lane (f[4]) };

        const auto& in = stageInputs();
        BlockWalk walk ((int) state.range (0));
        Metering::WeightingFilter<Lane> filter { Lane (0.0f), Lane (0.0f), Lane (0.0f) };
        auto sum = Lane (0.0f);

        for (auto _ : state)
        {
            // Input mid, side and the two again, as the input and output meters' four channels.
            const auto* x = in.input.data() + walk.next();

            auto running = filter;
            auto total = sum;

            for (auto i = 0; i < walk.blockSize; ++i)
                running.weigh (Metering::Layout::lowHalves (x[i], x[i]), w, total);

            running.snapStatesToZero();
            filter = running;
            sum = total;
            benchmark::DoNotOptimize (sum);
        }

        BenchmarkSignals::setTimePerFrame (state, walk.blockSize);
    }

    /** A gain ramp on both channels, as the gain matchers apply them; ramps up and down in
        turn, so the samples stay near their level. */
    void floorGainRamps (benchmark::State& state)
    {
        const juce::ScopedNoDenormals noDenormals;
        constexpr float rampDepth = 1.0e-4f;
        const auto blockSize = (int) state.range (0);
        auto samples = BenchmarkSignals::makePinkNoise (channels, blockSize, 3);
        auto up = true;

        for (auto _ : state)
        {
            const auto end = up ? 1.0f + rampDepth : 1.0f - rampDepth;
            GainRamps::applyGainRamps (samples.getWritePointer (0), samples.getWritePointer (1), blockSize, Lanes::makeFrame (1.0f, 1.0f), Lanes::makeFrame (end, end));
            up = ! up;
            benchmark::ClobberMemory();
        }

        BenchmarkSignals::setTimePerFrame (state, blockSize);
    }

    /** The level meters' sums of squares, four channels (two meters' stereo pairs) in one chain. */
    void floorLevelMeterSquares (benchmark::State& state)
    {
        const juce::ScopedNoDenormals noDenormals;
        const auto blockSize = (int) state.range (0);
        auto samples = BenchmarkSignals::makePinkNoise (4, blockSize, 5);
        juce::AudioBuffer<float> slots (4, 1);
        const float* inputs[4] = { samples.getReadPointer (0), samples.getReadPointer (1), samples.getReadPointer (2), samples.getReadPointer (3) };
        float* sums[4] = { slots.getWritePointer (0), slots.getWritePointer (1), slots.getWritePointer (2), slots.getWritePointer (3) };

        for (auto _ : state)
        {
            slots.clear();
            Metering::addSquares (inputs, 0, blockSize, sums, 0);
            benchmark::ClobberMemory();
        }

        BenchmarkSignals::setTimePerFrame (state, blockSize);
    }
} // namespace

BENCHMARK (floorAddChain)->Arg (64)->Arg (512);
BENCHMARK (floorSidechainLowPass)->Arg (64)->Arg (512);
BENCHMARK (floorSidechainFilters)->Arg (64)->Arg (512);
BENCHMARK (floorLevelOf)->Arg (64)->Arg (512);
BENCHMARK (floorTrackLevel)->Arg (64)->Arg (512);
BENCHMARK (floorAnalysePair)->Arg (64)->Arg (512);
BENCHMARK (floorGainComputer)->Arg (64)->Arg (512);
BENCHMARK (floorThiranDelay)->Arg (64)->Arg (512);
BENCHMARK (floorKWeighting)->Arg (64)->Arg (512);
BENCHMARK (floorGainRamps)->Arg (64)->Arg (512);
BENCHMARK (floorLevelMeterSquares)->Arg (64)->Arg (512);

    #if defined(__GNUC__)
        #pragma GCC diagnostic pop
    #endif

#endif
