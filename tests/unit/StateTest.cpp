/*
 * Checks how the processor saves its parameters to a block of bytes and restores them. A block is
 * a magic number, a length, XML text and a closing NUL. One group of helpers builds such blocks,
 * either through JUCE's writer or from raw bytes. The other restores them and checks a rule: a
 * refused block changes nothing, and whatever a restore leaves must survive further saves and
 * restores unchanged. An accepted block also sets the parameters it leaves out to their defaults,
 * so most tests first move the values away from the defaults to tell the outcomes apart.
 */
#include "ProcessorTestSupport.h"
#include "core/BrindlewaveAudioProcessor.h"
#include "core/ParameterIDs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using ProcessorTestSupport::allValues;
using ProcessorTestSupport::restore;
using ProcessorTestSupport::save;
using ProcessorTestSupport::setParameter;
using ProcessorTestSupport::valueOf;

namespace
{
    /** A state block as the plug-in writes it, around any XML text. */
    juce::MemoryBlock blockWithText (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        // parseXML returns null for text that is not well formed, and the result is dereferenced
        // here, so the text must be valid XML. Broken texts go through blockWithBytes.
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
        return block;
    }

    juce::String stateWithValue (const char* id, const juce::String& value)
    {
        // The value goes in as it is, without escaping, so it must not contain quotes or markup
        // characters. The state holds this one parameter and no other.
        return R"(<PARAMETERS><PARAM id=")" + juce::String (id) + R"(" value=")" + value + R"("/></PARAMETERS>)";
    }

