#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <random>

/** The programme the benchmarks and the DSP workload run: no benchmark library needed, so that
    it builds wherever the DSP library does. */
namespace ProgrammeSignals
{
    /** Pink-noise-like programme material: white noise through Paul Kellet's pinking
        filter, independent per channel, peaking near -6 dBFS. */
    inline juce::AudioBuffer<float> makePinkNoise (int channels, int numSamples, unsigned seed = 1)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> white (-1.0f, 1.0f);

        for (auto channel = 0; channel < channels; ++channel)
        {
            float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;

            for (auto i = 0; i < numSamples; ++i)
            {
                const auto w = white (random);
                b0 = 0.99886f * b0 + w * 0.0555179f;
                b1 = 0.99332f * b1 + w * 0.0750759f;
                b2 = 0.96900f * b2 + w * 0.1538520f;
                b3 = 0.86650f * b3 + w * 0.3104856f;
                b4 = 0.55000f * b4 + w * 0.5329522f;
                b5 = -0.7616f * b5 - w * 0.0168980f;
                buffer.setSample (channel, i, 0.11f * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362f));
                b6 = w * 0.115926f;
            }
        }

        return buffer;
    }

    /** The processor benchmark's programme: pink noise whose level steps between -6 and
        -26 dBFS peaks every quarter second and between mid-heavy and wide stereo, so that
        envelopes, thresholds, gates and matchers all keep moving. */
    inline juce::AudioBuffer<float> makeSteppedProgramme (int channels, int numSamples, int sampleRate)
    {
        auto programme = makePinkNoise (channels, numSamples, 7);
        const auto quarter = sampleRate / 4;

        for (auto i = 0; i < programme.getNumSamples(); ++i)
        {
            const auto segment = i / quarter;
            const auto level = segment % 2 == 0 ? 1.0f : 0.1f;
            const auto left = programme.getSample (0, i);
            const auto right = programme.getSample (1, i);

            // Every third segment is nearly mono, so the side channel goes quiet.
            const auto width = segment % 3 == 0 ? 0.1f : 1.0f;
            programme.setSample (0, i, level * left);
            programme.setSample (1, i, level * (width * right + (1.0f - width) * left));
        }

        return programme;
    }
} // namespace ProgrammeSignals
