#pragma once

#include "BitCompare.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

/** Test signals shared by the DSP, processor and host tests. */
namespace MeteringTestSignals
{
    /** A sine on one channel, continuing its phase from the sample index `start`. */
    inline void fillSine (juce::AudioBuffer<float>& buffer, int channel, double frequency, double sampleRate, long long start, float amplitude = 1.0f)
    {
        for (auto i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) (start + i) / sampleRate));
    }

    /** A full-scale square wave of `period` samples. */
    inline void fillSquare (juce::AudioBuffer<float>& buffer, int channel, int period, long long start)
    {
        for (auto i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, ((start + i) % period) < period / 2 ? 1.0f : -1.0f);
    }

    inline void fillNoise (juce::AudioBuffer<float>& buffer, std::mt19937& random, float amplitude)
    {
        std::uniform_real_distribution<float> distribution (-amplitude, amplitude);

        for (auto channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (auto i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, distribution (random));
    }

    // The bit comparisons live in BitCompare.h; these names keep working for the tests
    // that reach them through this namespace.
    using BitCompare::bitIdentical;
    using BitCompare::sameBits;

    /** No NaN and no infinity in any channel. */
    inline bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (auto channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (auto i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (channel, i)))
                    return false;

        return true;
    }
} // namespace MeteringTestSignals