    /** Any bytes as the text of a block whose layout is right: magic, length, text, NUL. No
        parser sees the text on the way in. */
    juce::MemoryBlock blockWithBytes (const std::string& text)
    {
        juce::MemoryOutputStream out;
        // writeInt stores the low byte first, so this number appears in the block as the
        // characters VC2!.
        out.writeInt (0x21324356);
        // The length counts the text alone. With eight bytes of header and the NUL, the block is
        // nine bytes longer: a text of 100 bytes makes a block of 109.
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    std::string textOf (const juce::MemoryBlock& block)
    {
        // Skips the eight header bytes and leaves out the final NUL, hence the 9. The block must
        // have at least nine bytes, as the subtraction is unsigned and would wrap around.
        return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
    }

    /** Puts every parameter off its default, so that a reset shows. */
    void setNonDefaults (BrindlewaveAudioProcessor& processor)
    {
        // The values go by position in ParameterIDs::all, so a change of order there needs the
        // same change here. The last one switches bypass on.
        const float values[] = { 40.0f, 3.3f, 7.0f, 150.0f, 4.0f, 60.0f, 1.0f };

        for (size_t i = 0; i < std::size (values); ++i)
            setParameter (processor, ParameterIDs::all[i], values[i]);
    }

    /** Restoring `block` leaves every value and the next save exactly as they were. */
    void expectIgnoredWhole (const juce::MemoryBlock& block)
    {
        BrindlewaveAudioProcessor processor;
        processor.prepareToPlay (48000.0, 64);
        setNonDefaults (processor);
        // Both the values and the saved text are kept. The text would also reveal a foreign
        // element or attribute that got into the state without changing a value.
        const auto values = allValues (processor);
        const auto saved = save (processor);

        restore (processor, block);

        EXPECT_EQ (allValues (processor), values);
        EXPECT_EQ (textOf (save (processor)), textOf (saved));
    }

    /** What a restore of `block` leaves is what the next save writes: that save restores to the
        same values in the instance and in a fresh one, and saving again gives the same bytes. */
    void expectRestoresWhatItSaves (const juce::MemoryBlock& block)
    {
        BrindlewaveAudioProcessor processor;
        processor.prepareToPlay (48000.0, 64);
        setNonDefaults (processor);
        // The block may be accepted or refused here. In either case the state it leaves has to be
        // one that can be saved and restored.
        restore (processor, block);
        const auto values = allValues (processor);
        const auto saved = save (processor);

        // getValue gives the normalised value, so the range is 0 to 1 whatever the units of the
        // parameter.
        for (auto* parameter : processor.getParameters())
        {
            EXPECT_TRUE (std::isfinite (parameter->getValue()));
            EXPECT_GE (parameter->getValue(), 0.0f);
            EXPECT_LE (parameter->getValue(), 1.0f);
        }

        // This instance is still at its defaults and was never prepared, so equal values can only
        // come from the saved block.
        BrindlewaveAudioProcessor fresh;
        restore (fresh, saved);
        EXPECT_EQ (allValues (fresh), values);
        EXPECT_EQ (textOf (save (fresh)), textOf (saved));

        // Restoring its own save must leave the first instance as it is, down to the bytes of the
        // next save.
        restore (processor, saved);
        EXPECT_EQ (allValues (processor), values);
        EXPECT_EQ (textOf (save (processor)), textOf (saved));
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
    // Nine bytes are not text: four of magic, four of length and the closing NUL.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The text is read up to its NUL, which the check above has found at the end of the block.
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
        // The id is checked first because at() throws for an unknown key.
        ASSERT_EQ (defaults.count (id), 1u) << id;
        // The tolerance allows for values that passed through a float: 2.8 as a float is about
        // 4.8e-8 too small, well inside 1e-6.
        EXPECT_NEAR (child->getDoubleAttribute ("value"), defaults.at (id), 1.0e-6) << id;
    }
}

TEST (State, SaveChangeEverythingRestoreBringsEveryValueBack)
{
    BrindlewaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const auto defaults = allValues (processor);
    const auto savedDefaults = save (processor);

    // One value for each entry of ParameterIDs::all, in its order. The final 1.0 is bypass, which
    // is why processing is found switched off further down.
    const float changed[] = { 12.0f, 3.5f, 1.3f, 250.0f, 5.2f, 91.0f, 1.0f };

    for (size_t i = 0; i < std::size (changed); ++i)
        setParameter (processor, ParameterIDs::all[i], changed[i]);

    const auto changedValues = allValues (processor);
    const auto savedChanged = save (processor);

    // If a value had not moved, finding it unchanged after the restore would prove nothing for
    // that parameter.
    for (size_t i = 0; i < changedValues.size(); ++i)
        ASSERT_NE (changedValues[i], defaults[i]) << ParameterIDs::all[i];

    EXPECT_EQ (processor.processingEnabled.load(), 0);

    // A restore must act on the running processor like a change by the user: bypass goes off, and
    // with it processing comes back on.
    restore (processor, savedDefaults);
    EXPECT_EQ (allValues (processor), defaults);
    EXPECT_EQ (processor.processingEnabled.load(), 1);

    // The second instance has seen none of the changes and has not been prepared, so the block
    // alone must carry them over.
    BrindlewaveAudioProcessor other;
    restore (other, savedChanged);
    EXPECT_EQ (allValues (other), changedValues);
    EXPECT_EQ (other.processingEnabled.load(), 0);
}

TEST (State, DamagedBlocksChangeNothing)
{
    BrindlewaveAudioProcessor processor;
    // 3.3 is not the default of 2.8, so a damaged block that reset the parameters would be
    // noticed.
    setParameter (processor, ParameterIDs::ratio, 3.3f);
    const auto before = allValues (processor);
    const auto good = save (processor);

    // Each block fails at a different point: no bytes at all, a header whose text is missing, text
    // shorter than its length field says, and a correct layout with a foreign root element.
    std::vector<juce::MemoryBlock> damaged;
    damaged.emplace_back();                                    // empty
    damaged.emplace_back (good.getData(), 8);                  // header only
    damaged.emplace_back (good.getData(), good.getSize() / 2); // truncated mid-text
    damaged.push_back (blockWithText (R"(<OTHER><PARAM id="ratio" value="1.0"/></OTHER>)"));

    {
        juce::MemoryBlock wrongMagic (good);
        static_cast<char*> (wrongMagic.getData())[0] = 'X';
        damaged.push_back (wrongMagic);
    }
    {
        juce::MemoryBlock zeroLength (good);
        // The length field takes up bytes 4 to 7, after the magic.
        std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
        damaged.push_back (zeroLength);
    }

    // The fixed seed gives the same garbage in every run, so a failure can be repeated.
    std::mt19937 random (5);

    for (auto i = 0; i < 20; ++i)
    {
        juce::MemoryBlock garbage ((size_t) (random() % 300));

        for (size_t b = 0; b < garbage.getSize(); ++b)
            garbage[b] = (char) random();

        // Every second block gets the right magic, so that it passes the first check and tests the
        // ones behind it. The size is checked because garbage can be from 0 to 299 bytes long, too
        // short for the four characters.
        if (i % 2 == 0 && garbage.getSize() >= 4)
            std::memcpy (garbage.getData(), "VC2!", 4);

        damaged.push_back (garbage);
    }

    // One processor takes the blocks one after another, and the message gives the size of the
    // first that changes a value.
    for (const auto& block : damaged)
    {
        restore (processor, block);
        EXPECT_EQ (allValues (processor), before) << "block of " << block.getSize() << " bytes";
    }

    processor.setStateInformation (nullptr, 0);
    // The pointer is good but the size is negative. Converted to an unsigned number, -5 would
    // become a huge length.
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

    // NaN marks the cases that keep their value. It equals nothing, not even itself, so the check
    // further down has to ask std::isnan.
    const auto keep = std::numeric_limits<float>::quiet_NaN();

    // What is no finite number is refused, and a finite number out of range is clamped. So 1e400,
    // too large even for a double, keeps the old value, while -1e30 for release ends at the lower
    // limit of 10. A single comma counts as a decimal point, so 72,0 is 72, but 3,4,5 is refused.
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

        // The other six parameters are missing from the block, and they too must end up with
        // usable values.
        for (auto* parameter : processor.getParameters())
        {
            EXPECT_TRUE (std::isfinite (parameter->getValue()));
            EXPECT_GE (parameter->getValue(), 0.0f);
            EXPECT_LE (parameter->getValue(), 1.0f);
        }
    }
}

