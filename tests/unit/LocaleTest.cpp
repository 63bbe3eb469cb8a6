/*
 * Exercises number parsing, state saving, parameter texts and the editor while the process runs
 * under a locale with a decimal comma. A de_DE.UTF-8 locale is generated on first use, and the
 * fixture skips its tests if that failed. Each test then loops over localeModes, where a
 * ScopedCommaLocale switches the process for one pass and puts the earlier locale back at the end
 * of the scope. The locale and LOCPATH are shared by the whole process, so where a test does
 * something before the loop or inside it decides which locale that work sees.
 */
#include "EditorTestSupport.h"
#include "ProcessorTestSupport.h"
#include "core/BrindlewaveAudioProcessor.h"
#include "core/ParameterIDs.h"
#include "core/StateSanitiser.h"
#include "editor/BrindlewaveAudioProcessorEditor.h"
#include "editor/DigiDisplay.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Hosts built on Qt or wxWidgets put the process in the user's locale, and some of them set
// the C++ global locale too. Under a decimal-comma locale every number the plug-in writes or
// reads must still use a point. The machine need not have such a locale installed: one is
// generated for the run with localedef.

// glibc's newlocale, behind std::locale ("de_DE.UTF-8"), loses the copy it makes of LOCPATH
// (setlocale frees its own). LeakSanitizer would count that against the tests.
// NOLINTBEGIN(bugprone-reserved-identifier): the name LeakSanitizer looks up
extern "C" const char* __lsan_default_suppressions();
// The sanitizer's runtime finds this function by its unmangled name, hence the C linkage. The
// pattern hides a leak whose allocation stack contains the named function.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
// NOLINTEND(bugprone-reserved-identifier)

using ProcessorTestSupport::allValues;
using ProcessorTestSupport::restore;
using ProcessorTestSupport::save;
using ProcessorTestSupport::setParameter;

namespace
{
    // Serves both as the name of the folder localedef writes and as the name looked up under
    // LOCPATH, so the two uses must stay the same.
    constexpr auto commaLocaleName = "de_DE.UTF-8";

    /** A de_DE.UTF-8 locale generated into a temporary folder once per run, and removed at exit. */
    class GeneratedLocale
    {
    public:
        // The static is built on the first call, so localedef runs at most once per process. A
        // failure is kept as well and is not retried.
        static GeneratedLocale& get()
        {
            static GeneratedLocale instance;
            return instance;
        }

        // An empty failure text is the success flag, so a constructor path that gives up has to
        // set a message.
        bool isAvailable() const { return failure.isEmpty(); }
        const juce::String& getFailure() const { return failure; }
        juce::String getPath() const { return folder.getFullPathName(); }

    private:
        GeneratedLocale()
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("BrindlewaveLocale", {}, false))
        {
            if (! folder.createDirectory())
            {
                failure = "cannot create " + folder.getFullPathName();
                return;
            }

            juce::ChildProcess localedef;
            // The full path matters: given a name with slashes, localedef writes a folder there
            // instead of adding to the system's locale archive.
            const auto target = folder.getChildFile (commaLocaleName);

            if (! localedef.start (juce::StringArray { "localedef", "-i", "de_DE", "-f", "UTF-8", target.getFullPathName() }))
            {
                failure = "localedef cannot be run (it comes with the C library's tools)";
                return;
            }

            // Reading to the end of the output waits for localedef to finish writing, so the exit
            // code and the look for LC_NUMERIC come after it.
            const auto output = localedef.readAllProcessOutput();
            const auto exitCode = localedef.getExitCode();

            // localedef may warn and still write a usable locale; its LC_NUMERIC is what counts.
            if (! target.getChildFile ("LC_NUMERIC").existsAsFile())
                failure = "localedef (exit code " + juce::String (exitCode) + ") made no de_DE.UTF-8; "
                          + "it reads the definitions of Debian's locales package. " + output.trim();
        }

        // Runs when the static in get() is destroyed at exit. The folder has to last until then
        // because each ScopedCommaLocale points LOCPATH at it.
        ~GeneratedLocale() { folder.deleteRecursively(); }

