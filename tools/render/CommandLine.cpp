/*
 * Turns the program's arguments into fields of CommandLine and entries in a ParameterSettings.
 * parse() first splits the --name=VALUE forms, then walks the list once, consuming values as it
 * meets their options and collecting the rest as file names. Only after the walk does it check the
 * number of files and the combinations of options, because the mode may be named after them.
 * Parameter options and presets go to the settings in the order given, while the remaining options
 * only set fields here.
 */
#include "CommandLine.h"

namespace
{
    // Accepts plain digits only, so a sign or a decimal point fails. Nine digits at most keep the
    // value within an int: 999999999 is below 2147483647. The value is stored before the range
    // check, so after a false return it may hold a number out of range, and callers must stop
    // there.
    bool parseInteger (const juce::String& text, int lowest, int highest, int& value)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 9)
            return false;

        value = trimmed.getIntValue();
        return value >= lowest && value <= highest;
    }

    // Relative paths count from the working directory; getChildFile() takes an absolute path as it
    // is.
    juce::File fileFrom (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }
} // namespace

// This text is kept by hand: parse() does not read it, so a new option or a changed limit, such as
// the 65536 for --block, has to be edited in both places.
juce::String CommandLine::usage()
{
    return "Usage:\n"
           "  brindlewave-render IN OUT.wav [options]       render one audio file\n"
           "  brindlewave-render --demo OUT.wav [options]   render the built-in demo clip\n"
           "  brindlewave-render --batch IN_DIR OUT_DIR [-j N] [--recursive] [options]\n"
           "  brindlewave-render --list-parameters\n"
           "\n"
           "Parameters, in the units the plug-in shows (--list-parameters gives the ranges):\n"
           "  --compression %  --ratio x  --attack ms  --release ms  --gating dB  --mix %  --bypass\n"
           "  (--mix is --compression-mix; --name=VALUE works as --name VALUE)\n"
           "  --set ID=VALUE        a parameter by its ID, e.g. --set tMOT=60\n"
           "  --preset FILE         a state saved by the plug-in (the bytes a host stores)\n"
           "  --save-preset FILE    write the state the render runs with\n"
           "\n"
           "Rendering:\n"
           "  --block N             the largest block, 1 to 65536 samples (default 512)\n"
           "  --block-sizes random:SEED   vary the block length as some hosts do\n"
           "  --float               write 32-bit float (default: the input's bit depth)\n"
           "  --plot FILE.png       draw loudness and gain reduction over time\n"
           "  --demo-dry FILE.wav   with --demo: also write the unprocessed clip\n"
           "  --demo-seconds N      with --demo: repeat the clip to N seconds (for long renders)\n"
           "  --no-analysis         leave out integrated loudness, range and true peak (faster)\n"
           "  --quiet               no progress on stderr\n"
           "  --json                the summary as one JSON object on stdout\n"
           "  --bench [N]           time the processor alone against the file render (N runs)\n";
}

