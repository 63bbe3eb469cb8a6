#pragma once

#include "DynamicsEngine.h"
#include "Lanes.h"

#include <cmath>

/** The engine's constants and the settings its per-sample stages read. */
namespace EngineKernels
{
    constexpr float silenceDb = -200.0f;
    constexpr float sideFastFallAboveDb = -10.0f;
    constexpr float sideThresholdFloorDb = -95.0f;
    constexpr float otherFastFallAboveDb = 10.0f;
    constexpr float otherThresholdFloorDb = -75.0f;
    constexpr float filterResonance = 0.7071f;

    /** The side-chain low-pass is switched off from this frequency, the high-pass up to the other. */
    constexpr float lowPassOffFromHz = 22040.0f;
    constexpr float highPassOffUpToHz = 10.0f;

    /** Below about 18 kHz the 9 kHz low-pass would reach half the sample rate, where the
        filter's tangent turns over; cut-offs are kept below this share of the rate. */
    constexpr double maximumCutOffShareOfRate = 0.45;

    /** Above its fast-fall level, a raw threshold falls this many times faster. */
    constexpr float fastThresholdFallFactor = 5.0f;

    /** dB of reduction to the exponent of e that gives the gain: -ln (10) / 20, since
        10^(-dB / 20) = e^(dB * -ln (10) / 20). */
    constexpr float reductionDbToExponent = -0.115129255f;
    static_assert (reductionDbToExponent == (float) (-2.302585092994046 / 20.0), "-ln (10) / 20 in float");

    /** Everything the per-sample step reads but does not change, copied once per block so
        that the compiler can keep it in registers. */
    struct StepSettings
    {
        float envelopeDecayDb, compressionAmountDb, thresholdFallDb, fastThresholdFallDb, thresholdSmoothCoeff;
        bool gateEnabled;
        float gateOffsetDb, gateFloorDb, gateReleaseCoeff;
        float slope, kneeWidthDb, halfKneeDb, doubleKneeWidthDb, stage2OffsetDb, stage3OffsetDb;
        float attackCoeff, releaseCoeff, maxReductionDb, thresholdFollowRate;
    };

    // Plain data above, the same type for every instruction set; the functions below are
    // compiled for each.
    BRINDLEWAVE_BEGIN_LANES_ABI
    inline StepSettings makeStepSettings (const DynamicsEngineState& e) noexcept
    {
        return { e.envelopeDecayDb,
                 e.compressionAmountDb,
                 e.thresholdFallDb,
                 fastThresholdFallFactor * e.thresholdFallDb,
                 e.thresholdSmoothCoeff,
                 e.gateEnabled,
                 e.gateOffsetDb,
                 e.gateFloorDb,
                 e.gateReleaseCoeff,
                 1.0f - 1.0f / e.ratio,
                 e.kneeWidthDb,
                 e.halfKneeDb,
                 e.kneeWidthDb + e.kneeWidthDb,
                 e.stage2OffsetDb,
                 e.stage3OffsetDb,
                 e.attackCoeff,
                 e.releaseCoeff,
                 e.maxReductionDb,
                 e.thresholdFollowRate };
    }
    BRINDLEWAVE_END_LANES_ABI
} // namespace EngineKernels