        juce::File folder;
        juce::String failure;
    };

    /** Puts the process in the comma locale as a host does, through setlocale alone or through
        std::locale::global (which sets the C locale as well), and restores what it found. */
    class ScopedCommaLocale
    {
    public:
        // With a null name setlocale only reports the current locale. A later call may overwrite
        // the string it returns, so it is copied before anything changes.
        explicit ScopedCommaLocale (bool setGlobalCppLocale)
            : previousCLocale (std::setlocale (LC_ALL, nullptr))
        {
            if (const auto* path = std::getenv ("LOCPATH"))
                previousLocalePath = path;

            // LOCPATH has to be set before the locale is requested below, because the C library
            // reads it while looking the locale up.
            setenv ("LOCPATH", GeneratedLocale::get().getPath().toRawUTF8(), 1);

            // setlocale alone leaves the C++ global locale as it was: strtod and printf see the
            // comma, while new streams do not. If setlocale fails it changes nothing, and
            // expectCommaLocaleInForce then reports the missing comma.
            if (setGlobalCppLocale)
                std::locale::global (std::locale (commaLocaleName));
            else
                std::setlocale (LC_ALL, commaLocaleName);
        }

        ~ScopedCommaLocale()
        {
            // LOCPATH goes back first, so that the calls below look for the earlier locale where
            // it was found before.
            if (previousLocalePath.has_value())
                setenv ("LOCPATH", previousLocalePath->c_str(), 1);
            else
                unsetenv ("LOCPATH");

            // The order matters: making a named C++ locale global also sets the C locale, so the
            // saved C locale must be applied last to win.
            std::locale::global (previousCppLocale);
            std::setlocale (LC_ALL, previousCLocale.c_str());
        }

    private:
        const std::string previousCLocale;
        // Default construction copies the global C++ locale of that moment. Members are
        // initialised before the constructor's body runs, so this is the locale from before the
        // switch.
        const std::locale previousCppLocale;
        // Stays empty if LOCPATH was not set, which the destructor must tell apart from a variable
        // set to an empty string.
        std::optional<std::string> previousLocalePath;
    };

    struct LocaleMode
    {
        const char* description;
        bool setGlobalCppLocale;
    };

    const LocaleMode localeModes[] = {
        { "setlocale (LC_ALL, \"de_DE.UTF-8\")", false },
        { "std::locale::global (std::locale (\"de_DE.UTF-8\"))", true },
    };

    /** The generated locale is really in force, so that a passing test means something. */
    void expectCommaLocaleInForce (bool setGlobalCppLocale)
    {
        EXPECT_STREQ (std::localeconv()->decimal_point, ",");

        if (setGlobalCppLocale)
        {
            // A default-constructed std::locale is a copy of the global one, so this asks what a
            // newly made stream would use.
            EXPECT_EQ (std::use_facet<std::numpunct<char>> (std::locale()).decimal_point(), ',');
        }
    }

    // Skipping in SetUp keeps the test body from running. The first test to get here pays for
    // generating the locale.
    class Locale : public testing::Test
    {
    protected:
        void SetUp() override
        {
            if (! GeneratedLocale::get().isAvailable())
                GTEST_SKIP() << "no decimal-comma locale to test under: " << GeneratedLocale::get().getFailure();
        }
    };

    //==============================================================================
    juce::String xmlTextOf (const juce::MemoryBlock& block)
    {
        // Skips 8 bytes, the size of the header that JUCE's copyXmlToBinary puts before its
        // null-terminated UTF-8 text. A block with nothing after the header gives an empty string
        // rather than a read past its end.
        return block.getSize() > 8 ? juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (block.getData()) + 8))
                                   : juce::String();
    }

    struct StoredValue
    {
        const char* id;
        float value;
    };

    // Values away from the defaults, with fractions that a comma would cut off.
    const StoredValue storedValues[] = {
        { ParameterIDs::compression, 64.0f },
        { ParameterIDs::ratio, 3.15f },
        { ParameterIDs::attack, 12.3f },
        { ParameterIDs::release, 187.4f },
        { ParameterIDs::gating, 2.7f },
        { ParameterIDs::compressionMix, 71.0f },
        { ParameterIDs::bypass, 1.0f },
    };

    void setStoredValues (BrindlewaveAudioProcessor& processor)
    {
        for (const auto& stored : storedValues)
            setParameter (processor, stored.id, stored.value);
    }

    /** The editor as a host opens and closes it. */
    struct OpenEditor
    {
        explicit OpenEditor (BrindlewaveAudioProcessor& processor)
            : created (processor.createEditorIfNeeded())
            , editor (dynamic_cast<BrindlewaveAudioProcessorEditor*> (created.get()))
        {
        }

        ~OpenEditor()
        {
            // The processor must forget its active editor before that editor dies. This body runs
            // before the members are destroyed, so created still holds the editor here.
            if (created != nullptr)
                created->processor.editorBeingDeleted (created.get());
        }

        // Owns the editor and must stay declared before the raw pointer below, whose initialiser
        // reads it. That pointer is null if the processor made no editor or one of another type.
        std::unique_ptr<juce::AudioProcessorEditor> created;
        BrindlewaveAudioProcessorEditor* editor = nullptr;
    };

    // Builds a new processor on each call, so construction, setting and saving all happen under
    // the caller's locale.
    juce::MemoryBlock stateWithStoredValues()
    {
        BrindlewaveAudioProcessor processor;
        setStoredValues (processor);
        return save (processor);
    }
} // namespace

