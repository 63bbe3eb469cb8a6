#pragma once

#include "EngineSettings.h"
#include "EngineSse.h"

/** The gain computer: from the smoothed threshold to each sample's gain, with the gate, the
    three-stage soft knee and the threshold's following of excess reduction. */
namespace EngineKernels
{
    /** Soft knee of one gain-computer stage: 0 below the knee, slope * linearValue above it.
        Branches, not selects: the distance moves smoothly, so they are predicted well, and
        the division stays off the serial path while the distance is outside the knee. */
    inline float knee (float distance, float linearValue, const StepSettings& s) noexcept
    {
        if (distance < -s.halfKneeDb)
            return 0.0f;

        if (distance > s.halfKneeDb)
            return s.slope * linearValue;

        const auto intoKnee = distance + s.halfKneeDb;
        return ((intoKnee * intoKnee) * s.slope) / s.doubleKneeWidthDb;
    }

    /** The three soft-knee stages: each later stage sees the distance lowered by 30 % of the
        reduction found so far and by its offset; the third stage's slope acts on the
        unshifted distance. */
    inline float staticReduction (float diff, const StepSettings& s) noexcept
    {
        const auto s1 = knee (diff, diff, s);
        const auto dist2 = (s1 * -0.3f - s.stage2OffsetDb) + diff;
        const auto s2 = knee (dist2, dist2, s);
        const auto dist3 = (diff - s.stage3OffsetDb) + (s2 + s1) * -0.3f;
        const auto s3 = knee (dist3, diff, s);
        return s3 + (s2 + s1);
    }

    /** The rest of the step for one sample, from the smoothed threshold to the gain, given
        the sample's level, raw threshold and delayed envelope. Returns the exponent of the
        gain, in the natural-log units expf takes. The evaluation order of every expression
        is part of the result and must stay as written. */
    template <bool gateEnabled>
    inline float computeGain (ChannelState& c, float level, float thresholdRawDb, float delayedEnvelopeDb, const StepSettings& s) noexcept
    {
        c.thresholdDb += (thresholdRawDb - c.thresholdDb) * s.thresholdSmoothCoeff;

        // Gate: compares the instantaneous level with the tracked level. A select, since the
        // instantaneous level jumps about; the gate feeds nothing else in the step.
        const auto gateCloses = gateEnabled && (s.compressionAmountDb + c.thresholdDb - s.gateOffsetDb) > level;
        const auto closedGateDb = c.gateReductionDb + (s.gateFloorDb - c.gateReductionDb) * s.attackCoeff;
        const auto openedGateDb = c.gateReductionDb - s.gateReleaseCoeff * c.gateReductionDb;
        c.gateReductionDb = gateCloses ? closedGateDb : openedGateDb;

        c.staticReductionDb = staticReduction (delayedEnvelopeDb - c.thresholdDb, s);

        const auto coeff = c.staticReductionDb > c.gainReductionDb ? s.attackCoeff : s.releaseCoeff;
        c.gainReductionDb += (c.staticReductionDb - c.gainReductionDb) * coeff;

        // Reduction beyond what amount and ratio call for is moved into the threshold.
        if (c.gainReductionDb > s.maxReductionDb)
        {
            const auto excess = (c.gainReductionDb - s.maxReductionDb) * s.thresholdFollowRate;
            c.thresholdShiftDb = excess;
            c.thresholdDb += s.slope > 0.1f ? excess / s.slope : excess * 10.0f;
            c.gainReductionDb -= excess;

            if (c.gainReductionDb < 0.0f)
                c.gainReductionDb = 0.0f;
        }

        return (c.gainReductionDb + c.gateReductionDb) * -0.115129255f;
    }

    /** computeGain over a block of two channels side by side, so that their serial recurrences
        overlap in the processor; `levels` take each sample's gain exponent in place of its level.
        The gate's switch is a template argument, which keeps its test out of the loop. */
    template <bool gateEnabled>
    void computeGainsOfPair (ChannelState& first, ChannelState& second, float* firstLevels, float* secondLevels, const float* firstRaw, const float* secondRaw, const float* firstDelayed, const float* secondDelayed, int numSamples, const StepSettings& s) noexcept
    {
        for (auto i = 0; i < numSamples; ++i)
        {
            firstLevels[i] = computeGain<gateEnabled> (first, firstLevels[i], firstRaw[i], firstDelayed[i], s);
            secondLevels[i] = computeGain<gateEnabled> (second, secondLevels[i], secondRaw[i], secondDelayed[i], s);
        }
    }

#if BRINDLEWAVE_ENGINE_WITH_SSE
    /** The settings computeGain reads, in every lane. */
    struct PackedStepSettings
    {
        __m128 compressionAmountDb, thresholdSmoothCoeff, gateOffsetDb, gateFloorDb, gateReleaseCoeff;
        __m128 slope, halfKneeDb, doubleKneeWidthDb, stage2OffsetDb, stage3OffsetDb;
        __m128 attackCoeff, releaseCoeff, maxReductionDb, thresholdFollowRate;

