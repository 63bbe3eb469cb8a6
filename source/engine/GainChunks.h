#pragma once

#include "GainComputer.h"

#include <algorithm>

/** The gain computer over a block of two channels, taken apart by how its work depends on the
    recurrences. Only three things carry from sample to sample: the smoothed threshold, the
    gate and the gain reduction. The static reductions (the three knee stages, most of the
    step's work) depend on the smoothed threshold and the delayed envelope alone, and the
    threshold moves by anything but its own smoothing only where excess reduction is moved
    into it, which is rare. So the block runs in chunks:
      1. the thresholds of a chunk are smoothed as if no excess moved, serially (cheap);
      2. the static reductions of the whole chunk are computed wide, with a channel's
         successive samples side by side in every lane;
      3. the gate and the gain reduction run serially, both channels in lanes 0 and 1. The
         thresholds of the next chunk are smoothed in the same loop, so that the two serial
         chains overlap in the processor.
    Where excess moves into the threshold, the thresholds after it are no longer those of
    step 1: the rest of the chunk runs the whole step sample by sample, and the next chunk's
    thresholds are smoothed again from the one that holds. Excess that moved once tends to
    move again soon, so the chunk after one where it moved runs the whole step too, without
    the passes ahead. Each piece runs the operations of computeGain on the same inputs in the
    same order, so each channel gets the float step's bits, NaN included. */
namespace EngineKernels
{
    BRINDLEWAVE_BEGIN_LANES_ABI
    /** Samples per chunk: long enough to keep the wide pass's loops long, short enough that
        the rest of a chunk after excess moved (which runs the whole step) costs little, and
        that the first chunk of a block, whose thresholds are smoothed before any serial work
        can overlap them, holds up short blocks little. A multiple of eight, so that the wide
        pass's lanes (up to eight) and the serial pass's groups of four frames fill it. */
    constexpr int gainChunkLength = 16;
    static_assert (gainChunkLength % 8 == 0, "whole groups of the widest lanes");

#if BRINDLEWAVE_SIMD
    /** The wide pass: the static reductions of `count` samples of one channel, given each
        sample's delayed envelope and smoothed threshold, in lanes of V (widthOf<V> samples
        side by side), then one at a time for the samples that fill no register. */
    template <typename V>
    inline void staticReductionsOfChannel (const float* delayedEnvelopesDb, const float* thresholdsDb, float* reductionsDb, int count, const GainSettings<V>& wide, const GainSettings<float>& one) noexcept
    {
        constexpr auto width = Lanes::widthOf<V>;
        auto i = 0;

        for (; i + width <= count; i += width)
            Lanes::store (reductionsDb + i, staticReduction<LanesInUse::every> (Lanes::load<V> (delayedEnvelopesDb + i) - Lanes::load<V> (thresholdsDb + i), wide));

        for (; i < count; ++i)
            reductionsDb[i] = staticReduction (delayedEnvelopesDb[i] - thresholdsDb[i], one);
    }

    /** Smooths the thresholds of frames [from, to) from `thresholdDb` on as if no excess moved
        into them, each channel's into its own array. */
    inline void smoothThresholdsOfPair (Lanes::Lane& thresholdDb, const float* rawA, const float* rawB, float* smoothedA, float* smoothedB, int from, int to, const GainSettings<Lanes::Lane>& s) noexcept
    {
        auto i = from;

        for (; i + 4 <= to; i += 4)
        {
            const auto raw = Lanes::loadFourFrames (rawA + i, rawB + i);
            Lanes::Lane smoothed[4];

            for (auto f = 0; f < 4; ++f)
                smoothed[f] = thresholdDb = smoothThreshold (thresholdDb, raw.frame[f], s);

            Lanes::storeFourFrames (smoothedA + i, smoothedB + i, smoothed[0], smoothed[1], smoothed[2], smoothed[3]);
        }

        for (; i < to; ++i)
        {
            thresholdDb = smoothThreshold (thresholdDb, Lanes::loadFrame (rawA + i, rawB + i), s);
            Lanes::storeFrame (smoothedA + i, smoothedB + i, thresholdDb);
        }
    }

