// A plain console host that loads the built VST3 through JUCE's plug-in hosting and checks
// what a DAW sees. It needs nothing beyond JUCE, so the same source is cross-built for
// Windows and run under Wine, and built natively, where it also writes the reference render
// that the Windows build is compared with.
//
//   BrindlewaveConsoleHost --plugin PATH [--write-render FILE] [--compare-render FILE] [--editor]
//
// --editor also opens the plug-in's editor in a window, which needs a display.
// On Windows PATH is the DLL inside the bundle (Brindlewave.vst3/Contents/x86_64-win/
// Brindlewave.vst3), which is what JUCE 7's VST3 scanner expects there. Every check prints
// one line; the last line is "N passed, M failed" and the exit code is 0 only when M is 0.

#include "BitCompare.h"
#include "PluginHostSupport.h"
#include "RenderFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>
#include <limits>

using PluginHostSupport::blockSize;
using PluginHostSupport::pluginParameterCount;
using PluginHostSupport::sampleRate;

namespace
{
    //==============================================================================
    class Checks
    {
    public:
        // Counts and prints one check, then hands the condition back, so that a caller can return
        // early when its next steps depend on it. The detail is printed only on failure. Each line
        // is flushed as it is written, so it is not left in a buffer if the plug-in then brings
        // the process down.
        bool expect (bool condition, const juce::String& name, const juce::String& detail = {})
        {
            if (condition)
            {
                ++passed;
                std::cout << "PASS " << name << std::endl;
            }
            else
            {
                ++failed;
                std::cout << "FAIL " << name << (detail.isEmpty() ? juce::String() : ": " + detail) << std::endl;
            }

            return condition;
        }

        bool expectEqual (const juce::String& actual, const juce::String& expected, const juce::String& name)
        {
            return expect (actual == expected, name, "got \"" + actual + "\", expected \"" + expected + "\"");
        }

        int getFailed() const noexcept { return failed; }

        void printSummary() const
        {
            std::cout << passed << " passed, " << failed << " failed" << std::endl;
        }

    private:
        int passed = 0, failed = 0;
    };

