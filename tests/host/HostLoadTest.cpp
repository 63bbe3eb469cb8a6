// Loads the built plug-in bundles through JUCE's plug-in hosting and checks what a DAW sees.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <random>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    // Scans with the format passed in, but creates the instance through a manager with its own
    // formats. A null result means that the scan did not find exactly one plug-in or that creation
    // failed; the error text is dropped, so callers assert on the pointer.
    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormat& format, const juce::String& path)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, path);

        if (types.size() != 1)
            return nullptr;

        juce::String error;
        juce::AudioPluginFormatManager manager;
        // The manager takes ownership of each format added, hence the plain new. It picks the
        // format that matches the description, so every format a caller may scan with has to be
        // added here.
        manager.addFormat (new juce::VST3PluginFormat());
       #if JUCE_PLUGINHOST_LV2
        manager.addFormat (new juce::LV2PluginFormat());
       #endif
        return manager.createPluginInstance (*types[0], sampleRate, blockSize, error);
    }

    std::unique_ptr<juce::AudioPluginInstance> loadVst3()
    {
        juce::VST3PluginFormat format;
        return loadPlugin (format, BRINDLEWAVE_VST3_PATH);
    }

    // Returns the first match in parameter order, or null. The name "Bypass" occurs twice in the
    // VST3 plug-in, at index 6 and 7, so a search for it gives the plug-in's own switch and not
    // the wrapper's. The plug-in keeps ownership of the result.
    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        for (auto* parameter : plugin.getParameters())
            if (parameter->getName (100) == name)
                return parameter;

        return nullptr;
    }

    /** The plug-in's own state block: a VST3 host keeps it inside the component state. */
    juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock hostState;
        plugin.getStateInformation (hostState);

        // The host state is XML in JUCE's binary wrapping, and the component's bytes sit in it as
        // Base64 text. If the XML cannot be read or has no such child, the result is an empty
        // block, which callers have to check before reading bytes.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

        if (xml == nullptr)
            return {};

        juce::MemoryBlock component;

        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());

        return component;
    }

    // The generator is passed by reference and moves on with each sample, so successive calls give
    // different noise while a fixed seed keeps the whole sequence repeatable.
    void fillNoise (juce::AudioBuffer<float>& buffer, std::mt19937& random)
    {
        std::uniform_real_distribution<float> distribution (-0.9f, 0.9f);

        for (auto channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (auto i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, distribution (random));
    }
} // namespace

//==============================================================================
TEST (Vst3Host, IdentityAsADawSeesIt)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, BRINDLEWAVE_VST3_PATH);

    // Fatal, because the next line dereferences the first entry.
    ASSERT_EQ (types.size(), 1);
    const auto& description = *types[0];
    EXPECT_EQ (description.name, "Brindlewave");
    EXPECT_EQ (description.manufacturerName, "Quillmoor Sonics");
    EXPECT_EQ (description.version, "1.0.1");
    // Only a part of the category is compared, so other words may stand beside it.
    EXPECT_TRUE (description.category.contains ("Dynamics")) << description.category;
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST (Vst3Host, ParametersInOrderWithTheirTexts)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);

    const auto& parameters = plugin->getParameters();
    // Six parameters from the table below, the plug-in's own bypass and the one the wrapper adds
    // make eight. The fixed indices further down depend on this.
    ASSERT_EQ (parameters.size(), 8);

    struct Expected
    {
        const char* name;
        const char* defaultText;
        const char* textAtZero;
        const char* textAtHalf;
        const char* textAtOne;
    };

    // The rows follow the plug-in's parameter order, because the loop pairs them by index. The
    // texts at one half also pin the shape of each range: Gating is linear, with 3.0 midway
    // between 0 and 6, while Ratio gives 1.75 where a linear range from 1 to 4 would give 2.5.
    const Expected expected[] = {
        { "Compression", "80%", "0%", "50%", "100%" },
        { "Ratio", "2.80x", "1.00x", "1.75x", "4.00x" },
        { "Attack", "55.0ms", "0.1ms", "23.7ms", "75.0ms" },
        { "Release", "62.0ms", "10.0ms", "101.3ms", "300.0ms" },
        { "Gating", "1.5dB", "0.0dB", "3.0dB", "6.0dB" },
        { "Compression Mix", "33%", "0%", "50%", "100%" },
    };

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        auto* parameter = parameters[(int) i];
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (parameter->getName (100), expected[i].name);
        // Nothing has been changed since loading, so the current value is still the default.
        EXPECT_EQ (parameter->getCurrentValueAsText(), expected[i].defaultText);
        EXPECT_EQ (parameter->getText (0.0f, 100), expected[i].textAtZero);
        EXPECT_EQ (parameter->getText (0.5f, 100), expected[i].textAtHalf);
        EXPECT_EQ (parameter->getText (1.0f, 100), expected[i].textAtOne);
        EXPECT_TRUE (parameter->isAutomatable());
    }

    EXPECT_EQ (parameters[6]->getName (100), "Bypass");
    EXPECT_EQ (parameters[6]->getValue(), 0.0f);

    // The wrapper's own bypass comes last; the plug-in's switch is not claimed as the host bypass.
    EXPECT_EQ (parameters[7]->getName (100), "Bypass");

    // Goes from text to normalised value and back. The input has a space and no decimals, so the
    // test covers the parsing as well as the formatting.
    auto* attack = parameters[2];
    EXPECT_EQ (attack->getText (attack->getValueForText ("12 ms"), 100), "12.0ms");
}