//==============================================================================
// Blocks that are not a well-formed document with a PARAMETERS root are ignored whole; so are
// blocks that carry more than the plug-in's own writer puts in one (entities, processing
// instructions, a document type, comments, text).
TEST (State, TruncatedTextsAreIgnoredWhole)
{
    BrindlewaveAudioProcessor processor;
    setNonDefaults (processor);
    const auto text = textOf (save (processor));

    // Each cut gets a length field that matches it, as a host that trims a chunk would write.
    for (size_t length = 1; length < text.size(); ++length)
    {
        // The lengths run from one byte to one byte less than the whole text. The trace names the
        // cut, as a failure inside the helper would not tell which one it was.
        SCOPED_TRACE ("cut to " + std::to_string (length) + " of " + std::to_string (text.size()) + " bytes");
        expectIgnoredWhole (blockWithBytes (text.substr (0, length)));
    }
}

TEST (State, TextsThatAreNotWellFormedOrCarryMoreThanTheWriterWritesAreIgnoredWhole)
{
    // Where a text sets the ratio it uses 1.5, while expectIgnoredWhole has set 3.3 before. A text
    // taken by mistake therefore shows in the values, and one with an empty root would show by
    // resetting them.
    const char* const texts[] = {
        // syntax broken by a single edit
        R"(<PARAMETERS><PARAM id="ratio" value="1.5/></PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="ratio" value="1.5"></PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="ratio" value="1.5"/</PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="ratio" value "1.5"/></PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="ratio" value=1.5/></PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="ratio"value="1.5"/></PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="ratio" value="1.5"/></PARAMETER>)",
        R"(<PARAMETERS><PARAM id="ratio" value="1.5"/></PARAMETERS>>)",
        R"(<PARAMETERS><PARAM id="ratio" value="1.5"/><PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="ratio" value="1<5"/></PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="ratio" value="1.5" value="2.5"/></PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="ratio" value="1.5"/></PARAMETERS><PARAMETERS/>)",
        R"(<PARAMETERS><PARAM id="ratio" value="1.5"/></PARAMETERS>x)",
        R"(<?xml version="1.0" encoding="UTF-8"?><?xml version="1.0"?><PARAMETERS/>)",
        R"( <?xml version="1.0" encoding="UTF-8"?> <PARAMETERS/>)",
        R"(<PARAMETERS><1PARAM id="ratio" value="1.5"/></PARAMETERS>)",
        R"(<PARAMETERS><PARAM 1d="ratio" value="1.5"/></PARAMETERS>)",
        // well formed, but more than the writer emits
        R"(<PARAMETERS><PARAM id="ratio" value="1&#x2e;5"/></PARAMETERS>)",
        R"(<PARAMETERS><PARAM id="ratio" value="&quot;1.5&quot;"/></PARAMETERS>)",
        R"(<PARAMETERS><?x?><PARAM id="ratio" value="1.5"/></PARAMETERS>)",
        R"(<!DOCTYPE PARAMETERS><PARAMETERS><PARAM id="ratio" value="1.5"/></PARAMETERS>)",
        R"(<PARAMETERS><!-- note --><PARAM id="ratio" value="1.5"/></PARAMETERS>)",
        R"(<PARAMETERS><![CDATA[x]]><PARAM id="ratio" value="1.5"/></PARAMETERS>)",
        R"(<PARAMETERS>text<PARAM id="ratio" value="1.5"/></PARAMETERS>)",
        R"(<?xml version="1.0" encoding="ISO-8859-1"?> <PARAMETERS><PARAM id="ratio" value="1.5"/></PARAMETERS>)",
        R"(<?xml encoding="UTF-8"?> <PARAMETERS><PARAM id="ratio" value="1.5"/></PARAMETERS>)",
        "<?xml version=\"1.0\" encoding=\"UTF\xc4\xb9\"?> <PARAMETERS><PARAM id=\"ratio\" value=\"1.5\"/></PARAMETERS>",
        // bytes that are not UTF-8, or characters that XML does not allow
        "<PARAMETERS><PARAM id=\"ratio\" value=\"1.5\xc3\"/></PARAMETERS>",
        "<PARAMETERS><PARAM id=\"ratio\" value=\"1.5\xc0\xae\"/></PARAMETERS>",
        "<PARAMETERS><PARAM id=\"ratio\" value=\"1.5\xed\xa0\x80\"/></PARAMETERS>",
        "<PARAMETERS><PARAM id=\"ratio\" value=\"1.5\x01\"/></PARAMETERS>",
        "\xef\xbb\xbf<PARAMETERS><PARAM id=\"ratio\" value=\"1.5\"/></PARAMETERS>",
    };

    for (const auto* text : texts)
    {
        SCOPED_TRACE (text);
        expectIgnoredWhole (blockWithBytes (text));
    }

    // Nesting deeper than a parser should recurse, a NUL inside the text, and a text longer
    // than any state the plug-in writes.
    std::string deep;
    // Each pass puts one more pair of tags around the string, which ends up as 40 nested elements
    // inside the root.
    for (auto i = 0; i < 40; ++i)
        deep.insert (0, "<a>").append ("</a>");

    expectIgnoredWhole (blockWithBytes (R"(<PARAMETERS><PARAM id="ratio" value="1.5"/>)" + deep + "</PARAMETERS>"));
    // The NUL is added as a character to a std::string, since a plain literal would end there. The
    // length field counts it and what follows, so the length and the first NUL disagree.
    expectIgnoredWhole (blockWithBytes (std::string (R"(<PARAMETERS><PARAM id="ratio" value="1.5"/>)") + '\0' + "</PARAMETERS>"));
    // Apart from its size of over 100000 bytes this text is well formed, so only a limit on the
    // length can refuse it.
    expectIgnoredWhole (blockWithBytes (R"(<PARAMETERS a=")" + std::string (100000, 'x') + R"("><PARAM id="ratio" value="1.5"/></PARAMETERS>)"));
}

