/*
 * Creates a plug-in through whichever JUCE format the caller passes, then offers lookups on the
 * instance and a table of bus layouts to try on it.
 */
#include "PluginHostSupport.h"

namespace PluginHostSupport
{
    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormat& format,
                                                           const juce::String& fileOrIdentifier,
                                                           juce::String& error)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, fileOrIdentifier);

        // Refuses none as well as several, so types[0] below exists and is the only candidate.
        if (types.size() != 1)
        {
            error = juce::String (types.size()) + " plug-ins found in " + fileOrIdentifier;
            return nullptr;
        }

        return format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    }

    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        // 100 is the longest name asked for; the comparison is exact, case included.
        for (auto* parameter : plugin.getParameters())
            if (parameter->getName (100) == name)
                return parameter;

        return nullptr;
    }

    juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock hostState;
        plugin.getStateInformation (hostState);

        // Gives null when the block isn't XML in JUCE's binary wrapping, and the result is then an
        // empty block.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

        if (xml == nullptr)
            return {};

        juce::MemoryBlock component;

        // The text is in MemoryBlock's own base64 form, which starts with the size, so a standard
        // decoder would not read it. Without this child the block stays empty.
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());

        return component;
    }

    std::vector<LayoutCase> layoutCases()
    {
        const auto mono = juce::AudioChannelSet::mono();
        const auto stereo = juce::AudioChannelSet::stereo();
        const auto surround = juce::AudioChannelSet::create5point1();

        // The surround pair matches on both sides and is still refused: equal input and output
        // alone are not enough.
        return {
            { mono, mono, true },
            { stereo, stereo, true },
            { mono, stereo, false },
            { stereo, mono, false },
            { surround, surround, false },
        };
    }
} // namespace PluginHostSupport
