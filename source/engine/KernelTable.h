#pragma once

#include "GainComputer.h"
#include "LevelTracker.h"
#include "SimdPath.h"

/** The kernels that exist once per instruction set, as plain functions: the engine and the
    meters take the table of the path they run when they are prepared, and call through it.
    Each entry gives the same bits on every path. */
struct KernelTable
{
#if BRINDLEWAVE_SIMD
    /** The side chain of two channels with the envelope delay (analysePair), indexed
        [runLowPass][runHighPass][fractional delay]. */
    struct PairAnalysis
    {
        const float* inputA;
        const float* inputB;
        EngineKernels::PairOutputs out;
        int numSamples;
        EngineKernels::StoredFilterState* stateA;
        EngineKernels::StoredFilterState* stateB;
        const juce::dsp::StateVariableFilter::Parameters<float>* low;
        const juce::dsp::StateVariableFilter::Parameters<float>* high;
        const EngineKernels::StepSettings* settings;

        /** Two neighbouring values each, the pair's. */
        const float* fastFallAboveDb;
        const float* thresholdFloorDb;
        float* envelopeDb;
        float* thresholdRawDb;

        /** The envelope delay (delayThroughRing's): the pair's rings, their length, the write
            position at the start of the block, the delay and the pair's last outputs; the
            write position after the block goes to endWritePosition. */
        float* ringA;
        float* ringB;
        int ringLength;
        int writePosition;
        EngineKernels::ThiranDelay delay;
        float* lastDelayOutputs;
        int* endWritePosition;
    };

    /** The gain computer of two channels (computeGainsOfPair), then their wet signals: each
        channel's output is its input times e^(the sample's gain exponent). The exponents stay
        in the channels' level buffers; an output may be its input. */
    struct GainPairRun
    {
        EngineKernels::GainStateArrays state;
        int channel;
        EngineKernels::GainChannelBuffers first, second;
        const float* inputA;
        const float* inputB;
        float* outputA;
        float* outputB;
        int numSamples;
        const EngineKernels::StepSettings* settings;
    };

    using AnalysePair = bool (*) (const PairAnalysis&) noexcept;
    using ApplyGainsOfPair = void (*) (const GainPairRun&) noexcept;
    using MultiplyByExp = void (*) (float*, const float*, const float*, int) noexcept;

    AnalysePair analysePair[2][2][2];
    ApplyGainsOfPair applyGainsOfPair[2]; ///< indexed by whether the gate is on
    MultiplyByExp multiplyByExp;
#endif

    SimdPath path;

    /** The table of a path this build has (SimdPaths::available); any other gives the
        chosen path's. */
    static const KernelTable& forPath (SimdPath path) noexcept;

    /** The table of SimdPaths::chosen(). */
    static const KernelTable& chosen() noexcept;
};
