#pragma once

#include "GainRamps.h"
#include "MeteringKernels.h"
#include "engine/ChannelKernels.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The level meter's slot sums: squares of sanitised samples added in order. */
namespace Metering
{
#if BRINDLEWAVE_SIMD
    /** sanitise on each of four registers, skipped where it would leave every sample as it
        is (Layout::mayNeedSanitising), as it does for nearly every block. */
    inline void sanitiseEach (Lanes::Lane& a, Lanes::Lane& b, Lanes::Lane& c, Lanes::Lane& d) noexcept
    {
        if (BRINDLEWAVE_UNLIKELY (Layout::mayNeedSanitising (a, b, c, d)))
        {
            a = sanitise (a);
            b = sanitise (b);
            c = sanitise (c);
            d = sanitise (d);
        }
    }

    /** sanitiseEach on two registers. */
    inline void sanitiseEach (Lanes::Lane& a, Lanes::Lane& b) noexcept
    {
        if (BRINDLEWAVE_UNLIKELY (Layout::mayNeedSanitising (a, b, a, b)))
        {
            a = sanitise (a);
            b = sanitise (b);
        }
    }
#endif

    /** Adds the squares of `count` sanitised samples to sum, one after the other in order.
        With lanes, the squares are found four at a time; the sum keeps its order of
        additions, so its bits are those of adding one square at a time. */
    inline void addSquares (const float* samples, int count, float& sum) noexcept
    {
        auto total = sum;
        auto i = 0;

#if BRINDLEWAVE_SIMD
        for (; i + 4 <= count; i += 4)
        {
            const auto x = sanitise (Lanes::load<Lanes::Lane> (samples + i));
            alignas (16) float squares[4];
            (x * x).store_aligned (squares);
            total += squares[0];
            total += squares[1];
            total += squares[2];
            total += squares[3];
        }
#endif

        for (; i < count; ++i)
            addSquare (samples[i], total);

        sum = total;
    }

    /** addSquares for two channels at once, each into its own sum with its own order of
        additions kept: the same bits as two separate calls, with the two serial chains of
        additions overlapping in the processor. */
    inline void addSquares (const float* samplesA, const float* samplesB, int count, float& sumA, float& sumB) noexcept
    {
        auto i = 0;

#if BRINDLEWAVE_SIMD
        // Lanes 0 and 1 carry the two sums; lanes 2 and 3 pick up bounded values that are
        // never read.
        auto sums = Lanes::makeFrame (sumA, sumB);

        for (; i + 4 <= count; i += 4)
        {
            auto a = Lanes::load<Lanes::Lane> (samplesA + i);
            auto b = Lanes::load<Lanes::Lane> (samplesB + i);
            sanitiseEach (a, b);
            const auto first = Layout::interleaveLow (a * a, b * b);   // a0 b0 a1 b1
            const auto second = Layout::interleaveHigh (a * a, b * b); // a2 b2 a3 b3
            sums = sums + first;
            sums = sums + Lanes::laterFrame (first);
            sums = sums + second;
            sums = sums + Lanes::laterFrame (second);
        }

        Lanes::storeFrame (&sumA, &sumB, sums);
#endif

        for (; i < count; ++i)
        {
            addSquare (samplesA[i], sumA);
            addSquare (samplesB[i], sumB);
        }
    }

