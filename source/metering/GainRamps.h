#pragma once

#include "GainKernels.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The gain matcher's ramps over a block: the gain kernel over one channel, and over two
    channels, each pass written once as a template on its value type V (float, or lanes of
    neighbouring samples, whose gains each lane runs a running sum ahead). */
namespace GainRamps
{
    /** juce::AudioBuffer::applyGainRamp on one channel's samples, without its clear-flag test:
        a constant gain multiplies (0 clears, 1 leaves the samples alone), a ramp multiplies
        by a gain that grows by a fixed increment from sample to sample. */
    inline void applyGainRamp (float* samples, int numSamples, float startGain, float endGain) noexcept
    {
        if (startGain == endGain)
        {
            if (startGain == 0.0f)
                juce::FloatVectorOperations::clear (samples, numSamples);
            else if (startGain != 1.0f)
                juce::FloatVectorOperations::multiply (samples, startGain, numSamples);

            return;
        }

        const auto increment = (endGain - startGain) / (float) numSamples;
        auto gain = startGain;

        for (auto i = 0; i < numSamples; ++i)
            samples[i] = GainKernels::ramp (samples[i], gain, increment);
    }

    /** A channel's gain ramp (or the one that two channels share, as loudness mode gives
        them), carried from one run of samples to the next: the gain of the next sample and
        the increment per sample. A finite constant gain is a ramp with an increment of 0. */
    struct Ramp
    {
        float gain;
        float increment;
    };

    /** The ramp of a block: from startGain, by (endGain - startGain) / numSamples per sample. */
    inline Ramp makeRamp (float startGain, float endGain, int numSamples) noexcept
    {
        return { startGain, (endGain - startGain) / (float) numSamples };
    }

    /** The gains of a ramp's next widthOf<V> samples: lane j holds the running sum j
        increments on, added one at a time as the one-channel ramp adds them. */
    template <typename V>
    inline V gainsAhead (const Ramp& ramp) noexcept
    {
        constexpr auto width = Lanes::widthOf<V>;
        float gains[width];
        gains[0] = ramp.gain;

        for (auto j = 1; j < width; ++j)
            gains[j] = gains[j - 1] + ramp.increment;

        return Lanes::load<V> (gains);
    }

    /** The gains widthOf<V> samples further on: every lane adds the increment that many
        times, one addition after the other. */
    template <typename V>
    inline V gainsFurtherOn (V gains, V increment) noexcept
    {
        for (auto j = 0; j < Lanes::widthOf<V>; ++j)
            gains = gains + increment;

        return gains;
    }

    /** Lane 0 of a ramp's gains: the gain of the sample they start at. */
    template <typename V>
    inline float firstGain (V gains) noexcept
    {
        float lanes[Lanes::widthOf<V>];
        Lanes::store (lanes, gains);
        return lanes[0];
    }

    /** Applies a ramp to `count` samples of one channel and moves it on by as many samples:
        run over pieces of a block one after the other, the same products as one run over
        the block, and the products of applyGainRamp for its ramps and finite constant gains. */
    template <typename V>
    inline void applyRamp (float* samples, int count, Ramp& ramp) noexcept
    {
        constexpr auto width = Lanes::widthOf<V>;
        auto i = 0;

        if (count >= width)
        {
            const auto increment = Lanes::broadcast<V> (ramp.increment);
            auto gains = gainsAhead<V> (ramp);

            for (; i + width <= count; i += width)
            {
                Lanes::store (samples + i, Lanes::load<V> (samples + i) * gains);
                gains = gainsFurtherOn (gains, increment);
            }

            ramp.gain = firstGain (gains);
        }

        const auto increment = ramp.increment;
        auto gain = ramp.gain;

        for (; i < count; ++i)
            samples[i] = GainKernels::ramp (samples[i], gain, increment);

        ramp.gain = gain;
    }

    /** applyRamp on two channels, each with its own ramp, in one pass: the two running
        sums overlap in the processor. */
    template <typename V>
    inline void applyRamps (float* samplesA, float* samplesB, int count, Ramp& rampA, Ramp& rampB) noexcept
    {
        constexpr auto width = Lanes::widthOf<V>;
        auto i = 0;

        if (count >= width)
        {
            const auto incrementA = Lanes::broadcast<V> (rampA.increment);
            const auto incrementB = Lanes::broadcast<V> (rampB.increment);
            auto gainsA = gainsAhead<V> (rampA);
            auto gainsB = gainsAhead<V> (rampB);

            for (; i + width <= count; i += width)
            {
                Lanes::store (samplesA + i, Lanes::load<V> (samplesA + i) * gainsA);
                Lanes::store (samplesB + i, Lanes::load<V> (samplesB + i) * gainsB);
                gainsA = gainsFurtherOn (gainsA, incrementA);
                gainsB = gainsFurtherOn (gainsB, incrementB);
            }

            rampA.gain = firstGain (gainsA);
            rampB.gain = firstGain (gainsB);
        }

        const auto incrementA = rampA.increment, incrementB = rampB.increment;
        auto gainA = rampA.gain, gainB = rampB.gain;

        for (; i < count; ++i)
        {
            samplesA[i] = GainKernels::ramp (samplesA[i], gainA, incrementA);
            samplesB[i] = GainKernels::ramp (samplesB[i], gainB, incrementB);
        }

        rampA.gain = gainA;
        rampB.gain = gainB;
    }

    /** Applies a shared ramp to `count` samples of two channels, the gain of each sample
        times both channels' samples, and moves the ramp on by as many samples: run over
        pieces of a block one after the other, the same products as one run over the block. */
    template <typename V>
    inline void applyRampToBoth (float* samplesA, float* samplesB, int count, Ramp& ramp) noexcept
    {
        constexpr auto width = Lanes::widthOf<V>;
        auto i = 0;

        if (count >= width)
        {
            const auto increment = Lanes::broadcast<V> (ramp.increment);
            auto gains = gainsAhead<V> (ramp);

            for (; i + width <= count; i += width)
            {
                Lanes::store (samplesA + i, Lanes::load<V> (samplesA + i) * gains);
                Lanes::store (samplesB + i, Lanes::load<V> (samplesB + i) * gains);
                gains = gainsFurtherOn (gains, increment);
            }

            ramp.gain = firstGain (gains);
        }

        const auto increment = ramp.increment;
        auto gain = ramp.gain;

        for (; i < count; ++i)
        {
            samplesA[i] *= gain;
            samplesB[i] *= gain;
            gain += increment;
        }

        ramp.gain = gain;
    }

} // namespace GainRamps
