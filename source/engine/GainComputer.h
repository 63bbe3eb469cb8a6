#pragma once

#include "EngineSettings.h"
#include "Lanes.h"

/** The gain computer: from the smoothed threshold to each sample's gain, with the gate, the
    three-stage soft knee and the threshold's following of excess reduction. Written once for
    one channel (float) and for two channels side by side in lanes 0 and 1 of Lanes::Lane;
    each lane gets the float instantiation's bits, NaN included. The driver of two channels
    is in GainChunks.h. */
namespace EngineKernels
{
    /** Where the engine keeps GainState: one array per field, indexed by channel. */
    struct GainStateArrays
    {
        float *thresholdDb, *gateReductionDb, *staticReductionDb, *gainReductionDb, *thresholdShiftDb;
    };

    /** Where a channel's block lives: `levels` take each sample's gain exponent in place of
        its level. */
    struct GainChannelBuffers
    {
        float* levels;
        const float* thresholdsRawDb;
        const float* delayedEnvelopesDb;
    };

    // Plain data above, the same type for every instruction set; the kernels below are
    // compiled for each.
    BRINDLEWAVE_BEGIN_LANES_ABI
    /** Each later knee stage sees the distance lowered by 0.3 of the reduction the earlier
        stages found: the reduction times this is added to the distance. */
    constexpr float laterStageShareOfReduction = -0.3f;

    /** Excess reduction moves the threshold by excess / slope; at slopes of 0.1 and below
        (ratios up to 1 / 0.9) the step stays at excess / 0.1 = excess * 10, so that ratios
        near 1 do not throw the threshold about. */
    constexpr float lowestDividingSlope = 0.1f;
    constexpr float inverseOfLowestDividingSlope = 10.0f;
    static_assert (inverseOfLowestDividingSlope == 1.0f / lowestDividingSlope, "1 / 0.1 rounded to float");

    //==============================================================================
    /** The settings computeGain reads, in every lane. */
    template <typename V>
    struct GainSettings
    {
        V compressionAmountDb, thresholdSmoothCoeff, gateOffsetDb, gateFloorDb, gateReleaseCoeff;
        V slope, halfKneeDb, doubleKneeWidthDb, stage2OffsetDb, stage3OffsetDb;
        V attackCoeff, releaseCoeff, maxReductionDb, thresholdFollowRate;

        /** Whether excess reduction is divided by the slope (the same for every lane). */
        bool divideBySlope;

        explicit GainSettings (const StepSettings& s) noexcept
            : compressionAmountDb (s.compressionAmountDb)
            , thresholdSmoothCoeff (s.thresholdSmoothCoeff)
            , gateOffsetDb (s.gateOffsetDb)
            , gateFloorDb (s.gateFloorDb)
            , gateReleaseCoeff (s.gateReleaseCoeff)
            , slope (s.slope)
            , halfKneeDb (s.halfKneeDb)
            , doubleKneeWidthDb (s.doubleKneeWidthDb)
            , stage2OffsetDb (s.stage2OffsetDb)
            , stage3OffsetDb (s.stage3OffsetDb)
            , attackCoeff (s.attackCoeff)
            , releaseCoeff (s.releaseCoeff)
            , maxReductionDb (s.maxReductionDb)
            , thresholdFollowRate (s.thresholdFollowRate)
            , divideBySlope (s.slope > lowestDividingSlope)
        {
        }
    };

    /** The part of a channel's detector state that the gain recurrence carries, held in
        registers while a block runs. */
    template <typename V>
    struct GainState
    {
        V thresholdDb, gateReductionDb, staticReductionDb, gainReductionDb, thresholdShiftDb;
    };

    //==============================================================================
    /** Whether a comparison holds for every channel a value carries, or for any. For float,
        the comparison itself, so the float instantiation keeps its branches; for the lanes,
        lanes 0 and 1 (lanes 2 and 3 carry zeros, which are no channel's). */
    inline bool forEveryChannel (bool holds) noexcept { return holds; }
    inline bool forAnyChannel (bool holds) noexcept { return holds; }

    /** Whether a distance lies outside the knee, on either side (NaN lies inside), and the
        knee's value for a distance outside it: 0 below, slope * linearValue above (for one
        inside, the value is not used). For float two well-predicted branches, below first,
        a test the value repeats, so that it folds away; for the lanes one comparison of the
        magnitude and a mask. */
    inline bool outsideKnee (float distance, float halfKneeDb) noexcept { return distance < -halfKneeDb || halfKneeDb < distance; }

