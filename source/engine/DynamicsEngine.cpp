#include "DynamicsEngine.h"
#include "BlockExp.h"
#include "EngineSse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__GNUC__)
    #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
    #pragma warning(disable : 4996)
#endif

namespace
{
    constexpr auto relaxed = std::memory_order_relaxed;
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

    /** The part of one channel's detector state that the gain recurrence carries, held in
        registers while a block runs. */
    struct ChannelState
    {
        float thresholdDb, gateReductionDb, staticReductionDb, gainReductionDb, thresholdShiftDb;
    };

#if BRINDLEWAVE_ENGINE_WITH_SSE
    //==============================================================================
    // Two channels side by side: lane 0 holds the first, lane 1 the second, lanes 2 and 3 zeros.

    /** Four frames of two channels, one frame per register. */
    struct FourFrames
    {
        __m128 frame[4];
    };

    inline FourFrames loadFourFrames (const float* first, const float* second) noexcept
    {
        const auto zero = _mm_setzero_ps();
        const auto a = _mm_loadu_ps (first);
        const auto b = _mm_loadu_ps (second);
        const auto early = _mm_unpacklo_ps (a, b); // a0 b0 a1 b1
        const auto late = _mm_unpackhi_ps (a, b);  // a2 b2 a3 b3
        return { { _mm_movelh_ps (early, zero), _mm_movehl_ps (zero, early), _mm_movelh_ps (late, zero), _mm_movehl_ps (zero, late) } };
    }

    inline void storeFourFrames (float* first, float* second, __m128 y0, __m128 y1, __m128 y2, __m128 y3) noexcept
    {
        const auto early = _mm_unpacklo_ps (y0, y1); // a0 a1 b0 b1
        const auto late = _mm_unpacklo_ps (y2, y3);  // a2 a3 b2 b3
        _mm_storeu_ps (first, _mm_movelh_ps (early, late));
        _mm_storeu_ps (second, _mm_movehl_ps (late, early));
    }

    inline __m128 loadFrame (const float* first, const float* second) noexcept
    {
        return _mm_unpacklo_ps (_mm_load_ss (first), _mm_load_ss (second));
    }