    //==============================================================================
    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::String& path)
    {
        juce::VST3PluginFormat format;
        juce::String error;
        auto plugin = PluginHostSupport::loadPlugin (format, path, error);

        // The reason goes to the output but counts as no check; the caller gets the null pointer
        // and has to test it before use.
        if (plugin == nullptr)
            std::cout << "could not create the plug-in: " << error << std::endl;

        return plugin;
    }

    /** A sine from plain arithmetic: the maths libraries of the two builds may round
        std::sin differently, and the test signal must be the same bits on both. */
    double portableSine (double x) noexcept
    {
        const auto twoPi = juce::MathConstants<double>::twoPi;
        // Subtracts the nearest whole number of turns, since the series below is only accurate
        // near zero. For x = 7, 7 / 6.283 + 0.5 is about 1.61, so one turn comes off and about
        // 0.717 is left.
        x -= twoPi * std::floor (x / twoPi + 0.5);

        // Taylor series to x^17 over [-pi, pi]: accurate to about 1e-6, which a test signal
        // does not need to beat.
        const auto x2 = x * x;
        auto term = x;
        auto sum = x;

        // Each term is made from the one before, with no powers or factorials: n = 2 turns x into
        // -x^3 / (2 * 3), n = 4 turns that into x^5 / 5!, and n = 16 gives the last term, in x^17.
        for (auto n = 2; n <= 16; n += 2)
        {
            term *= -x2 / (double) (n * (n + 1));
            sum += term;
        }

        return sum;
    }

    /** A small generator of its own, so both builds see the same numbers whatever their
        standard library does with distributions. */
    class NoiseSource
    {
    public:
        explicit NoiseSource (uint32_t seed) noexcept
            : state (seed)
        {
        }

        /** Uniform in [-1, 1). */
        float next() noexcept
        {
            // The unsigned product and sum wrap modulo 2^32, which the language defines, so a seed
            // gives the same sequence on every build.
            state = state * 1664525u + 1013904223u;
            // Dropping the low 8 bits leaves 24, which a float holds exactly. The result runs from
            // 0 * 2^-23 - 1 = -1 up to 16777215 * 2^-23 - 1, just below 1, with no rounding on the
            // way.
            return (float) (state >> 8) * (2.0f / 16777216.0f) - 1.0f;
        }

    private:
        uint32_t state;
    };

    //==============================================================================
    void checkIdentity (Checks& checks, const juce::String& path)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, path);

        // The checks below read types[0], so a file with no plug-in, or with several, ends the
        // function here.
        if (! checks.expect (types.size() == 1, "identity: one plug-in in the file", juce::String (types.size()) + " found"))
            return;

        const auto& description = *types[0];
        const auto& expected = PluginHostSupport::expectedIdentity;
        checks.expectEqual (description.name, expected.name, "identity: name");
        checks.expectEqual (description.manufacturerName, expected.manufacturer, "identity: manufacturer");
        checks.expectEqual (description.version, expected.version, "identity: version");
        checks.expect (description.category.contains (expected.categoryPart), "identity: category Fx|Dynamics", description.category);
        checks.expect (! description.isInstrument, "identity: an effect, not an instrument");
        checks.expect (description.numInputChannels == 2 && description.numOutputChannels == 2,
                       "identity: stereo in and out by default",
                       juce::String (description.numInputChannels) + " in, " + juce::String (description.numOutputChannels) + " out");
    }

    void checkParameters (Checks& checks, juce::AudioPluginInstance& plugin)
    {
        const auto& parameters = plugin.getParameters();

        // A wrong count ends the function, because the lines below index the list directly, up to
        // the wrapper's bypass at 7.
        if (! checks.expect (parameters.size() == PluginHostSupport::hostedParameterCount, "parameters: seven and the wrapper's bypass", juce::String (parameters.size()) + " found"))
            return;

        for (size_t i = 0; i < std::size (PluginHostSupport::expectedParameters); ++i)
        {
            const auto& expected = PluginHostSupport::expectedParameters[i];
            auto* parameter = parameters[(int) i];
            const auto prefix = "parameters: " + juce::String (expected.name) + " ";
            checks.expectEqual (parameter->getName (100), expected.name, prefix + "name");
            // This reads the current value, not a stored default, so the instance must be fresh:
            // main runs this function before the checks that move parameters. The three texts
            // after it are asked for by normalised value and leave the parameter where it is.
            checks.expectEqual (parameter->getCurrentValueAsText(), expected.defaultText, prefix + "default text");
            checks.expectEqual (parameter->getText (0.0f, 100), expected.textAtZero, prefix + "text at 0");
            checks.expectEqual (parameter->getText (0.5f, 100), expected.textAtHalf, prefix + "text at 0.5");
            checks.expectEqual (parameter->getText (1.0f, 100), expected.textAtOne, prefix + "text at 1");
            checks.expect (parameter->isAutomatable(), prefix + "automatable");
        }

        // Two parameters carry the name Bypass, so here their positions tell them apart: 6 is the
        // plug-in's own, 7 the one the wrapper adds.
        checks.expectEqual (parameters[6]->getName (100), "Bypass", "parameters: the plug-in's Bypass is seventh");
        checks.expect (parameters[6]->getValue() == 0.0f, "parameters: Bypass is off by default");
        checks.expectEqual (parameters[7]->getName (100), "Bypass", "parameters: the wrapper's bypass comes last");

        auto* attack = parameters[2];
        // The typed text becomes a normalised value and that value becomes text again, so both
        // directions are tested at once. Attack itself is not moved.
        checks.expectEqual (attack->getText (attack->getValueForText ("12 ms"), 100), "12.0ms", "parameters: Attack reads typed text");
    }

    void checkLayouts (Checks& checks, juce::AudioPluginInstance& plugin)
    {
        for (const auto& c : PluginHostSupport::layoutCases())
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (c.input);
            layout.outputBuses.add (c.output);
            // This only asks whether the layout would do and does not apply it, so the cases do
            // not affect each other. A refusal passes when the case expects one.
            const auto accepted = plugin.checkBusesLayoutSupported (layout);
            checks.expect (accepted == c.accepted,
                           "layouts: " + c.input.getDescription() + " to " + c.output.getDescription()
                               + (c.accepted ? " accepted" : " refused"));
        }
    }

    void checkLatency (Checks& checks, juce::AudioPluginInstance& plugin)
    {
        for (const auto blockLength : { 512, 64, 4096 })
        {
            // The latency is read while the plug-in is prepared, and resources are released before
            // the next length, so each block size gets a full prepare and release cycle.
            plugin.prepareToPlay (sampleRate, blockLength);
            checks.expect (plugin.getLatencySamples() == 0,
                           "latency: 0 samples with blocks of " + juce::String (blockLength),
                           juce::String (plugin.getLatencySamples()));
            plugin.releaseResources();
        }

        checks.expect (plugin.getTailLengthSeconds() == 0.0, "latency: no tail");
        checks.expect (! plugin.acceptsMidi() && ! plugin.producesMidi(), "latency: no MIDI in or out");
    }

    void checkState (Checks& checks, juce::AudioPluginInstance& plugin)
    {
        const auto block = PluginHostSupport::componentState (plugin);

        // The block begins with an 8-byte header, four bytes of mark and four of text length, so
        // anything that is not longer than 8 bytes holds no text to look at.
        if (! checks.expect (block.getSize() > 8, "state: the component state holds the plug-in's block"))
            return;

        const auto* bytes = static_cast<const char*> (block.getData());
        checks.expectEqual (juce::String (bytes, 4), "VC2!", "state: JUCE's binary wrapper");

        const auto textLength = juce::ByteOrder::littleEndianInt (bytes + 4);

        // The 9 is the 8-byte header plus the terminating zero: a text of 100 bytes needs a block
        // of at least 109, with the zero at index 108.
        if (! checks.expect (textLength + 9 <= block.getSize() && bytes[8 + textLength] == 0, "state: a terminated text of the stated length"))
            return;

        // The second argument limits characters, whereas the stated length is in bytes. If the
        // text holds multi-byte characters, the terminator checked above is what ends it.
        const juce::String text (juce::CharPointer_UTF8 (bytes + 8), textLength);
        checks.expect (text.startsWith (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS>)"), "state: single-line XML with root PARAMETERS", text.substring (0, 80));
        checks.expect (! text.containsAnyOf ("\r\n"), "state: no line breaks");

        if (const auto xml = juce::parseXML (text))
        {
            auto params = 0;

            for (auto* child : xml->getChildIterator())
                params += child->getTagName() == "PARAM" ? 1 : 0;

            // Comparing both the number of children and the number of PARAM children with the same
            // count also rules out extra elements of another kind.
            checks.expect (xml->getNumChildElements() == pluginParameterCount && params == pluginParameterCount, "state: seven PARAM children", juce::String (xml->getNumChildElements()));
        }
        else
        {
            checks.expect (false, "state: the text parses as XML");
        }

        // Save, change every parameter, restore: every value comes back.
        juce::MemoryBlock saved;
        plugin.getStateInformation (saved);

        std::vector<float> before;

        for (auto* parameter : plugin.getParameters())
            before.push_back (parameter->getValue());

        // One normalised value for each of the plug-in's own parameters, in their order; the last
        // switches Bypass on. The wrapper's bypass comes after these and is left alone.
        const float changed[pluginParameterCount] = { 0.25f, 0.9f, 0.1f, 0.7f, 0.33f, 0.6f, 1.0f };
        auto allChanged = true;

        for (int i = 0; i < pluginParameterCount; ++i)
        {
            plugin.getParameters()[i]->setValueNotifyingHost (changed[i]);
            // A value that already equalled the new one would survive the restore without proving
            // anything. That is why each must differ from its saved value, and why this check has
            // to come before setStateInformation. When adding a parameter or changing a default,
            // choose an entry above that still differs.
            allChanged = allChanged && plugin.getParameters()[i]->getValue() != before[(size_t) i];
        }

        checks.expect (allChanged, "state: every parameter changed before the restore");

        plugin.setStateInformation (saved.getData(), (int) saved.getSize());

        for (int i = 0; i < pluginParameterCount; ++i)
        {
            const auto restored = plugin.getParameters()[i]->getValue();
            // Differences of up to 1.0e-6 in the normalised value pass, so a small rounding error
            // in saving and restoring does not count as a lost setting.
            checks.expect (std::abs (restored - before[(size_t) i]) <= 1.0e-6f,
                           "state: " + plugin.getParameters()[i]->getName (100) + " restored",
                           juce::String (restored) + " instead of " + juce::String (before[(size_t) i]));
        }
    }

    void checkBypass (Checks& checks, juce::AudioPluginInstance& plugin)
    {
        auto* bypass = PluginHostSupport::findParameter (plugin, "Bypass");

        if (! checks.expect (bypass != nullptr, "bypass: the parameter exists"))
            return;

        // Bypass goes on before the plug-in is prepared, so even the first block has to come out
        // untouched.
        bypass->setValueNotifyingHost (1.0f);
        plugin.prepareToPlay (sampleRate, blockSize);

        NoiseSource noise (7);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::AudioBuffer<float> input (2, blockSize);
        juce::MidiBuffer midi;
        // This is both the report and the stop flag: while it is empty no difference was found,
        // and once it is set the loop ends after that block. If both channels of the block differ,
        // the text names channel 1, which is compared last.
        auto firstDifference = juce::String();

        for (auto block = 0; block < 50 && firstDifference.isEmpty(); ++block)
        {
            for (auto channel = 0; channel < 2; ++channel)
                for (auto i = 0; i < blockSize; ++i)
                    buffer.setSample (channel, i, 0.9f * noise.next());

            // The copy has to be taken before processBlock, which overwrites the buffer in place.
            input.makeCopyOf (buffer);
            plugin.processBlock (buffer, midi);

            for (auto channel = 0; channel < 2; ++channel)
                if (! BitCompare::sameBits (buffer.getReadPointer (channel), input.getReadPointer (channel), blockSize))
                    firstDifference = "block " + juce::String (block) + " channel " + juce::String (channel);
        }

        checks.expect (firstDifference.isEmpty(), "bypass: 50 stereo blocks come out bit for bit", firstDifference);
        plugin.releaseResources();
        // Bypass is switched off again because main goes on to use the same instance for the
        // editor.
        bypass->setValueNotifyingHost (0.0f);
    }

    /** The host links the same static image codecs as the plug-in: a PNG must come back
        exactly, a JPEG close to what went in. */
    void checkImageCodecs (Checks& checks)
    {
        // The size keeps the colours below from wrapping in their 8 bits: red reaches 36 * 7 =
        // 252, green 22 * 11 = 242, and blue stays between 128 - 22 = 106 and 128 + 36 = 164. A
        // larger picture would need other factors.
        juce::Image picture (juce::Image::RGB, 37, 23, false);

        for (auto y = 0; y < picture.getHeight(); ++y)
            for (auto x = 0; x < picture.getWidth(); ++x)
                picture.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 7), (juce::uint8) (y * 11), (juce::uint8) (128 + x - y)));

        const auto roundTrip = [&] (juce::ImageFileFormat& format)
        {
            juce::MemoryOutputStream encoded;

            // A failed write gives a null image, which largestDifference turns into -1, so it
            // fails the check of either format without a case of its own.
            if (! format.writeImageToStream (picture, encoded))
                return juce::Image();

            return juce::ImageFileFormat::loadFrom (encoded.getData(), encoded.getDataSize());
        };

        // The largest difference of any colour component, or -1 when the size is wrong.
        const auto largestDifference = [&] (const juce::Image& decoded)
        {
            if (! decoded.isValid() || decoded.getBounds() != picture.getBounds())
                return -1;

            auto largest = 0;

            for (auto y = 0; y < picture.getHeight(); ++y)
                for (auto x = 0; x < picture.getWidth(); ++x)
                {
                    const auto a = picture.getPixelAt (x, y);
                    const auto b = decoded.getPixelAt (x, y);
                    // The 8-bit components are promoted to int before the subtraction, so 10 - 12
                    // gives -2 and counts as 2 instead of wrapping to 254.
                    largest = juce::jmax (largest, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()));
                }

            return largest;
        };

        juce::PNGImageFormat png;
        const auto pngDifference = largestDifference (roundTrip (png));
        checks.expect (pngDifference == 0, "image codecs: a PNG comes back exactly", juce::String (pngDifference));

        juce::JPEGImageFormat jpeg;
        jpeg.setQuality (1.0f);
        const auto jpegDifference = largestDifference (roundTrip (jpeg));
        // The lower bound matters: without it the -1 of a failed or wrongly sized decode would
        // pass as a very small difference.
        checks.expect (jpegDifference >= 0 && jpegDifference <= 24,
                       "image codecs: a JPEG comes back close (largest difference " + juce::String (jpegDifference) + " of 255)");
    }

    /** Opens the editor in a window as a DAW would, lets it run for a moment and closes it. */
    void checkEditor (Checks& checks, juce::AudioPluginInstance& plugin)
    {
        checks.expect (plugin.hasEditor(), "editor: the plug-in has one");
        // The caller owns the editor it is given, so it is held here and must be deleted while the
        // plug-in still exists.
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());

        if (! checks.expect (editor != nullptr, "editor: created"))
            return;

        {
            juce::DocumentWindow window ("Brindlewave", juce::Colours::black, 0);
            // The window does not take ownership, and true makes it fit itself to the editor's
            // size. The inner scope destroys the window first, so it does not outlive the
            // component it shows.
            window.setContentNonOwned (editor.get(), true);
            window.setVisible (true);
            // Runs the message loop for half a second, so that the window and the editor can
            // handle their painting and timer messages before anything is checked.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (500);

            checks.expect (window.isOnDesktop() && window.getPeer() != nullptr, "editor: shown in a window on the desktop");
            checks.expect (editor->getWidth() == 550 && editor->getHeight() == 139, "editor: the fixed 550 x 139 window", juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight()));
            checks.expect (! editor->isResizable(), "editor: not resizable");

            // Detaches the editor before the window goes, so that the window is not left with a
            // pointer to it.
            window.clearContentComponent();
        }

        editor.reset();
        // Gives messages that closing the editor left in the queue a short time to be handled
        // before the plug-in is asked about its active editor.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        checks.expect (plugin.getActiveEditor() == nullptr, "editor: closed");
    }

    //==============================================================================
    /** A deterministic programme with loud and quiet passages, different mid and side
        content (stereo) and noise, fed in blocks of changing length; halfway through, the
        controls move as automation would. Empty when the layout is refused. */
    RenderFile::Audio renderTestSignal (juce::AudioPluginInstance& plugin, int channels)
    {
        constexpr int seconds = 8;
        constexpr int totalSamples = seconds * (int) sampleRate;
        constexpr int maxBlock = 1024;
        // The lengths are used in turn and start over after 3626 samples. None may exceed
        // maxBlock, the largest block announced to prepareToPlay. Changing them also moves the
        // block boundary where the automation lands, so a render would no longer match an older
        // reference.
        const int blockLengths[] = { 512, 480, 1024, 64, 333, 512, 1, 700 };

        const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (channels);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (channelSet);
        layout.outputBuses.add (channelSet);

        // The layout has to be settled before prepareToPlay. The empty result has no channels,
        // which is how checkRender recognises a refusal.
        if (! plugin.setBusesLayout (layout))
            return {};

        plugin.prepareToPlay (sampleRate, maxBlock);

        RenderFile::Audio output ((size_t) channels, std::vector<float> ((size_t) totalSamples));
        juce::AudioBuffer<float> buffer (channels, maxBlock);
        juce::MidiBuffer midi;
        NoiseSource noise (20240611);

        const auto twoPi = juce::MathConstants<double>::twoPi;
        auto position = 0;
        auto blockIndex = 0;
        auto automated = false;

        while (position < totalSamples)
        {
            // Tested only between blocks, so the controls move at the first block that starts at
            // or after the halfway point, which need not be the exact middle. The flag makes it
            // happen once.
            if (! automated && position >= totalSamples / 2)
            {
                // Compression 100 %, Ratio 4x, short Attack and Release, more Gating, full Mix.
                const float settings[] = { 1.0f, 1.0f, 0.05f, 0.1f, 0.8f, 1.0f };

                // Only the first six parameters move; Bypass, the seventh, stays off so that the
                // second half is processed too.
                for (int i = 0; i < 6; ++i)
                    plugin.getParameters()[i]->setValueNotifyingHost (settings[i]);

                automated = true;
            }

            // The last block is cut to what remains, so position ends exactly at totalSamples and
            // the copy below stays inside the output.
            const auto length = juce::jmin (blockLengths[blockIndex++ % (int) std::size (blockLengths)], totalSamples - position);
            // The last argument keeps the existing allocation when the length shrinks. Old
            // contents are neither kept nor cleared, which is fine because the loop below writes
            // each sample of every channel.
            buffer.setSize (channels, length, false, false, true);

            for (auto i = 0; i < length; ++i)
            {
                // Time comes from the position in the whole programme, not in the block, so the
                // tones run on unbroken across block boundaries.
                const auto t = (double) (position + i) / sampleRate;
                // Bursts every 0.75 s over a quiet bed, so the threshold and gate have work.
                const auto burst = std::fmod (t, 0.75) < 0.25 ? 0.8 : 0.05;
                // Swings between 0 and 1 once every 5 seconds. With the burst at 0.8, mid stays
                // within 0.8 * 0.9 = 0.72 and side within 0.2 * 0.8 = 0.16; with 0.02 of hiss the
                // input peaks at about 0.9, below full scale.
                const auto swell = 0.5 + 0.5 * portableSine (twoPi * 0.2 * t);
                const auto mid = burst * swell * (0.6 * portableSine (twoPi * 110.0 * t) + 0.3 * portableSine (twoPi * 1370.0 * t));
                const auto side = 0.2 * burst * portableSine (twoPi * 440.0 * t + 0.3);
                // Drawn once per sample whatever the layout, so the mono and the stereo programme
                // get the same noise sequence.
                const auto hiss = 0.02f * noise.next();
                if (channels == 1)
                {
                    buffer.setSample (0, i, (float) mid + hiss);
                }
                else
                {
                    buffer.setSample (0, i, (float) (mid + side) + hiss);
                    // The hiss is added on the left and subtracted here, so it cancels in left +
                    // right and lies wholly in the side signal.
                    buffer.setSample (1, i, (float) (mid - side) - hiss);
                }
            }

            plugin.processBlock (buffer, midi);

            for (auto channel = 0; channel < channels; ++channel)
                std::copy (buffer.getReadPointer (channel), buffer.getReadPointer (channel) + length, output[(size_t) channel].begin() + position);

            position += length;
        }

        plugin.releaseResources();
        return output;
    }

    /** Renders the programme in stereo and in mono, each on a fresh instance at the default
        settings; the render holds the two stereo channels, then the mono one. */
    void checkRender (Checks& checks, const juce::String& pluginPath, const juce::String& writePath, const juce::String& comparePath)
    {
        RenderFile::Audio render;

        for (const auto channels : { 2, 1 })
        {
            const auto name = juce::String (channels == 2 ? "stereo" : "mono");
            // A new instance for each layout keeps the settings automated in the stereo pass, and
            // any processing history, out of the mono one.
            auto plugin = loadPlugin (pluginPath);

            if (! checks.expect (plugin != nullptr, "render: an instance for the " + name + " render"))
                return;

            auto part = renderTestSignal (*plugin, channels);

            if (! checks.expect (part.size() == (size_t) channels, "render: " + name + " layout accepted"))
                return;

            // Appending in this order fixes the layout of the render file: channels 0 and 1 are
            // the stereo pass, 2 is the mono one. The comparison with a reference depends on it.
            for (auto& channel : part)
                render.push_back (std::move (channel));
        }

        auto finite = true;
        auto sumOfSquares = 0.0;

        for (const auto& channel : render)
            for (const auto sample : channel)
            {
                finite = finite && std::isfinite (sample);
                sumOfSquares += (double) sample * sample;
            }

        // Every channel has the same length, so channels times the first one's length is the
        // number of samples. A NaN in the output makes the result NaN, and both comparisons below
        // are then false.
        const auto rms = std::sqrt (sumOfSquares / (double) (render.size() * render[0].size()));
        checks.expect (finite, "render: no NaN or infinity");
        checks.expect (rms > 0.01 && rms < 1.0, "render: the output carries the programme", "RMS " + juce::String (rms));

        // Written before the comparison, so a render that does not match its reference is still
        // there to be examined.
        if (writePath.isNotEmpty())
            checks.expect (RenderFile::write (juce::File (writePath), render), "render: written to " + writePath);

        if (comparePath.isEmpty())
            return;

        const auto reference = RenderFile::read (juce::File (comparePath));

        // The channel counts are compared first: a reference with no channels fails there, before
        // its first channel is touched.
        if (! checks.expect (reference.size() == render.size() && reference[0].size() == render[0].size(),
                             "render: the reference has the same length",
                             comparePath))
            return;

        const auto difference = RenderFile::compare (render, reference);
        std::cout << "largest difference from the reference: " << juce::String (difference.largestAbsolute, 10)
                  << " (" << difference.largestUlps << " ulps), " << difference.samplesDiffering << " of "
                  << (render.size() * render[0].size()) << " samples differ, " << difference.samplesOutside
                  << " outside the tolerance" << std::endl;

        checks.expect (difference.referenceFinite, "render: the reference has no NaN or infinity");
        checks.expect (difference.samplesOutside == 0, "render: matches the reference within float rounding", juce::String (difference.samplesOutside) + " samples outside, first at " + juce::String (difference.firstOutside));
    }
} // namespace