    inline float valueOutsideKnee (float distance, float linearValue, float halfKneeDb, float slope) noexcept
    {
        return distance < -halfKneeDb ? 0.0f : slope * linearValue;
    }

#if BRINDLEWAVE_SIMD
    inline bool forEveryChannel (const Lanes::Mask& holds) noexcept
    {
        return Lanes::bothSet (holds);
    }
    inline bool forAnyChannel (const Lanes::Mask& holds) noexcept { return Lanes::eitherSet (holds); }

    // Templates on the lane type, so that any width of lanes finds them; float takes the
    // overloads above.
    template <typename V>
    inline auto outsideKnee (const V& distance, const V& halfKneeDb) noexcept
    {
        return halfKneeDb < Lanes::abs (distance);
    }

    template <typename V>
    inline V valueOutsideKnee (const V& distance, const V& linearValue, const V& halfKneeDb, const V& slope) noexcept
    {
        return Lanes::keepWhere (halfKneeDb < distance, slope * linearValue);
    }
#endif

    //==============================================================================
    /** Which lanes of a value carry samples: the two channels of the pair layout (lanes 0 and
        1), or every lane, where a value holds successive samples of one channel. */
    enum class LanesInUse
    {
        pairOfChannels,
        every
    };

    /** Whether a comparison holds in every lane in use. */
    template <LanesInUse use, typename M>
    inline bool forEveryLaneInUse (const M& holds) noexcept
    {
        if constexpr (use == LanesInUse::every)
            return Lanes::allSet (holds);
        else
            return forEveryChannel (holds);
    }

    /** Soft knee of one gain-computer stage: 0 below the knee, slope * linearValue above it.
        NaN counts as inside. The distance moves smoothly, so it mostly stays outside for
        every lane in use: then the result is a select (for float a well-predicted branch) and
        the division stays off the serial path. */
    template <LanesInUse use = LanesInUse::pairOfChannels, typename V>
    inline V knee (V distance, V linearValue, const GainSettings<V>& s) noexcept
    {
        // The value outside is computed ahead of the test, once for both ways out: the rare
        // way then only adds the division and the select.
        const auto outside = outsideKnee (distance, s.halfKneeDb);
        const auto valueOutside = valueOutsideKnee (distance, linearValue, s.halfKneeDb, s.slope);

        if (BRINDLEWAVE_LIKELY (forEveryLaneInUse<use> (outside)))
            return valueOutside;

        const auto intoKnee = distance + s.halfKneeDb;
        const auto inside = Lanes::divide ((intoKnee * intoKnee) * s.slope, s.doubleKneeWidthDb);
        return Lanes::select (outside, valueOutside, inside);
    }

    /** The three soft-knee stages: each later stage sees the distance lowered by 30 % of the
        reduction found so far and by its offset; the third stage's slope acts on the
        unshifted distance. */
    template <LanesInUse use = LanesInUse::pairOfChannels, typename V>
    inline V staticReduction (V diff, const GainSettings<V>& s) noexcept
    {
        const V share (laterStageShareOfReduction);
        const auto s1 = knee<use> (diff, diff, s);
        const auto dist2 = (s1 * share - s.stage2OffsetDb) + diff;
        const auto s2 = knee<use> (dist2, dist2, s);
        const auto dist3 = (diff - s.stage3OffsetDb) + (s2 + s1) * share;
        const auto s3 = knee<use> (dist3, diff, s);
        return s3 + (s2 + s1);
    }

    /** The pieces of the step for one sample, in the order computeGain runs them. Drivers that
        take the step apart (GainChunks.h) run the same pieces, so every value gets the same
        operations in the same order. The evaluation order of every expression is part of the
        result and must stay as written. */
    template <typename V>
    inline V smoothThreshold (V thresholdDb, V thresholdRawDb, const GainSettings<V>& s) noexcept
    {
        return Lanes::addInOrder (thresholdDb, (thresholdRawDb - thresholdDb) * s.thresholdSmoothCoeff);
    }

    /** The gate: compares the instantaneous level with the tracked level, given the sample's
        smoothed threshold. A select, since the instantaneous level jumps about; the gate feeds
        nothing else in the step. */
    template <bool gateEnabled, typename V>
    inline V nextGateReduction (V gateReductionDb, V level, V thresholdDb, const GainSettings<V>& s) noexcept
    {
        const auto openedGateDb = gateReductionDb - s.gateReleaseCoeff * gateReductionDb;

        if constexpr (gateEnabled)
        {
            const auto gateCloses = (s.compressionAmountDb + thresholdDb - s.gateOffsetDb) > level;
            const auto closedGateDb = Lanes::addInOrder (gateReductionDb, (s.gateFloorDb - gateReductionDb) * s.attackCoeff);
            return Lanes::select (gateCloses, closedGateDb, openedGateDb);
        }
        else
        {
            return openedGateDb;
        }
    }