TEST (State, LengthFieldMustMatchTheBytesGiven)
{
    BrindlewaveAudioProcessor processor;
    // 1.5 differs from the 3.3 that expectIgnoredWhole sets, so a block accepted in spite of its
    // length would change the ratio.
    setParameter (processor, ParameterIDs::ratio, 1.5f);
    const auto good = save (processor);

    // Returns the good block with only bytes 4 to 7 replaced. The swap keeps the field
    // little-endian on every machine.
    auto withLength = [&good] (juce::uint32 length)
    {
        juce::MemoryBlock block (good);
        const auto field = juce::ByteOrder::swapIfBigEndian (length);
        std::memcpy (static_cast<char*> (block.getData()) + 4, &field, 4);
        return block;
    };

    const auto rightLength = (juce::uint32) good.getSize() - 9;
    expectIgnoredWhole (withLength (rightLength + 1));
    expectIgnoredWhole (withLength (rightLength - 1));
    // The largest 32-bit length. Adding the eight header bytes in 32 bits would wrap round to 7
    // and look like a block that fits.
    expectIgnoredWhole (withLength (0xffffffffu));
    expectIgnoredWhole (juce::MemoryBlock (good.getData(), good.getSize() - 1)); // the NUL cut off

    // Bytes after the block's NUL are not part of it.
    juce::MemoryBlock padded (good);
    // The length field still describes the original text, so the three added bytes lie beyond the
    // block and the restore must succeed.
    padded.append ("\0\0\0", 3);
    BrindlewaveAudioProcessor other;
    restore (other, padded);
    EXPECT_FLOAT_EQ (valueOf (other, ParameterIDs::ratio), 1.5f);
}