        explicit PackedStepSettings (const StepSettings& s) noexcept
            : compressionAmountDb (_mm_set1_ps (s.compressionAmountDb))
            , thresholdSmoothCoeff (_mm_set1_ps (s.thresholdSmoothCoeff))
            , gateOffsetDb (_mm_set1_ps (s.gateOffsetDb))
            , gateFloorDb (_mm_set1_ps (s.gateFloorDb))
            , gateReleaseCoeff (_mm_set1_ps (s.gateReleaseCoeff))
            , slope (_mm_set1_ps (s.slope))
            , halfKneeDb (_mm_set1_ps (s.halfKneeDb))
            , doubleKneeWidthDb (_mm_set1_ps (s.doubleKneeWidthDb))
            , stage2OffsetDb (_mm_set1_ps (s.stage2OffsetDb))
            , stage3OffsetDb (_mm_set1_ps (s.stage3OffsetDb))
            , attackCoeff (_mm_set1_ps (s.attackCoeff))
            , releaseCoeff (_mm_set1_ps (s.releaseCoeff))
            , maxReductionDb (_mm_set1_ps (s.maxReductionDb))
            , thresholdFollowRate (_mm_set1_ps (s.thresholdFollowRate))
        {
        }
    };

    /** ChannelState for two channels, in lanes 0 and 1. */
    struct PackedChannelState
    {
        __m128 thresholdDb, gateReductionDb, staticReductionDb, gainReductionDb, thresholdShiftDb;
    };

    /** Lanes 0 and 1 of a comparison: whether both are set. */
    inline bool bothSet (__m128 mask) noexcept
    {
        return (_mm_movemask_ps (mask) & 3) == 3;
    }

    /** knee for two channels. Mostly both distances lie outside the knee, where the result is
        a select; otherwise the lanes take knee's own expression. NaN counts as inside, as in
        knee, so each lane gets knee's bits. */
    inline __m128 kneePair (__m128 distance, __m128 linearValue, const PackedStepSettings& p) noexcept
    {
        const auto above = _mm_and_ps (_mm_cmplt_ps (p.halfKneeDb, distance), _mm_mul_ps (p.slope, linearValue));
        const auto outside = _mm_cmplt_ps (p.halfKneeDb, _mm_andnot_ps (_mm_set1_ps (-0.0f), distance));

        if (BRINDLEWAVE_LIKELY (bothSet (outside)))
            return above;

        const auto intoKnee = _mm_add_ps (distance, p.halfKneeDb);
        const auto inside = _mm_div_ps (_mm_mul_ps (_mm_mul_ps (intoKnee, intoKnee), p.slope), p.doubleKneeWidthDb);
        return select (outside, above, inside);
    }