    /** computeGain for one frame whose smoothed threshold and static reduction are known.
        Sets `excessMoved` where excess moved into the threshold. */
    template <bool gateEnabled>
    inline Lanes::Lane gainOfPresmoothedFrame (GainState<Lanes::Lane>& c, Lanes::Lane level, Lanes::Lane thresholdDb, Lanes::Lane staticReductionDb, const GainSettings<Lanes::Lane>& s, bool& excessMoved) noexcept
    {
        c.thresholdDb = thresholdDb;
        c.gateReductionDb = nextGateReduction<gateEnabled> (c.gateReductionDb, level, thresholdDb, s);
        c.staticReductionDb = staticReductionDb;
        excessMoved = followStaticReduction (c, s);
        return exponentOf (c);
    }

    /** computeGain for one frame, which also tells whether excess moved into the threshold. */
    template <bool gateEnabled>
    inline Lanes::Lane gainOfWholeStep (GainState<Lanes::Lane>& c, Lanes::Lane level, Lanes::Lane thresholdRawDb, Lanes::Lane delayedEnvelopeDb, const GainSettings<Lanes::Lane>& s, bool& excessMoved) noexcept
    {
        c.thresholdDb = smoothThreshold (c.thresholdDb, thresholdRawDb, s);
        c.gateReductionDb = nextGateReduction<gateEnabled> (c.gateReductionDb, level, c.thresholdDb, s);
        c.staticReductionDb = staticReduction (delayedEnvelopeDb - c.thresholdDb, s);
        excessMoved = followStaticReduction (c, s) || excessMoved;
        return exponentOf (c);
    }

    /** Frames [from, to) of a pair through the whole step, sample by sample. Returns whether
        excess moved into the threshold. */
    template <bool gateEnabled>
    inline bool gainsOfWholeSteps (GainState<Lanes::Lane>& c, GainChannelBuffers first, GainChannelBuffers second, int from, int to, const GainSettings<Lanes::Lane>& s) noexcept
    {
        auto moved = false;
        auto i = from;

        for (; i + 4 <= to; i += 4)
        {
            const auto levels = Lanes::loadFourFrames (first.levels + i, second.levels + i);
            const auto raw = Lanes::loadFourFrames (first.thresholdsRawDb + i, second.thresholdsRawDb + i);
            const auto delayed = Lanes::loadFourFrames (first.delayedEnvelopesDb + i, second.delayedEnvelopesDb + i);
            Lanes::Lane exponents[4];

            for (auto f = 0; f < 4; ++f)
                exponents[f] = gainOfWholeStep<gateEnabled> (c, levels.frame[f], raw.frame[f], delayed.frame[f], s, moved);

            Lanes::storeFourFrames (first.levels + i, second.levels + i, exponents[0], exponents[1], exponents[2], exponents[3]);
        }

        for (; i < to; ++i)
        {
            const auto exponent = gainOfWholeStep<gateEnabled> (c,
                                                                Lanes::loadFrame (first.levels + i, second.levels + i),
                                                                Lanes::loadFrame (first.thresholdsRawDb + i, second.thresholdsRawDb + i),
                                                                Lanes::loadFrame (first.delayedEnvelopesDb + i, second.delayedEnvelopesDb + i),
                                                                s,
                                                                moved);
            Lanes::storeFrame (first.levels + i, second.levels + i, exponent);
        }

        return moved;
    }

    /** One chunk's smoothed thresholds and static reductions, per channel, at the chunk's
        frame indices. */
    struct PresmoothedChunk
    {
        const float *thresholdsA, *thresholdsB, *reductionsA, *reductionsB;
    };

