#pragma once

#include "EngineSettings.h"
#include "EnvelopeDelay.h"
#include "Lanes.h"
#include "SidechainFilter.h"

/** The levels of the side chain, their peak envelopes and the raw adaptive thresholds,
    written once for one channel (float) and for lanes, and the fused loop that runs them
    with the side-chain filters for two channels side by side. */
namespace EngineKernels
{
    /** Where the side chain of a pair of channels goes: the levels, the peak envelopes and
        the raw thresholds of each sample. */
    struct PairOutputs
    {
        float *levelsA, *levelsB, *envelopesA, *envelopesB, *rawThresholdsA, *rawThresholdsB;
    };

    /** The envelope delay's ring for a stretch of a pair's block in which neither position
        wraps round: the envelopes go to write[0..count), the delayed ones are read from
        read[0..count) with the Thiran all-pass, which carries `previous` (the sample before the
        first read) and `last` (the last output) for each channel. */
    struct RingStretch
    {
        float *writeA, *writeB;
        const float *readA, *readB;
        float previous[2], last[2];
        float alpha;
    };

    // Plain data above, the same type for every instruction set; the kernels below are
    // compiled for each.
    BRINDLEWAVE_BEGIN_LANES_ABI
    /** The magnitudes levelOf clamps to: the lower bound maps silence (and NaN) to the flat
        end of the curve; the upper one keeps the polynomial products finite for absurd
        inputs, where the curve is flat at +91.33 anyway. */
    constexpr float levelMagnitudeFloor = 1.0e-21f;
    constexpr float levelMagnitudeCeiling = 1.0e6f;

    /** A sample's level in the engine scale, 20 * logNPlusOne (|x| - 1): a Padé approximant of
        ln (1 + u) in u = |x| - 1. maxps gives its second operand for NaN, which greaterOf
        follows, so NaN counts as silence in every lane. */
    template <typename V>
    inline V levelOf (V sample) noexcept
    {
        const auto u = Lanes::lesserOf (Lanes::greaterOf (Lanes::abs (sample), V (levelMagnitudeFloor)), V (levelMagnitudeCeiling)) - V (1.0f);
        const auto numerator = (((V (137.0f) * u + V (2310.0f)) * u + V (9870.0f)) * u + V (15120.0f)) * u + V (7560.0f);
        const auto denominator = ((((V (30.0f) * u + V (900.0f)) * u + V (6300.0f)) * u + V (16800.0f)) * u + V (18900.0f)) * u + V (7560.0f);
        return Lanes::divide ((V (20.0f) * u) * numerator, denominator);
    }

    /** The settings trackLevel reads, in every lane, and the two per-channel constants. */
    template <typename V>
    struct TrackSettings
    {
        V envelopeDecayDb, silence, compressionAmountDb, fastThresholdFallDb, thresholdFallDb;
        V fastFallAboveDb, thresholdFloorDb;

        TrackSettings (const StepSettings& s, V fastFallAbove, V thresholdFloor) noexcept
            : envelopeDecayDb (s.envelopeDecayDb)
            , silence (silenceDb)
            , compressionAmountDb (s.compressionAmountDb)
            , fastThresholdFallDb (s.fastThresholdFallDb)
            , thresholdFallDb (s.thresholdFallDb)
            , fastFallAboveDb (fastFallAbove)
            , thresholdFloorDb (thresholdFloor)
        {
        }
    };

    /** The peak envelope and the raw adaptive threshold for one sample. They depend on the
        levels alone, so a whole block of them is found before the rest of the step. Selects
        instead of branches: peaks come with the programme and would be mispredicted. */
    template <typename V>
    inline void trackLevel (V& envelopeDb, V& thresholdRawDb, V level, const TrackSettings<V>& p) noexcept
    {
        // Peak envelope: rises at once, falls by a fixed amount per sample.
        const auto fallenEnvelopeDb = envelopeDb - p.envelopeDecayDb;
        envelopeDb = Lanes::select (level < envelopeDb, fallenEnvelopeDb, level);
        envelopeDb = Lanes::greaterOf (p.silence, envelopeDb);

        // Raw adaptive threshold: follows the envelope up at once, drifts down slowly.
        const auto target = envelopeDb - p.compressionAmountDb;
        const auto fall = Lanes::select (thresholdRawDb > p.fastFallAboveDb, p.fastThresholdFallDb, p.thresholdFallDb);
        const auto fallenThresholdDb = Lanes::greaterOf (p.thresholdFloorDb, thresholdRawDb - fall);
        thresholdRawDb = Lanes::select (target >= thresholdRawDb, target, fallenThresholdDb);
    }