    /** computeGain for two channels side by side in lanes 0 and 1: the same operations in
        the same order in each lane, with selects in place of computeGain's branches, so
        each lane gets computeGain's bits. */
    template <bool gateEnabled>
    inline __m128 computeGainPair (PackedChannelState& c, __m128 level, __m128 thresholdRawDb, __m128 delayedEnvelopeDb, const PackedStepSettings& p, bool divideBySlope) noexcept
    {
        c.thresholdDb = _mm_add_ps (c.thresholdDb, _mm_mul_ps (_mm_sub_ps (thresholdRawDb, c.thresholdDb), p.thresholdSmoothCoeff));

        const auto openedGateDb = _mm_sub_ps (c.gateReductionDb, _mm_mul_ps (p.gateReleaseCoeff, c.gateReductionDb));

        if (gateEnabled)
        {
            const auto gateCloses = _mm_cmpgt_ps (_mm_sub_ps (_mm_add_ps (p.compressionAmountDb, c.thresholdDb), p.gateOffsetDb), level);
            const auto closedGateDb = _mm_add_ps (c.gateReductionDb, _mm_mul_ps (_mm_sub_ps (p.gateFloorDb, c.gateReductionDb), p.attackCoeff));
            c.gateReductionDb = select (gateCloses, closedGateDb, openedGateDb);
        }
        else
        {
            c.gateReductionDb = openedGateDb;
        }

        const auto minusPointThree = _mm_set1_ps (-0.3f);
        const auto diff = _mm_sub_ps (delayedEnvelopeDb, c.thresholdDb);
        const auto s1 = kneePair (diff, diff, p);
        const auto dist2 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (s1, minusPointThree), p.stage2OffsetDb), diff);
        const auto s2 = kneePair (dist2, dist2, p);
        const auto dist3 = _mm_add_ps (_mm_sub_ps (diff, p.stage3OffsetDb), _mm_mul_ps (_mm_add_ps (s2, s1), minusPointThree));
        const auto s3 = kneePair (dist3, diff, p);
        c.staticReductionDb = _mm_add_ps (s3, _mm_add_ps (s2, s1));

        const auto coeff = select (_mm_cmpgt_ps (c.staticReductionDb, c.gainReductionDb), p.attackCoeff, p.releaseCoeff);
        c.gainReductionDb = _mm_add_ps (c.gainReductionDb, _mm_mul_ps (_mm_sub_ps (c.staticReductionDb, c.gainReductionDb), coeff));

        const auto over = _mm_cmpgt_ps (c.gainReductionDb, p.maxReductionDb);

        if (BRINDLEWAVE_UNLIKELY ((_mm_movemask_ps (over) & 3) != 0))
        {
            const auto excess = _mm_mul_ps (_mm_sub_ps (c.gainReductionDb, p.maxReductionDb), p.thresholdFollowRate);
            const auto thresholdStep = divideBySlope ? _mm_div_ps (excess, p.slope) : _mm_mul_ps (excess, _mm_set1_ps (10.0f));
            auto reduced = _mm_sub_ps (c.gainReductionDb, excess);
            reduced = select (_mm_cmplt_ps (reduced, _mm_setzero_ps()), _mm_setzero_ps(), reduced);

            c.thresholdShiftDb = select (over, excess, c.thresholdShiftDb);
            c.thresholdDb = select (over, _mm_add_ps (c.thresholdDb, thresholdStep), c.thresholdDb);
            c.gainReductionDb = select (over, reduced, c.gainReductionDb);
        }

        return _mm_mul_ps (_mm_add_ps (c.gainReductionDb, c.gateReductionDb), _mm_set1_ps (-0.115129255f));
    }

    /** computeGainsOfPair with the two channels in the lanes of one register. */
    template <bool gateEnabled>
    void computeGainsOfPackedPair (PackedChannelState& c, float* firstLevels, float* secondLevels, const float* firstRaw, const float* secondRaw, const float* firstDelayed, const float* secondDelayed, int numSamples, const StepSettings& s) noexcept
    {
        const PackedStepSettings p (s);
        const auto divideBySlope = s.slope > 0.1f;
        auto i = 0;

        for (; i + 4 <= numSamples; i += 4)
        {
            const auto levels = loadFourFrames (firstLevels + i, secondLevels + i);
            const auto raw = loadFourFrames (firstRaw + i, secondRaw + i);
            const auto delayed = loadFourFrames (firstDelayed + i, secondDelayed + i);
            __m128 exponents[4];

            for (auto k = 0; k < 4; ++k)
                exponents[k] = computeGainPair<gateEnabled> (c, levels.frame[k], raw.frame[k], delayed.frame[k], p, divideBySlope);

            storeFourFrames (firstLevels + i, secondLevels + i, exponents[0], exponents[1], exponents[2], exponents[3]);
        }

        for (; i < numSamples; ++i)
        {
            const auto exponent = computeGainPair<gateEnabled> (c, loadFrame (firstLevels + i, secondLevels + i), loadFrame (firstRaw + i, secondRaw + i), loadFrame (firstDelayed + i, secondDelayed + i), p, divideBySlope);
            storeFrame (firstLevels + i, secondLevels + i, exponent);
        }
    }
#endif

    template <bool gateEnabled>
    void computeGainsOfChannel (ChannelState& state, float* levels, const float* raw, const float* delayed, int numSamples, const StepSettings& s) noexcept
    {
        for (auto i = 0; i < numSamples; ++i)
            levels[i] = computeGain<gateEnabled> (state, levels[i], raw[i], delayed[i], s);
    }
} // namespace EngineKernels