//==============================================================================
int main (int argc, char** argv)
{
    // Constructed before anything else in main and so destroyed last: the plug-in instances and
    // the editor window need the message manager for as long as they exist.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::String pluginPath, writePath, comparePath;
    auto withEditor = false;
    auto understood = true;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String option (argv[i]);
        // An option that lacks its value matches none of the branches that need one and ends in
        // the last, so "--plugin" as the final argument prints the usage.
        const auto hasValue = i + 1 < argc;

        if (option == "--editor")
            withEditor = true;
        else if (option == "--plugin" && hasValue)
            pluginPath = argv[++i];
        else if (option == "--write-render" && hasValue)
            writePath = argv[++i];
        else if (option == "--compare-render" && hasValue)
            comparePath = argv[++i];
        else
            understood = false;
    }

    if (! understood || pluginPath.isEmpty())
    {
        std::cout << "usage: " << argv[0] << " --plugin PATH [--write-render FILE] [--compare-render FILE] [--editor]" << std::endl;
        // Differs from the 1 of a failed check, so a script can tell a wrong call from a plug-in
        // that did not pass.
        return 2;
    }

    Checks checks;
    checkImageCodecs (checks);
    checkIdentity (checks, pluginPath);

    // The instance belongs to this if statement and is destroyed at its end, before the next one
    // is loaded. The parameter checks come first because they expect default values.
    if (auto plugin = loadPlugin (pluginPath); checks.expect (plugin != nullptr, "load: an instance is created"))
    {
        checkParameters (checks, *plugin);
        checkLayouts (checks, *plugin);
        checkLatency (checks, *plugin);
        checkBypass (checks, *plugin);

        if (withEditor)
            checkEditor (checks, *plugin);
    }

    // The state and the render start from a fresh instance each, at the default settings.
    if (auto plugin = loadPlugin (pluginPath); checks.expect (plugin != nullptr, "load: a second instance for the state"))
        checkState (checks, *plugin);

    // Runs even if an instance could not be created above; the failure is then counted here as
    // well.
    checkRender (checks, pluginPath, writePath, comparePath);

    checks.printSummary();
    return checks.getFailed() == 0 ? 0 : 1;
}
