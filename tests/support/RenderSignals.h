#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <cstring>
#include <limits>

/** The input and the digest of the golden renders, shared by the processor-level and the
    DSP-level renders so that both digest the same bits of the same material. */
namespace RenderSignals
{
    /** Plain integer noise: the same numbers from every standard library. */
    struct Noise
    {
        std::uint32_t state;

        float next() noexcept
        {
            state = state * 1664525u + 1013904223u;
            return (float) (std::int32_t) state * (1.0f / 2147483648.0f);
        }
    };

    /** Programme-like material from basic float operations only: low-passed noise whose level
        steps through loud, quiet, very quiet and silent passages, a side channel that goes
        nearly mono in some of them, and a few peaks above full scale. */
    inline juce::AudioBuffer<float> makeInput (int channels, int numSamples, double sampleRate, bool badSamples)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);
        Noise noise { 12345u };
        const auto segmentLength = (int) sampleRate / 5;
        float lowA = 0.0f, lowB = 0.0f;

        for (auto i = 0; i < numSamples; ++i)
        {
            const auto segment = i / segmentLength;
            const float levels[] = { 0.9f, 0.25f, 0.02f, 0.6f, 0.0003f, 0.0f, 1.0f };
            const auto level = levels[segment % 7];
            const auto width = segment % 3 == 1 ? 0.05f : 0.8f;

            lowA += (noise.next() - lowA) * 0.3f;
            lowB += (noise.next() - lowB) * 0.05f;
            const auto common = level * (lowA + 2.0f * lowB);
            auto left = common + width * level * noise.next();
            auto right = common - width * level * noise.next();

            if (i % 9001 == 4000)
                left *= 3.0f;

            buffer.setSample (0, i, left);

            if (channels > 1)
                buffer.setSample (1, i, right);
        }

        if (badSamples)
        {
            const float bad[] = { std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  1.0e30f,
                                  -3.0e7f };

            for (auto k = 0; k < 5; ++k)
                buffer.setSample (k % channels, (k + 1) * numSamples / 7, bad[k]);
        }

        return buffer;
    }

    /** FNV-1a over the bits of floats. */
    struct Digest
    {
        std::uint64_t value = 14695981039346656037ull;

        void add (float x) noexcept
        {
            std::uint32_t bits;
            std::memcpy (&bits, &x, sizeof (bits));

            for (auto byte = 0; byte < 4; ++byte)
            {
                value ^= (bits >> (8 * byte)) & 0xffu;
                value *= 1099511628211ull;
            }
        }

        /** Every sample of a processed block, channel by channel. */
        void addBlock (const juce::AudioBuffer<float>& block) noexcept
        {
            for (auto channel = 0; channel < block.getNumChannels(); ++channel)
                for (auto i = 0; i < block.getNumSamples(); ++i)
                    add (block.getSample (channel, i));
        }

        /** The readings published after a block, in their order in the digest: per published
            channel the gain reduction, gate reduction and wet gain, then the envelope, the
            input and output loudness and the loudness matcher's gain. */
        struct Readings
        {
            float channels[2][3];
            float envelopeDb, inputLoudness, outputLoudness, loudnessGainDb;
        };

        void addReadings (const Readings& readings) noexcept
        {
            for (const auto& channel : readings.channels)
                for (const auto reading : channel)
                    add (reading);

            add (readings.envelopeDb);
            add (readings.inputLoudness);
            add (readings.outputLoudness);
            add (readings.loudnessGainDb);
        }
    };
} // namespace RenderSignals
