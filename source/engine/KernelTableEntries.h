#pragma once

#include "BlockExpKernels.h"
#include "KernelTable.h"

/** The entries of a KernelTable, compiled once per instruction set: KernelTable.cpp builds the
    table of the build's own target, KernelTableAvx2.cpp the AVX2 one. */
namespace KernelTableEntries
{
    inline namespace BRINDLEWAVE_LANES_ABI
    {
#if BRINDLEWAVE_SIMD
        template <bool runLowPass, bool runHighPass>
        bool analysePair (const KernelTable::PairAnalysis& a) noexcept
        {
            using Lanes::Lane;
            const EngineKernels::FilterCoefficients<Lane> low (*a.low), high (*a.high);
            const EngineKernels::TrackSettings<Lane> track (*a.settings, Lanes::loadPair (a.fastFallAboveDb), Lanes::loadPair (a.thresholdFloorDb));
            auto envelope = Lanes::loadPair (a.envelopeDb);
            auto thresholdRaw = Lanes::loadPair (a.thresholdRawDb);

            const auto overflowed = EngineKernels::analysePair<runLowPass, runHighPass> (a.inputA, a.inputB, a.out, a.numSamples, *a.stateA, *a.stateB, low, high, track, envelope, thresholdRaw);

            Lanes::storePair (a.envelopeDb, envelope);
            Lanes::storePair (a.thresholdRawDb, thresholdRaw);
            return overflowed;
        }

        template <bool gateEnabled>
        void computeGainsOfPair (const EngineKernels::GainStateArrays& state, int channel, EngineKernels::GainChannelBuffers first, EngineKernels::GainChannelBuffers second, int numSamples, const EngineKernels::StepSettings& settings) noexcept
        {
            EngineKernels::computeGainsOfPair<gateEnabled> (state, channel, first, second, numSamples, settings);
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
            table.analysePair[0][0] = analysePair<false, false>;
            table.analysePair[0][1] = analysePair<false, true>;
            table.analysePair[1][0] = analysePair<true, false>;
            table.analysePair[1][1] = analysePair<true, true>;
            table.computeGainsOfPair[0] = computeGainsOfPair<false>;
            table.computeGainsOfPair[1] = computeGainsOfPair<true>;
            table.multiplyByExp = multiplyByExp;
#endif
            table.path = path;
            return table;
        }
        BRINDLEWAVE_END_LANES_ABI
    } // namespace KernelTableEntries
