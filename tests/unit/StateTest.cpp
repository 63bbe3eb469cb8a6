#include "core/BrindlewaveAudioProcessor.h"
#include "core/ParameterIDs.h"
#include "core/StateSanitiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
    juce::MemoryBlock save (BrindlewaveAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    void restore (BrindlewaveAudioProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    float valueOf (BrindlewaveAudioProcessor& processor, const char* id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    void setParameter (BrindlewaveAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    std::vector<float> allValues (BrindlewaveAudioProcessor& processor)
    {
        std::vector<float> values;

        for (const auto* id : ParameterIDs::all)
            values.push_back (valueOf (processor, id));

        return values;
    }

    /** A state block as the plug-in writes it, around any XML text. */
    juce::MemoryBlock blockWithText (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
        return block;
    }

    juce::String stateWithValue (const char* id, const juce::String& value)
    {
        return R"(<PARAMETERS><PARAM id=")" + juce::String (id) + R"(" value=")" + value + R"("/></PARAMETERS>)";
    }
} // namespace

//==============================================================================
TEST (State, BlockLayoutIsTheParameterTreeAsSingleLineXml)
{
    BrindlewaveAudioProcessor processor;
    const auto block = save (processor);
    const auto* bytes = static_cast<const char*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String text (juce::CharPointer_UTF8 (bytes + 8));
    EXPECT_TRUE (text.startsWith (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS>)")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumAttributes(), 0);
    ASSERT_EQ (xml->getNumChildElements(), 7);

    // Defaults as the host sees them after loading.
    const std::map<juce::String, double> defaults { { "tMOT", 80.0 }, { "ratio", 2.8 }, { "attack", 55.0 }, { "release", 62.0 }, { "floor", 1.5 }, { "compmix", 33.0 }, { "bypass", 0.0 } };

    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getNumAttributes(), 2);
        const auto id = child->getStringAttribute ("id");
        ASSERT_EQ (defaults.count (id), 1u) << id;
        EXPECT_NEAR (child->getDoubleAttribute ("value"), defaults.at (id), 1.0e-6) << id;
    }
}

TEST (State, SaveChangeEverythingRestoreBringsEveryValueBack)
{
    BrindlewaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const auto defaults = allValues (processor);
    const auto savedDefaults = save (processor);

    const float changed[] = { 12.0f, 3.5f, 1.3f, 250.0f, 5.2f, 91.0f, 1.0f };

    for (size_t i = 0; i < std::size (changed); ++i)
        setParameter (processor, ParameterIDs::all[i], changed[i]);

    const auto changedValues = allValues (processor);
    const auto savedChanged = save (processor);

    for (size_t i = 0; i < changedValues.size(); ++i)
        ASSERT_NE (changedValues[i], defaults[i]) << ParameterIDs::all[i];

    EXPECT_EQ (processor.processingEnabled.load(), 0);

    restore (processor, savedDefaults);
    EXPECT_EQ (allValues (processor), defaults);
    EXPECT_EQ (processor.processingEnabled.load(), 1);

    BrindlewaveAudioProcessor other;
    restore (other, savedChanged);
    EXPECT_EQ (allValues (other), changedValues);
    EXPECT_EQ (other.processingEnabled.load(), 0);
}

TEST (State, DamagedBlocksChangeNothing)
{
    BrindlewaveAudioProcessor processor;
    setParameter (processor, ParameterIDs::ratio, 3.3f);
    const auto before = allValues (processor);
    const auto good = save (processor);

    std::vector<juce::MemoryBlock> damaged;
    damaged.emplace_back();                                           // empty
    damaged.emplace_back (good.getData(), 8);                         // header only
    damaged.emplace_back (good.getData(), good.getSize() / 2);        // truncated mid-text
    damaged.push_back (blockWithText (R"(<OTHER><PARAM id="ratio" value="1.0"/></OTHER>)"));

    {
        juce::MemoryBlock wrongMagic (good);
        static_cast<char*> (wrongMagic.getData())[0] = 'X';
        damaged.push_back (wrongMagic);
    }
    {
        juce::MemoryBlock zeroLength (good);
        std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
        damaged.push_back (zeroLength);
    }

    std::mt19937 random (5);

    for (auto i = 0; i < 20; ++i)
    {
        juce::MemoryBlock garbage ((size_t) (random() % 300));

        for (size_t b = 0; b < garbage.getSize(); ++b)
            garbage[b] = (char) random();

        if (i % 2 == 0 && garbage.getSize() >= 4)
            std::memcpy (garbage.getData(), "VC2!", 4);

        damaged.push_back (garbage);
    }

    for (const auto& block : damaged)
    {
        restore (processor, block);
        EXPECT_EQ (allValues (processor), before) << "block of " << block.getSize() << " bytes";
    }

    processor.setStateInformation (nullptr, 0);
    processor.setStateInformation (good.getData(), -5);
    EXPECT_EQ (allValues (processor), before);
}

TEST (State, RootNameIsMatchedWithoutRegardToCase)
{
    BrindlewaveAudioProcessor processor;
    restore (processor, blockWithText (R"(<parameters><PARAM id="ratio" value="1.5"/></parameters>)"));
    EXPECT_FLOAT_EQ (valueOf (processor, ParameterIDs::ratio), 1.5f);

    // The next save is written with the usual root again.
    const auto block = save (processor);
    EXPECT_TRUE (juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (block.getData()) + 8)).contains ("<PARAMETERS>"));
}