    /** The gain reduction follows the static reduction, faster when it rises. */
    template <typename V>
    inline V nextGainReduction (V gainReductionDb, V staticReductionDb, const GainSettings<V>& s) noexcept
    {
        const auto coeff = Lanes::select (staticReductionDb > gainReductionDb, s.attackCoeff, s.releaseCoeff);
        return Lanes::addInOrder (gainReductionDb, (staticReductionDb - gainReductionDb) * coeff);
    }

    /** Reduction beyond what amount and ratio call for is moved into the threshold, for the
        channels that are `over`; the others keep their values. */
    template <typename V, typename M>
    inline void moveExcessIntoThreshold (GainState<V>& c, M over, const GainSettings<V>& s) noexcept
    {
        const auto excess = (c.gainReductionDb - s.maxReductionDb) * s.thresholdFollowRate;
        const auto thresholdStep = s.divideBySlope ? Lanes::divide (excess, s.slope) : excess * V (inverseOfLowestDividingSlope);
        const V zero (0.0f);
        auto reduced = c.gainReductionDb - excess;
        reduced = Lanes::select (reduced < zero, zero, reduced);

        c.thresholdShiftDb = Lanes::select (over, excess, c.thresholdShiftDb);
        c.thresholdDb = Lanes::select (over, c.thresholdDb + thresholdStep, c.thresholdDb);
        c.gainReductionDb = Lanes::select (over, reduced, c.gainReductionDb);
    }

    /** The step's part from the gain reduction on, given the sample's smoothed threshold and
        static reduction in the state: the gain recurrence and, where the reduction is over
        its most, the move of the excess into the threshold (rare: a branch). Returns whether
        that move happened, which changes the threshold the following samples smooth from. */
    template <typename V>
    inline bool followStaticReduction (GainState<V>& c, const GainSettings<V>& s) noexcept
    {
        c.gainReductionDb = nextGainReduction (c.gainReductionDb, c.staticReductionDb, s);
        const auto over = c.gainReductionDb > s.maxReductionDb;

        if (BRINDLEWAVE_UNLIKELY (forAnyChannel (over)))
        {
            moveExcessIntoThreshold (c, over, s);
            return true;
        }

        return false;
    }

    /** The exponent of the gain, in the natural-log units expf takes. */
    template <typename V>
    inline V exponentOf (const GainState<V>& c) noexcept
    {
        return (c.gainReductionDb + c.gateReductionDb) * V (reductionDbToExponent);
    }

    /** The rest of the step for one sample, from the smoothed threshold to the gain, given
        the sample's level, raw threshold and delayed envelope. Returns the exponent of the
        gain. */
    template <bool gateEnabled, typename V>
    inline V computeGain (GainState<V>& c, V level, V thresholdRawDb, V delayedEnvelopeDb, const GainSettings<V>& s) noexcept
    {
        c.thresholdDb = smoothThreshold (c.thresholdDb, thresholdRawDb, s);
        c.gateReductionDb = nextGateReduction<gateEnabled> (c.gateReductionDb, level, c.thresholdDb, s);
        c.staticReductionDb = staticReduction (delayedEnvelopeDb - c.thresholdDb, s);
        followStaticReduction (c, s);
        return exponentOf (c);
    }

    //==============================================================================
    /** computeGain over a block of one channel, whose state is element `channel` of the
        arrays. The gate's switch is a template argument, which keeps its test out of the loop.
        Inlined into its caller, which then builds the settings once and keeps them in registers. */
    template <bool gateEnabled>
    BRINDLEWAVE_ALWAYS_INLINE void computeGainsOfChannel (const GainStateArrays& state, int channel, GainChannelBuffers block, int numSamples, const StepSettings& settings) noexcept
    {
        const auto k = (size_t) channel;
        const GainSettings<float> s (settings);
        GainState<float> c { state.thresholdDb[k], state.gateReductionDb[k], state.staticReductionDb[k], state.gainReductionDb[k], state.thresholdShiftDb[k] };
        auto* levels = block.levels;

        for (auto i = 0; i < numSamples; ++i)
            levels[i] = computeGain<gateEnabled> (c, levels[i], block.thresholdsRawDb[i], block.delayedEnvelopesDb[i], s);

        state.thresholdDb[k] = c.thresholdDb;
        state.gateReductionDb[k] = c.gateReductionDb;
        state.staticReductionDb[k] = c.staticReductionDb;
        state.gainReductionDb[k] = c.gainReductionDb;
        state.thresholdShiftDb[k] = c.thresholdShiftDb;
    }
    BRINDLEWAVE_END_LANES_ABI
} // namespace EngineKernels