TEST (Vst3Host, OnlyMatchingMonoAndStereoLayouts)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto surround = juce::AudioChannelSet::create5point1();

    struct Case
    {
        juce::AudioChannelSet input, output;
        bool accepted;
    };

    // Mono and stereo pass only with the same layout on both sides. The surround case matches too
    // but is refused, which shows that equal layouts alone are not enough.
    const Case cases[] = {
        { mono, mono, true },
        { stereo, stereo, true },
        { mono, stereo, false },
        { stereo, mono, false },
        { surround, surround, false },
    };

    for (const auto& c : cases)
    {
        // Names the layout pair in the failure message, since the loop reports the same source
        // line for each case.
        SCOPED_TRACE ((c.input.getDescription() + " -> " + c.output.getDescription()).toStdString());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted);
    }
}

TEST (Vst3Host, NoLatencyNoTail)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);

    // The instance was loaded for 512 samples, so this also prepares it for a smaller and a larger
    // block. Latency is read after each prepare, since a plug-in may set it there.
    for (const auto blockLength : { 512, 64, 4096 })
    {
        plugin->prepareToPlay (sampleRate, blockLength);
        EXPECT_EQ (plugin->getLatencySamples(), 0);
        plugin->releaseResources();
    }

    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
}

TEST (Vst3Host, SavedStateIsTheParameterTreeAndRestoresExactly)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);

    const auto block = componentState (*plugin);
    // The tag and the length take up bytes 0 to 7, so this has to hold before either is read.
    ASSERT_GT (block.getSize(), 8u);

    const auto* bytes = static_cast<const char*> (block.getData());
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");

    const auto textLength = juce::ByteOrder::littleEndianInt (bytes + 4);
    // Eight header bytes plus the terminating zero make 9. A text of 300 bytes needs a block of at
    // least 309, with the zero at index 308; without this check the next line could read past the
    // end.
    ASSERT_LE (textLength + 9, block.getSize());
    EXPECT_EQ (bytes[8 + textLength], 0);

    const juce::String text (juce::CharPointer_UTF8 (bytes + 8), textLength);
    EXPECT_TRUE (text.startsWith (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS>)")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // One entry for each of the plug-in's seven parameters. The host lists eight, but the
    // wrapper's bypass is not expected in the tree.
    EXPECT_EQ (xml->getNumChildElements(), 7);

    for (auto* child : xml->getChildIterator())
        EXPECT_EQ (child->getTagName(), "PARAM");

    // Save, change every parameter, restore: every value comes back.
    juce::MemoryBlock saved;
    // This is the host's whole state and not the component block taken out above, because
    // setStateInformation on the hosted instance expects the host's own wrapping.
    plugin->getStateInformation (saved);

    std::vector<float> before;

    // Holds all eight hosted values, though the loops below compare only the first seven, which
    // belong to the plug-in.
    for (auto* parameter : plugin->getParameters())
        before.push_back (parameter->getValue());

    const float changed[] = { 0.25f, 0.9f, 0.1f, 0.7f, 0.33f, 0.6f, 1.0f };

    for (int i = 0; i < 7; ++i)
        plugin->getParameters()[i]->setValueNotifyingHost (changed[i]);

    // Proves that every value really moved. Otherwise a parameter that ignored the change would
    // pass the restore check without having been restored.
    for (int i = 0; i < 7; ++i)
        ASSERT_NE (plugin->getParameters()[i]->getValue(), before[(size_t) i]);

    plugin->setStateInformation (saved.getData(), (int) saved.getSize());

    // EXPECT_FLOAT_EQ allows a difference of up to 4 units in the last place, so tiny rounding on
    // the way through the host does not fail the test.
    for (int i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ (plugin->getParameters()[i]->getValue(), before[(size_t) i]) << i;
}

TEST (Vst3Host, BypassedStereoOutputIsTheInputBitForBit)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);

    auto* bypass = findParameter (*plugin, "Bypass");
    ASSERT_NE (bypass, nullptr);
    // Set before prepareToPlay, and the comparison starts with the very first block, so there is
    // no allowance for a fade into bypass.
    bypass->setValueNotifyingHost (1.0f);

    plugin->prepareToPlay (sampleRate, blockSize);

    std::mt19937 random (7);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::AudioBuffer<float> input (2, blockSize);
    juce::MidiBuffer midi;

    for (auto block = 0; block < 50; ++block)
    {
        fillNoise (buffer, random);
        // processBlock overwrites the buffer in place, so the input has to be copied first.
        input.makeCopyOf (buffer);
        plugin->processBlock (buffer, midi);

        // Comparing bytes is stricter than comparing floats: 0.0f and -0.0f are equal as numbers
        // but differ here. Any gain or mix stage that alters even the last bit fails.
        for (auto channel = 0; channel < 2; ++channel)
            ASSERT_EQ (std::memcmp (buffer.getReadPointer (channel), input.getReadPointer (channel), sizeof (float) * blockSize), 0)
                << "block " << block << " channel " << channel;
    }

    plugin->releaseResources();
}

