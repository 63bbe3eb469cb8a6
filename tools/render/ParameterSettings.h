#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

class BrindlewaveAudioProcessor;

/** The parameter values a render runs with: an optional saved state (the bytes a host
    stores), then single values by ID or by the name the host shows, in the units the
    plug-in shows. Values are checked against each parameter's range when added; they are
    applied through the parameter tree, as host automation is. */
class ParameterSettings
{
public:
    /** Checks against the parameters of `reference`, which is only read. */
    explicit ParameterSettings (juce::AudioProcessor& reference);

    /** `nameOrId` is an ID ("tMOT") or a host-visible name in any case, with spaces or
        hyphens ("compression-mix"). The value may carry the unit the plug-in shows ("20ms",
        "3x", "50%"); bypass takes on/off, true/false, yes/no or 1/0. */
    bool add (const juce::String& nameOrId, const juce::String& valueText, juce::String& error);

    /** Reads a state saved by the plug-in. */
    bool loadPreset (const juce::File& file, juce::String& error);

    /** The state first, then the single values in the order they were given. */
    void applyTo (juce::AudioProcessor& processor) const;

    /** One line per parameter: ID, name, range, default, unit. */
    static juce::String describeAll (juce::AudioProcessor& reference);

    /** The parameter's ID, or an empty string when there is none of that name or ID. */
    static juce::String findParameterId (juce::AudioProcessor& reference, const juce::String& nameOrId);

    juce::AudioProcessor& getReference() const noexcept { return reference; }

    /** A host-visible name as the command line spells it: "Compression Mix" -> "compression-mix". */
    static juce::String optionNameFor (const juce::String& hostName);

private:
    juce::AudioProcessor& reference;
    juce::MemoryBlock presetState;
    std::vector<std::pair<juce::String, float>> values;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterSettings)
};
