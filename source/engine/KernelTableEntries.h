/*
 * Wraps the lane kernels in plain functions and gathers their addresses in a KernelTable, once for
 * each instruction set it is compiled for. The pair analysis cuts a block where the delay ring
 * wraps, runs the kernel on each stretch and writes the carried state back at the end. The gain
 * entry runs the recurrence, then applies the exponents it left in the level buffers. makeTable
 * maps run-time switches to template instantiations, so each combination is chosen once by index.
 */
#pragma once

#include "BlockExpKernels.h"
#include "GainChunks.h"
#include "KernelTable.h"

#include <algorithm>

/** The entries of a KernelTable, compiled once per instruction set: KernelTable.cpp builds the
    table of the build's own target, KernelTableAvx2.cpp the AVX2 one. */
namespace KernelTableEntries
{
    BRINDLEWAVE_BEGIN_LANES_ABI
#if BRINDLEWAVE_SIMD
    template <bool runLowPass, bool runHighPass, bool fractionalDelay>
    bool analysePair (const KernelTable::PairAnalysis& a) noexcept
    {
        using Lanes::Lane;
        // Both parameter sets are read even when a filter is switched off, so neither pointer may
        // be null.
        const EngineKernels::FilterCoefficients<Lane> low (*a.low), high (*a.high);
        const EngineKernels::TrackSettings<Lane> track (*a.settings, Lanes::loadPair (a.fastFallAboveDb), Lanes::loadPair (a.thresholdFloorDb));
        auto envelope = Lanes::loadPair (a.envelopeDb);
        auto thresholdRaw = Lanes::loadPair (a.thresholdRawDb);

        // The block in stretches in which neither ring position wraps round, short enough that
        // writing a stretch overwrites nothing it still reads: delayThroughRing's stretches.
        const auto length = a.ringLength;
        const auto whole = a.delay.wholeSamples;
        auto write = a.writePosition;
        auto read = write - whole;

        // One addition is enough while the delay is shorter than the ring: write 2, delay 5,
        // length 8 gives -3, then 5.
        if (read < 0)
            read += length;

        EngineKernels::RingStretch ring {};
        ring.alpha = a.delay.alpha;
        ring.last[0] = a.lastDelayOutputs[0];
        ring.last[1] = a.lastDelayOutputs[1];
        auto overflowed = false;

        for (auto done = 0; done < a.numSamples;)
        {
            // With length 8, delay 3, write 6 and 10 samples, read is 3 and the counts are 2, 3
            // and 5. The delay must stay below the length: at equality the count would be 0 and
            // the loop would not end.
            const auto count = std::min ({ a.numSamples - done, length - write, length - read, length - whole });
            // The element before the read position, copied ahead of the kernel because a stretch
            // of length - whole samples overwrites it: in the third stretch above, read is 0, this
            // is 7, and the writes cover 3 to 7.
            const auto before = read > 0 ? read - 1 : length - 1;
            ring.writeA = a.ringA + write;
            ring.writeB = a.ringB + write;
            ring.readA = a.ringA + read;
            ring.readB = a.ringB + read;
            ring.previous[0] = a.ringA[before];
            ring.previous[1] = a.ringB[before];

            const auto& o = a.out;
            const EngineKernels::PairOutputs out { o.levelsA + done, o.levelsB + done, o.envelopesA + done, o.envelopesB + done, o.rawThresholdsA + done, o.rawThresholdsB + done };
            // The framework rounds tiny integrators to zero once a block: after the last stretch.
            const auto last = done + count == a.numSamples;
            overflowed = EngineKernels::analysePair<runLowPass, runHighPass, fractionalDelay> (a.inputA + done, a.inputB + done, out, count, *a.stateA, *a.stateB, low, high, track, envelope, thresholdRaw, ring, last);

            done += count;
            // The count never passes the ring's end, so a position that reaches it restarts at
            // exactly 0.
            write = write + count < length ? write + count : 0;
            read = read + count < length ? read + count : 0;
        }

        // An empty block still rounds them.
        if (a.numSamples <= 0)
        {
            for (auto* stored : { a.stateA, a.stateB })
            {
                auto state = EngineKernels::loadFilterState (*stored);
                EngineKernels::snapToZero<runLowPass, runHighPass> (state);
                EngineKernels::storeFilterState (state, *stored);
            }
        }

        Lanes::storePair (a.envelopeDb, envelope);
        Lanes::storePair (a.thresholdRawDb, thresholdRaw);
        a.lastDelayOutputs[0] = ring.last[0];
        a.lastDelayOutputs[1] = ring.last[1];
        *a.endWritePosition = write;
        return overflowed;
    }

    template <bool gateEnabled>
    void applyGainsOfPair (const KernelTable::GainPairRun& r) noexcept
    {
        // Must come first: it turns the levels into the exponents that the multiplication reads.
        EngineKernels::computeGainsOfPair<gateEnabled, Lanes::Wide> (r.state, r.channel, r.first, r.second, r.numSamples, *r.settings);
        BlockExp::multiplyPairByExpOf<Lanes::Wide> ({ r.outputA, r.inputA, r.first.levels }, { r.outputB, r.inputB, r.second.levels }, r.numSamples);
    }

    inline void multiplyByExp (float* destination, const float* source, const float* exponents, int numSamples) noexcept
    {
        BlockExp::multiplyByExpOf<Lanes::Wide> (destination, source, exponents, numSamples);
    }
#endif

    /** The table of the instruction set this file is compiled for. */
    inline KernelTable makeTable (SimdPath path) noexcept
    {
        KernelTable table {};
#if BRINDLEWAVE_SIMD
        // The indices follow the order of the template arguments; a swapped pair would still
        // compile but run the wrong filters.
        table.analysePair[0][0][0] = analysePair<false, false, false>;
        table.analysePair[0][0][1] = analysePair<false, false, true>;
        table.analysePair[0][1][0] = analysePair<false, true, false>;
        table.analysePair[0][1][1] = analysePair<false, true, true>;
        table.analysePair[1][0][0] = analysePair<true, false, false>;
        table.analysePair[1][0][1] = analysePair<true, false, true>;
        table.analysePair[1][1][0] = analysePair<true, true, false>;
        table.analysePair[1][1][1] = analysePair<true, true, true>;
        table.applyGainsOfPair[0] = applyGainsOfPair<false>;
        table.applyGainsOfPair[1] = applyGainsOfPair<true>;
        table.multiplyByExp = multiplyByExp;
#endif
        // Only a label: the including file's compiler settings decide which instructions the
        // entries use.
        table.path = path;
        return table;
    }
    BRINDLEWAVE_END_LANES_ABI
} // namespace KernelTableEntries
