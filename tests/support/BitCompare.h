#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

/** Comparisons of floats by their bits: a NaN equals the same NaN, and 0.0f differs from
    -0.0f, which is what "the same output" means for audio that must not change one bit. */
namespace BitCompare
{
    /** The float's bit pattern. */
    inline std::uint32_t bitsOf (float value) noexcept
    {
        static_assert (sizeof (float) == sizeof (std::uint32_t), "a float is 32 bits");
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    inline bool sameBits (float a, float b) noexcept
    {
        return bitsOf (a) == bitsOf (b);
    }

    /** The two runs of `count` floats hold the same bits. */
    inline bool sameBits (const float* a, const float* b, std::size_t count) noexcept
    {
        return count == 0 || std::memcmp (a, b, sizeof (float) * count) == 0;
    }

    /** How many of the `count` floats differ in their bits. */
    inline std::size_t countDifferences (const float* a, const float* b, std::size_t count) noexcept
    {
        std::size_t differing = 0;

        for (std::size_t i = 0; i < count; ++i)
            differing += sameBits (a[i], b[i]) ? 0 : 1;

        return differing;
    }

    /** Same shape, and every channel holds the same bits. */
    inline bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (auto channel = 0; channel < a.getNumChannels(); ++channel)
            if (! sameBits (a.getReadPointer (channel), b.getReadPointer (channel), (std::size_t) a.getNumSamples()))
                return false;

        return true;
    }
} // namespace BitCompare
