#pragma once

#include "Lanes.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The guard at the engine's input: a non-finite sample would stay for good in the filters,
    envelopes and meters, so it is treated as silence. Written once for float and the lanes. */
namespace EngineKernels
{
    BRINDLEWAVE_BEGIN_LANES_ABI
    /** Zeros the non-finite samples of samples[start..numSamples), one lane width at a time,
        writing back only where one of them is not finite; returns where it stopped. */
    template <typename V>
    inline int replaceNonFinite (float* samples, int start, int numSamples) noexcept
    {
        constexpr auto width = Lanes::widthOf<V>;
        auto i = start;

        for (; i + width <= numSamples; i += width)
        {
            const auto x = Lanes::load<V> (samples + i);
            const auto finite = Lanes::isFinite (x);

            if (BRINDLEWAVE_UNLIKELY (! Lanes::allSet (finite)))
                Lanes::store (samples + i, Lanes::keepWhere (finite, x));
        }

        return i;
    }

    inline void replaceNonFiniteSamples (juce::AudioBuffer<float>& block) noexcept
    {
        const auto numSamples = block.getNumSamples();

        for (auto channel = 0; channel < block.getNumChannels(); ++channel)
        {
            auto* samples = block.getWritePointer (channel);
            auto i = 0;

#if BRINDLEWAVE_SIMD
            i = replaceNonFinite<Lanes::Lane> (samples, i, numSamples);
#endif

            replaceNonFinite<float> (samples, i, numSamples);
        }
    }
    BRINDLEWAVE_END_LANES_ABI
} // namespace EngineKernels
