#pragma once

#include "Lanes.h"

/** The per-sample passes over whole channels: the dry/wet mix and the mid/side encoding and
    decoding. Each is written once as a template on its value type V (float, or lanes of
    neighbouring samples); every lane gets the float instantiation's bits. A pass runs from
    `start`, one lane width at a time, and returns where it stopped: the caller runs it with
    the lanes, then with float from there for the rest. */
namespace EngineKernels
{
    /** Half the sum and half the difference of left and right make mid and side. */
    inline constexpr float midSideScale = 0.5f;

    /** The dry sample moved by `fraction` of the way to the wet one. */
    template <typename V>
    inline V mixSample (V dry, V wet, V fraction) noexcept
    {
        return (wet - dry) * fraction + dry;
    }

    /** output[i] = mixSample (output[i], wet[i], fraction). */
    template <typename V>
    inline int mixInto (float* output, const float* wet, float fraction, int start, int numSamples) noexcept
    {
        constexpr auto width = Lanes::widthOf<V>;
        const auto f = Lanes::broadcast<V> (fraction);
        auto i = start;

        for (; i + width <= numSamples; i += width)
            Lanes::store (output + i, mixSample (Lanes::load<V> (output + i), Lanes::load<V> (wet + i), f));

        return i;
    }

    /** Left and right to mid (in left) and side (in right); with copies given, left and right
        are kept there first. With `finite` given, it is set to false when a mid or side sample
        comes out not finite, and left as it is otherwise. */
    template <typename V>
    inline int encodeMidSide (float* left, float* right, float* copiedLeft, float* copiedRight, int start, int numSamples, bool* finite = nullptr) noexcept
    {
        constexpr auto width = Lanes::widthOf<V>;
        const auto scale = Lanes::broadcast<V> (midSideScale);
        auto allFinite = Lanes::isFinite (scale);
        auto i = start;

        for (; i + width <= numSamples; i += width)
        {
            const auto l = Lanes::load<V> (left + i);
            const auto r = Lanes::load<V> (right + i);

            if (copiedLeft != nullptr)
            {
                Lanes::store (copiedLeft + i, l);
                Lanes::store (copiedRight + i, r);
            }

            const auto mid = (r + l) * scale;
            const auto side = (l - r) * scale;
            Lanes::store (left + i, mid);
            Lanes::store (right + i, side);

            if (finite != nullptr)
                allFinite = Lanes::maskAnd (allFinite, Lanes::maskAnd (Lanes::isFinite (mid), Lanes::isFinite (side)));
        }

        if (finite != nullptr && ! Lanes::allSet (allFinite))
            *finite = false;

        return i;
    }

    /** Mid (in left) and side (in right) back to left and right. */
    template <typename V>
    inline int decodeMidSide (float* left, float* right, int start, int numSamples) noexcept
    {
        constexpr auto width = Lanes::widthOf<V>;
        auto i = start;

        for (; i + width <= numSamples; i += width)
        {
            const auto mid = Lanes::load<V> (left + i);
            const auto side = Lanes::load<V> (right + i);
            Lanes::store (left + i, side + mid);
            Lanes::store (right + i, mid - side);
        }

        return i;
    }
} // namespace EngineKernels
