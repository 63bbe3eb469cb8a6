#pragma once

#include "engine/Lanes.h"

/** The gain matcher's per-update stages, each written once as a template on its value type
    V: `float` for one channel, Lanes::Lane for the channels side by side. Every lane of a
    Lane instantiation gets the float instantiation's bits, NaN included. */
namespace GainKernels
{
    /** juce::dsp::FastMathApproximations::tanh, the same operations in the same order:
        x * (135135 + x2 * (17325 + x2 * (378 + x2))) / (135135 + x2 * (62370 + x2 * (3150 + 28 * x2))). */
    template <typename V>
    inline V fastTanh (V x) noexcept
    {
        // The Pade approximant's coefficients, the numerator's and the denominator's, by
        // rising power of x2 = x * x.
        constexpr float n0 = 135135.0f, n1 = 17325.0f, n2 = 378.0f;
        constexpr float d0 = 135135.0f, d1 = 62370.0f, d2 = 3150.0f, d3 = 28.0f;
        const auto c = [] (float value)
        { return Lanes::broadcast<V> (value); };
        const auto x2 = x * x;
        const auto numerator = x * (c (n0) + x2 * (c (n1) + x2 * (c (n2) + x2)));
        const auto denominator = c (d0) + x2 * (c (d1) + x2 * (c (d2) + c (d3) * x2));
        return Lanes::divide (numerator, denominator);
    }

    /** A step towards the input level: the level difference times the step coefficient,
        held at +0 while the input is below the silence level and the step would move the
        gain further from 0 dB. */
    template <typename V>
    inline V stepTowards (V inputDb, V outputDb, V previousDb, V stepCoefficient, V silenceDb) noexcept
    {
        const auto step = (inputDb - outputDb) * stepCoefficient;
        const auto zero = Lanes::broadcast<V> (0.0f);
        return Lanes::select (Lanes::maskAnd (inputDb<silenceDb, previousDb * step> zero), zero, step);
    }

    /** stepLimit * tanh (step / stepLimit), with the fast rational tanh; for a limit that is
        not above zero, +0 (the caller tests the limit once for all lanes). */
    template <typename V>
    inline V softLimit (V step, V stepLimit) noexcept
    {
        return stepLimit * fastTanh (Lanes::divide (step, stepLimit));
    }

    /** A gain below the minimum or not a number gives the minimum, any other at most the maximum. */
    template <typename V>
    inline V clampGain (V gainDb, V minimumDb, V maximumDb) noexcept
    {
        const auto belowMinimum = Lanes::maskOr (gainDb < minimumDb, gainDb != gainDb);
        return Lanes::select (belowMinimum, minimumDb, Lanes::lesserOf (maximumDb, gainDb));
    }

    /** The step a level-mode update takes for a step towards the input level: soft-limited
        where the step limit is above zero, +0 where it is not (NaN included). A function of
        its two arguments alone, so a result may stand in for the call on the same bits. */
    template <typename V>
    inline V limitStep (V towards, V stepLimit) noexcept
    {
        const auto zero = Lanes::broadcast<V> (0.0f);
        return Lanes::select (stepLimit > zero, softLimit (towards, stepLimit), zero);
    }

    /** A level-mode update of a gain: the step towards the input level, limited (limitStep),
        and the gain moved by it within its clamp. Returns the gain; `step` gets the step taken. */
    template <typename V>
    inline V updateGain (V inputDb, V outputDb, V previousDb, V stepCoefficient, V stepLimit, V minimumDb, V maximumDb, V silenceDb, V& step) noexcept
    {
        step = limitStep (stepTowards (inputDb, outputDb, previousDb, stepCoefficient, silenceDb), stepLimit);
        return clampGain (previousDb + step, minimumDb, maximumDb);
    }

    /** One sample of a gain ramp: the sample times the gain, then the gain one increment on. */
    template <typename V>
    inline V ramp (V sample, V& gain, V increment) noexcept
    {
        const auto gained = sample * gain;
        gain = gain + increment;
        return gained;
    }
} // namespace GainKernels
