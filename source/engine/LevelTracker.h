#pragma once

#include "EngineSettings.h"
#include "EngineSse.h"
#include "SidechainFilter.h"

/** The levels of the side chain, their peak envelopes and the raw adaptive thresholds, and
    the fused loop that runs them with the side-chain filters. */
namespace EngineKernels
{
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
} // namespace EngineKernels
