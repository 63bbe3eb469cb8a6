#pragma once

#include "Lanes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

/** The envelope delay: juce::dsp::DelayLine<float, Thiran>'s arithmetic, run over blocks. */
namespace EngineKernels
{
    /** A delay as juce::dsp::DelayLine<float, Thiran>::setDelay splits it: whole samples and a
        fraction, moved into [0.618, 1.618) where a whole sample can be spared, and the all-pass
        coefficient of the fraction. The same operations as the delay line's, so the same values. */
    struct ThiranDelay
    {
        int wholeSamples;
        float fraction;
        float alpha;
    };

    // Plain data above, the same type for every instruction set; the kernels below are
    // compiled for each.
    BRINDLEWAVE_BEGIN_LANES_ABI
    inline ThiranDelay splitThiranDelay (float delay, float maximumDelay) noexcept
    {
        delay = juce::jlimit (0.0f, maximumDelay, delay);
        auto wholeSamples = static_cast<int> (std::floor (delay));
        auto fraction = delay - (float) wholeSamples;

        if (fraction < (float) 0.618 && wholeSamples >= 1)
        {
            fraction++;
            wholeSamples--;
        }

        return { wholeSamples, fraction, (1 - fraction) / (1 + fraction) };
    }

    /** One read of the delay line's Thiran interpolation: `current` lies the whole delay back,
        `previous` one sample further, `lastOutput` is the read before. */
    template <bool fractional, typename V>
    inline V thiranRead (V current, V previous, V& lastOutput, V alpha) noexcept
    {
        const auto output = fractional ? previous + alpha * (current - lastOutput) : current;
        lastOutput = output;
        return output;
    }

    /** Pushes a block of every channel from firstChannel on into the envelope ring and replaces it with what
        juce::dsp::DelayLine<float, Thiran> would pop after each push. All channels share one
        write position; the ring is longer than the longest delay plus one, so the sample
        before the one read is always still there. The samples of a stretch go into the ring
        before any of them is read, which gives what pushing and popping one at a time gives. */
    template <bool fractional>
    void delayThroughRing (juce::AudioBuffer<float>& samples,
                           juce::AudioBuffer<float>& ring,
                           std::vector<float>& lastOutputs,
                           int& writePosition,
                           int channels,
                           int numSamples,
                           const ThiranDelay& delay,
                           int firstChannel = 0) noexcept
    {
        const auto length = ring.getNumSamples();
        const auto alpha = delay.alpha;
        auto write = writePosition;
        auto read = write - delay.wholeSamples;

        if (read < 0)
            read += length;

        for (auto done = 0; done < numSamples;)
        {
            // A stretch in which neither position wraps round, and short enough that writing all
            // of it before reading overwrites no slot that a read in it still needs.
            const auto count = std::min ({ numSamples - done, length - write, length - read, length - delay.wholeSamples });
            const auto before = read > 0 ? read - 1 : length - 1;
            auto channel = firstChannel;

            // Two channels side by side, so that their all-pass recurrences overlap.
            for (; channel + 1 < channels; channel += 2)
            {
                auto* ringA = ring.getWritePointer (channel);
                auto* ringB = ring.getWritePointer (channel + 1);
                auto* a = samples.getWritePointer (channel, done);
                auto* b = samples.getWritePointer (channel + 1, done);
                auto previousA = ringA[before];
                auto previousB = ringB[before];
                auto lastA = lastOutputs[(size_t) channel];
                auto lastB = lastOutputs[(size_t) channel + 1];

                std::copy (a, a + count, ringA + write);
                std::copy (b, b + count, ringB + write);
                auto i = 0;

#if BRINDLEWAVE_SIMD
                if (fractional)
                {
                    // Two channels in lanes 0 and 1: each lane gets thiranRead's bits.
                    const Lanes::Lane packedAlpha (alpha);
                    auto previous = Lanes::makeFrame (previousA, previousB);
                    auto last = Lanes::makeFrame (lastA, lastB);

                    for (; i + 4 <= count; i += 4)
                    {
                        const auto current = Lanes::loadFourFrames (ringA + read + i, ringB + read + i);
                        Lanes::Lane outputs[4];

                        for (auto k = 0; k < 4; ++k)
                        {
                            outputs[k] = thiranRead<true> (current.frame[k], previous, last, packedAlpha);
                            previous = current.frame[k];
                        }

                        Lanes::storeFourFrames (a + i, b + i, outputs[0], outputs[1], outputs[2], outputs[3]);
                    }

                    float previousPair[2], lastPair[2];
                    Lanes::storePair (previousPair, previous);
                    Lanes::storePair (lastPair, last);
                    previousA = previousPair[0];
                    previousB = previousPair[1];
                    lastA = lastPair[0];
                    lastB = lastPair[1];
                }
#endif

                for (; i < count; ++i)
                {
                    const auto currentA = ringA[read + i];
                    const auto currentB = ringB[read + i];
                    a[i] = thiranRead<fractional> (currentA, previousA, lastA, alpha);
                    b[i] = thiranRead<fractional> (currentB, previousB, lastB, alpha);
                    previousA = currentA;
                    previousB = currentB;
                }

                lastOutputs[(size_t) channel] = lastA;
                lastOutputs[(size_t) channel + 1] = lastB;
            }

            for (; channel < channels; ++channel)
            {
                auto* slots = ring.getWritePointer (channel);
                auto* a = samples.getWritePointer (channel, done);
                auto previous = slots[before];
                auto last = lastOutputs[(size_t) channel];

                for (auto i = 0; i < count; ++i)
                {
                    slots[write + i] = a[i];
                    const auto current = slots[read + i];
                    a[i] = thiranRead<fractional> (current, previous, last, alpha);
                    previous = current;
                }

                lastOutputs[(size_t) channel] = last;
            }

            done += count;
            write = write + count < length ? write + count : 0;
            read = read + count < length ? read + count : 0;
        }

        writePosition = write;
    }
    BRINDLEWAVE_END_LANES_ABI
} // namespace EngineKernels