    /** The two-channel addSquares after mixing wet samples into the two channels'
        (EngineKernels::mixSample by `fraction`), ramping each by its own ramp
        (GainRamps::applyRamp) and storing them back: the same samples, sums and ramps
        afterwards as the three passes one after the other, in one pass, where the ramps'
        running sums overlap the sums of squares in the processor. */
    inline void mixRampAndAddSquares (float* samplesA, float* samplesB, const float* wetA, const float* wetB, float fraction, GainRamps::Ramp* ramps, int count, float& sumA, float& sumB) noexcept
    {
#if BRINDLEWAVE_SIMD
        using Lanes::Lane;
        auto i = 0;

        if (count >= 4)
        {
            // Lanes 0 and 1 carry the two sums; lanes 2 and 3 pick up bounded values that
            // are never read.
            auto sums = Lanes::makeFrame (sumA, sumB);
            auto gainsA = GainRamps::gainsAhead<Lane> (ramps[0]);
            auto gainsB = GainRamps::gainsAhead<Lane> (ramps[1]);
            const auto incrementA = Lane (ramps[0].increment);
            const auto incrementB = Lane (ramps[1].increment);
            const auto mixFraction = Lane (fraction);

            for (; i + 4 <= count; i += 4)
            {
                const auto gainedA = EngineKernels::mixSample (Lanes::load<Lane> (samplesA + i), Lanes::load<Lane> (wetA + i), mixFraction) * gainsA;
                const auto gainedB = EngineKernels::mixSample (Lanes::load<Lane> (samplesB + i), Lanes::load<Lane> (wetB + i), mixFraction) * gainsB;
                Lanes::store (samplesA + i, gainedA);
                Lanes::store (samplesB + i, gainedB);
                gainsA = GainRamps::gainsFurtherOn (gainsA, incrementA);
                gainsB = GainRamps::gainsFurtherOn (gainsB, incrementB);

                auto a = gainedA, b = gainedB;
                sanitiseEach (a, b);
                const auto first = Layout::interleaveLow (a * a, b * b);   // a0 b0 a1 b1
                const auto second = Layout::interleaveHigh (a * a, b * b); // a2 b2 a3 b3
                sums = sums + first;
                sums = sums + Lanes::laterFrame (first);
                sums = sums + second;
                sums = sums + Lanes::laterFrame (second);
            }

            Lanes::storeFrame (&sumA, &sumB, sums);
            ramps[0].gain = Lanes::firstLane (gainsA);
            ramps[1].gain = Lanes::firstLane (gainsB);
        }

        auto gainA = ramps[0].gain, gainB = ramps[1].gain;
        const auto incrementA = ramps[0].increment, incrementB = ramps[1].increment;

        for (; i < count; ++i)
        {
            const auto a = GainKernels::ramp (EngineKernels::mixSample (samplesA[i], wetA[i], fraction), gainA, incrementA);
            const auto b = GainKernels::ramp (EngineKernels::mixSample (samplesB[i], wetB[i], fraction), gainB, incrementB);
            samplesA[i] = a;
            samplesB[i] = b;
            addSquare (a, sumA);
            addSquare (b, sumB);
        }

        ramps[0].gain = gainA;
        ramps[1].gain = gainB;
#else
        EngineKernels::mixInto<float> (samplesA, wetA, fraction, 0, count);
        EngineKernels::mixInto<float> (samplesB, wetB, fraction, 0, count);
        GainRamps::applyRamp<float> (samplesA, count, ramps[0]);
        GainRamps::applyRamp<float> (samplesB, count, ramps[1]);
        addSquares (samplesA, samplesB, count, sumA, sumB);
#endif
    }

    /** addSquares for four channels at once, samples `start` to `start + count` of each into
        its slot `slot`: each lane of one register keeps its channel's order of additions, so
        the sums are bit for bit those of four separate calls, with one serial chain of
        additions for all four. */
    inline void addSquares (const float* const* samples, int start, int count, float* const* slots, int slot) noexcept
    {
#if BRINDLEWAVE_SIMD
        auto sums = Layout::gather (slots, (size_t) slot);
        auto i = start;
        const auto end = start + count;

        for (; i + 4 <= end; i += 4)
        {
            auto a = Lanes::load<Lanes::Lane> (samples[0] + i);
            auto b = Lanes::load<Lanes::Lane> (samples[1] + i);
            auto c = Lanes::load<Lanes::Lane> (samples[2] + i);
            auto d = Lanes::load<Lanes::Lane> (samples[3] + i);
            sanitiseEach (a, b, c, d);
            auto first = a * a;
            auto second = b * b;
            auto third = c * c;
            auto fourth = d * d;
            Layout::transpose (first, second, third, fourth); // one sample of all four per register
            sums = sums + first;
            sums = sums + second;
            sums = sums + third;
            sums = sums + fourth;
        }

        for (; i < end; ++i)
            addSquare (Layout::gather (samples, (size_t) i), sums);

        Layout::scatter (slots, (size_t) slot, sums);
#else
        addSquares (samples[0] + start, samples[1] + start, count, slots[0][slot], slots[1][slot]);
        addSquares (samples[2] + start, samples[3] + start, count, slots[2][slot], slots[3][slot]);
#endif
    }