    inline void storeFrame (float* first, float* second, __m128 y) noexcept
    {
        _mm_store_ss (first, y);
        _mm_store_ss (second, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    /** Two neighbouring floats (two channels' values of one state) in lanes 0 and 1, zeros
        above, with one load. */
    inline __m128 loadPair (const float* values) noexcept
    {
        double bits;
        std::memcpy (&bits, values, sizeof (bits));
        return _mm_castpd_ps (_mm_set_sd (bits));
    }

    /** Lanes 0 and 1 back to two neighbouring floats, with one store. */
    inline void storePair (float* values, __m128 lanes) noexcept
    {
        const auto bits = _mm_cvtsd_f64 (_mm_castps_pd (lanes));
        std::memcpy (values, &bits, sizeof (bits));
    }

    /** mask ? a : b, lane by lane. */
    inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
    }
#endif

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

    /** The peak envelope and the raw adaptive threshold for one sample. They depend on the
        levels alone, so a whole block of them is found before the rest of the step. */
    inline void trackLevel (float& envelopeDb, float& thresholdRawDb, float level, const StepSettings& s, float fastFallAboveDb, float thresholdFloorDb) noexcept
    {
        // Selects instead of branches: peaks come with the programme and would be mispredicted.
        // Peak envelope: rises at once, falls by a fixed amount per sample.
        const auto fallenEnvelopeDb = envelopeDb - s.envelopeDecayDb;
        envelopeDb = level < envelopeDb ? fallenEnvelopeDb : level;
        envelopeDb = envelopeDb < silenceDb ? silenceDb : envelopeDb;

        // Raw adaptive threshold: follows the envelope up at once, drifts down slowly.
        const auto target = envelopeDb - s.compressionAmountDb;
        auto fallenThresholdDb = thresholdRawDb - (thresholdRawDb > fastFallAboveDb ? s.fastThresholdFallDb : s.thresholdFallDb);
        fallenThresholdDb = fallenThresholdDb < thresholdFloorDb ? thresholdFloorDb : fallenThresholdDb;
        thresholdRawDb = target >= thresholdRawDb ? target : fallenThresholdDb;
    }

#if BRINDLEWAVE_ENGINE_WITH_SSE
    /** The settings trackLevel reads, in every lane; the two per-channel constants per lane. */
    struct PackedTrackSettings
    {
        __m128 envelopeDecayDb, silence, compressionAmountDb, fastThresholdFallDb, thresholdFallDb;
        __m128 fastFallAboveDb, thresholdFloorDb;

        /** fastFallAbove and thresholdFloor point to two channels' values. */
        PackedTrackSettings (const StepSettings& s, const float* fastFallAbove, const float* thresholdFloor) noexcept
            : envelopeDecayDb (_mm_set1_ps (s.envelopeDecayDb))
            , silence (_mm_set1_ps (silenceDb))
            , compressionAmountDb (_mm_set1_ps (s.compressionAmountDb))
            , fastThresholdFallDb (_mm_set1_ps (s.fastThresholdFallDb))
            , thresholdFallDb (_mm_set1_ps (s.thresholdFallDb))
            , fastFallAboveDb (loadPair (fastFallAbove))
            , thresholdFloorDb (loadPair (thresholdFloor))
        {
        }
    };

    /** trackLevel for two channels side by side. Every comparison is the scalar one, with what
        it does for NaN; maxps (a, b) is a > b ? a : b. So each lane gets trackLevel's bits. */
    inline void trackLevelPair (__m128& envelopeDb, __m128& thresholdRawDb, __m128 level, const PackedTrackSettings& p) noexcept
    {
        const auto fallenEnvelopeDb = _mm_sub_ps (envelopeDb, p.envelopeDecayDb);
        envelopeDb = select (_mm_cmplt_ps (level, envelopeDb), fallenEnvelopeDb, level);
        envelopeDb = _mm_max_ps (p.silence, envelopeDb);

        const auto target = _mm_sub_ps (envelopeDb, p.compressionAmountDb);
        const auto fall = select (_mm_cmpgt_ps (thresholdRawDb, p.fastFallAboveDb), p.fastThresholdFallDb, p.thresholdFallDb);
        const auto fallenThresholdDb = _mm_max_ps (p.thresholdFloorDb, _mm_sub_ps (thresholdRawDb, fall));
        thresholdRawDb = select (_mm_cmpge_ps (target, thresholdRawDb), target, fallenThresholdDb);
    }
#endif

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

    bool isFinite (float value) noexcept { return std::isfinite (value); }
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

    /** A delay as juce::dsp::DelayLine<float, Thiran>::setDelay splits it: whole samples and a
        fraction, moved into [0.618, 1.618) where a whole sample can be spared, and the all-pass
        coefficient of the fraction. The same operations as the delay line's, so the same values. */
    struct ThiranDelay
    {
        int wholeSamples;
        float fraction;
        float alpha;
    };

    inline ThiranDelay splitThiranDelay (float delay, float maximumDelay) noexcept
    {
        delay = juce::jlimit (0.0f, maximumDelay, delay);
        auto wholeSamples = static_cast<int> (std::floor (delay));
        auto fraction = delay - (float) wholeSamples;

        if (fraction < (float) 0.618 && wholeSamples >= 1)
        {
            fraction++;
            wholeSamples--;
        }

        return { wholeSamples, fraction, (1 - fraction) / (1 + fraction) };
    }

    /** One read of the delay line's Thiran interpolation: `current` lies the whole delay back,
        `previous` one sample further, `lastOutput` is the read before. */
    template <bool fractional>
    inline float thiranRead (float current, float previous, float& lastOutput, float alpha) noexcept
    {
        const auto output = fractional ? previous + alpha * (current - lastOutput) : current;
        lastOutput = output;
        return output;
    }

    /** Pushes a block of every channel into the envelope ring and replaces it with what
        juce::dsp::DelayLine<float, Thiran> would pop after each push. All channels share one
        write position; the ring is longer than the longest delay plus one, so the sample
        before the one read is always still there. The samples of a stretch go into the ring
        before any of them is read, which gives what pushing and popping one at a time gives. */
    template <bool fractional>
    void delayThroughRing (juce::AudioBuffer<float>& samples,
                           juce::AudioBuffer<float>& ring,
                           std::vector<float>& lastOutputs,
                           int& writePosition,
                           int channels,
                           int numSamples,
                           const ThiranDelay& delay) noexcept
    {
        const auto length = ring.getNumSamples();
        const auto alpha = delay.alpha;
        auto write = writePosition;
        auto read = write - delay.wholeSamples;

        if (read < 0)
            read += length;

        for (auto done = 0; done < numSamples;)
        {
            // A stretch in which neither position wraps round, and short enough that writing all
            // of it before reading overwrites no slot that a read in it still needs.
            const auto count = std::min ({ numSamples - done, length - write, length - read, length - delay.wholeSamples });
            const auto before = read > 0 ? read - 1 : length - 1;
            auto channel = 0;

            // Two channels side by side, so that their all-pass recurrences overlap.
            for (; channel + 1 < channels; channel += 2)
            {
                auto* ringA = ring.getWritePointer (channel);
                auto* ringB = ring.getWritePointer (channel + 1);
                auto* a = samples.getWritePointer (channel, done);
                auto* b = samples.getWritePointer (channel + 1, done);
                auto previousA = ringA[before];
                auto previousB = ringB[before];
                auto lastA = lastOutputs[(size_t) channel];
                auto lastB = lastOutputs[(size_t) channel + 1];

                std::copy (a, a + count, ringA + write);
                std::copy (b, b + count, ringB + write);
                auto i = 0;

#if BRINDLEWAVE_ENGINE_WITH_SSE
                if (fractional)
                {
                    const auto packedAlpha = _mm_set1_ps (alpha);
                    auto previous = _mm_setr_ps (previousA, previousB, 0.0f, 0.0f);
                    auto last = _mm_setr_ps (lastA, lastB, 0.0f, 0.0f);

                    for (; i + 4 <= count; i += 4)
                    {
                        const auto current = loadFourFrames (ringA + read + i, ringB + read + i);
                        __m128 outputs[4];

                        for (auto k = 0; k < 4; ++k)
                        {
                            last = _mm_add_ps (previous, _mm_mul_ps (packedAlpha, _mm_sub_ps (current.frame[k], last)));
                            previous = current.frame[k];
                            outputs[k] = last;
                        }

                        storeFourFrames (a + i, b + i, outputs[0], outputs[1], outputs[2], outputs[3]);
                    }

                    alignas (16) float previousLanes[4], lastLanes[4];
                    _mm_store_ps (previousLanes, previous);
                    _mm_store_ps (lastLanes, last);
                    previousA = previousLanes[0];
                    previousB = previousLanes[1];
                    lastA = lastLanes[0];
                    lastB = lastLanes[1];
                }
#endif

                for (; i < count; ++i)
                {
                    const auto currentA = ringA[read + i];
                    const auto currentB = ringB[read + i];
                    a[i] = thiranRead<fractional> (currentA, previousA, lastA, alpha);
                    b[i] = thiranRead<fractional> (currentB, previousB, lastB, alpha);
                    previousA = currentA;
                    previousB = currentB;
                }

                lastOutputs[(size_t) channel] = lastA;
                lastOutputs[(size_t) channel + 1] = lastB;
            }

            for (; channel < channels; ++channel)
            {
                auto* slots = ring.getWritePointer (channel);
                auto* a = samples.getWritePointer (channel, done);
                auto previous = slots[before];
                auto last = lastOutputs[(size_t) channel];

                for (auto i = 0; i < count; ++i)
                {
                    slots[write + i] = a[i];
                    const auto current = slots[read + i];
                    a[i] = thiranRead<fractional> (current, previous, last, alpha);
                    previous = current;
                }

                lastOutputs[(size_t) channel] = last;
            }

            done += count;
            write = write + count < length ? write + count : 0;
            read = read + count < length ? read + count : 0;
        }

        writePosition = write;
    }

    /** The coefficients of one state-variable filter, as the framework stores them. */
    struct FilterCoefficients
    {
        float g, R2, h;

        explicit FilterCoefficients (const juce::dsp::StateVariableFilter::Parameters<float>& p) noexcept
            : g (p.g)
            , R2 (p.R2)
            , h (p.h)
        {
        }
    };

    /** One sample of juce::dsp::StateVariableFilter::Filter<float>, the same operations in the
        same order; s1 and s2 are its two integrators. Returns the low-pass or the high-pass output. */
    template <bool lowPass>
    inline float stateVariableStep (float sample, float& s1, float& s2, const FilterCoefficients& c) noexcept
    {
        const auto y2 = (sample - s1 * c.R2 - s1 * c.g - s2) * c.h;
        const auto y1 = y2 * c.g + s1;
        s1 = y2 * c.g + y1;
        const auto y0 = y1 * c.g + s2;
        s2 = y1 * c.g + y0;
        return lowPass ? y0 : y2;
    }

    /** Low-pass then high-pass over a block, either stage optional. Integrators: low-pass s1,
        s2, high-pass s1, s2. */
    template <bool runLowPass, bool runHighPass>
    inline float filterSample (float sample, std::array<float, 4>& integrators, const FilterCoefficients& low, const FilterCoefficients& high) noexcept
    {
        if (runLowPass)
            sample = stateVariableStep<true> (sample, integrators[0], integrators[1], low);

        if (runHighPass)
            sample = stateVariableStep<false> (sample, integrators[2], integrators[3], high);

        return sample;
    }

#if BRINDLEWAVE_ENGINE_WITH_SSE
    /** Filter coefficients in every lane of a register. */
    struct PackedFilterCoefficients
    {
        __m128 g, R2, h;

        explicit PackedFilterCoefficients (const FilterCoefficients& c) noexcept
            : g (_mm_set1_ps (c.g))
            , R2 (_mm_set1_ps (c.R2))
            , h (_mm_set1_ps (c.h))
        {
        }
    };

    /** stateVariableStep for two channels side by side in lanes 0 and 1: each lane sees the
        same operations in the same order, so it gets the same bits. */
    template <bool lowPass>
    inline __m128 stateVariableStep (__m128 sample, __m128& s1, __m128& s2, const PackedFilterCoefficients& c) noexcept
    {
        const auto y2 = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (_mm_sub_ps (sample, _mm_mul_ps (s1, c.R2)), _mm_mul_ps (s1, c.g)), s2), c.h);
        const auto y2g = _mm_mul_ps (y2, c.g);
        const auto y1 = _mm_add_ps (y2g, s1);
        s1 = _mm_add_ps (y2g, y1);
        const auto y1g = _mm_mul_ps (y1, c.g);
        const auto y0 = _mm_add_ps (y1g, s2);
        s2 = _mm_add_ps (y1g, y0);
        return lowPass ? y0 : y2;
    }

    /** The integrators of two channels' side-chain filters, in lanes 0 and 1 (lanes 2 and
        3 zero): low-pass s1, s2, high-pass s1, s2. */
    struct PackedIntegrators
    {
        __m128 lowS1, lowS2, highS1, highS2;
    };

    inline PackedIntegrators packIntegrators (const std::array<float, 4>& first, const std::array<float, 4>& second) noexcept
    {
        const auto zero = _mm_setzero_ps();
        const auto a = _mm_loadu_ps (first.data());
        const auto b = _mm_loadu_ps (second.data());
        const auto low = _mm_unpacklo_ps (a, b);  // a0 b0 a1 b1
        const auto high = _mm_unpackhi_ps (a, b); // a2 b2 a3 b3
        return { _mm_movelh_ps (low, zero), _mm_movehl_ps (zero, low), _mm_movelh_ps (high, zero), _mm_movehl_ps (zero, high) };
    }

    inline void unpackIntegrators (const PackedIntegrators& packed, std::array<float, 4>& first, std::array<float, 4>& second) noexcept
    {
        const auto low = _mm_unpacklo_ps (packed.lowS1, packed.lowS2);    // a0 a1 b0 b1
        const auto high = _mm_unpacklo_ps (packed.highS1, packed.highS2); // a2 a3 b2 b3
        _mm_storeu_ps (first.data(), _mm_movelh_ps (low, high));
        _mm_storeu_ps (second.data(), _mm_movehl_ps (high, low));
    }

    /** juce::dsp::util::snapToZero in every lane: values within 1e-8 of zero, and NaN, become 0. */
    inline __m128 snapToZero (__m128 values) noexcept
    {
        const auto kept = _mm_or_ps (_mm_cmplt_ps (values, _mm_set1_ps (-1.0e-8f)), _mm_cmpgt_ps (values, _mm_set1_ps (1.0e-8f)));
        return _mm_and_ps (values, kept);
    }

    /** The framework rounds tiny integrator values to zero after each block it filters: the
        integrators of the filters that ran are snapped in their registers. */
    template <bool runLowPass, bool runHighPass>
    inline void snapToZero (PackedIntegrators& packed) noexcept
    {
    #if JUCE_DSP_ENABLE_SNAP_TO_ZERO
        if (runLowPass)
        {
            packed.lowS1 = snapToZero (packed.lowS1);
            packed.lowS2 = snapToZero (packed.lowS2);
        }

        if (runHighPass)
        {
            packed.highS1 = snapToZero (packed.highS1);
            packed.highS2 = snapToZero (packed.highS2);
        }
    #else
        juce::ignoreUnused (packed);
    #endif
    }

    /** One frame of two channels through the low-pass, then the high-pass. */
    template <bool runLowPass, bool runHighPass>
    inline __m128 filterFrame (__m128 x, PackedIntegrators& s, const PackedFilterCoefficients& low, const PackedFilterCoefficients& high) noexcept
    {
        if (runLowPass)
            x = stateVariableStep<true> (x, s.lowS1, s.lowS2, low);

        if (runHighPass)
            x = stateVariableStep<false> (x, s.highS1, s.highS2, high);

        return x;
    }

    /** Both filters over two channels of a block, in lanes 0 and 1; lanes 2 and 3 carry zeros
        throughout. The integrators come from and go back to the channels' arrays. */
    template <bool runLowPass, bool runHighPass>
    void filterPair (float* first, float* second, int numSamples, std::array<float, 4>& firstState, std::array<float, 4>& secondState, const FilterCoefficients& low, const FilterCoefficients& high) noexcept
    {
        const PackedFilterCoefficients packedLow (low), packedHigh (high);
        auto integrators = packIntegrators (firstState, secondState);

        const auto step = [&] (__m128 x)
        { return filterFrame<runLowPass, runHighPass> (x, integrators, packedLow, packedHigh); };

        auto i = 0;

        for (; i + 4 <= numSamples; i += 4)
        {
            const auto x = loadFourFrames (first + i, second + i);
            const auto y0 = step (x.frame[0]);
            const auto y1 = step (x.frame[1]);
            const auto y2 = step (x.frame[2]);
            const auto y3 = step (x.frame[3]);
            storeFourFrames (first + i, second + i, y0, y1, y2, y3);
        }

        for (; i < numSamples; ++i)
            storeFrame (first + i, second + i, step (loadFrame (first + i, second + i)));

        unpackIntegrators (integrators, firstState, secondState);
    }
