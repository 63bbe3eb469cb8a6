#pragma once

#include "engine/Lanes.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdint>

/** The per-sample stages of the level and loudness meters, each written once as a template
    on its value type V: `float` for one channel, Lanes::Lane for channels (of one meter or
    two) side by side. Every lane of a Lane instantiation gets the float instantiation's
    bits, NaN and infinities included. */
namespace Metering
{
    /** Largest sample magnitude that the meters take as it is: 120 dB above full scale.
        Squares and slot sums of samples clamped to it stay far inside float range at any
        sample rate, so no meter state can overflow. */
    inline constexpr float maxSampleMagnitude = 1.0e6f;

    /** The lowest reading of the meters, in dB. */
    inline constexpr float readingFloorDb = -200.0f;

    /** The least mean square a reading takes the logarithm of: 10 log10 (1e-21) = -210 dB,
        below the reading floor, so silence reads the floor without log10 (0). */
    inline constexpr float minimumMeanSquare = 1.0e-21f;

    /** The magnitude below which the framework's filters round a state to zero after each
        block (juce::dsp::util::snapToZero, JUCE_SNAP_TO_ZERO). */
    inline constexpr float snapToZeroBelow = 1.0e-8f;

    /** What a meter accumulates or filters for one sample: a non-finite sample counts as
        silence (+0), a huge one as the largest magnitude taken. For lanes, the greater-of
        gives -maxSampleMagnitude for NaN, which the finite mask then clears. */
    template <typename V>
    inline V sanitise (V sample) noexcept
    {
        const auto clamped = Lanes::lesserOf (Lanes::greaterOf (sample, Lanes::broadcast<V> (-maxSampleMagnitude)),
                                              Lanes::broadcast<V> (maxSampleMagnitude));
        return Lanes::keepWhere (Lanes::isFinite (sample), clamped);
    }

    /** juce::dsp::util::snapToZero: a value within snapToZeroBelow of zero, or NaN, becomes
        +0 (NaN's magnitude compares false). */
    template <typename V>
    inline V snapToZero (V value) noexcept
    {
#if JUCE_DSP_ENABLE_SNAP_TO_ZERO
        return Lanes::keepWhere (Lanes::abs (value) > Lanes::broadcast<V> (snapToZeroBelow), value);
#else
        return value;
#endif
    }

    /** The loudness meter's K-weighting coefficients, normalised as the framework keeps
        them: a first-order high-pass, then a second-order high shelf. */
    template <typename V>
    struct WeightingCoefficients
    {
        V highPassB0, highPassB1, highPassA1;
        V shelfB0, shelfB1, shelfB2, shelfA1, shelfA2;
    };

    /** The K-weighting filter states of one channel (or of one channel per lane). */
    template <typename V>
    struct WeightingFilter
    {
        V highPass, shelf1, shelf2;

        /** Filters one sanitised sample through the high-pass and the shelf, the framework's
            first- and second-order filter steps in its order of operations, and adds the
            square of the weighted sample to sum. */
        inline void weigh (V x, const WeightingCoefficients<V>& w, V& sum) noexcept
        {
            const auto highPassed = x * w.highPassB0 + highPass;
            highPass = (x * w.highPassB1) - (highPassed * w.highPassA1);
            const auto weighted = (highPassed * w.shelfB0) + shelf1;
            shelf1 = (highPassed * w.shelfB1) - (weighted * w.shelfA1) + shelf2;
            shelf2 = (highPassed * w.shelfB2) - (weighted * w.shelfA2);
            sum = sum + weighted * weighted;
        }

        /** What the framework does to its filters' states after each block it filters. */
        inline void snapStatesToZero() noexcept
        {
            highPass = snapToZero (highPass);
            shelf1 = snapToZero (shelf1);
            shelf2 = snapToZero (shelf2);
        }
    };

    /** Adds the square of one sanitised sample to sum: the level meter's contribution. */
    template <typename V>
    inline void addSquare (V sample, V& sum) noexcept
    {
        const auto x = sanitise (sample);
        sum = sum + x * x;
    }

#if BRINDLEWAVE_SIMD
    //==============================================================================
    /** Moving floats between registers for the meters' layouts: data movement alone, so
        every value keeps its bits. */
    namespace Layout
    {
        using Lanes::Lane;
        using Bits = xsimd::batch<std::int32_t, Lanes::Architecture>;

        /** a0 b0 a1 b1, and a2 b2 a3 b3. */
        inline Lane interleaveLow (const Lane& a, const Lane& b) noexcept { return xsimd::zip_lo (a, b); }
        inline Lane interleaveHigh (const Lane& a, const Lane& b) noexcept { return xsimd::zip_hi (a, b); }

        /** a0 a1 b0 b1, and a2 a3 b2 b3. */
        inline Lane lowHalves (const Lane& a, const Lane& b) noexcept { return Lanes::lowHalves (a, b); }
        inline Lane highHalves (const Lane& a, const Lane& b) noexcept { return Lanes::highHalves (a, b); }

        /** Four registers of four values transposed: afterwards a holds lane 0 of each, and so on. */
        inline void transpose (Lane& a, Lane& b, Lane& c, Lane& d) noexcept
        {
            const auto early = interleaveLow (a, b);     // a0 b0 a1 b1
            const auto earlyNext = interleaveLow (c, d); // c0 d0 c1 d1
            const auto late = interleaveHigh (a, b);     // a2 b2 a3 b3
            const auto lateNext = interleaveHigh (c, d); // c2 d2 c3 d3
            a = lowHalves (early, earlyNext);
            b = highHalves (early, earlyNext);
            c = lowHalves (late, lateNext);
            d = highHalves (late, lateNext);
        }

        /** One value of each of four arrays, item `item`, in a register. */
        template <typename Arrays>
        inline Lane gather (const Arrays& arrays, size_t item) noexcept
        {
            return Lane { arrays[0][item], arrays[1][item], arrays[2][item], arrays[3][item] };
        }

        /** A register's four lanes to item `item` of four arrays. */
        template <typename Arrays>
        inline void scatter (const Arrays& arrays, size_t item, const Lane& values) noexcept
        {
            alignas (16) float lanes[4];
            values.store_aligned (lanes);

            for (size_t k = 0; k < 4; ++k)
                arrays[k][item] = lanes[k];
        }

        /** True when the two registers hold the same bits in every lane (NaN included). */
        inline bool sameBits (const Lane& a, const Lane& b) noexcept
        {
            return xsimd::all (xsimd::bitwise_cast<Bits> (a) == xsimd::bitwise_cast<Bits> (b));
        }

        /** False only when sanitise leaves every sample of the registers as it is: all
            finite and no larger than the largest magnitude taken. The magnitudes' bits are
            or-ed together, which as an integer is at least each one's and, for positive
            floats, integers order as the floats do; so a sample that needs sanitising always
            gives true, and some samples of 2 or more that do not may give true as well. */
        inline bool mayNeedSanitising (const Lane& a, const Lane& b, const Lane& c, const Lane& d) noexcept
        {
            const auto combined = xsimd::bitwise_cast<Bits> (Lanes::abs ((a | b) | (c | d)));
            return xsimd::any (combined > xsimd::bitwise_cast<Bits> (Lane (maxSampleMagnitude)));
        }
    } // namespace Layout
#endif
} // namespace Metering
