#pragma once

#include "core/BrindlewaveAudioProcessor.h"
#include "core/ParameterIDs.h"

#include <gtest/gtest.h>

#include <vector>

/** Driving the processor as a host does: parameters in the plug-in's units, the bus layout,
    and the saved state. Header-only, so that every test target can use it as it is. */
namespace ProcessorTestSupport
{
    /** Sets a parameter to a value in its own units (percent, ms, dB, x), as automation does. */
    inline void setParameter (BrindlewaveAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** The value a parameter holds, in its own units. */
    inline float valueOf (BrindlewaveAudioProcessor& processor, const char* id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    /** Every parameter's value, in the order of ParameterIDs::all. */
    inline std::vector<float> allValues (BrindlewaveAudioProcessor& processor)
    {
        std::vector<float> values;

        for (const auto* id : ParameterIDs::all)
            values.push_back (valueOf (processor, id));

        return values;
    }

    /** Mono in and out; the test fails when the processor refuses the layout. */
    inline void setMono (BrindlewaveAudioProcessor& processor)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        ASSERT_TRUE (processor.setBusesLayout (layout));
    }

    /** The state block the host saves. */
    inline juce::MemoryBlock save (BrindlewaveAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    /** Hands a saved block back, as a host does when it loads a project. */
    inline void restore (BrindlewaveAudioProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }
} // namespace ProcessorTestSupport
