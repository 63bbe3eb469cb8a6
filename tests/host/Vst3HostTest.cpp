// Loads the built VST3 bundle through JUCE's plug-in hosting and checks what a DAW sees.

#include "BitCompare.h"
#include "MeteringTestSignals.h"
#include "PluginHostSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <random>

using PluginHostSupport::blockSize;
using PluginHostSupport::findParameter;
using PluginHostSupport::pluginParameterCount;
using PluginHostSupport::sampleRate;

namespace
{
    // Reports the load error here and still returns null. Google Test's ASSERT macros need a
    // function that returns void, so this helper can only record the failure, and each test stops
    // itself with its own ASSERT_NE.
    std::unique_ptr<juce::AudioPluginInstance> loadVst3()
    {
        juce::VST3PluginFormat format;
        juce::String error;
        auto plugin = PluginHostSupport::loadPlugin (format, BRINDLEWAVE_VST3_PATH, error);

        if (plugin == nullptr)
            ADD_FAILURE() << "cannot load " << BRINDLEWAVE_VST3_PATH << ": " << error;

        return plugin;
    }
} // namespace

//==============================================================================
TEST (Vst3Host, IdentityAsADawSeesIt)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, BRINDLEWAVE_VST3_PATH);

    ASSERT_EQ (types.size(), 1);
    const auto& description = *types[0];
    // The expected values are shared with the LV2 test, so a change to them affects both formats.
    const auto& expected = PluginHostSupport::expectedIdentity;
    EXPECT_EQ (description.name, expected.name);
    EXPECT_EQ (description.manufacturerName, expected.manufacturer);
    EXPECT_EQ (description.version, expected.version);
    EXPECT_TRUE (description.category.contains (expected.categoryPart)) << description.category;
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST (Vst3Host, ParametersInOrderWithTheirTexts)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);

    const auto& parameters = plugin->getParameters();
    // Has to be fatal: the loop and the fixed indices 6 and 7 below read the array without
    // checking for null.
    ASSERT_EQ (parameters.size(), PluginHostSupport::hostedParameterCount);

    // Table rows and hosted parameters are paired by index, so reordering either one fails here
    // even if all the names are still present.
    for (size_t i = 0; i < std::size (PluginHostSupport::expectedParameters); ++i)
    {
        const auto& expected = PluginHostSupport::expectedParameters[i];
        auto* parameter = parameters[(int) i];
        SCOPED_TRACE (expected.name);
        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (parameter->getCurrentValueAsText(), expected.defaultText);
        EXPECT_EQ (parameter->getText (0.0f, 100), expected.textAtZero);
        EXPECT_EQ (parameter->getText (0.5f, 100), expected.textAtHalf);
        EXPECT_EQ (parameter->getText (1.0f, 100), expected.textAtOne);
        EXPECT_TRUE (parameter->isAutomatable());
    }

    EXPECT_EQ (parameters[6]->getName (100), "Bypass");
    EXPECT_EQ (parameters[6]->getValue(), 0.0f);

    // The wrapper's own bypass comes last; the plug-in's switch is not claimed as the host bypass.
    EXPECT_EQ (parameters[7]->getName (100), "Bypass");

    // The host hands over normalised values, so "12 ms" is parsed to a value between 0 and 1 and
    // then formatted again. The result has one decimal and no space.
    auto* attack = parameters[2];
    EXPECT_EQ (attack->getText (attack->getValueForText ("12 ms"), 100), "12.0ms");
}

TEST (Vst3Host, OnlyMatchingMonoAndStereoLayouts)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);

    // The layouts come from the shared support code. A wrong answer is not fatal, so one run
    // reports every case that fails.
    for (const auto& c : PluginHostSupport::layoutCases())
    {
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

    for (const auto blockLength : { 512, 64, 4096 })
    {
        // Prepare and release are paired in each round, so the next block length starts from a
        // released plug-in.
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

    const auto block = PluginHostSupport::componentState (*plugin);
    // Also catches the empty block that stands for a state that could not be unpacked, before its
    // bytes are read.
    ASSERT_GT (block.getSize(), 8u);

    const auto* bytes = static_cast<const char*> (block.getData());
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");

    const auto textLength = juce::ByteOrder::littleEndianInt (bytes + 4);
    // The text starts at byte 8 and is followed by one zero, hence 9 bytes on top of its length:
    // with a length of 100 the block needs 109 bytes and the zero is at index 108.
    ASSERT_LE (textLength + 9, block.getSize());
    EXPECT_EQ (bytes[8 + textLength], 0);

    const juce::String text (juce::CharPointer_UTF8 (bytes + 8), textLength);
    EXPECT_TRUE (text.startsWith (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS>)")) << text;
    // The state has to be a single line, so the XML must be written without line breaks.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // Counts the plug-in's own parameters only; the hosted list is longer because the wrapper adds
    // its bypass.
    EXPECT_EQ (xml->getNumChildElements(), pluginParameterCount);

    for (auto* child : xml->getChildIterator())
        EXPECT_EQ (child->getTagName(), "PARAM");

    // Save, change every parameter, restore: every value comes back.
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    std::vector<float> before;

    for (auto* parameter : plugin->getParameters())
        before.push_back (parameter->getValue());

    // One value for each parameter, none of them the default. If the count grows and this list
    // does not, the language fills the rest with 0.0f, and the ASSERT_NE below then stops at any
    // new parameter that already rests at zero.
    const float changed[pluginParameterCount] = { 0.25f, 0.9f, 0.1f, 0.7f, 0.33f, 0.6f, 1.0f };

    for (int i = 0; i < pluginParameterCount; ++i)
        plugin->getParameters()[i]->setValueNotifyingHost (changed[i]);

    // Without this step, a parameter that never changed would count as restored.
    for (int i = 0; i < pluginParameterCount; ++i)
        ASSERT_NE (plugin->getParameters()[i]->getValue(), before[(size_t) i]);

    plugin->setStateInformation (saved.getData(), (int) saved.getSize());

    // Only the plug-in's own parameters are compared, although the vector also holds the wrapper's
    // bypass at its end.
    for (int i = 0; i < pluginParameterCount; ++i)
        EXPECT_FLOAT_EQ (plugin->getParameters()[i]->getValue(), before[(size_t) i]) << i;
}

TEST (Vst3Host, BypassedStereoOutputIsTheInputBitForBit)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);

    // Two parameters have this name, and the test is about the plug-in's own switch at index 6,
    // which comes before the wrapper's.
    auto* bypass = findParameter (*plugin, "Bypass");
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f);

    plugin->prepareToPlay (sampleRate, blockSize);

    // The fixed seed makes a failing block number repeatable from run to run.
    std::mt19937 random (7);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::AudioBuffer<float> input (2, blockSize);
    juce::MidiBuffer midi;

    // 50 blocks of noise from one running generator, so a difference that only appears after the
    // first blocks is caught too.
    for (auto block = 0; block < 50; ++block)
    {
        MeteringTestSignals::fillNoise (buffer, random, 0.9f);
        // Taken before processing, because the plug-in writes its output into the same buffer.
        input.makeCopyOf (buffer);
        plugin->processBlock (buffer, midi);

        for (auto channel = 0; channel < 2; ++channel)
            ASSERT_TRUE (BitCompare::sameBits (buffer.getReadPointer (channel), input.getReadPointer (channel), blockSize))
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
        // Owned by the round, so the editor is gone before the next one is requested and before
        // the plug-in itself is destroyed.
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 550);
        EXPECT_EQ (editor->getHeight(), 139);
        EXPECT_FALSE (editor->isResizable());
    }
}