    /** Four frames from frame i of the block (frame `inChunk` of the chunk) through the serial
        pass. Returns 0, or where excess moved into the threshold, the number of frames up to
        and including that one, which it ran (the following ones need the whole step). */
    template <bool gateEnabled>
    inline int gainsOfFourFrames (GainState<Lanes::Lane>& c, GainChannelBuffers first, GainChannelBuffers second, int i, const PresmoothedChunk& chunk, int inChunk, const GainSettings<Lanes::Lane>& s) noexcept
    {
        const auto levels = Lanes::loadFourFrames (first.levels + i, second.levels + i);
        const auto thresholds = Lanes::loadFourFrames (chunk.thresholdsA + inChunk, chunk.thresholdsB + inChunk);
        const auto reductions = Lanes::loadFourFrames (chunk.reductionsA + inChunk, chunk.reductionsB + inChunk);
        Lanes::Lane exponents[4];

        for (auto f = 0; f < 4; ++f)
        {
            auto moved = false;
            exponents[f] = gainOfPresmoothedFrame<gateEnabled> (c, levels.frame[f], thresholds.frame[f], reductions.frame[f], s, moved);

            if (BRINDLEWAVE_UNLIKELY (moved))
            {
                for (auto done = 0; done <= f; ++done)
                    Lanes::storeFrame (first.levels + i + done, second.levels + i + done, exponents[done]);

                return f + 1;
            }
        }

        Lanes::storeFourFrames (first.levels + i, second.levels + i, exponents[0], exponents[1], exponents[2], exponents[3]);
        return 0;
    }

    /** Frames [from, to) of the block through the serial pass, `chunkStart` being the chunk's
        first frame; once excess moved, the rest through the whole step. Returns whether
        excess moved. */
    template <bool gateEnabled>
    inline bool gainsOfPresmoothedFrames (GainState<Lanes::Lane>& c, GainChannelBuffers first, GainChannelBuffers second, int from, int to, int chunkStart, const PresmoothedChunk& chunk, const GainSettings<Lanes::Lane>& s) noexcept
    {
        auto i = from;

        for (; i + 4 <= to; i += 4)
        {
            const auto done = gainsOfFourFrames<gateEnabled> (c, first, second, i, chunk, i - chunkStart, s);

            if (BRINDLEWAVE_UNLIKELY (done > 0))
            {
                gainsOfWholeSteps<gateEnabled> (c, first, second, i + done, to, s);
                return true;
            }
        }

        for (; i < to; ++i)
        {
            const auto f = i - chunkStart;
            auto moved = false;
            const auto exponent = gainOfPresmoothedFrame<gateEnabled> (c,
                                                                       Lanes::loadFrame (first.levels + i, second.levels + i),
                                                                       Lanes::loadFrame (chunk.thresholdsA + f, chunk.thresholdsB + f),
                                                                       Lanes::loadFrame (chunk.reductionsA + f, chunk.reductionsB + f),
                                                                       s,
                                                                       moved);
            Lanes::storeFrame (first.levels + i, second.levels + i, exponent);

            if (BRINDLEWAVE_UNLIKELY (moved))
            {
                gainsOfWholeSteps<gateEnabled> (c, first, second, i + 1, to, s);
                return true;
            }
        }

        return false;
    }
#endif