TEST (State, TakesOnlyParamChildrenWithAnIdAndAValue)
{
    struct Case
    {
        const char* text;
        float expectedRatio; // the other parameters get their defaults
    };

    // Names of the root and of PARAM match in either case, and the order of attributes is free.
    // Additional attributes and child elements do not stop a PARAM from being read. In the last
    // group nothing usable is found for the ratio, so it falls back to its default of 2.8.
    const Case cases[] = {
        // the plug-in's own layout, and the multi-line one that older writers used
        { R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="ratio" value="1.5"/></PARAMETERS>)", 1.5f },
        { R"(<?xml version="1.0" encoding="utf-8" standalone="yes"?><PARAMETERS><PARAM id="ratio" value="1.5"/></PARAMETERS>)", 1.5f },
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PARAMETERS>\r\n  <PARAM id=\"ratio\" value=\"1.5\"/>\r\n</PARAMETERS>\r\n", 1.5f },
        { R"(<parameters><PARAM id='ratio' value='1.5'></PARAM></parameters>)", 1.5f },
        { R"(<PARAMETERS><param id="ratio" value="1.5"/></PARAMETERS>)", 1.5f },
        { R"(<PARAMETERS><PARAM value="1.5" id="ratio" note="x"/></PARAMETERS>)", 1.5f },
        { R"(<PARAMETERS version="2"><PARAM id="ratio" value="1.5"><child/></PARAM></PARAMETERS>)", 1.5f },
        // the first PARAM of an id wins
        { R"(<PARAMETERS><PARAM id="ratio" value="1.5"/><PARAM id="ratio" value="3.5"/></PARAMETERS>)", 1.5f },
        // what is not a PARAM with an id and a value counts as missing
        { R"(<PARAMETERS><M id="ratio" value="1.5"/></PARAMETERS>)", 2.8f },
        { R"(<PARAMETERS><PARAM id="ratio"/></PARAMETERS>)", 2.8f },
        { R"(<PARAMETERS><PARAM value="1.5"/></PARAMETERS>)", 2.8f },
        { R"(<PARAMETERS><x><PARAM id="ratio" value="1.5"/></x></PARAMETERS>)", 2.8f },
        { R"(<PARAMETERS><PARAM id="unknown" value="1.5"/></PARAMETERS>)", 2.8f },
        { R"(<PARAMETERS/>)", 2.8f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        BrindlewaveAudioProcessor processor;
        // Attack is at 7 and bypass at 1 after this. Finding 55 and 0 below shows that parameters
        // missing from the block were reset and not just left alone.
        setNonDefaults (processor);
        const auto block = blockWithBytes (c.text);
        restore (processor, block);

        EXPECT_FLOAT_EQ (valueOf (processor, ParameterIDs::ratio), c.expectedRatio);
        EXPECT_FLOAT_EQ (valueOf (processor, ParameterIDs::attack), 55.0f);
        EXPECT_FLOAT_EQ (valueOf (processor, ParameterIDs::bypass), 0.0f);

        // The next save holds exactly the seven parameters, in the usual layout.
        const auto xml = juce::parseXML (juce::String::fromUTF8 (textOf (save (processor)).c_str()));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "PARAMETERS");
        // Attributes such as version or note and the nested child were in some of the blocks. They
        // must not be carried into the state that is saved next.
        EXPECT_EQ (xml->getNumAttributes(), 0);
        EXPECT_EQ (xml->getNumChildElements(), 7);

        for (auto* child : xml->getChildIterator())
        {
            EXPECT_EQ (child->getTagName(), "PARAM");
            EXPECT_EQ (child->getNumAttributes(), 2);
            EXPECT_EQ (child->getNumChildElements(), 0);
        }

        expectRestoresWhatItSaves (block);
    }
}