    /** levelOf over a run of samples, one lane width at a time; returns where it stopped. */
    template <typename V>
    inline int convertLevelsOf (const float* input, float* levels, int start, int numSamples) noexcept
    {
        constexpr auto width = Lanes::widthOf<V>;
        auto i = start;

        for (; i + width <= numSamples; i += width)
            Lanes::store (levels + i, levelOf (Lanes::load<V> (input + i)));

        return i;
    }

#if BRINDLEWAVE_SIMD
    /** The side chain of two channels side by side, from the input to the levels, delayed peak
        envelopes and raw thresholds, for a stretch of a block (after the block's last stretch,
        snapIntegrators rounds the filters' integrators to zero), in one loop: the filters' and the trackers' serial
        recurrences overlap in the processor, and nothing goes through memory in between.
        The operations are those of filterPair, levelOf, trackLevel and delayThroughRing in the
        same order, so the results are the same. Returns whether either channel's last filtered sample is
        not finite, which means that its filter state has overflowed. */
    template <bool runLowPass, bool runHighPass, bool fractionalDelay>
    BRINDLEWAVE_ALWAYS_INLINE bool analysePair (const float* inputA,
                                                const float* inputB,
                                                const PairOutputs& out,
                                                int numSamples,
                                                StoredFilterState& stateA,
                                                StoredFilterState& stateB,
                                                const FilterCoefficients<Lanes::Lane>& low,
                                                const FilterCoefficients<Lanes::Lane>& high,
                                                const TrackSettings<Lanes::Lane>& track,
                                                Lanes::Lane& envelope,
                                                Lanes::Lane& thresholdRaw,
                                                RingStretch& ring,
                                                bool snapIntegrators) noexcept
    {
        // Local copies of everything passed by reference: the compiler keeps them in registers,
        // where the stores through the output pointers could otherwise alias them.
        const auto lowLanes = low;
        const auto highLanes = high;
        const auto trackLanes = track;
        const auto o = out;
        auto envelopeLanes = envelope;
        auto thresholdLanes = thresholdRaw;
        auto integrators = loadFilterStates (stateA, stateB);
        auto lastFiltered = Lanes::Lane (0.0f);
        const auto r = ring;
        const Lanes::Lane alpha (r.alpha);
        // The caller has just written these as floats: read back one at a time, each load
        // takes its value straight from its store.
        auto previousEnvelopes = Lanes::makeFrame (r.previous[0], r.previous[1]);
        auto lastDelayed = Lanes::makeFrame (r.last[0], r.last[1]);

        // The envelope delay: the envelopes of a stretch go into the ring before any of them is
        // read, as pushing and popping one at a time would have them. Without a delay the reads
        // are of the slots just written, and the envelopes are taken as they are instead (lanes
        // 0 and 1 are the same; the other lanes of a non-fractional read reach no output).
        const auto readsWhatItWrites = ! fractionalDelay && r.readA == r.writeA && r.readB == r.writeB;
        const auto delayOne = [&] (const Lanes::Lane& current) BRINDLEWAVE_INLINE_LAMBDA
        {
            const auto delayed = thiranRead<fractionalDelay> (current, previousEnvelopes, lastDelayed, alpha);
            previousEnvelopes = current;
            return delayed;
        };

        const auto filter = [&] (Lanes::Lane x) BRINDLEWAVE_INLINE_LAMBDA
        { return filterSample<runLowPass, runHighPass> (x, integrators, lowLanes, highLanes); };

        // Levels and trackers for four filtered frames; the last are kept for the overflow test.
        const auto analyseFour = [&] (int start, const Lanes::Lane (&y)[4]) BRINDLEWAVE_INLINE_LAMBDA
        {
            // Two frames per register for the level: a0 b0 a1 b1, a2 b2 a3 b3.
            const auto early = levelOf (Lanes::joinFrames (y[0], y[1]));
            const auto late = levelOf (Lanes::joinFrames (y[2], y[3]));
            Lanes::storeJoinedFrames (o.levelsA + start, o.levelsB + start, early, late);

            const Lanes::Lane levels[4] = { early, Lanes::laterFrame (early), late, Lanes::laterFrame (late) };
            Lanes::Lane envelopes[4], rawThresholds[4];

            for (auto k = 0; k < 4; ++k)
            {
                trackLevel (envelopeLanes, thresholdLanes, levels[k], trackLanes);
                envelopes[k] = envelopeLanes;
                rawThresholds[k] = thresholdLanes;
            }

            Lanes::storeFourFrames (r.writeA + start, r.writeB + start, envelopes[0], envelopes[1], envelopes[2], envelopes[3]);
            Lanes::FourFrames current;

            if (readsWhatItWrites)
                current = { { envelopes[0], envelopes[1], envelopes[2], envelopes[3] } };
            else
                current = Lanes::loadFourFrames (r.readA + start, r.readB + start);

            const auto delayed0 = delayOne (current.frame[0]);
            const auto delayed1 = delayOne (current.frame[1]);
            const auto delayed2 = delayOne (current.frame[2]);
            const auto delayed3 = delayOne (current.frame[3]);
            Lanes::storeFourFrames (o.envelopesA + start, o.envelopesB + start, delayed0, delayed1, delayed2, delayed3);
            Lanes::storeFourFrames (o.rawThresholdsA + start, o.rawThresholdsB + start, rawThresholds[0], rawThresholds[1], rawThresholds[2], rawThresholds[3]);
            lastFiltered = y[3];
        };

        const auto filterFour = [&] (int start, Lanes::Lane (&y)[4]) BRINDLEWAVE_INLINE_LAMBDA
        {
            const auto x = Lanes::loadFourFrames (inputA + start, inputB + start);

            for (auto k = 0; k < 4; ++k)
                y[k] = filter (x.frame[k]);
        };

        const auto analyseOne = [&] (int index, const Lanes::Lane& y) BRINDLEWAVE_INLINE_LAMBDA
        {
            lastFiltered = y;
            const auto level = levelOf (y);
            Lanes::storeFrame (o.levelsA + index, o.levelsB + index, level);
            trackLevel (envelopeLanes, thresholdLanes, level, trackLanes);
            Lanes::storeFrame (r.writeA + index, r.writeB + index, envelopeLanes);
            Lanes::storeFrame (o.envelopesA + index, o.envelopesB + index, delayOne (Lanes::loadFrame (r.readA + index, r.readB + index)));
            Lanes::storeFrame (o.rawThresholdsA + index, o.rawThresholdsB + index, thresholdLanes);
        };

        // The frames in groups of four, for as long as a group's filtering reads no further than
        // the block (`reach` frames from the group's start): the filters of the next four frames
        // come before the levels and trackers of these four, so that the processor works on both
        // serial chains at once. A last group of four that the filters can only reach with
        // lastGroup follows the same way. Returns where the groups stopped.
        const auto analyseInGroups = [&] (auto&& filterGroup, auto&& lastGroup, int reach) BRINDLEWAVE_INLINE_LAMBDA
        {
            auto start = 0;

            if (numSamples >= reach)
            {
                Lanes::Lane current[4], next[4];
                filterGroup (0, current);

                for (; start + 4 + reach <= numSamples; start += 4)
                {
                    filterGroup (start + 4, next);
                    analyseFour (start, current);

                    for (auto k = 0; k < 4; ++k)
                        current[k] = next[k];
                }

                if (start + 8 <= numSamples)
                {
                    lastGroup (start + 4, next);
                    analyseFour (start, current);
                    start += 4;

                    for (auto k = 0; k < 4; ++k)
                        current[k] = next[k];
                }

                analyseFour (start, current);
                start += 4;
            }

            return start;
        };

        auto i = 0;

        if constexpr (runLowPass && runHighPass)
        {
            // Both filters in one register, the high-pass a frame behind: frames i to i + 3
            // come out as frames i + 1 to i + 4 go in.
            if (numSamples > 0)
            {
                PackedFilterPair filters (stateA, stateB, lowLanes, highLanes);
                filters.prime (Lanes::loadFrame (inputA, inputB));

                const auto filterFourPacked = [&] (int start, Lanes::Lane (&y)[4]) BRINDLEWAVE_INLINE_LAMBDA
                {
                    const auto x = Lanes::loadFourFrames (inputA + start + 1, inputB + start + 1);

                    for (auto k = 0; k < 4; ++k)
                        y[k] = filters.next (x.frame[k]);
                };

                // The block's last four frames: three more in, then the last out.
                const auto filterLastFourPacked = [&] (int start, Lanes::Lane (&y)[4]) BRINDLEWAVE_INLINE_LAMBDA
                {
                    const auto x = Lanes::loadFourFrames (inputA + start, inputB + start);

                    for (auto k = 0; k < 3; ++k)
                        y[k] = filters.next (x.frame[k + 1]);

                    y[3] = filters.finish();
                };

                i = analyseInGroups (filterFourPacked, filterLastFourPacked, 5);

                for (; i < numSamples; ++i)
                    analyseOne (i, i + 1 < numSamples ? filters.next (Lanes::loadFrame (inputA + i + 1, inputB + i + 1)) : filters.finish());

                if (snapIntegrators)
                    filters.snapToZero();

                filters.store (stateA, stateB);
            }
        }
        else
        {
            // Four frames a group reach no further than the group: the loop takes them all.
            i = analyseInGroups (filterFour, filterFour, 4);

            for (; i < numSamples; ++i)
                analyseOne (i, filter (Lanes::loadFrame (inputA + i, inputB + i)));

            if (snapIntegrators)
                snapToZero<runLowPass, runHighPass> (integrators);

            storeFilterStates (integrators, stateA, stateB);
        }

        envelope = envelopeLanes;
        thresholdRaw = thresholdLanes;
        Lanes::storePair (ring.previous, previousEnvelopes);
        Lanes::storePair (ring.last, lastDelayed);
        return numSamples > 0 && ! Lanes::bothSet (Lanes::isFinite (lastFiltered));
    }
#endif
    BRINDLEWAVE_END_LANES_ABI
} // namespace EngineKernels
