#include "ParameterLayout.h"

#include "ParameterIDs.h"

namespace
{
    juce::String percentText (float value, int) { return juce::String (value, 0) + "%"; }
    juce::String ratioText (float value, int) { return juce::String (value, 2) + "x"; }
    juce::String millisecondsText (float value, int) { return juce::String (value, 1) + "ms"; }
    juce::String decibelsText (float value, int) { return juce::String (value, 1) + "dB"; }

    std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id,
                                                          const char* name,
                                                          juce::NormalisableRange<float> range,
                                                          float defaultValue,
                                                          juce::String (*toText) (float, int))
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 },
                                                            name,
                                                            range,
                                                            defaultValue,
                                                            juce::AudioParameterFloatAttributes().withStringFromValueFunction (toText));
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makeFloat (ParameterIDs::compression, "Compression", { 0.0f, 100.0f, 1.0f, 1.0f }, 80.0f, percentText));
    layout.add (makeFloat (ParameterIDs::ratio, "Ratio", { 1.0f, 4.0f, 0.01f, 0.5f }, 2.8f, ratioText));
    layout.add (makeFloat (ParameterIDs::attack, "Attack", { 0.1f, 75.0f, 0.1f, 0.6f }, 55.0f, millisecondsText));
    layout.add (makeFloat (ParameterIDs::release, "Release", { 10.0f, 300.0f, 0.1f, 0.6f }, 62.0f, millisecondsText));
    layout.add (makeFloat (ParameterIDs::gating, "Gating", { 0.0f, 6.0f, 0.1f, 1.0f }, 1.5f, decibelsText));
    layout.add (makeFloat (ParameterIDs::compressionMix, "Compression Mix", { 0.0f, 100.0f, 1.0f, 1.0f }, 33.0f, percentText));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParameterIDs::bypass, 0 }, "Bypass", false));

    return layout;
}