// Blocks that fuzzing found to overflow a buffer, hang, assert or not survive a save and
// restore (tests/fixtures/hostile-states/README.md). Each is tried as it is and with its
// length field made to match, so that the checks behind the length check are reached too.
TEST (State, HostileBlocksAreIgnoredWhole)
{
    // File names in the fixtures folder, without the .bin that is added on loading. A new block
    // needs its file there and its name here.
    const char* const names[] = {
        "duplicate-value-attr",
        "entity-overflow",
        "entity-overflow-nested",
        "foreign-element-lost-value",
        "hang-xml-pi",
        "jassert-save-bad-name",
        "jassert-text-element",
        "jassert-utf8",
        "jassert-xml-name",
        "utf8-overflow",
    };

    const auto folder = juce::File (BRINDLEWAVE_TEST_FIXTURES_DIR).getChildFile ("hostile-states");

    for (const auto* name : names)
    {
        SCOPED_TRACE (name);
        juce::MemoryBlock block;
        // A fixture that cannot be read ends the test as a failure, so a missing file cannot pass
        // unnoticed.
        ASSERT_TRUE (folder.getChildFile (juce::String (name) + ".bin").loadFileAsData (block));
        // More than the eight header bytes are needed, because the size is reduced by 8 below and
        // would wrap around if it were smaller.
        ASSERT_GT (block.getSize(), 8u);

        expectIgnoredWhole (block);
        // The block is refused, so what is saved here are the values set before it. They must
        // still make the full round through save and restore.
        expectRestoresWhatItSaves (block);

        // Only the header is taken off, because these blocks need not end in a NUL. The text is
        // then cut at its first NUL. If there is none, find returns npos and substr keeps
        // everything.
        std::string text (static_cast<const char*> (block.getData()) + 8, block.getSize() - 8);
        text = text.substr (0, text.find ('\0'));
        // blockWithBytes writes a new header with the matching length, so a refusal now has to
        // come from the checks on the text.
        expectIgnoredWhole (blockWithBytes (text));
    }
}
