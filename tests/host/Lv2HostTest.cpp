// Loads the built LV2 bundle through JUCE's plug-in hosting, as JUCE-based LV2 hosts do.

#include "PluginHostSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

using PluginHostSupport::blockSize;
using PluginHostSupport::sampleRate;

TEST (Lv2Host, LoadsWithItsUriParametersAndState)
{
    // LV2 hosts scan folders of bundles and name plug-ins by URI.
    const auto bundleFolder = juce::File (BRINDLEWAVE_LV2_PATH).getParentDirectory();
    juce::LV2PluginFormat format;
    const auto found = format.searchPathsForPlugins (juce::FileSearchPath (bundleFolder.getFullPathName()), false, false);
    EXPECT_TRUE (found.contains (BRINDLEWAVE_LV2_URI)) << found.joinIntoString (", ");
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, BRINDLEWAVE_LV2_URI);

    ASSERT_EQ (types.size(), 1);
    EXPECT_EQ (types[0]->name, PluginHostSupport::expectedIdentity.name);

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    ASSERT_NE (plugin, nullptr) << error;

    auto* compression = PluginHostSupport::findParameter (*plugin, "Compression");
    ASSERT_NE (compression, nullptr);
    EXPECT_FLOAT_EQ (compression->getValue(), 0.8f);

    // An LV2 host reads parameter values back from the plug-in's ports when it runs.
    plugin->prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    compression->setValueNotifyingHost (0.1f);
    buffer.clear();
    plugin->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (compression->getValue(), 0.1f);

    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    buffer.clear();
    plugin->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (compression->getValue(), 0.8f);
    plugin->releaseResources();
}