//==============================================================================
TEST_F (Locale, StoredNumbersParseWithAPointInEveryLocale)
{
    struct ParseCase
    {
        const char* text;
        bool accepted;
        float value;
    };

    // A single comma counts as the decimal separator, so "3,15" gives 3.15, but a second separator
    // of either kind rejects the text. Hexadecimal is accepted: "0x1.8p1" is 1.5 * 2 = 3. "1e39"
    // would fit a double but exceeds the largest float, about 3.4e38, while "1e400" exceeds both.
    const ParseCase cases[] = {
        { "70.0", true, 70.0f },
        { " 3.15\t", true, 3.15f },
        { "-0.5", true, -0.5f },
        { "+12.3", true, 12.3f },
        { "1.874e2", true, 187.4f },
        { ".25", true, 0.25f },
        { "0x1.8p1", true, 3.0f },
        { "70,0", true, 70.0f },
        { "3,15", true, 3.15f },
        { "1,5,0", false, 0.0f },
        { "1.5,0", false, 0.0f },
        { "1.5.", false, 0.0f },
        { "nan", false, 0.0f },
        { "-inf", false, 0.0f },
        { "1e39", false, 0.0f },
        { "1e400", false, 0.0f },
        { "", false, 0.0f },
    };

    for (const auto& mode : localeModes)
    {
        SCOPED_TRACE (mode.description);
        const ScopedCommaLocale commaLocale (mode.setGlobalCppLocale);
        expectCommaLocaleInForce (mode.setGlobalCppLocale);

        for (const auto& parseCase : cases)
        {
            auto result = -1.0f;
            const auto accepted = StateSanitiser::parseFiniteNumber (parseCase.text, result);
            EXPECT_EQ (accepted, parseCase.accepted) << '"' << parseCase.text << '"';

            // The value listed for a rejected text is only a filler, so it is not compared.
            if (accepted && parseCase.accepted)
            {
                // Compared without tolerance: the parser must arrive at the very float the
                // compiler makes of the literal.
                EXPECT_EQ (result, parseCase.value) << '"' << parseCase.text << '"';
            }
        }
    }
}

TEST_F (Locale, StatesRestoreExactlyInEveryLocale)
{
    // Set up and saved before the first switch, so both the saved state and the expected values
    // come from the locale the test started in.
    BrindlewaveAudioProcessor reference;
    setStoredValues (reference);
    const auto savedHere = save (reference);
    const auto expected = allValues (reference);

    for (const auto& mode : localeModes)
    {
        SCOPED_TRACE (mode.description);
        const ScopedCommaLocale commaLocale (mode.setGlobalCppLocale);
        expectCommaLocaleInForce (mode.setGlobalCppLocale);

        // A state from a machine with a point locale.
        BrindlewaveAudioProcessor restored;
        restore (restored, savedHere);
        EXPECT_EQ (allValues (restored), expected) << xmlTextOf (savedHere);

        // A state saved and restored under the comma locale.
        BrindlewaveAudioProcessor source;
        setStoredValues (source);
        const auto savedThere = save (source);
        BrindlewaveAudioProcessor restoredThere;
        restore (restoredThere, savedThere);
        EXPECT_EQ (allValues (restoredThere), expected) << xmlTextOf (savedThere);
    }
}

TEST_F (Locale, SavedStatesHoldPointsInEveryLocale)
{
    const auto savedHere = stateWithStoredValues();
    // Checks the baseline first. A point shows that fractions really were written, and the absence
    // of commas anywhere in the XML lets the loop treat any comma as an error.
    ASSERT_TRUE (xmlTextOf (savedHere).containsChar ('.')) << xmlTextOf (savedHere);
    ASSERT_FALSE (xmlTextOf (savedHere).containsChar (',')) << xmlTextOf (savedHere);

    for (const auto& mode : localeModes)
    {
        SCOPED_TRACE (mode.description);
        const ScopedCommaLocale commaLocale (mode.setGlobalCppLocale);
        expectCommaLocaleInForce (mode.setGlobalCppLocale);

        const auto savedThere = stateWithStoredValues();
        EXPECT_FALSE (xmlTextOf (savedThere).containsChar (',')) << xmlTextOf (savedThere);
        // Compares the whole blocks byte for byte, so any other difference in how the state is
        // written shows up too.
        EXPECT_TRUE (savedThere == savedHere) << xmlTextOf (savedThere);
    }
}