#endif

    /** The framework rounds tiny integrator values to zero after each block it filters. */
    template <bool runLowPass, bool runHighPass>
    void snapToZero (std::array<float, 4>& state) noexcept
    {
#if JUCE_DSP_ENABLE_SNAP_TO_ZERO
        if (runLowPass)
        {
            juce::dsp::util::snapToZero (state[0]);
            juce::dsp::util::snapToZero (state[1]);
        }

        if (runHighPass)
        {
            juce::dsp::util::snapToZero (state[2]);
            juce::dsp::util::snapToZero (state[3]);
        }
#else
        juce::ignoreUnused (state);
#endif
    }

    /** Both filters over the channels of a block; integrators[c] belongs to the block's channel c. */
    template <bool runLowPass, bool runHighPass>
    void filterBlock (juce::AudioBuffer<float>& block, std::array<float, 4>* integrators, int numIntegrators, const FilterCoefficients& low, const FilterCoefficients& high) noexcept
    {
        const auto channels = juce::jmin (block.getNumChannels(), numIntegrators);
        const auto numSamples = block.getNumSamples();
        const auto snap = [] (std::array<float, 4>& state)
        { snapToZero<runLowPass, runHighPass> (state); };

        auto channel = 0;

        // Two channels side by side: four serial recurrences (two filters each) overlap, and
        // with SSE one instruction serves both channels.
        for (; channel + 1 < channels; channel += 2)
        {
            auto first = integrators[(size_t) channel];
            auto second = integrators[(size_t) channel + 1];
            auto* firstSamples = block.getWritePointer (channel);
            auto* secondSamples = block.getWritePointer (channel + 1);

#if BRINDLEWAVE_ENGINE_WITH_SSE
            filterPair<runLowPass, runHighPass> (firstSamples, secondSamples, numSamples, first, second, low, high);
#else
            for (auto i = 0; i < numSamples; ++i)
            {
                firstSamples[i] = filterSample<runLowPass, runHighPass> (firstSamples[i], first, low, high);
                secondSamples[i] = filterSample<runLowPass, runHighPass> (secondSamples[i], second, low, high);
            }
#endif

            snap (first);
            snap (second);
            integrators[(size_t) channel] = first;
            integrators[(size_t) channel + 1] = second;
        }

        for (; channel < channels; ++channel)
        {
            auto state = integrators[(size_t) channel];
            auto* samples = block.getWritePointer (channel);

            for (auto i = 0; i < numSamples; ++i)
                samples[i] = filterSample<runLowPass, runHighPass> (samples[i], state, low, high);

            snap (state);
            integrators[(size_t) channel] = state;
        }
    }

