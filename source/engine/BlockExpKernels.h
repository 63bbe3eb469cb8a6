#pragma once

#include "Lanes.h"

#include <cstdint>

/** BlockExp's exponential, written once for one value and for lanes of any width. */
namespace BlockExp
{
    /** One channel's part of multiplyPairByExpOf: destination[i] = source[i] * e^exponents[i]. */
    struct ExpChannel
    {
        float* destination;
        const float* source;
        const float* exponents;
    };

    // Plain data above, the same type for every instruction set; the kernels below are
    // compiled for each.
    BRINDLEWAVE_BEGIN_LANES_ABI
    /** 2^(i/32) correctly rounded to double, less i << 47: adding k << 47 to entry k % 32
        then gives 2^(k/32) for any k the clamped inputs produce. */
    alignas (16) constexpr std::uint64_t powersOfTwo[32] = {
        0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13, 0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540
    };

    /** x / ln 2 * 32, split as k + r with k whole by adding and taking away 1.5 * 2^52 (which
        rounds to the nearest whole number, ties to even). */
    constexpr double thirtyTwoOverLn2 = 0x1.71547652b82fep+0 * 32;
    constexpr double roundingShift = 0x1.8p+52;

    /** 2^(r/32) ~ 1 + c2 r + c1 r^2 + c0 r^3 for |r| <= 1/2: the library's cubic for
        2^(r/32) in r / 32, with the powers of 32 folded in. */
    constexpr double c0 = 0x1.c6af84b912394p-5 / 32 / 32 / 32;
    constexpr double c1 = 0x1.ebfce50fac4f3p-3 / 32 / 32;
    constexpr double c2 = 0x1.62e42ff0c52d6p-1 / 32;

    /** The inputs are clamped to where the result is neither 0 nor infinite (nor NaN). */
    constexpr float lowestInput = -104.0f;
    constexpr float highestInput = 89.0f;

    /** e^x for doubles that came from floats in [-104, 89], written once for double and the
        double lanes: e^x = 2^(k/32) * 2^(r/32), evaluated as the library does. */
    template <typename D>
    inline D expOfDoubles (D x) noexcept
    {
        const auto scaled = D (thirtyTwoOverLn2) * x;
        const auto shift = D (roundingShift);
        const auto shifted = scaled + shift;
        const auto r = scaled - (shifted - shift);

        // The low bits of `shifted` are k: entry k % 32, plus k << 47, gives 2^(k/32).
        const auto scale = Lanes::addShiftedBits<47> (Lanes::lookUpByLowBits (powersOfTwo, 31, shifted), shifted);

        const auto z = D (c0) * r + D (c1);
        const auto r2 = r * r;
        auto y = D (c2) * r + D (1.0);
        y = z * r2 + y;
        return y * scale;
    }

    /** The clamp: greaterOf gives its second operand for NaN, so NaN becomes the lower bound. */
    template <typename V>
    inline V clampInput (V x) noexcept
    {
        return Lanes::lesserOf (Lanes::greaterOf (x, V (lowestInput)), V (highestInput));
    }

    inline float expOfOne (float x) noexcept
    {
        return (float) expOfDoubles ((double) clampInput (x));
    }

#if BRINDLEWAVE_SIMD
    /** e^x in every lane: the float lanes widened to doubles, half at a time. */
    template <typename V>
    inline V expOfLanes (V x) noexcept
    {
        x = clampInput (x);
        return Lanes::narrow (expOfDoubles (Lanes::widenLow (x)), expOfDoubles (Lanes::widenHigh (x)));
    }
#endif

    /** destination[i] = source[i] * e^exponents[i] for i below numSamples, V's width at a time
        and the rest one at a time; destination may be source. */
    template <typename V>
    inline void multiplyByExpOf (float* destination, const float* source, const float* exponents, int numSamples) noexcept
    {
        constexpr auto width = Lanes::widthOf<V>;
        auto i = 0;

        if constexpr (width > 1)
        {
            for (; i + width <= numSamples; i += width)
                Lanes::store (destination + i, Lanes::load<V> (source + i) * expOfLanes (Lanes::load<V> (exponents + i)));
        }

        for (; i < numSamples; ++i)
            destination[i] = source[i] * expOfOne (exponents[i]);
    }

    /** multiplyByExpOf for two channels in one loop, so that the constants are set up once
        and the two channels' table look-ups overlap. A destination may be its own channel's
        source, but no buffer of one channel may overlap the other's. */
    template <typename V>
    inline void multiplyPairByExpOf (ExpChannel a, ExpChannel b, int numSamples) noexcept
    {
        constexpr auto width = Lanes::widthOf<V>;
        auto i = 0;

        if constexpr (width > 1)
        {
            for (; i + width <= numSamples; i += width)
            {
                Lanes::store (a.destination + i, Lanes::load<V> (a.source + i) * expOfLanes (Lanes::load<V> (a.exponents + i)));
                Lanes::store (b.destination + i, Lanes::load<V> (b.source + i) * expOfLanes (Lanes::load<V> (b.exponents + i)));
            }
        }

        for (; i < numSamples; ++i)
        {
            a.destination[i] = a.source[i] * expOfOne (a.exponents[i]);
            b.destination[i] = b.source[i] * expOfOne (b.exponents[i]);
        }
    }
    BRINDLEWAVE_END_LANES_ABI
} // namespace BlockExp