// Stops at the first argument it cannot use and returns false with the reason in `error`. Fields
// and settings taken from earlier arguments keep their new values then, so the object is fit for
// use only after a true return.
bool CommandLine::parse (const juce::StringArray& givenArguments, ParameterSettings& settings, juce::String& error)
{
    juce::StringArray positional;
    juce::StringArray arguments;

    // --name=VALUE is --name VALUE; --bypass=on is --set bypass=on, as --bypass alone takes no value.
    for (const auto& argument : givenArguments)
    {
        if (argument.startsWith ("--bypass="))
        {
            arguments.add ("--set");
            arguments.add (argument.substring (2));
        }
        else if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            // Splitting at the first = keeps later ones in the value: --set=tMOT=60 becomes --set
            // and tMOT=60, just as if typed with a space.
            arguments.add (argument.upToFirstOccurrenceOf ("=", false, false));
            arguments.add (argument.fromFirstOccurrenceOf ("=", false, false));
        }
        else
        {
            arguments.add (argument);
        }
    }

    for (auto i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        const auto hasValue = i + 1 < arguments.size();
        const auto value = hasValue ? arguments[i + 1] : juce::String();

        // Checks only that another argument follows, not what it looks like. A branch that uses
        // the value must also step i past it, or the value would be read again as an option or a
        // file.
        const auto needValue = [&]
        {
            if (! hasValue)
                error = argument + " needs a value";

            return hasValue;
        };

        if (argument == "--help" || argument == "-h")
        {
            // Returns at once, so help works without any files and whatever follows is not looked
            // at. A mistake before it is still reported first.
            mode = Mode::help;
            return true;
        }

        if (argument == "--list-parameters")
        {
            // The mode options simply overwrite one another, so the last one given decides how
            // many files are expected.
            mode = Mode::listParameters;
        }
        else if (argument == "--demo")
        {
            mode = Mode::demo;
        }
        else if (argument == "--batch")
        {
            mode = Mode::batch;
        }
        else if (argument == "--float")
        {
            floatOutput = true;
        }
        else if (argument == "--no-analysis")
        {
            analyseLoudness = false;
        }
        else if (argument == "--quiet" || argument == "-q")
        {
            quiet = true;
        }
        else if (argument == "--json")
        {
            json = true;
        }
        else if (argument == "--recursive")
        {
            recursive = true;
        }
        else if (argument == "--bypass")
        {
            if (! settings.add ("bypass", "on", error))
                return false;
        }
        else if (argument == "--bench")
        {
            benchRepetitions = 3;

            // The count is optional, so the next argument is taken only if it is all digits: in
            // --bench IN OUT.wav the file name stays for the positional list and the count remains
            // 3. Digits out of range, such as 0 or 500, are an error and not a file name.
            if (hasValue && value.containsOnly ("0123456789"))
            {
                if (! parseInteger (value, 1, 100, benchRepetitions))
                {
                    error = "--bench: \"" + value + "\" is not a count from 1 to 100";
                    return false;
                }

                ++i;
            }
        }
        else if (argument == "-j" || argument == "--jobs")
        {
            if (! needValue())
                return false;

            if (! parseInteger (value, 1, 1024, jobs))
            {
                error = argument + ": \"" + value + "\" is not a thread count from 1 to 1024";
                return false;
            }

            ++i;
        }
        else if (argument == "--demo-seconds")
        {
            if (! needValue())
                return false;

            int seconds = 0;

            if (! parseInteger (value, 1, 86400, seconds))
            {
                error = "--demo-seconds: \"" + value + "\" is not a whole number of seconds from 1 to 86400";
                return false;
            }

            demoSeconds = seconds;
            ++i;
        }
        else if (argument == "--block")
        {
            if (! needValue())
                return false;

            if (! parseInteger (value, 1, 65536, blockSize))
            {
                error = "--block: \"" + value + "\" is not a block size from 1 to 65536";
                return false;
            }

            ++i;
        }
        else if (argument == "--block-sizes")
        {
            if (! needValue())
                return false;

            int seedValue = 0;

            // For random:42 the part after the colon is parsed and 42 becomes the seed. A later
            // fixed switches the variation off again, as the last option wins.
            if (value == "fixed")
                randomBlockSizes = false;
            else if (value.startsWith ("random:") && parseInteger (value.fromFirstOccurrenceOf (":", false, false), 0, 999999999, seedValue))
                randomBlockSizes = true, seed = (juce::uint32) seedValue;
            else
            {
                error = "--block-sizes: \"" + value + "\" is neither fixed nor random:SEED";
                return false;
            }

            ++i;
        }
        else if (argument == "--plot" || argument == "--preset" || argument == "--save-preset" || argument == "--demo-dry")
        {
            if (! needValue())
                return false;

            const auto file = fileFrom (value);

            // Three of these only keep the path for later. A preset is loaded on the spot, so a
            // file that cannot be loaded ends the parsing here.
            if (argument == "--plot")
                plot = file;
            else if (argument == "--save-preset")
                savePreset = file;
            else if (argument == "--demo-dry")
                demoDryOutput = file;
            else if (! settings.loadPreset (file, error))
                return false;

            ++i;
        }
        else if (argument == "--set")
        {
            if (! needValue())
                return false;

            if (! value.containsChar ('='))
            {
                error = "--set: \"" + value + "\" is not ID=VALUE";
                return false;
            }

            // Split at the first =, so the value may contain more of them; whether the ID and the
            // value are acceptable is for add() to decide.
            if (! settings.add (value.upToFirstOccurrenceOf ("=", false, false), value.fromFirstOccurrenceOf ("=", false, false), error))
                return false;

            ++i;
        }
        else if (argument.startsWith ("--") && argument.length() > 2)
        {
            // A parameter by the name the host shows: --compression, --compression-mix, --mix.
            const auto name = argument.substring (2) == "mix" ? juce::String ("compression-mix") : argument.substring (2);

            // The name is looked up before the value is asked for, so a mistyped option at the end
            // of the line is reported as unknown and not as lacking a value.
            if (ParameterSettings::findParameterId (settings.getReference(), name).isEmpty())
            {
                error = "unknown option " + argument + " (--help lists them)";
                return false;
            }

            if (! needValue())
                return false;

            if (! settings.add (name, value, error))
                return false;

            // Stepping over the value is what lets a negative one through: in --gating -40 the -40
            // never reaches the branch for unknown short options.
            ++i;
        }
        else if (argument.startsWith ("-") && argument.length() > 1)
        {
            // A bare -- lands here as well, since the branch above wants more than two characters.
            // A single - is too short for either and counts as a file name.
            error = "unknown option " + argument + " (--help lists them)";
            return false;
        }
        else
        {
            positional.add (argument);
        }
    }

    // Listing parameters takes no files, the demo only an output, and a single render or a batch
    // an input and an output. The count must match exactly, so a surplus name is refused too.
    const auto expected = mode == Mode::listParameters ? 0 : (mode == Mode::demo ? 1 : 2);

    if (positional.size() != expected)
    {
        error = mode == Mode::demo             ? "--demo needs one output file"
                : mode == Mode::batch          ? "--batch needs an input and an output folder"
                : mode == Mode::listParameters ? "--list-parameters takes no files"
                                               : "needs an input and an output file (--help shows how)";
        return false;
    }

    if (mode == Mode::batch && plot != juce::File())
    {
        error = "--plot draws one render: it does not go with --batch";
        return false;
    }

    if (mode != Mode::demo && (demoDryOutput != juce::File() || demoSeconds != 10.0))
    {
        error = "--demo-dry and --demo-seconds go with --demo";
        return false;
    }

    // The count checked above makes these indices valid. The demo leaves input unset, and listing
    // parameters sets neither path.
    if (mode == Mode::demo)
        output = fileFrom (positional[0]);
    else if (expected == 2)
        input = fileFrom (positional[0]), output = fileFrom (positional[1]);

    return true;
}