#if BRINDLEWAVE_ENGINE_WITH_SSE
    /** DynamicsEngine::levelOf for four samples, with the same operations in the same order:
        the same bits. maxps returns its second operand for NaN, so NaN counts as silence. */
    inline __m128 levelOfFour (__m128 samples) noexcept
    {
        const auto constant = [] (float value)
        { return _mm_set1_ps (value); };

        const auto magnitude = _mm_andnot_ps (constant (-0.0f), samples);
        const auto u = _mm_sub_ps (_mm_min_ps (_mm_max_ps (magnitude, constant (1.0e-21f)), constant (1.0e6f)), constant (1.0f));

        auto numerator = _mm_add_ps (_mm_mul_ps (constant (137.0f), u), constant (2310.0f));
        numerator = _mm_add_ps (_mm_mul_ps (numerator, u), constant (9870.0f));
        numerator = _mm_add_ps (_mm_mul_ps (numerator, u), constant (15120.0f));
        numerator = _mm_add_ps (_mm_mul_ps (numerator, u), constant (7560.0f));

        auto denominator = _mm_add_ps (_mm_mul_ps (constant (30.0f), u), constant (900.0f));
        denominator = _mm_add_ps (_mm_mul_ps (denominator, u), constant (6300.0f));
        denominator = _mm_add_ps (_mm_mul_ps (denominator, u), constant (16800.0f));
        denominator = _mm_add_ps (_mm_mul_ps (denominator, u), constant (18900.0f));
        denominator = _mm_add_ps (_mm_mul_ps (denominator, u), constant (7560.0f));

        return _mm_div_ps (_mm_mul_ps (_mm_mul_ps (constant (20.0f), u), numerator), denominator);
    }

    /** Where the side chain of a pair of channels goes: the levels, the peak envelopes and
        the raw thresholds of each sample. */
    struct PairOutputs
    {
        float *levelsA, *levelsB, *envelopesA, *envelopesB, *rawThresholdsA, *rawThresholdsB;
    };

    /** The side chain of two channels side by side, from the input to the levels, peak
        envelopes and raw thresholds, in one loop: the filters' and the trackers' serial
        recurrences overlap in the processor, and nothing goes through memory in between.
        The operations are those of filterPair, levelOf and trackLevelPair in the same order,
        so the results are the same. Returns whether either channel's last filtered sample is
        not finite, which means that its filter state has overflowed. */
    template <bool runLowPass, bool runHighPass>
    bool analysePair (const float* inputA,
                      const float* inputB,
                      const PairOutputs& out,
                      int numSamples,
                      std::array<float, 4>& stateA,
                      std::array<float, 4>& stateB,
                      const FilterCoefficients& low,
                      const FilterCoefficients& high,
                      const PackedTrackSettings& track,
                      __m128& envelope,
                      __m128& thresholdRaw) noexcept
    {
        const PackedFilterCoefficients packedLow (low), packedHigh (high);
        auto integrators = packIntegrators (stateA, stateB);
        auto lastFiltered = _mm_setzero_ps();

        const auto filter = [&] (__m128 x)
        { return filterFrame<runLowPass, runHighPass> (x, integrators, packedLow, packedHigh); };

        // Levels and trackers for four filtered frames; the last are kept for the overflow test.
        const auto analyseFour = [&] (int start, const __m128 (&y)[4])
        {
            // Two frames per register for the level: a0 b0 a1 b1, a2 b2 a3 b3.
            const auto early = levelOfFour (_mm_movelh_ps (y[0], y[1]));
            const auto late = levelOfFour (_mm_movelh_ps (y[2], y[3]));
            _mm_storeu_ps (out.levelsA + start, _mm_shuffle_ps (early, late, _MM_SHUFFLE (2, 0, 2, 0)));
            _mm_storeu_ps (out.levelsB + start, _mm_shuffle_ps (early, late, _MM_SHUFFLE (3, 1, 3, 1)));

            const __m128 levels[4] = { early, _mm_movehl_ps (early, early), late, _mm_movehl_ps (late, late) };
            __m128 envelopes[4], rawThresholds[4];

            for (auto k = 0; k < 4; ++k)
            {
                trackLevelPair (envelope, thresholdRaw, levels[k], track);
                envelopes[k] = envelope;
                rawThresholds[k] = thresholdRaw;
            }

            storeFourFrames (out.envelopesA + start, out.envelopesB + start, envelopes[0], envelopes[1], envelopes[2], envelopes[3]);
            storeFourFrames (out.rawThresholdsA + start, out.rawThresholdsB + start, rawThresholds[0], rawThresholds[1], rawThresholds[2], rawThresholds[3]);
            lastFiltered = y[3];
        };

        const auto filterFour = [&] (int start, __m128 (&y)[4])
        {
            const auto x = loadFourFrames (inputA + start, inputB + start);

            for (auto k = 0; k < 4; ++k)
                y[k] = filter (x.frame[k]);
        };

        auto i = 0;

        // The filters of the next four frames come before the levels and trackers of these
        // four, so that the processor works on both serial chains at once.
        if (numSamples >= 4)
        {
            __m128 current[4], next[4];
            filterFour (0, current);

            for (; i + 8 <= numSamples; i += 4)
            {
                filterFour (i + 4, next);
                analyseFour (i, current);

                for (auto k = 0; k < 4; ++k)
                    current[k] = next[k];
            }

            analyseFour (i, current);
            i += 4;
        }

        for (; i < numSamples; ++i)
        {
            const auto y = filter (loadFrame (inputA + i, inputB + i));
            lastFiltered = y;
            const auto level = levelOfFour (y);
            storeFrame (out.levelsA + i, out.levelsB + i, level);
            trackLevelPair (envelope, thresholdRaw, level, track);
            storeFrame (out.envelopesA + i, out.envelopesB + i, envelope);
            storeFrame (out.rawThresholdsA + i, out.rawThresholdsB + i, thresholdRaw);
        }

        snapToZero<runLowPass, runHighPass> (integrators);
        unpackIntegrators (integrators, stateA, stateB);

        const auto magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), lastFiltered);
        const auto finite = _mm_cmplt_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::infinity()));
        return numSamples > 0 && (_mm_movemask_ps (finite) & 3) != 3;
    }
#endif

    void replaceNonFiniteSamples (juce::AudioBuffer<float>& block) noexcept
    {
        const auto numSamples = block.getNumSamples();

        for (auto channel = 0; channel < block.getNumChannels(); ++channel)
        {
            auto* samples = block.getWritePointer (channel);
            auto i = 0;

#if BRINDLEWAVE_ENGINE_WITH_SSE
            // Four at a time, written back only where one of them is not finite.
            const auto signBit = _mm_set1_ps (-0.0f);
            const auto infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());

            for (; i + 4 <= numSamples; i += 4)
            {
                const auto x = _mm_loadu_ps (samples + i);
                const auto finite = _mm_cmplt_ps (_mm_andnot_ps (signBit, x), infinity);

                if (BRINDLEWAVE_UNLIKELY (_mm_movemask_ps (finite) != 15))
                    _mm_storeu_ps (samples + i, _mm_and_ps (x, finite));
            }
#endif

            for (; i < numSamples; ++i)
                samples[i] = isFinite (samples[i]) ? samples[i] : 0.0f;
        }
    }
} // namespace

