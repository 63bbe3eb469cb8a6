// libFuzzer target: a saved state from outside (a project file, a preset) is restored, a block
// is processed, and the state is saved again. Properties: no crash, sanitizer report or JUCE
// assertion; every parameter finite and in its range; the output finite; and the saved state
// survives a second save and restore exactly, in the same instance and in a fresh one.

#include "FuzzEnvironment.h"
#include "core/BrindlewaveAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
    juce::MemoryBlock save (BrindlewaveAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    // The state block starts with 8 header bytes and ends with a zero byte, so the text is what
    // remains after taking off 9: a 20-byte block yields 11 bytes of text. A block of 9 bytes or
    // fewer gives an empty string.
    juce::String textOf (const juce::MemoryBlock& block)
    {
        return block.getSize() > 9 ? juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9) : juce::String();
    }

    // Returns the normalised values in parameter order, so the results of two instances can be
    // compared element by element. Each call also checks the ranges, and a NaN aborts here before
    // it could make two equal states look different.
    std::vector<float> valuesOf (BrindlewaveAudioProcessor& processor)
    {
        std::vector<float> values;

        for (auto* parameter : processor.getParameters())
        {
            const auto normalised = parameter->getValue();

            if (! std::isfinite (normalised) || normalised < 0.0f || normalised > 1.0f)
                FuzzEnvironment::fail ("a parameter is outside its range after a restore");

            values.push_back (normalised);
        }

        // The second pass reads the unnormalised values held by the parameter tree, which the 0 to
        // 1 check above does not cover. Both ends of the range are allowed.
        for (auto* parameter : processor.parameters.processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            const auto value = processor.parameters.getRawParameterValue (ranged->paramID)->load();
            const auto& range = ranged->getNormalisableRange();

            if (! std::isfinite (value) || value < range.start || value > range.end)
                FuzzEnvironment::fail ("a parameter's value is outside its range after a restore");
        }

        return values;
    }

    void processOneBlock (BrindlewaveAudioProcessor& processor)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        // The second channel runs 17 samples ahead, so the channels differ: at i = 0 the first
        // holds 0 and the second 0.5 * sin (1.7), about 0.496.
        for (auto channel = 0; channel < 2; ++channel)
            for (auto i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, 0.5f * std::sin (0.1f * (float) (i + 17 * channel)));

        processor.processBlock (buffer, midi);

        for (auto channel = 0; channel < 2; ++channel)
            for (auto i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (channel, i)))
                    FuzzEnvironment::fail ("a restored state made the output non-finite");
    }
} // namespace

// libFuzzer calls this once before the first input, so JUCE is running before any processor is
// constructed.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzEnvironment::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // JUCE takes the size as an int, so an input that would not fit the cast is skipped.
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    // A new processor for each input keeps a finding reproducible from that input alone.
    BrindlewaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    processor.setStateInformation (data, (int) size);
    processOneBlock (processor);

    // Read after the block, so the reference also includes whatever processing did to the
    // parameters.
    const auto values = valuesOf (processor);
    const auto saved = save (processor);

    BrindlewaveAudioProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());

    // The values are compared exactly, without a tolerance, and the second save must match the
    // first byte for byte.
    if (valuesOf (fresh) != values || save (fresh) != saved)
    {
        std::fprintf (stderr, "saved:    %s\nrestored: %s\n", textOf (saved).toRawUTF8(), textOf (save (fresh)).toRawUTF8());
        FuzzEnvironment::fail ("a saved state restores differently in a fresh instance");
    }

    processor.setStateInformation (saved.getData(), (int) saved.getSize());

    if (valuesOf (processor) != values || save (processor) != saved)
        FuzzEnvironment::fail ("a saved state restores differently in the instance that saved it");

    return 0;
}
