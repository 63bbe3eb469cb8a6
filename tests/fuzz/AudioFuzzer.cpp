// libFuzzer target: the audio path as a host drives it. The fuzzer's bytes choose the sample
// rate (8 to 384 kHz), mono or stereo, the prepared block size, then a run of blocks of any
// length from 0 to beyond the prepared size, with hostile input (NaN, infinities, huge values)
// and parameter changes between them, sent through the parameter objects as a host sends them
// (NaN, infinities, subnormals, 1e30 as well as ordinary values). Properties: no crash,
// sanitizer report or JUCE assertion, and once the input has been finite and sane for one
// prepared block's worth of samples, every output sample is finite. JUCE's own check that
// normalised values lie in 0..1 is let through, since breaking it is the point here.

#include "FuzzEnvironment.h"
#include "core/BrindlewaveAudioProcessor.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
    float parameterValueFrom (FuzzedDataProvider& input)
    {
        constexpr auto infinity = std::numeric_limits<float>::infinity();
        const float special[] = { std::numeric_limits<float>::quiet_NaN(),
                                  infinity,
                                  -infinity,
                                  std::numeric_limits<float>::denorm_min(),
                                  -std::numeric_limits<float>::denorm_min(),
                                  1.0e30f,
                                  -1.0e30f,
                                  0.0f,
                                  1.0f };

        if (input.ConsumeBool())
            return special[input.ConsumeIntegralInRange<std::size_t> (0, std::size (special) - 1)];

        return input.ConsumeProbability<float>();
    }

    enum class Signal
    {
        silence,
        tone,
        noise,
        subnormals,
        nan,
        infinity,
        huge
    };

    /** True for input a host may legitimately send: finite and within +-24 dBFS. */
    bool isSane (Signal signal) noexcept
    {
        return signal != Signal::nan && signal != Signal::infinity && signal != Signal::huge;
    }

    void fill (juce::AudioBuffer<float>& buffer, int numSamples, Signal signal, float amplitude, juce::uint32 seed)
    {
        auto random = seed;

        for (auto channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);

            for (auto i = 0; i < numSamples; ++i)
            {
                random = random * 1664525u + 1013904223u;
                const auto white = (float) (random >> 8) / 8388608.0f - 1.0f;

                switch (signal)
                {
                    case Signal::silence:
                        samples[i] = 0.0f;
                        break;
                    case Signal::tone:
                        samples[i] = amplitude * std::sin (0.05f * (float) (i + 1) * (1.0f + (float) channel));
                        break;
                    case Signal::noise:
                        samples[i] = amplitude * white;
                        break;
                    case Signal::subnormals:
                        samples[i] = white * 1.0e-39f;
                        break;
                    case Signal::nan:
                        samples[i] = (random & 0x300) == 0 ? std::numeric_limits<float>::quiet_NaN() : white;
                        break;
                    case Signal::infinity:
                        samples[i] = (random & 0x300) == 0 ? std::copysign (std::numeric_limits<float>::infinity(), white) : white;
                        break;
                    case Signal::huge:
                        samples[i] = white * 1.0e30f;
                        break;
                }
            }
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Normalised values outside 0..1 are what this target sends; JUCE's range asserts on
    // them as a contract check, and what matters here is what the plug-in makes of them.
    FuzzEnvironment::start();
    static const JuceAssertionTrap::ScopedTolerance rangeContract ("juce_NormalisableRange.h");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input (data, size);

    const auto sampleRate = (double) input.ConsumeIntegralInRange<int> (8000, 384000);
    const auto stereo = input.ConsumeBool();
    const auto preparedBlockSize = input.ConsumeIntegralInRange<int> (1, 2048);
    const auto numChannels = stereo ? 2 : 1;

    // BRINDLEWAVE_FUZZ_TRACE=1 prints what an input does, to explain a finding.
    static const auto trace = std::getenv ("BRINDLEWAVE_FUZZ_TRACE") != nullptr;

    if (trace)
        std::fprintf (stderr, "prepare %.0f Hz, %s, %d samples\n", sampleRate, stereo ? "stereo" : "mono", preparedBlockSize);

    BrindlewaveAudioProcessor processor;

    if (! stereo)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());

        if (! processor.setBusesLayout (layout))
            FuzzEnvironment::fail ("mono layout refused");
    }

    processor.prepareToPlay (sampleRate, preparedBlockSize);

    const auto longestBlock = 2 * preparedBlockSize + 1;
    juce::AudioBuffer<float> buffer (numChannels, longestBlock);
    juce::MidiBuffer midi;
    auto& parameters = processor.getParameters();

    // Sane input samples since the last hostile one; the plug-in starts out clean.
    auto saneRun = (long) preparedBlockSize;
    auto budget = 1L << 17;

    while (input.remaining_bytes() > 0 && budget > 0)
    {
        if (input.ConsumeIntegralInRange<int> (0, 2) == 0)
        {
            auto* parameter = parameters[input.ConsumeIntegralInRange<int> (0, parameters.size() - 1)];
            const auto value = parameterValueFrom (input);

            if (trace)
                std::fprintf (stderr, "set %s to normalised %g\n", parameter->getName (20).toRawUTF8(), (double) value);

            parameter->setValueNotifyingHost (value);
            continue;
        }

        const auto numSamples = input.ConsumeIntegralInRange<int> (0, longestBlock);
        const auto signal = (Signal) input.ConsumeIntegralInRange<int> (0, (int) Signal::huge);
        const auto amplitude = 2.0f * input.ConsumeProbability<float>();
        const auto seed = input.ConsumeIntegral<juce::uint32>();

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, numSamples);
        fill (block, numSamples, signal, amplitude, seed);
        processor.processBlock (block, midi);
        budget -= numSamples;

        if (trace)
            std::fprintf (stderr, "block of %d samples, signal %d, amplitude %g\n", numSamples, (int) signal, (double) amplitude);

        if (! isSane (signal))
        {
            saneRun = 0;
            continue;
        }

        for (auto i = 0; i < numSamples; ++i)
        {
            if (saneRun + i < preparedBlockSize)
                continue;

            for (auto channel = 0; channel < numChannels; ++channel)
                if (! std::isfinite (block.getSample (channel, i)))
                    FuzzEnvironment::fail ("non-finite output more than one block after sane input resumed");
        }

        saneRun += numSamples;
    }

    return 0;
}