namespace
{
    StepSettings makeStepSettings (const DynamicsEngine& e) noexcept
    {
        return { e.envelopeDecayDb,
                 e.compressionAmountDb,
                 e.thresholdFallDb,
                 5.0f * e.thresholdFallDb,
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
} // namespace

//==============================================================================
DynamicsEngine::DynamicsEngine()
{
    highPassFilter.state->type = juce::dsp::StateVariableFilter::Parameters<float>::Type::highPass;
    lowPassFilter.state->type = juce::dsp::StateVariableFilter::Parameters<float>::Type::lowPass;
    publish();
}

void DynamicsEngine::prepare (double newSampleRate, int newNumChannels, int newMaxBlockSize)
{
    sampleRate = newSampleRate;
    numChannels = juce::jmax (0, newNumChannels);
    maxBlockSize = juce::jmax (0, newMaxBlockSize);

    const auto channels = (size_t) numChannels;
    fastFallAboveDb.assign (channels, otherFastFallAboveDb);
    thresholdFloorDb.assign (channels, otherThresholdFloorDb);

    if (numChannels >= 2)
    {
        fastFallAboveDb[1] = sideFastFallAboveDb;
        thresholdFloorDb[1] = sideThresholdFloorDb;
    }

    thresholdFallDb = (float) (2.0 / sampleRate);

    envelopeDb.assign (channels, silenceDb);
    adaptiveThresholdRawDb = thresholdFloorDb;
    adaptiveThresholdDb = thresholdFloorDb;
    gainReductionDb.assign (channels, 0.0f);
    staticReductionDb.assign (channels, 0.0f);
    thresholdShiftDb.assign (channels, 0.0f);
    gateReductionDb.assign (channels, 0.0f);

    gateReleaseCoeff = juce::jlimit (0.0f, 1.0f, (float) (1.0 - std::exp (-999.999952502551 / sampleRate)));
    gateReleaseCoeff = std::isnan (gateReleaseCoeff) ? 0.0f : gateReleaseCoeff;

    lowPassFilter.reset();
    highPassFilter.reset();

    const juce::dsp::ProcessSpec processSpec { sampleRate, (juce::uint32) maxBlockSize, (juce::uint32) numChannels };
    lowPassFilter.prepare (processSpec);
    highPassFilter.prepare (processSpec);
    sidechainIntegrators.assign (channels, {});
    sidechainFiltersNeedReset = false;

    envelopeDelay.reset();
    envelopeDelay.prepare (processSpec);
    lastEnvelopeDelayRequest = std::numeric_limits<float>::quiet_NaN();
    envelopeRing.setSize (numChannels, envelopeRingLength);
    envelopeDelayOutputs.assign (channels, 0.0f);
    resetEnvelopeRing();

    levelBuffer.setSize (numChannels, maxBlockSize);
    delayedEnvelopeBuffer.setSize (numChannels, maxBlockSize);

    // The copies keep this storage for every block length up to the maximum.
    sidechainBuffer.setSize (numChannels, maxBlockSize);
    wetBuffer.setSize (numChannels, maxBlockSize);

    wetMatcher.prepare (numChannels, sampleRate, maxBlockSize, 3.0f, 15.0f, 0.0f, 0.2f);
    outputMatcher.prepare (numChannels, sampleRate, maxBlockSize, 4.0f, 5.0f, -5.0f, 0.1f);

    publish();
}

//==============================================================================
void DynamicsEngine::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto channels = numChannels;

    if (channels <= 0 || buffer.getNumChannels() < channels)
        return;

    numSamples = juce::jlimit (0, juce::jmin (maxBlockSize, buffer.getNumSamples()), numSamples);

    // Refers to the caller's memory; no allocation for up to 32 channels.
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, numSamples);

    // A non-finite sample would stay for good in the filters, envelopes and meters: it is
    // treated as silence.
    replaceNonFiniteSamples (block);

    wetBuffer.setSize (channels, numSamples, false, false, true);
    sidechainBuffer.setSize (channels, numSamples, false, false, true);

    thresholdFollowRate = sampleRate < 1.0 ? 0.0f : (float) (2205.0000328570604 / sampleRate);

    analyseSidechain (block, channels, numSamples);

    maxReductionDb = std::max (0.0f, (1.0f - 1.0f / ratio) * compressionAmountDb);

    // The wet signal is the input times each sample's gain.
    computeGains (block, channels, numSamples);

    wetMatcher.applyGain (wetBuffer);

    // The input is still as it came in: it is measured for the output stage together with
    // the wet signal, and both stages match to it.
    GainMatcher::measureLevelsTogether (outputMatcher, block, wetMatcher, wetBuffer);

    wetMatcher.takeInputLevelsFrom (outputMatcher, channels);

    wetMatcher.updateFromLevels (numSamples, 1);

    mixInto (block);

    outputMatcher.applyGain (block);
    outputMatcher.measureOutputLevels (block, 1);
    outputMatcher.updateFromLevels (numSamples, 1);

    recoverFromNonFiniteState (channels);
    publish();
}

void DynamicsEngine::filterSidechain (juce::AudioBuffer<float>& block, int firstChannel) noexcept
{
    const FilterCoefficients low (*lowPassFilter.state);
    const FilterCoefficients high (*highPassFilter.state);
    const auto runLowPass = lowPassHz < lowPassOffFromHz;
    const auto runHighPass = highPassHz > highPassOffUpToHz;

    if (! juce::isPositiveAndBelow (firstChannel, (int) sidechainIntegrators.size()))
        return;

    auto* integrators = sidechainIntegrators.data() + firstChannel;
    const auto numIntegrators = (int) sidechainIntegrators.size() - firstChannel;

    if (runLowPass && runHighPass)
        filterBlock<true, true> (block, integrators, numIntegrators, low, high);
    else if (runLowPass)
        filterBlock<true, false> (block, integrators, numIntegrators, low, high);
    else if (runHighPass)
        filterBlock<false, true> (block, integrators, numIntegrators, low, high);
}