TEST_F (Locale, ValueTextsAndTypedValuesKeepThePoint)
{
    struct TextCase
    {
        const char* id;
        float value;
        const char* text;
    };

    // The defaults, and values whose texts carry two or one decimals.
    const TextCase textCases[] = {
        { ParameterIDs::compression, 80.0f, "80%" },
        { ParameterIDs::ratio, 2.8f, "2.80x" },
        { ParameterIDs::ratio, 3.15f, "3.15x" },
        { ParameterIDs::attack, 55.0f, "55.0ms" },
        { ParameterIDs::attack, 12.3f, "12.3ms" },
        { ParameterIDs::release, 62.0f, "62.0ms" },
        { ParameterIDs::gating, 1.5f, "1.5dB" },
        { ParameterIDs::compressionMix, 33.0f, "33%" },
    };

    struct TypedCase
    {
        const char* id;
        const char* typed;
        float value;
    };

    // What a user types into a host's parameter field.
    const TypedCase typedCases[] = {
        { ParameterIDs::ratio, "2.8", 2.8f },
        { ParameterIDs::ratio, "3.25x", 3.25f },
        { ParameterIDs::attack, "0.7 ms", 0.7f },
        { ParameterIDs::release, "187.4", 187.4f },
        { ParameterIDs::gating, "4.5dB", 4.5f },
    };

    // Built once, before the switch, and used in both passes, so the texts have to ignore the
    // locale at the time of each call.
    BrindlewaveAudioProcessor processor;

    for (const auto& mode : localeModes)
    {
        SCOPED_TRACE (mode.description);
        const ScopedCommaLocale commaLocale (mode.setGlobalCppLocale);
        expectCommaLocaleInForce (mode.setGlobalCppLocale);

        for (const auto& textCase : textCases)
        {
            SCOPED_TRACE (textCase.text);
            auto* parameter = processor.parameters.getParameter (textCase.id);
            // getText and getValueForText both work on the 0 to 1 range, so the plain value is
            // converted first. The listed values need no more decimals than their texts show, so
            // the round trip loses nothing: 3.15 becomes "3.15x" and then 3.15 again.
            const auto normalised = parameter->convertTo0to1 (textCase.value);
            const auto text = parameter->getText (normalised, 100);
            EXPECT_EQ (text, juce::String (textCase.text));

            // A host that shows the text and hands it back gets the value back.
            EXPECT_FLOAT_EQ (parameter->getValueForText (text), normalised);
        }

        for (const auto& typedCase : typedCases)
        {
            auto* parameter = processor.parameters.getParameter (typedCase.id);
            // Typed text may carry its unit, with or without a space, or leave it out. The result
            // is normalised and must be converted back before comparing.
            EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getValueForText (typedCase.typed)), typedCase.value)
                << typedCase.typed;
        }
    }
}

TEST_F (Locale, ReadOutsAndKnobPopupsKeepThePoint)
{
    BrindlewaveAudioProcessor processor;
    // Two decimals go in so that the rounding to one can be seen: -9.87 must show as -9.9 and
    // -14.21 as -14.2.
    processor.loudnessMatcher.setLoudness (-9.87f, -14.21f);

    for (const auto& mode : localeModes)
    {
        SCOPED_TRACE (mode.description);
        const ScopedCommaLocale commaLocale (mode.setGlobalCppLocale);
        expectCommaLocaleInForce (mode.setGlobalCppLocale);

        // Opened after the switch, so the editor is built, ticked and destroyed under the comma
        // locale: locals are destroyed in reverse order, and the locale is restored last.
        const OpenEditor open (processor);
        ASSERT_NE (open.editor, nullptr);

        // Twenty ticks refresh both read-outs.
        for (auto tick = 0; tick < 20; ++tick)
            open.editor->timerCallback();

        const auto displays = EditorTestSupport::childrenOfType<DigiDisplay> (*open.editor);
        // Guards the indexing below. The order of the displays counts: the first shows the first
        // argument of setLoudness, the second the other.
        ASSERT_EQ (displays.size(), 2u);
        EXPECT_EQ (displays[0]->getText(), juce::String ("-9.9"));
        EXPECT_EQ (displays[1]->getText(), juce::String ("-14.2"));

        // A knob's popup shows its parameter's value text.
        const auto sliders = EditorTestSupport::childrenOfType<juce::Slider> (*open.editor);
        // Indexes 1 and 2 must be the sliders whose texts end in x and ms, so a change in the
        // order of the editor's children breaks these checks.
        ASSERT_EQ (sliders.size(), 6u);
        EXPECT_EQ (sliders[1]->getTextFromValue (2.8), juce::String ("2.80x"));
        EXPECT_EQ (sliders[2]->getTextFromValue (55.0), juce::String ("55.0ms"));
    }
}