    //==============================================================================
    /** computeGainsOfChannel for channels `channel` and `channel + 1`, each getting its bits:
        where there are lanes in chunks as described above, with the static reductions in
        lanes of V; else the two channels' steps interleaved, so that their serial
        recurrences overlap in the processor. Inlined into its caller, as
        computeGainsOfChannel. */
#if BRINDLEWAVE_SIMD
    template <bool gateEnabled, typename V = Lanes::Lane>
#else
    template <bool gateEnabled, typename V = float>
#endif
    BRINDLEWAVE_ALWAYS_INLINE void computeGainsOfPair (const GainStateArrays& state, int channel, GainChannelBuffers first, GainChannelBuffers second, int numSamples, const StepSettings& settings) noexcept
    {
#if BRINDLEWAVE_SIMD
        using Lanes::Lane;
        const auto k = (size_t) channel;
        const GainSettings<Lane> s (settings);
        const GainSettings<V> wide (settings);
        const GainSettings<float> one (settings);

        // The two channels' values of each state are neighbours: one load and one store each.
        GainState<Lane> c { Lanes::loadPair (state.thresholdDb + k),
                            Lanes::loadPair (state.gateReductionDb + k),
                            Lanes::loadPair (state.staticReductionDb + k),
                            Lanes::loadPair (state.gainReductionDb + k),
                            Lanes::loadPair (state.thresholdShiftDb + k) };

        // Per channel, the smoothed thresholds of the chunk that runs and of the next one
        // (they take turns), and the static reductions of the chunk that runs.
        alignas (32) float thresholds[2][2][gainChunkLength];
        alignas (32) float reductions[2][gainChunkLength];
        auto running = 0;

        // The threshold the last smoothed frame ended with.
        auto smoothedDb = c.thresholdDb;

        const auto reduceChunk = [&] (int start, int length, int turn)
        {
            staticReductionsOfChannel (first.delayedEnvelopesDb + start, thresholds[turn][0], reductions[0], length, wide, one);
            staticReductionsOfChannel (second.delayedEnvelopesDb + start, thresholds[turn][1], reductions[1], length, wide, one);
        };

        if (numSamples > 0)
        {
            const auto length = std::min (gainChunkLength, numSamples);
            smoothThresholdsOfPair (smoothedDb, first.thresholdsRawDb, second.thresholdsRawDb, thresholds[0][0], thresholds[0][1], 0, length, s);
            reduceChunk (0, length, 0);
        }

        // Whether excess moved in the chunk before: then it may well move again soon (the
        // reduction keeps pressing against its most), and the chunk runs the whole step,
        // which wastes no smoothing ahead and no static reductions on it.
        auto moved = false;

        for (auto start = 0; start < numSamples; start += gainChunkLength)
        {
            const auto length = std::min (gainChunkLength, numSamples - start);
            const auto next = start + length;
            const auto nextLength = std::min (gainChunkLength, numSamples - next);
            const auto ahead = 1 - running;
            const auto* nextRawA = first.thresholdsRawDb + next;
            const auto* nextRawB = second.thresholdsRawDb + next;

            if (moved)
            {
                moved = gainsOfWholeSteps<gateEnabled> (c, first, second, start, next, s);

                if (! moved && nextLength > 0)
                {
                    smoothedDb = c.thresholdDb;
                    smoothThresholdsOfPair (smoothedDb, nextRawA, nextRawB, thresholds[ahead][0], thresholds[ahead][1], 0, nextLength, s);
                    reduceChunk (next, nextLength, ahead);
                    running = ahead;
                }

                continue;
            }

            // The serial pass over the chunk, with the next chunk's thresholds smoothed
            // alongside, four frames of each at a time.
            const PresmoothedChunk chunk { thresholds[running][0], thresholds[running][1], reductions[0], reductions[1] };
            const auto together = std::min (length, nextLength) / 4 * 4;
            auto f = 0;

            for (; f < together; f += 4)
            {
                smoothThresholdsOfPair (smoothedDb, nextRawA, nextRawB, thresholds[ahead][0], thresholds[ahead][1], f, f + 4, s);

                const auto done = gainsOfFourFrames<gateEnabled> (c, first, second, start + f, chunk, f, s);

                if (BRINDLEWAVE_UNLIKELY (done > 0))
                {
                    gainsOfWholeSteps<gateEnabled> (c, first, second, start + f + done, next, s);
                    moved = true;
                    break;
                }
            }

            if (! moved)
                moved = gainsOfPresmoothedFrames<gateEnabled> (c, first, second, start + f, next, start, chunk, s);

            // The next chunk's thresholds, where it runs in chunks.
            if (! moved && nextLength > 0)
            {
                smoothThresholdsOfPair (smoothedDb, nextRawA, nextRawB, thresholds[ahead][0], thresholds[ahead][1], f, nextLength, s);
                reduceChunk (next, nextLength, ahead);
                running = ahead;
            }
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