void DynamicsEngine::analyseSidechain (const juce::AudioBuffer<float>& block, int channels, int numSamples) noexcept
{
    auto channel = 0;

#if BRINDLEWAVE_ENGINE_WITH_SSE
    const FilterCoefficients low (*lowPassFilter.state);
    const FilterCoefficients high (*highPassFilter.state);
    const auto runLowPass = lowPassHz < lowPassOffFromHz;
    const auto runHighPass = highPassHz > highPassOffUpToHz;
    const auto settings = makeStepSettings (*this);

    for (; channel + 1 < channels; channel += 2)
    {
        const auto c = (size_t) channel;
        const PackedTrackSettings track (settings, fastFallAboveDb.data() + c, thresholdFloorDb.data() + c);
        auto envelope = _mm_setr_ps (envelopeDb[c], envelopeDb[c + 1], 0.0f, 0.0f);
        auto thresholdRaw = _mm_setr_ps (adaptiveThresholdRawDb[c], adaptiveThresholdRawDb[c + 1], 0.0f, 0.0f);
        const auto* inputA = block.getReadPointer (channel);
        const auto* inputB = block.getReadPointer (channel + 1);
        auto& stateA = sidechainIntegrators[c];
        auto& stateB = sidechainIntegrators[c + 1];

        // The raw thresholds go into the side-chain buffer, which holds the filtered input on
        // the one-stage-at-a-time path.
        const PairOutputs out { levelBuffer.getWritePointer (channel),
                                levelBuffer.getWritePointer (channel + 1),
                                delayedEnvelopeBuffer.getWritePointer (channel),
                                delayedEnvelopeBuffer.getWritePointer (channel + 1),
                                sidechainBuffer.getWritePointer (channel),
                                sidechainBuffer.getWritePointer (channel + 1) };

        auto overflowed = false;

        if (runLowPass && runHighPass)
            overflowed = analysePair<true, true> (inputA, inputB, out, numSamples, stateA, stateB, low, high, track, envelope, thresholdRaw);
        else if (runLowPass)
            overflowed = analysePair<true, false> (inputA, inputB, out, numSamples, stateA, stateB, low, high, track, envelope, thresholdRaw);
        else if (runHighPass)
            overflowed = analysePair<false, true> (inputA, inputB, out, numSamples, stateA, stateB, low, high, track, envelope, thresholdRaw);
        else
            overflowed = analysePair<false, false> (inputA, inputB, out, numSamples, stateA, stateB, low, high, track, envelope, thresholdRaw);

        if (overflowed)
            sidechainFiltersNeedReset = true;

        storePair (envelopeDb.data() + c, envelope);
        storePair (adaptiveThresholdRawDb.data() + c, thresholdRaw);
    }
#endif

    if (channel >= channels)
        return;

    // The remaining channels one stage at a time: filtered in the side-chain buffer, then
    // converted and tracked.
    for (auto c = channel; c < channels; ++c)
        sidechainBuffer.copyFrom (c, 0, block, c, 0, numSamples);

    juce::AudioBuffer<float> rest (sidechainBuffer.getArrayOfWritePointers() + channel, channels - channel, numSamples);
    filterSidechain (rest, channel);
    convertLevels (channel, channels, numSamples);
    trackLevels (channel, channels, numSamples);
}

float DynamicsEngine::computeStaticReductionDb (float diffDb) const noexcept
{
    StepSettings settings {};
    settings.slope = 1.0f - 1.0f / ratio;
    settings.halfKneeDb = halfKneeDb;
    settings.doubleKneeWidthDb = kneeWidthDb + kneeWidthDb;
    settings.stage2OffsetDb = stage2OffsetDb;
    settings.stage3OffsetDb = stage3OffsetDb;
    return staticReduction (diffDb, settings);
}

float DynamicsEngine::levelOf (float sample) noexcept
{
    // The lower bound also maps NaN to silence; the upper one keeps the polynomial products
    // finite for absurd inputs, where the curve is flat at +91.33 anyway.
    const auto u = std::min (1.0e6f, std::max (1.0e-21f, std::abs (sample))) - 1.0f;
    const auto numerator = (((137.0f * u + 2310.0f) * u + 9870.0f) * u + 15120.0f) * u + 7560.0f;
    const auto denominator = ((((30.0f * u + 900.0f) * u + 6300.0f) * u + 16800.0f) * u + 18900.0f) * u + 7560.0f;
    return (20.0f * u) * numerator / denominator;
}

void DynamicsEngine::convertLevels (int firstChannel, int channels, int numSamples) noexcept
{
    for (auto channel = firstChannel; channel < channels; ++channel)
    {
        const auto* input = sidechainBuffer.getReadPointer (channel);
        auto* levels = levelBuffer.getWritePointer (channel);

        auto i = 0;

#if BRINDLEWAVE_ENGINE_WITH_SSE
        for (; i + 4 <= numSamples; i += 4)
            _mm_storeu_ps (levels + i, levelOfFour (_mm_loadu_ps (input + i)));
#endif

        for (; i < numSamples; ++i)
            levels[i] = levelOf (input[i]);

        // A filter whose state has overflowed keeps putting out non-finite samples.
        if (numSamples > 0 && ! isFinite (input[numSamples - 1]))
            sidechainFiltersNeedReset = true;
    }
}

void DynamicsEngine::trackLevels (int firstChannel, int channels, int numSamples) noexcept
{
    const auto settings = makeStepSettings (*this);

    for (auto channel = firstChannel; channel < channels; ++channel)
    {
        const auto c = (size_t) channel;
        auto envelope = envelopeDb[c];
        auto thresholdRaw = adaptiveThresholdRawDb[c];
        const auto fastFallAbove = fastFallAboveDb[c];
        const auto thresholdFloor = thresholdFloorDb[c];
        const auto* levels = levelBuffer.getReadPointer (channel);
        auto* envelopes = delayedEnvelopeBuffer.getWritePointer (channel);
        auto* rawThresholds = sidechainBuffer.getWritePointer (channel);

        for (auto i = 0; i < numSamples; ++i)
        {
            trackLevel (envelope, thresholdRaw, levels[i], settings, fastFallAbove, thresholdFloor);
            envelopes[i] = envelope;
            rawThresholds[i] = thresholdRaw;
        }

        envelopeDb[c] = envelope;
        adaptiveThresholdRawDb[c] = thresholdRaw;
    }
}

void DynamicsEngine::computeGains (const juce::AudioBuffer<float>& block, int channels, int numSamples) noexcept
{
    const auto settings = makeStepSettings (*this);

    // The envelopes and raw thresholds are in place (they depend on the levels alone). Two
    // passes follow, each for every channel: the envelope delay, and the recurrence from the
    // smoothed threshold to the gain. Every value is computed from the same inputs in the
    // same order as when the step runs sample by sample, so the results are the same; the
    // passes keep the delay's loads and stores out of the recurrence.
    juce::AudioBuffer<float> envelopes (delayedEnvelopeBuffer.getArrayOfWritePointers(), channels, numSamples);
    delayEnvelopes (envelopes);

    const auto load = [this] (int channel)
    {
        const auto c = (size_t) channel;
        return ChannelState { adaptiveThresholdDb[c], gateReductionDb[c], staticReductionDb[c], gainReductionDb[c], thresholdShiftDb[c] };
    };

    const auto store = [this] (int channel, const ChannelState& state)
    {
        const auto c = (size_t) channel;
        adaptiveThresholdDb[c] = state.thresholdDb;
        gateReductionDb[c] = state.gateReductionDb;
        staticReductionDb[c] = state.staticReductionDb;
        gainReductionDb[c] = state.gainReductionDb;
        thresholdShiftDb[c] = state.thresholdShiftDb;
    };

    // Channels share nothing, so mid and side run side by side: their two serial recurrences
    // overlap in the processor. The level buffer takes each sample's gain exponent in place
    // of its level.
    auto channel = 0;

    for (; channel + 1 < channels; channel += 2)
    {
        auto* firstLevels = levelBuffer.getWritePointer (channel);
        auto* secondLevels = levelBuffer.getWritePointer (channel + 1);
        const auto* firstRaw = sidechainBuffer.getReadPointer (channel);
        const auto* secondRaw = sidechainBuffer.getReadPointer (channel + 1);
        const auto* firstDelayed = delayedEnvelopeBuffer.getReadPointer (channel);
        const auto* secondDelayed = delayedEnvelopeBuffer.getReadPointer (channel + 1);

#if BRINDLEWAVE_ENGINE_WITH_SSE
        // The two channels' states are neighbours in each state's array: one load and one
        // store each.
        const auto c = (size_t) channel;
        PackedChannelState state { loadPair (adaptiveThresholdDb.data() + c),
                                   loadPair (gateReductionDb.data() + c),
                                   loadPair (staticReductionDb.data() + c),
                                   loadPair (gainReductionDb.data() + c),
                                   loadPair (thresholdShiftDb.data() + c) };

        if (settings.gateEnabled)
            computeGainsOfPackedPair<true> (state, firstLevels, secondLevels, firstRaw, secondRaw, firstDelayed, secondDelayed, numSamples, settings);
        else
            computeGainsOfPackedPair<false> (state, firstLevels, secondLevels, firstRaw, secondRaw, firstDelayed, secondDelayed, numSamples, settings);

        storePair (adaptiveThresholdDb.data() + c, state.thresholdDb);
        storePair (gateReductionDb.data() + c, state.gateReductionDb);
        storePair (staticReductionDb.data() + c, state.staticReductionDb);
        storePair (gainReductionDb.data() + c, state.gainReductionDb);
        storePair (thresholdShiftDb.data() + c, state.thresholdShiftDb);
#else
        auto first = load (channel);
        auto second = load (channel + 1);

        if (settings.gateEnabled)
            computeGainsOfPair<true> (first, second, firstLevels, secondLevels, firstRaw, secondRaw, firstDelayed, secondDelayed, numSamples, settings);
        else
            computeGainsOfPair<false> (first, second, firstLevels, secondLevels, firstRaw, secondRaw, firstDelayed, secondDelayed, numSamples, settings);

        store (channel, first);
        store (channel + 1, second);
#endif
    }

    for (; channel < channels; ++channel)
    {
        auto state = load (channel);
        auto* levels = levelBuffer.getWritePointer (channel);
        const auto* raw = sidechainBuffer.getReadPointer (channel);
        const auto* delayed = delayedEnvelopeBuffer.getReadPointer (channel);

        if (settings.gateEnabled)
            computeGainsOfChannel<true> (state, levels, raw, delayed, numSamples, settings);
        else
            computeGainsOfChannel<false> (state, levels, raw, delayed, numSamples, settings);

        store (channel, state);
    }

    for (channel = 0; channel < channels; ++channel)
        BlockExp::multiplyByExp (wetBuffer.getWritePointer (channel), block.getReadPointer (channel), levelBuffer.getReadPointer (channel), numSamples);
}