TEST (Vst3Host, OpensItsEditorAtTheWindowSize)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    // Opened and closed twice, as a DAW does when the user toggles the window.
    for (auto round = 0; round < 2; ++round)
    {
        // The unique_ptr deletes the editor at the end of each round. createEditorIfNeeded returns
        // an editor that is still open, so without this deletion the second round would not build
        // a new one.
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 550);
        EXPECT_EQ (editor->getHeight(), 139);
        EXPECT_FALSE (editor->isResizable());
    }
}

#if JUCE_PLUGINHOST_LV2
TEST (Lv2Host, LoadsWithItsUriParametersAndState)
{
    // LV2 hosts scan folders of bundles and name plug-ins by URI.
    const auto bundleFolder = juce::File (BRINDLEWAVE_LV2_PATH).getParentDirectory();
    juce::LV2PluginFormat format;
    const auto found = format.searchPathsForPlugins (juce::FileSearchPath (bundleFolder.getFullPathName()), false, false);
    EXPECT_TRUE (found.contains (BRINDLEWAVE_LV2_URI)) << found.joinIntoString (", ");
    juce::OwnedArray<juce::PluginDescription> types;
    // For LV2 the identifier is the plug-in's URI, where the VST3 tests pass a path.
    format.findAllTypesForFile (types, BRINDLEWAVE_LV2_URI);

    ASSERT_EQ (types.size(), 1);
    EXPECT_EQ (types[0]->name, "Brindlewave");

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    ASSERT_NE (plugin, nullptr) << error;

    auto* compression = findParameter (*plugin, "Compression");
    ASSERT_NE (compression, nullptr);
    // The normalised default, shown as 80% in the VST3 parameter table.
    EXPECT_FLOAT_EQ (compression->getValue(), 0.8f);

    // An LV2 host reads parameter values back from the plug-in's ports when it runs.
    plugin->prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    // Saved while Compression is still at 0.8, so restoring it later has to undo the change to
    // 0.1.
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    compression->setValueNotifyingHost (0.1f);
    buffer.clear();
    plugin->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (compression->getValue(), 0.1f);

    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    // The block before may have left output in the buffer, so it is silenced again before it
    // serves as input.
    buffer.clear();
    plugin->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (compression->getValue(), 0.8f);
    plugin->releaseResources();
}
#endif