    /** The four-channel addSquares after ramping the samples of channels 2 and 3, which are
        ramped[0] and ramped[1], each by its own ramp (GainRamps::applyRamp), and storing
        them back: the same samples, sums and ramps afterwards, with the ramps' running
        sums overlapping the sums of squares in the processor. */
    inline void addSquaresRamped (const float* const* samples, float* const* ramped, GainRamps::Ramp* ramps, int start, int count, float* const* slots, int slot) noexcept
    {
        jassert (samples[2] == ramped[0] && samples[3] == ramped[1]);

#if BRINDLEWAVE_SIMD
        using Lanes::Lane;
        auto sums = Layout::gather (slots, (size_t) slot);
        auto i = start;
        const auto end = start + count;

        if (count >= 4)
        {
            auto gainsA = GainRamps::gainsAhead<Lane> (ramps[0]);
            auto gainsB = GainRamps::gainsAhead<Lane> (ramps[1]);
            const auto incrementA = Lane (ramps[0].increment);
            const auto incrementB = Lane (ramps[1].increment);

            for (; i + 4 <= end; i += 4)
            {
                const auto rampedA = Lanes::load<Lane> (ramped[0] + i) * gainsA;
                const auto rampedB = Lanes::load<Lane> (ramped[1] + i) * gainsB;
                Lanes::store (ramped[0] + i, rampedA);
                Lanes::store (ramped[1] + i, rampedB);
                gainsA = GainRamps::gainsFurtherOn (gainsA, incrementA);
                gainsB = GainRamps::gainsFurtherOn (gainsB, incrementB);

                auto a = Lanes::load<Lane> (samples[0] + i);
                auto b = Lanes::load<Lane> (samples[1] + i);
                auto c = rampedA, d = rampedB;
                sanitiseEach (a, b, c, d);
                auto first = a * a;
                auto second = b * b;
                auto third = c * c;
                auto fourth = d * d;
                Layout::transpose (first, second, third, fourth); // one sample of all four per register
                sums = sums + first;
                sums = sums + second;
                sums = sums + third;
                sums = sums + fourth;
            }

            ramps[0].gain = Lanes::firstLane (gainsA);
            ramps[1].gain = Lanes::firstLane (gainsB);
        }

        auto gainA = ramps[0].gain, gainB = ramps[1].gain;

        for (; i < end; ++i)
        {
            ramped[0][i] = GainKernels::ramp (ramped[0][i], gainA, ramps[0].increment);
            ramped[1][i] = GainKernels::ramp (ramped[1][i], gainB, ramps[1].increment);
            addSquare (Layout::gather (samples, (size_t) i), sums);
        }

        ramps[0].gain = gainA;
        ramps[1].gain = gainB;
        Layout::scatter (slots, (size_t) slot, sums);
#else
        GainRamps::applyRamp<float> (ramped[0] + start, count, ramps[0]);
        GainRamps::applyRamp<float> (ramped[1] + start, count, ramps[1]);
        addSquares (samples, start, count, slots, slot);
#endif
    }
    /** addSquaresRamped, then mixRampAndAddSquares on the same samples: channels 0 and 1
        (mixed[0] and mixed[1]) mixed with the ramped channels 2 and 3 by `fraction`, ramped
        each by its own mixRamps ramp, stored back and summed into sumA and sumB. The same
        samples, sums and ramps afterwards as the two calls one after the other, in one pass,
        where the two stages' chains of additions overlap in the processor. */
    BRINDLEWAVE_ALWAYS_INLINE void addSquaresRampedAndMixed (const float* const* samples,
                                                             float* const* ramped,
                                                             GainRamps::Ramp* ramps,
                                                             float* const* mixed,
                                                             float fraction,
                                                             GainRamps::Ramp* mixRamps,
                                                             int start,
                                                             int count,
                                                             float* const* slots,
                                                             int slot,
                                                             float& sumA,
                                                             float& sumB) noexcept
    {
        jassert (samples[0] == mixed[0] && samples[1] == mixed[1] && samples[2] == ramped[0] && samples[3] == ramped[1]);

#if BRINDLEWAVE_SIMD
        using Lanes::Lane;

        // The channels' pointers in locals: the stores through them could not change them,
        // but the compiler would read them anew after each store.
        float* const wetA = ramped[0];
        float* const wetB = ramped[1];
        float* const dryA = mixed[0];
        float* const dryB = mixed[1];
        juce::ignoreUnused (samples);
        auto sums = Layout::gather (slots, (size_t) slot);
        auto i = start;
        const auto end = start + count;

        if (count >= 4)
        {
            auto gainsA = GainRamps::gainsAhead<Lane> (ramps[0]);
            auto gainsB = GainRamps::gainsAhead<Lane> (ramps[1]);
            const auto incrementA = Lane (ramps[0].increment);
            const auto incrementB = Lane (ramps[1].increment);
            auto mixSums = Lanes::makeFrame (sumA, sumB);
            auto mixGainsA = GainRamps::gainsAhead<Lane> (mixRamps[0]);
            auto mixGainsB = GainRamps::gainsAhead<Lane> (mixRamps[1]);
            const auto mixIncrementA = Lane (mixRamps[0].increment);
            const auto mixIncrementB = Lane (mixRamps[1].increment);
            const auto mixFraction = Lane (fraction);

            for (; i + 4 <= end; i += 4)
            {
                // addSquaresRamped's step.
                const auto rampedA = Lanes::load<Lane> (wetA + i) * gainsA;
                const auto rampedB = Lanes::load<Lane> (wetB + i) * gainsB;
                Lanes::store (wetA + i, rampedA);
                Lanes::store (wetB + i, rampedB);
                gainsA = GainRamps::gainsFurtherOn (gainsA, incrementA);
                gainsB = GainRamps::gainsFurtherOn (gainsB, incrementB);

                const auto inputA = Lanes::load<Lane> (dryA + i);
                const auto inputB = Lanes::load<Lane> (dryB + i);
                auto a = inputA, b = inputB, c = rampedA, d = rampedB;
                sanitiseEach (a, b, c, d);
                auto first = a * a;
                auto second = b * b;
                auto third = c * c;
                auto fourth = d * d;
                Layout::transpose (first, second, third, fourth); // one sample of all four per register
                sums = sums + first;
                sums = sums + second;
                sums = sums + third;
                sums = sums + fourth;

                // mixRampAndAddSquares's step, on the samples as the step above leaves them.
                const auto gainedA = EngineKernels::mixSample (inputA, rampedA, mixFraction) * mixGainsA;
                const auto gainedB = EngineKernels::mixSample (inputB, rampedB, mixFraction) * mixGainsB;
                Lanes::store (dryA + i, gainedA);
                Lanes::store (dryB + i, gainedB);
                mixGainsA = GainRamps::gainsFurtherOn (mixGainsA, mixIncrementA);
                mixGainsB = GainRamps::gainsFurtherOn (mixGainsB, mixIncrementB);

                auto e = gainedA, f = gainedB;
                sanitiseEach (e, f);
                const auto early = Layout::interleaveLow (e * e, f * f); // e0 f0 e1 f1
                const auto late = Layout::interleaveHigh (e * e, f * f); // e2 f2 e3 f3
                mixSums = mixSums + early;
                mixSums = mixSums + Lanes::laterFrame (early);
                mixSums = mixSums + late;
                mixSums = mixSums + Lanes::laterFrame (late);
            }

            ramps[0].gain = Lanes::firstLane (gainsA);
            ramps[1].gain = Lanes::firstLane (gainsB);
            Lanes::storeFrame (&sumA, &sumB, mixSums);
            mixRamps[0].gain = Lanes::firstLane (mixGainsA);
            mixRamps[1].gain = Lanes::firstLane (mixGainsB);
        }

        auto gainA = ramps[0].gain, gainB = ramps[1].gain;
        auto mixGainA = mixRamps[0].gain, mixGainB = mixRamps[1].gain;

        for (; i < end; ++i)
        {
            wetA[i] = GainKernels::ramp (wetA[i], gainA, ramps[0].increment);
            wetB[i] = GainKernels::ramp (wetB[i], gainB, ramps[1].increment);
            addSquare (Lane { dryA[i], dryB[i], wetA[i], wetB[i] }, sums);

            const auto a = GainKernels::ramp (EngineKernels::mixSample (dryA[i], wetA[i], fraction), mixGainA, mixRamps[0].increment);
            const auto b = GainKernels::ramp (EngineKernels::mixSample (dryB[i], wetB[i], fraction), mixGainB, mixRamps[1].increment);
            dryA[i] = a;
            dryB[i] = b;
            addSquare (a, sumA);
            addSquare (b, sumB);
        }

        ramps[0].gain = gainA;
        ramps[1].gain = gainB;
        mixRamps[0].gain = mixGainA;
        mixRamps[1].gain = mixGainB;
        Layout::scatter (slots, (size_t) slot, sums);
#else
        addSquaresRamped (samples, ramped, ramps, start, count, slots, slot);
        mixRampAndAddSquares (mixed[0] + start, mixed[1] + start, ramped[0] + start, ramped[1] + start, fraction, mixRamps, count, sumA, sumB);
#endif
    }
} // namespace Metering