void DynamicsEngine::delayEnvelopes (juce::AudioBuffer<float>& block) noexcept
{
    // The delay is the same for every sample of a block, so it is set once here instead of
    // with every popSample; the samples that come out are the same.
    auto delaySamples = envelopeDelaySamples;

    if (! (delaySamples >= 0.0f))
        delaySamples = 0.0f;

    const auto request = std::min (delaySamples, (float) envelopeDelay.getMaximumDelayInSamples());

    // The delay mostly stays put from block to block: the same request gives the same split.
    if (! (request == lastEnvelopeDelayRequest))
    {
        envelopeDelay.setDelay (request);
        const auto split = splitThiranDelay (envelopeDelay.getDelay(), (float) envelopeDelay.getMaximumDelayInSamples());
        lastEnvelopeDelayRequest = request;
        lastEnvelopeDelayWholeSamples = split.wholeSamples;
        lastEnvelopeDelayFraction = split.fraction;
        lastEnvelopeDelayAlpha = split.alpha;
    }

    const ThiranDelay delay { lastEnvelopeDelayWholeSamples, lastEnvelopeDelayFraction, lastEnvelopeDelayAlpha };
    const auto channels = juce::jmin (block.getNumChannels(), envelopeRing.getNumChannels());

    if (delay.fraction == 0.0f)
        delayThroughRing<false> (block, envelopeRing, envelopeDelayOutputs, envelopeRingWritePosition, channels, block.getNumSamples(), delay);
    else
        delayThroughRing<true> (block, envelopeRing, envelopeDelayOutputs, envelopeRingWritePosition, channels, block.getNumSamples(), delay);
}

void DynamicsEngine::mixInto (juce::AudioBuffer<float>& block) noexcept
{
    const auto fraction = mix;

    for (auto channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const auto* wet = wetBuffer.getReadPointer (channel);
        auto* output = block.getWritePointer (channel);

        for (auto i = 0; i < block.getNumSamples(); ++i)
            output[i] = (wet[i] - output[i]) * fraction + output[i];
    }
}

void DynamicsEngine::recoverFromNonFiniteState (int channels) noexcept
{
    // Mostly every state is finite. The sums tested below, added up, show it at once: once a
    // sum is not finite, adding to it never makes it finite again. Only then is each tested.
    auto all = 0.0f;
    auto channel = 0;

#if BRINDLEWAVE_ENGINE_WITH_SSE
    // Two channels' states at a time, each pair of neighbours with one load.
    if (channels >= 2 && GainMatcher::maxChannels >= 2)
    {
        auto pairs = _mm_add_ps (_mm_add_ps (loadPair (envelopeDb.data()), loadPair (adaptiveThresholdRawDb.data())),
                                 _mm_add_ps (loadPair (adaptiveThresholdDb.data()), loadPair (gainReductionDb.data())));
        pairs = _mm_add_ps (pairs, _mm_add_ps (_mm_add_ps (loadPair (staticReductionDb.data()), loadPair (thresholdShiftDb.data())), loadPair (gateReductionDb.data())));
        pairs = _mm_add_ps (pairs, _mm_add_ps (_mm_setr_ps (wetMatcher.getPreviousGainDb (0), wetMatcher.getPreviousGainDb (1), 0.0f, 0.0f), _mm_setr_ps (outputMatcher.getPreviousGainDb (0), outputMatcher.getPreviousGainDb (1), 0.0f, 0.0f)));
        pairs = _mm_add_ps (pairs, _mm_setr_ps (wetMatcher.getGainDb (0) + outputMatcher.getGainDb (0), wetMatcher.getGainDb (1) + outputMatcher.getGainDb (1), 0.0f, 0.0f));
        all = _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (1, 1, 1, 1))));
        channel = 2;
    }
#endif

    for (; channel < channels; ++channel)
    {
        const auto c = (size_t) channel;
        all += envelopeDb[c] + adaptiveThresholdRawDb[c] + adaptiveThresholdDb[c] + gainReductionDb[c]
               + staticReductionDb[c] + thresholdShiftDb[c] + gateReductionDb[c];

        if (channel < GainMatcher::maxChannels)
        {
            all += wetMatcher.getGainDb (channel) + wetMatcher.getPreviousGainDb (channel);
            all += outputMatcher.getGainDb (channel) + outputMatcher.getPreviousGainDb (channel);
        }
    }

    if (isFinite (all) && ! sidechainFiltersNeedReset)
        return;

    auto resetDelay = false;

    for (channel = 0; channel < channels; ++channel)
    {
        const auto c = (size_t) channel;

        // One test per channel: a NaN or an infinity in any of them makes the sum non-finite.
        // (So would finite values near the float limit, which no working state reaches.)
        const auto sum = envelopeDb[c] + adaptiveThresholdRawDb[c] + adaptiveThresholdDb[c] + gainReductionDb[c]
                         + staticReductionDb[c] + thresholdShiftDb[c] + gateReductionDb[c];

        if (! isFinite (sum))
        {
            envelopeDb[c] = silenceDb;
            adaptiveThresholdRawDb[c] = thresholdFloorDb[c];
            adaptiveThresholdDb[c] = thresholdFloorDb[c];
            gainReductionDb[c] = 0.0f;
            staticReductionDb[c] = 0.0f;
            thresholdShiftDb[c] = 0.0f;
            gateReductionDb[c] = 0.0f;
            resetDelay = true;
        }

        if (channel < GainMatcher::maxChannels)
        {
            for (auto* matcher : { &wetMatcher, &outputMatcher })
                matcher->resetGainIfNotFinite (channel);
        }
    }

    if (resetDelay)
    {
        envelopeDelay.reset();
        resetEnvelopeRing();
    }

    if (sidechainFiltersNeedReset)
    {
        lowPassFilter.reset();
        highPassFilter.reset();
        std::fill (sidechainIntegrators.begin(), sidechainIntegrators.end(), Integrators {});
        sidechainFiltersNeedReset = false;
    }
}

