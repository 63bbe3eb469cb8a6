#pragma once

#include "GainKernels.h"
#include "MeteringKernels.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The gain matcher's ramps over a block: the gain kernel over one channel, and over two
    channels side by side in the lanes. */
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

            float lanes[width];
            Lanes::store (lanes, gains);
            ramp.gain = lanes[0];
        }

        const auto increment = ramp.increment;
        auto gain = ramp.gain;

        for (; i < count; ++i)
            samples[i] = GainKernels::ramp (samples[i], gain, increment);

        ramp.gain = gain;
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

            float lanes[width];
            Lanes::store (lanes, gains);
            ramp.gain = lanes[0];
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

#if BRINDLEWAVE_SIMD

    /** applyGainRamps for two channels with the same ramp (as loudness mode gives them), the
        start and end gain in lane 0 (and in every other). Lane j of `gains` runs the running
        sum j steps ahead of lane 0, with the same additions in the same order, so that one
        register holds the gains of four samples for both channels. */
    inline void applyGainRampToBoth (float* samplesA, float* samplesB, int numSamples, Lanes::Lane starts, Lanes::Lane ends) noexcept
    {
        const auto increments = Lanes::divide (ends - starts, Lanes::Lane ((float) numSamples));
        const auto gains1 = starts + increments;
        const auto gains2 = gains1 + increments;
        const auto gains3 = gains2 + increments;
        auto gains = Metering::Layout::lowHalves (Metering::Layout::interleaveLow (starts, gains1), Metering::Layout::interleaveLow (gains2, gains3));
        const auto advance = [increments] (Lanes::Lane g) noexcept
        { return (((g + increments) + increments) + increments) + increments; };
        auto i = 0;

        for (; i + 8 <= numSamples; i += 8)
        {
            const auto later = advance (gains);
            Lanes::store (samplesA + i, Lanes::load<Lanes::Lane> (samplesA + i) * gains);
            Lanes::store (samplesB + i, Lanes::load<Lanes::Lane> (samplesB + i) * gains);
            Lanes::store (samplesA + i + 4, Lanes::load<Lanes::Lane> (samplesA + i + 4) * later);
            Lanes::store (samplesB + i + 4, Lanes::load<Lanes::Lane> (samplesB + i + 4) * later);
            gains = advance (later);
        }

        if (i + 4 <= numSamples)
        {
            Lanes::store (samplesA + i, Lanes::load<Lanes::Lane> (samplesA + i) * gains);
            Lanes::store (samplesB + i, Lanes::load<Lanes::Lane> (samplesB + i) * gains);
            gains = advance (gains);
            i += 4;
        }

        if (i == numSamples)
            return;

        const auto increment = Lanes::firstLane (increments);

        for (auto gain = Lanes::firstLane (gains); i < numSamples; ++i)
        {
            samplesA[i] *= gain;
            samplesB[i] *= gain;
            gain += increment;
        }
    }

    /** applyGainRamp on two channels, from the start gains to the end gains in lanes 0 and 1,
        each gain growing by its own increment from sample to sample. Lanes 0 and 1 of `gains`
        hold the two channels' gains for one sample, lanes 2 and 3 those for the next: each
        lane runs a channel's running sum, the same additions in the same order, so every
        product is the same, and two registers two steps apart hold the gains of four
        samples, whose even lanes are one channel's and odd lanes the other's. A finite
        constant gain has an increment of 0 and stays as it is, so its channel gets what a
        multiply by it gives. */
    inline void applyGainRamps (float* samplesA, float* samplesB, int numSamples, Lanes::Lane starts, Lanes::Lane ends) noexcept
    {
        const auto increments = Lanes::divide (ends - starts, Lanes::Lane ((float) numSamples));
        auto gains = Metering::Layout::lowHalves (starts, starts + increments);
        const auto twoSteps = [increments] (Lanes::Lane g) noexcept
        { return (g + increments) + increments; };
        const auto multiply = [] (float* a, float* b, Lanes::Lane early, Lanes::Lane late) noexcept
        {
            Lanes::store (a, Lanes::load<Lanes::Lane> (a) * Lanes::evenLanes (early, late));
            Lanes::store (b, Lanes::load<Lanes::Lane> (b) * Lanes::oddLanes (early, late));
        };
        auto i = 0;

        for (; i + 8 <= numSamples; i += 8)
        {
            const auto gains2 = twoSteps (gains); // a2 b2 a3 b3
            const auto gains4 = twoSteps (gains2);
            const auto gains6 = twoSteps (gains4);
            multiply (samplesA + i, samplesB + i, gains, gains2);
            multiply (samplesA + i + 4, samplesB + i + 4, gains4, gains6);
            gains = twoSteps (gains6);
        }

        if (i + 4 <= numSamples)
        {
            const auto gains2 = twoSteps (gains);
            multiply (samplesA + i, samplesB + i, gains, gains2);
            gains = twoSteps (gains2);
            i += 4;
        }

        if (i == numSamples)
            return;

        float gainA, gainB, incrementA, incrementB;
        Lanes::storeFrame (&gainA, &gainB, gains);
        Lanes::storeFrame (&incrementA, &incrementB, increments);

        for (; i < numSamples; ++i)
        {
            samplesA[i] = GainKernels::ramp (samplesA[i], gainA, incrementA);
            samplesB[i] = GainKernels::ramp (samplesB[i], gainB, incrementB);
        }
    }
#endif
} // namespace GainRamps