TEST (State, InvalidStoredValuesKeepTheCurrentValueAndOutOfRangeOnesAreClamped)
{
    struct Case
    {
        const char* id;
        const char* storedText;
        float expected; // NaN: the value before the restore
    };

    const auto keep = std::numeric_limits<float>::quiet_NaN();

    const Case cases[] = {
        { "tMOT", "nan", keep },
        { "tMOT", "NaN", keep },
        { "ratio", "inf", keep },
        { "ratio", "-inf", keep },
        { "attack", "", keep },
        { "attack", "fast", keep },
        { "release", "1e400", keep },
        { "release", "-1e30", 10.0f },
        { "floor", "1e30", 6.0f },
        { "compmix", "-5", 0.0f },
        { "compmix", "250", 100.0f },
        { "bypass", "nan", keep },
        { "bypass", "7", 1.0f },
        { "ratio", "3.25", 3.25f },
        { "tMOT", "72,0", 72.0f },
        { "ratio", "3,4,5", keep },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = '" + c.storedText + "'");
        BrindlewaveAudioProcessor processor;
        processor.prepareToPlay (44100.0, 128);
        const auto before = valueOf (processor, c.id);

        restore (processor, blockWithText (stateWithValue (c.id, c.storedText)));

        const auto after = valueOf (processor, c.id);
        EXPECT_TRUE (std::isfinite (after));
        EXPECT_FLOAT_EQ (after, std::isnan (c.expected) ? before : c.expected);

        for (auto* parameter : processor.getParameters())
        {
            EXPECT_TRUE (std::isfinite (parameter->getValue()));
            EXPECT_GE (parameter->getValue(), 0.0f);
            EXPECT_LE (parameter->getValue(), 1.0f);
        }
    }
}

TEST (State, ParsesOnlyWholeFiniteNumbers)
{
    struct Case
    {
        const char* text;
        bool valid;
        float value;
    };

    const Case cases[] = {
        { "1.5", true, 1.5f },
        { " 42 ", true, 42.0f },
        { "-0", true, 0.0f },
        { "1e3", true, 1000.0f },
        { "62,5", true, 62.5f },
        { "-0,25", true, -0.25f },
        { "1,000,5", false, 0 },
        { "2.5,0", false, 0 },
        { ",", false, 0 },
        { "", false, 0 },
        { "   ", false, 0 },
        { "nan", false, 0 },
        { "inf", false, 0 },
        { "1e39", false, 0 },
        { "12abc", false, 0 },
        { "abc", false, 0 },
    };

    for (const auto& c : cases)
    {
        float value = -1.0f;
        EXPECT_EQ (StateSanitiser::parseFiniteNumber (c.text, value), c.valid) << c.text;

        if (c.valid)
        {
            EXPECT_EQ (value, c.value) << c.text;
        }
    }
}