void DynamicsEngine::resetEnvelopeRing() noexcept
{
    envelopeRing.clear();
    std::fill (envelopeDelayOutputs.begin(), envelopeDelayOutputs.end(), 0.0f);
    envelopeRingWritePosition = 0;
}

void DynamicsEngine::publish() noexcept
{
    const auto available = juce::jmin (numChannels, (int) gainReductionDb.size(), GainMatcher::maxChannels);

    for (auto channel = 0; channel < numPublishedChannels; ++channel)
    {
        const auto c = (size_t) channel;
        const auto exists = channel < available;
        published[c].gainReductionDb.store (exists ? gainReductionDb[c] : 0.0f, relaxed);
        published[c].gateReductionDb.store (exists ? gateReductionDb[c] : 0.0f, relaxed);
        published[c].wetGainDb.store (exists ? wetMatcher.getGainDb (channel) : 0.0f, relaxed);
    }

    publishedEnvelopeDb.store (envelopeDb.empty() ? silenceDb : envelopeDb[0], relaxed);
}

float DynamicsEngine::getPublishedGainReductionDb (int channel) const noexcept
{
    return juce::isPositiveAndBelow (channel, numPublishedChannels) ? published[(size_t) channel].gainReductionDb.load (relaxed) : 0.0f;
}

float DynamicsEngine::getPublishedGateReductionDb (int channel) const noexcept
{
    return juce::isPositiveAndBelow (channel, numPublishedChannels) ? published[(size_t) channel].gateReductionDb.load (relaxed) : 0.0f;
}

float DynamicsEngine::getPublishedWetGainDb (int channel) const noexcept
{
    return juce::isPositiveAndBelow (channel, numPublishedChannels) ? published[(size_t) channel].wetGainDb.load (relaxed) : 0.0f;
}

float DynamicsEngine::getPublishedEnvelopeDb() const noexcept
{
    return publishedEnvelopeDb.load (relaxed);
}

//==============================================================================
void DynamicsEngine::setCompressionAmount (float minDb, float maxDb, float position) noexcept
{
    const auto newAmount = (maxDb - minDb) * position + minDb;
    const auto oldAmount = compressionAmountDb;
    compressionAmountDb = newAmount;

    if (numChannels > 0)
    {
        const auto delta = newAmount - oldAmount;
        const auto scale = std::min ((newAmount + 1.0f) / (std::max (0.0f, oldAmount) + 1.0f), 1.5f);

        for (auto channel = 0; channel < numChannels; ++channel)
        {
            const auto c = (size_t) channel;
            adaptiveThresholdRawDb[c] -= delta;
            adaptiveThresholdDb[c] -= delta;
            gainReductionDb[c] *= scale;

            if (channel < GainMatcher::maxChannels)
                wetMatcher.rescaleAndShiftGain (channel, scale, 0.025f * delta);
        }
    }

    stage2OffsetDb = 7.2f * position;
    stage3OffsetDb = 12.6f * position;
}

void DynamicsEngine::setRatio (float newRatio) noexcept
{
    const auto oldRatio = ratio;
    auto scale = oldRatio < 1.001f ? 1.0f : (oldRatio * (newRatio - 1.0f)) / (newRatio * (oldRatio - 1.0f));
    ratio = newRatio;

    if (numChannels > 0)
    {
        scale = std::min (scale, 1.5f);

        for (auto channel = 0; channel < numChannels; ++channel)
        {
            const auto c = (size_t) channel;
            gainReductionDb[c] *= scale;

            if (channel < GainMatcher::maxChannels)
                wetMatcher.rescaleGain (channel, scale);
        }
    }
}

void DynamicsEngine::setKneeWidth (float widthDb) noexcept
{
    kneeWidthDb = juce::jmax (0.01f, widthDb);
    halfKneeDb = kneeWidthDb * 0.5f;
}

void DynamicsEngine::setSidechainHighPass (float frequencyHz) noexcept
{
    highPassHz = frequencyHz;
    updateFilterCutOff (highPassFilter, frequencyHz);
}

void DynamicsEngine::setSidechainLowPass (float frequencyHz) noexcept
{
    lowPassHz = frequencyHz;
    updateFilterCutOff (lowPassFilter, frequencyHz);
}

void DynamicsEngine::updateFilterCutOff (SidechainFilter& filter, float frequencyHz) noexcept
{
    if (! (sampleRate > 0.0) || ! (frequencyHz > 0.0f))
        return;

    const auto highest = (float) (maximumCutOffShareOfRate * sampleRate);
    filter.state->setCutOffFrequency (sampleRate, std::min (frequencyHz, highest), filterResonance);
}

void DynamicsEngine::setAttack (float milliseconds) noexcept
{
    attackMs = milliseconds;
    envelopeDelayMs = envelopeDelayShare * milliseconds;
    envelopeDelaySamples = (float) ((double) (0.001f * envelopeDelayMs) * sampleRate);

    const auto rest = milliseconds - envelopeDelayMs;
    attackCoeff = rest >= 0.0001f ? onePoleCoefficient ((double) (0.001f * rest), sampleRate) : 1.0f;
}

void DynamicsEngine::setRelease (float milliseconds) noexcept
{
    releaseCoeff = milliseconds >= 0.0001f ? onePoleCoefficient ((double) (0.001f * milliseconds), sampleRate) : 1.0f;
}

void DynamicsEngine::setMix (float fraction) noexcept
{
    mix = fraction;
}

float DynamicsEngine::delayShareForMix (float share, float mixFraction) noexcept
{
    if (! (mixFraction > 0.33f))
        return share;

    if (mixFraction >= 0.75f)
        return 0.0f;

    return (share * 2.3809524f) * (0.75f - mixFraction);
}

void DynamicsEngine::setEnvelopeDelayFromShare (float share) noexcept
{
    envelopeDelayMs = share * attackMs;
    envelopeDelaySamples = (float) ((double) (share * attackMs * 0.001f) * sampleRate);
}

void DynamicsEngine::setGating (float floorDb) noexcept
{
    gateFloorDb = floorDb;
    gateEnabled = floorDb > 0.01f;
    gateOffsetDb = 70.0f - 45.0f * std::sqrt (std::max (0.16666667f * floorDb, 0.0001f));
}

void DynamicsEngine::updateTimeConstants() noexcept
{
    thresholdSmoothCoeff = juce::jlimit (0.0f, 1.0f, (float) (1.0 - std::exp (-0.25 / sampleRate)));
}

float DynamicsEngine::onePoleCoefficient (double timeSeconds, double rate) noexcept
{
    const auto coefficient = (float) (1.0 - std::exp (-1.0 / (timeSeconds * rate)));

    if (! (coefficient >= 0.0f))
        return 0.0f;

    return std::min (coefficient, 1.0f);
}
