#pragma once

#include "EngineSettings.h"
#include "Lanes.h"

/** The gain computer: from the smoothed threshold to each sample's gain, with the gate, the
    three-stage soft knee and the threshold's following of excess reduction. Written once for
    one channel (float) and for two channels side by side in lanes 0 and 1 of Lanes::Lane;
    each lane gets the float instantiation's bits, NaN included. */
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

    inline Lanes::Mask outsideKnee (const Lanes::Lane& distance, const Lanes::Lane& halfKneeDb) noexcept
    {
        return halfKneeDb < Lanes::abs (distance);
    }

    inline Lanes::Lane valueOutsideKnee (const Lanes::Lane& distance, const Lanes::Lane& linearValue, const Lanes::Lane& halfKneeDb, const Lanes::Lane& slope) noexcept
    {
        return Lanes::keepWhere (halfKneeDb < distance, slope * linearValue);
    }
#endif

    //==============================================================================
    /** Soft knee of one gain-computer stage: 0 below the knee, slope * linearValue above it.
        NaN counts as inside. The distance moves smoothly, so it mostly stays outside for
        every channel: then the result is a select (for float a well-predicted branch) and
        the division stays off the serial path. */
    template <typename V>
    inline V knee (V distance, V linearValue, const GainSettings<V>& s) noexcept
    {
        // The value outside is computed ahead of the test, once for both ways out: the rare
        // way then only adds the division and the select.
        const auto outside = outsideKnee (distance, s.halfKneeDb);
        const auto valueOutside = valueOutsideKnee (distance, linearValue, s.halfKneeDb, s.slope);

        if (BRINDLEWAVE_LIKELY (forEveryChannel (outside)))
            return valueOutside;

        const auto intoKnee = distance + s.halfKneeDb;
        const auto inside = Lanes::divide ((intoKnee * intoKnee) * s.slope, s.doubleKneeWidthDb);
        return Lanes::select (outside, valueOutside, inside);
    }

    /** The three soft-knee stages: each later stage sees the distance lowered by 30 % of the
        reduction found so far and by its offset; the third stage's slope acts on the
        unshifted distance. */
    template <typename V>
    inline V staticReduction (V diff, const GainSettings<V>& s) noexcept
    {
        const V share (laterStageShareOfReduction);
        const auto s1 = knee (diff, diff, s);
        const auto dist2 = (s1 * share - s.stage2OffsetDb) + diff;
        const auto s2 = knee (dist2, dist2, s);
        const auto dist3 = (diff - s.stage3OffsetDb) + (s2 + s1) * share;
        const auto s3 = knee (dist3, diff, s);
        return s3 + (s2 + s1);
    }

    /** The rest of the step for one sample, from the smoothed threshold to the gain, given
        the sample's level, raw threshold and delayed envelope. Returns the exponent of the
        gain, in the natural-log units expf takes. The evaluation order of every expression
        is part of the result and must stay as written. */
    template <bool gateEnabled, typename V>
    inline V computeGain (GainState<V>& c, V level, V thresholdRawDb, V delayedEnvelopeDb, const GainSettings<V>& s) noexcept
    {
        c.thresholdDb = c.thresholdDb + (thresholdRawDb - c.thresholdDb) * s.thresholdSmoothCoeff;

        // Gate: compares the instantaneous level with the tracked level. A select, since the
        // instantaneous level jumps about; the gate feeds nothing else in the step.
        const auto openedGateDb = c.gateReductionDb - s.gateReleaseCoeff * c.gateReductionDb;

        if constexpr (gateEnabled)
        {
            const auto gateCloses = (s.compressionAmountDb + c.thresholdDb - s.gateOffsetDb) > level;
            const auto closedGateDb = c.gateReductionDb + (s.gateFloorDb - c.gateReductionDb) * s.attackCoeff;
            c.gateReductionDb = Lanes::select (gateCloses, closedGateDb, openedGateDb);
        }
        else
        {
            c.gateReductionDb = openedGateDb;
        }

        c.staticReductionDb = staticReduction (delayedEnvelopeDb - c.thresholdDb, s);

        const auto coeff = Lanes::select (c.staticReductionDb > c.gainReductionDb, s.attackCoeff, s.releaseCoeff);
        c.gainReductionDb = c.gainReductionDb + (c.staticReductionDb - c.gainReductionDb) * coeff;

        // Reduction beyond what amount and ratio call for is moved into the threshold. Rare:
        // a branch; within it, the lanes that are not over keep their values.
        const auto over = c.gainReductionDb > s.maxReductionDb;

        if (BRINDLEWAVE_UNLIKELY (forAnyChannel (over)))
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

        return (c.gainReductionDb + c.gateReductionDb) * V (reductionDbToExponent);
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

    /** computeGainsOfChannel for channels `channel` and `channel + 1` side by side, so that
        their serial recurrences overlap in the processor: in lanes 0 and 1 where there are
        lanes, else interleaved. Each channel gets computeGainsOfChannel's bits. Inlined into its
        caller, as computeGainsOfChannel. */
    template <bool gateEnabled>
    BRINDLEWAVE_ALWAYS_INLINE void computeGainsOfPair (const GainStateArrays& state, int channel, GainChannelBuffers first, GainChannelBuffers second, int numSamples, const StepSettings& settings) noexcept
    {
#if BRINDLEWAVE_SIMD
        using Lanes::Lane;
        const auto k = (size_t) channel;
        const GainSettings<Lane> s (settings);

        // The two channels' values of each state are neighbours: one load and one store each.
        GainState<Lane> c { Lanes::loadPair (state.thresholdDb + k),
                            Lanes::loadPair (state.gateReductionDb + k),
                            Lanes::loadPair (state.staticReductionDb + k),
                            Lanes::loadPair (state.gainReductionDb + k),
                            Lanes::loadPair (state.thresholdShiftDb + k) };
        auto i = 0;

        for (; i + 4 <= numSamples; i += 4)
        {
            const auto levels = Lanes::loadFourFrames (first.levels + i, second.levels + i);
            const auto raw = Lanes::loadFourFrames (first.thresholdsRawDb + i, second.thresholdsRawDb + i);
            const auto delayed = Lanes::loadFourFrames (first.delayedEnvelopesDb + i, second.delayedEnvelopesDb + i);
            Lane exponents[4];

            for (auto f = 0; f < 4; ++f)
                exponents[f] = computeGain<gateEnabled> (c, levels.frame[f], raw.frame[f], delayed.frame[f], s);

            Lanes::storeFourFrames (first.levels + i, second.levels + i, exponents[0], exponents[1], exponents[2], exponents[3]);
        }

        for (; i < numSamples; ++i)
        {
            const auto exponent = computeGain<gateEnabled> (c,
                                                            Lanes::loadFrame (first.levels + i, second.levels + i),
                                                            Lanes::loadFrame (first.thresholdsRawDb + i, second.thresholdsRawDb + i),
                                                            Lanes::loadFrame (first.delayedEnvelopesDb + i, second.delayedEnvelopesDb + i),
                                                            s);
            Lanes::storeFrame (first.levels + i, second.levels + i, exponent);
        }

        Lanes::storePair (state.thresholdDb + k, c.thresholdDb);
        Lanes::storePair (state.gateReductionDb + k, c.gateReductionDb);
        Lanes::storePair (state.staticReductionDb + k, c.staticReductionDb);
        Lanes::storePair (state.gainReductionDb + k, c.gainReductionDb);
        Lanes::storePair (state.thresholdShiftDb + k, c.thresholdShiftDb);
#else
        const GainSettings<float> s (settings);
        const auto load = [&state] (size_t k)
        { return GainState<float> { state.thresholdDb[k], state.gateReductionDb[k], state.staticReductionDb[k], state.gainReductionDb[k], state.thresholdShiftDb[k] }; };

        const auto store = [&state] (size_t k, const GainState<float>& c)
        {
            state.thresholdDb[k] = c.thresholdDb;
            state.gateReductionDb[k] = c.gateReductionDb;
            state.staticReductionDb[k] = c.staticReductionDb;
            state.gainReductionDb[k] = c.gainReductionDb;
            state.thresholdShiftDb[k] = c.thresholdShiftDb;
        };

        auto a = load ((size_t) channel);
        auto b = load ((size_t) channel + 1);

        for (auto i = 0; i < numSamples; ++i)
        {
            first.levels[i] = computeGain<gateEnabled> (a, first.levels[i], first.thresholdsRawDb[i], first.delayedEnvelopesDb[i], s);
            second.levels[i] = computeGain<gateEnabled> (b, second.levels[i], second.thresholdsRawDb[i], second.delayedEnvelopesDb[i], s);
        }

        store ((size_t) channel, a);
        store ((size_t) channel + 1, b);
#endif
    }
    BRINDLEWAVE_END_LANES_ABI
} // namespace EngineKernels
