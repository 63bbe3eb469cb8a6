/*
 * Checks the plug-in's editor window against a real processor: where its children sit, what they
 * paint, and how readings and bypass travel between the two. A test builds a processor, opens its
 * editor through OpenEditor and compares the children's state or pixels with expected ones; the
 * processor is declared first because it must outlive the editor. Time moves in two ways: tick()
 * calls the timer callback directly for exact counts, while pumpMessages runs the message loop for
 * the real timer and for asynchronous deliveries. Expected pictures are drawn separately, from the
 * same artwork or from a component that stands alone.
 */
#include "EditorTestSupport.h"
#include "MeteringTestSignals.h"
#include "ProcessorTestSupport.h"
#include "core/BrindlewaveAudioProcessor.h"
#include "core/ParameterIDs.h"
#include "editor/BrindlewaveAudioProcessorEditor.h"
#include "editor/DigiDisplay.h"
#include "editor/ScrollMeter.h"
#include "lookandfeel/SCLookAndFeel.h"
#include "lookandfeel/SCLookAndFeelBig.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

using EditorTestSupport::maxDifference;
using EditorTestSupport::pumpMessages;
using EditorTestSupport::render;

namespace
{
    // Half the background picture's 1100 x 278 pixels in each direction. The pixel masks and
    // expected pictures below are built to this size, so it has to follow any change to the
    // editor's size.
    constexpr int windowWidth = 550, windowHeight = 139;

    // Takes the value in the parameter's 0 to 1 range, unlike ProcessorTestSupport::setParameter,
    // which converts from the parameter's own units. Going through the notifying setter is what
    // lets attachments, and so the editor, hear of the change.
    void setNormalisedParameter (BrindlewaveAudioProcessor& processor, const char* id, float normalised)
    {
        processor.parameters.getParameter (id)->setValueNotifyingHost (normalised);
    }

    // The normalised value, the counterpart of setNormalisedParameter: for bypass, 0 is off and 1
    // is on.
    float parameterValue (BrindlewaveAudioProcessor& processor, const char* id)
    {
        return processor.parameters.getParameter (id)->getValue();
    }

    /** Runs loud noise through the processor so that the engine reduces gain and the
        loudness readings exist. */
    void processNoise (BrindlewaveAudioProcessor& processor, int channels, int blocks)
    {
        // Each call prepares the processor anew, so a test that changes the bus layout can call
        // this again to run the engine with the new channel count. The channels passed must match
        // that layout.
        processor.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (channels, 512);
        juce::MidiBuffer midi;
        // A fixed seed gives each run the same noise, so the gains a test reads afterwards are
        // repeatable.
        std::mt19937 random (7);

        for (auto block = 0; block < blocks; ++block)
        {
            // Twenty loud blocks alternate with twenty quiet ones, so the level moves as well as
            // being high. The block count decides where the run stops: 100 blocks end at index 99,
            // 99 % 40 = 19, a loud one; 200 end at index 199, 199 % 40 = 39, a quiet one.
            MeteringTestSignals::fillNoise (buffer, random, block % 40 < 20 ? 0.9f : 0.05f);
            processor.processBlock (buffer, midi);
        }
    }

    /** The editor as a host opens it, with its children found by type in z-order. */
    struct OpenEditor
    {
        explicit OpenEditor (BrindlewaveAudioProcessor& p)
            : created (p.createEditorIfNeeded())
        {
            editor = dynamic_cast<BrindlewaveAudioProcessorEditor*> (created.get());
            sliders = EditorTestSupport::childrenOfType<juce::Slider> (*editor);
            const auto buttons = EditorTestSupport::childrenOfType<juce::TextButton> (*editor);
            const auto meters = EditorTestSupport::childrenOfType<ScrollMeter> (*editor);
            const auto displays = EditorTestSupport::childrenOfType<DigiDisplay> (*editor);

            // The pointers are set together or not at all. An unexpected number of children leaves
            // them null, and complete() then reports it. The two displays have the same type and
            // are told apart by their order alone: the input comes first.
            if (buttons.size() == 1 && meters.size() == 1 && displays.size() == 2)
            {
                bypassButton = buttons[0];
                meter = meters[0];
                inputDisplay = displays[0];
                outputDisplay = displays[1];
            }
        }

        // A host's wrapper tells the processor before it deletes the editor.
        ~OpenEditor()
        {
            // Runs before the members are destroyed, so the processor lets go of its active editor
            // while the object still exists; the unique_ptr deletes it right after.
            if (created != nullptr)
                created->processor.editorBeingDeleted (created.get());
        }

        // Checking the meter also covers the button and both displays, because the constructor
        // assigns all four in one branch. Tests assert this before they follow any of the
        // pointers.
        bool complete() const
        {
            return editor != nullptr && sliders.size() == 6 && meter != nullptr;
        }

        // Calls the timer callback without the message loop, so a test that does not pump messages
        // knows exactly how many ticks have passed and can tell tick 9 from tick 10.
        void tick (int times = 1)
        {
            for (auto i = 0; i < times; ++i)
                editor->timerCallback();
        }

        std::unique_ptr<juce::AudioProcessorEditor> created;
        BrindlewaveAudioProcessorEditor* editor = nullptr;
        std::vector<juce::Slider*> sliders;
        juce::TextButton* bypassButton = nullptr;
        ScrollMeter* meter = nullptr;
        DigiDisplay* inputDisplay = nullptr;
        DigiDisplay* outputDisplay = nullptr;
    };

    // Draws the text in a display of its own with the same size but at the origin, so it can be
    // compared with that display's area cut out of a picture of the whole window.
    juce::Image renderedDisplay (const juce::String& text, juce::Rectangle<int> bounds)
    {
        DigiDisplay display;
        display.setBounds (bounds.withZeroOrigin());
        display.setText (text);
        return render (display);
    }

    // Decodes the embedded picture independently of the editor, at its full size.
    juce::Image decodedBackground()
    {
        return juce::ImageFileFormat::loadFrom (BinaryData::BLW3_1100x278_jpg, (size_t) BinaryData::BLW3_1100x278_jpgSize);
    }

    /** The background as the editor should paint it: the whole picture into the window. */
    juce::Image expectedBackground()
    {
        auto image = EditorTestSupport::blankImage (windowWidth, windowHeight);
        juce::Graphics g (image);
        const auto picture = decodedBackground();
        // The destination rectangle comes first, then the source: naming the whole picture as
        // source is what scales it down to the window instead of cropping it.
        g.drawImage (picture, 0, 0, windowWidth, windowHeight, 0, 0, picture.getWidth(), picture.getHeight(), false);
        return image;
    }
} // namespace

//==============================================================================
TEST (Editor, ChildrenSitAtTheirBoundsInTheirZOrder)
{
    BrindlewaveAudioProcessor processor;
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());

    EXPECT_EQ (open.editor->getWidth(), windowWidth);
    EXPECT_EQ (open.editor->getHeight(), windowHeight);
    EXPECT_FALSE (open.editor->isResizable());

    struct Expected
    {
        const char* parameterID;
        juce::Rectangle<int> bounds;
        bool big;
    };

    // In the order of the children: compression, ratio, attack, release, gating, mix.
    const Expected knobs[] = {
        { ParameterIDs::compression, { 14, 48, 77, 77 }, false },
        { ParameterIDs::ratio, { 88, 60, 63, 63 }, false },
        { ParameterIDs::attack, { 153, 60, 63, 63 }, true },
        { ParameterIDs::release, { 207, 60, 63, 63 }, true },
        { ParameterIDs::gating, { 268, 60, 63, 63 }, false },
        { ParameterIDs::compressionMix, { 336, 60, 63, 63 }, false },
    };

    // The knobs are matched to the sliders by index, so this table has to list them in the order
    // the editor adds them.
    for (size_t i = 0; i < 6; ++i)
    {
        auto* slider = open.sliders[i];
        SCOPED_TRACE (knobs[i].parameterID);
        EXPECT_EQ (slider->getBounds(), knobs[i].bounds);
        EXPECT_TRUE (slider->isVisible());
        EXPECT_EQ (slider->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::NoTextBox);
        // Both casts are checked, so each knob must have exactly one of the two classes. A big
        // look-and-feel that also derived from SCLookAndFeel would fail the second check.
        EXPECT_EQ (dynamic_cast<SCLookAndFeelBig*> (&slider->getLookAndFeel()) != nullptr, knobs[i].big);
        EXPECT_EQ (dynamic_cast<SCLookAndFeel*> (&slider->getLookAndFeel()) != nullptr, ! knobs[i].big);

        // Bound to its parameter: moving the parameter moves the knob.
        const auto* parameter = processor.parameters.getParameter (knobs[i].parameterID);
        setNormalisedParameter (processor, knobs[i].parameterID, 0.25f);
        // Compared with the value the parameter holds rather than with 0.25, so a range that snaps
        // to steps does not fail the check. The slider's value is turned back into a proportion
        // because it is in the parameter's own units.
        EXPECT_NEAR (slider->valueToProportionOfLength (slider->getValue()), parameter->getValue(), 1e-4);
    }

    // Then the hidden, zero-sized bypass button, the trail and the two read-outs.
    const auto children = open.editor->getChildren();
    // Six knobs, the button, the trail and two read-outs. The fixed count makes a newly added
    // child fail here before the indices below are used.
    ASSERT_EQ (children.size(), 10);
    EXPECT_EQ (children[6], open.bypassButton);
    EXPECT_FALSE (open.bypassButton->isVisible());
    EXPECT_TRUE (open.bypassButton->getBounds().isEmpty());
    EXPECT_EQ (open.bypassButton->getButtonText(), "BYPASS");
    EXPECT_TRUE (open.bypassButton->getClickingTogglesState());

    EXPECT_EQ (children[7], open.meter);
    EXPECT_EQ (children[8], open.inputDisplay);
    EXPECT_EQ (children[9], open.outputDisplay);
    EXPECT_EQ (open.meter->getBounds(), juce::Rectangle<int> (420, 11, 121, 118));
    EXPECT_EQ (open.inputDisplay->getBounds(), juce::Rectangle<int> (305, 21, 44, 17));
    EXPECT_EQ (open.outputDisplay->getBounds(), juce::Rectangle<int> (354, 21, 44, 17));

    // The editor's own look-and-feel reaches the children that have none of their own.
    EXPECT_NE (dynamic_cast<SCLookAndFeel*> (&open.meter->getLookAndFeel()), nullptr);
    // Without a mono layout the editor opens with both the mid and the side trail.
    EXPECT_EQ (open.meter->numChannels, 2);
}

TEST (Editor, BackgroundFillsTheWindowAtHalfScale)
{
    BrindlewaveAudioProcessor processor;
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());

    const auto image = render (*open.editor);
    const auto expected = expectedBackground();
    const auto picture = decodedBackground();
    ASSERT_EQ (picture.getWidth(), 2 * windowWidth);
    ASSERT_EQ (picture.getHeight(), 2 * windowHeight);

    // Wherever no child covers the window, the editor shows the scaled picture exactly.
    auto covered = juce::RectangleList<int>();
    // The hidden button has empty bounds and so covers nothing. The knobs' bounds overlap one
    // another, which the list allows for.
    for (auto* child : open.editor->getChildren())
        covered.add (child->getBounds());

    // Two measures run side by side: the largest difference from the same drawing made separately,
    // and the total difference from the picture's own pixels, which would also show a mistake that
    // both drawings share.
    auto comparedPixels = 0;
    auto largest = 0;
    auto totalAgainstSource = 0.0;

    for (auto y = 0; y < windowHeight; ++y)
        for (auto x = 0; x < windowWidth; ++x)
        {
            if (covered.containsPoint ({ x, y }))
                continue;

            ++comparedPixels;
            largest = juce::jmax (largest, EditorTestSupport::channelDifference (image.getPixelAt (x, y), expected.getPixelAt (x, y)));

            // Independent of the drawing call: pixel (x, y) shows the 2 x 2 block at (2x, 2y).
            const auto source = picture.getPixelAt (2 * x, 2 * y)
                                    .interpolatedWith (picture.getPixelAt (2 * x + 1, 2 * y + 1), 0.5f);
            // The source colour is the mean of two diagonal corners of the block: window pixel
            // (10, 5) is held against picture pixels (20, 10) and (21, 11). It only approximates a
            // resampled value, hence an average limit instead of an exact match.
            totalAgainstSource += EditorTestSupport::channelDifference (image.getPixelAt (x, y), source);
        }

    // More than 25483 of the 76450 pixels must lie outside the children. With none compared, the
    // largest difference would stay 0 and its check would pass without having looked at anything.
    EXPECT_GT (comparedPixels, windowWidth * windowHeight / 3);
    // Up to 2 steps in the window's last column, where the resampler's edge handling under
    // the editor's clip differs from an unclipped drawing; exact everywhere else.
    EXPECT_LE (largest, 2);

    // On average within 4 steps of the picture's own pixels (1.0 measured): resampling differs only at
    // sharp edges, while the picture drawn unscaled is off by 25 steps on average.
    EXPECT_LT (totalAgainstSource / comparedPixels, 4.0);
}

TEST (Editor, KnobsShowTheFrameTheirValueSelects)
{
    struct Knob
    {
        const char* parameterID;
        juce::Rectangle<int> bounds;
        // The side of the square the film-strip frame is drawn into, one pixel less than the
        // knob's bounds: 76 for 77 and 62 for 63.
        int side;
        bool big;
    };

    const Knob knobs[] = {
        { ParameterIDs::compression, { 14, 48, 77, 77 }, 76, false },
        { ParameterIDs::ratio, { 88, 60, 63, 63 }, 62, false },
        { ParameterIDs::attack, { 153, 60, 63, 63 }, 62, true },
        { ParameterIDs::release, { 207, 60, 63, 63 }, 62, true },
        { ParameterIDs::gating, { 268, 60, 63, 63 }, 62, false },
        { ParameterIDs::compressionMix, { 336, 60, 63, 63 }, 62, false },
    };

    BrindlewaveAudioProcessor processor;
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());

    for (const auto& knob : knobs)
    {
        auto* parameter = processor.parameters.getParameter (knob.parameterID);
        const auto strip = knob.big ? SCLookAndFeelBig::getFilmStrip() : SCLookAndFeel::getFilmStrip();
        // The frames are square and stacked from top to bottom, so the strip's width is also a
        // frame's height, and frame n starts at row n * frameSize.
        const auto frameSize = strip.getWidth();

        // The middle of the knob: clear of the neighbouring knobs' squares, which overlap its edges.
        const auto centre = juce::Rectangle<int> (knob.bounds.getX(), knob.bounds.getY(), knob.side, knob.side).reduced (knob.side / 4);

        struct Setting
        {
            const char* what;
            float normalised;
        };

        // The default is read from the parameter, so the test follows a changed default. A default
        // at either end of the range also gets that end's frame check below.
        for (const auto& setting : { Setting { "minimum", 0.0f }, Setting { "default", parameter->getDefaultValue() }, Setting { "maximum", 1.0f } })
        {
            SCOPED_TRACE (juce::String (knob.parameterID) + " at " + setting.what);
            setNormalisedParameter (processor, knob.parameterID, setting.normalised);

            // Rounding is upwards over 129 frames, 0 to 128: a value of 0.3 gives 38.4 and so
            // frame 39, while 0.25 gives exactly 32. The value is read back from the parameter, so
            // any snapping is included.
            const auto frame = (int) std::ceil (128.0 * (double) parameter->getValue());

            if (setting.normalised == 0.0f)
            {
                EXPECT_EQ (frame, 0);
            }
            else if (setting.normalised == 1.0f)
            {
                EXPECT_EQ (frame, 128);
            }

            // Draws one frame over the plain background and leaves the other children out, so the
            // result is valid only inside the knob's centre square.
            const auto expectedFrame = [&] (int index)
            {
                auto expected = expectedBackground();
                juce::Graphics g (expected);
                g.drawImage (strip, knob.bounds.getX(), knob.bounds.getY(), knob.side, knob.side, 0, index * frameSize, frameSize, frameSize, false);
                return expected;
            };

            const auto image = render (*open.editor);
            EXPECT_EQ (maxDifference (image, expectedFrame (frame), centre), 0);
            // Shows that the exact match above can tell frames apart: a neighbouring frame has to
            // differ clearly. The last frame has no successor, so 128 is held against 127.
            EXPECT_GT (maxDifference (image, expectedFrame (frame == 128 ? 127 : frame + 1), centre), 30)
                << "the pointer of the next frame is elsewhere";
        }

        // Puts the knob back, so that the next one is checked with those before it at their
        // defaults.
        setNormalisedParameter (processor, knob.parameterID, parameter->getDefaultValue());
    }
}

TEST (Editor, NeighbouringKnobsNeverTouch)
{
    BrindlewaveAudioProcessor processor;
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());

    // Every window pixel a knob can paint: its drawing at each frame of its film strip, made
    // by its own look-and-feel at its own bounds, so both the artwork and the layout count.
    const auto paintedArea = [] (juce::Slider& slider)
    {
        // One flag for each window pixel, row by row: pixel (x, y) is at y * 550 + x. Masks in
        // window coordinates can be compared directly, whatever the knobs' own origins.
        std::vector<bool> painted ((size_t) (windowWidth * windowHeight), false);
        const auto bounds = slider.getBounds();
        const auto w = bounds.getWidth(), h = bounds.getHeight();
        const auto rotary = slider.getRotaryParameters();
        auto& lookAndFeel = slider.getLookAndFeel();

        for (auto frame = 0; frame <= 128; ++frame)
        {
            // A new transparent image for each frame, so any alpha above 0 comes from this
            // drawing. The mask collects the pixels of all frames, because a pointer covers
            // different ones at each position.
            juce::Image image (juce::Image::ARGB, w, h, true);

            {
                // Multiples of 1/128 are exact in a float, so rounding up 128 times the position
                // gives back this very frame and none is skipped or drawn twice.
                const auto position = (float) frame / 128.0f;
                juce::Graphics g (image);
                lookAndFeel.drawRotarySlider (g, 0, 0, w, h, position, rotary.startAngleRadians, rotary.endAngleRadians, slider);
            }

            for (auto y = 0; y < h; ++y)
                for (auto x = 0; x < w; ++x)
                    if (image.getPixelAt (x, y).getAlpha() > 0)
                        painted[(size_t) (bounds.getY() + y) * (size_t) windowWidth + (size_t) (bounds.getX() + x)] = true;
        }

        return painted;
    };

    std::vector<std::vector<bool>> areas;
    for (auto* slider : open.sliders)
        areas.push_back (paintedArea (*slider));

    // Touching: a pixel of one knob on or next to a pixel of another, diagonals included.
    const auto touchingPixels = [] (const std::vector<bool>& a, const std::vector<bool>& b)
    {
        // Counts the pixels of the first mask that have a pixel of the second within the 3 x 3
        // square around them, each once however many it meets. With one at x = 10, a neighbour at
        // x = 11 touches and one at x = 12 does not, so one clear pixel between two knobs is
        // enough.
        auto count = 0;

        for (auto y = 0; y < windowHeight; ++y)
            for (auto x = 0; x < windowWidth; ++x)
            {
                if (! a[(size_t) y * (size_t) windowWidth + (size_t) x])
                    continue;

                auto touches = false;
                // The search is cut off at the window's edges. Without that, x = -1 would land on
                // the last pixel of the row above, and y = -1 would lie before the start of the
                // mask.
                for (auto ny = juce::jmax (0, y - 1); ny <= juce::jmin (windowHeight - 1, y + 1); ++ny)
                    for (auto nx = juce::jmax (0, x - 1); nx <= juce::jmin (windowWidth - 1, x + 1); ++nx)
                        touches = touches || b[(size_t) ny * (size_t) windowWidth + (size_t) nx];

                count += touches ? 1 : 0;
            }

        return count;
    };

    // In the order of the children.
    const char* const names[] = { "Compression", "Ratio", "Attack", "Release", "Gating", "Mix" };

    for (size_t i = 0; i < areas.size(); ++i)
    {
        // An empty mask touches nothing, so without this check a knob that failed to draw would
        // pass.
        EXPECT_NE (std::count (areas[i].begin(), areas[i].end(), true), 0) << names[i] << " paints nothing";

        // Starting after i visits each of the 15 pairs once. One direction is enough, because
        // touching is mutual.
        for (auto j = i + 1; j < areas.size(); ++j)
            EXPECT_EQ (touchingPixels (areas[i], areas[j]), 0) << names[i] << " and " << names[j] << " touch";
    }
}

TEST (Editor, ReadOutsAlternateEveryTenthTickWithOneDecimal)
{
    BrindlewaveAudioProcessor processor;
    // Set before the editor opens, so the empty texts below show that the read-outs wait for their
    // first refresh even though a reading exists.
    processor.loudnessMatcher.setLoudness (-9.87f, -14.21f);

    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());
    EXPECT_EQ (open.inputDisplay->getText(), "");
    EXPECT_EQ (open.outputDisplay->getText(), "");

    open.tick (9);
    EXPECT_EQ (open.outputDisplay->getText(), "") << "texts are rebuilt only every tenth tick";

    open.tick();
    EXPECT_EQ (open.outputDisplay->getText(), "-14.2") << "tick 10 refreshes the output";
    EXPECT_EQ (open.inputDisplay->getText(), "");

    open.tick (10);
    EXPECT_EQ (open.inputDisplay->getText(), "-9.9") << "tick 20 refreshes the input";

    processor.loudnessMatcher.setLoudness (-20.04f, -3.05f);
    open.tick (10);
    // The float nearest to -3.05 lies slightly nearer to zero, at about -3.04999995, so one
    // decimal gives -3.0 and not -3.1.
    EXPECT_EQ (open.outputDisplay->getText(), "-3.0");
    EXPECT_EQ (open.inputDisplay->getText(), "-9.9") << "the input waits for tick 40";
    open.tick (10);
    EXPECT_EQ (open.inputDisplay->getText(), "-20.0");

    // While bypassed, the output refresh shows N/A; the input keeps showing its loudness.
    processor.processingEnabled.store (0);
    // Tick 50, an output refresh. The flag was stored directly, without the bypass parameter, so
    // no attachment reports it and the text changes only when the output is next due.
    open.tick (10);
    EXPECT_EQ (open.outputDisplay->getText(), "N/A");
    processor.processingEnabled.store (1);
    // Twenty ticks rather than ten: tick 60 belongs to the input, and the output follows at tick
    // 70.
    open.tick (20);
    EXPECT_EQ (open.outputDisplay->getText(), "-3.0");

    // What is on screen is the read-out's text.
    const auto image = render (*open.editor);
    const auto outputBounds = open.outputDisplay->getBounds();
    EXPECT_EQ (maxDifference (image.getClippedImage (outputBounds), renderedDisplay ("-3.0", outputBounds), outputBounds.withZeroOrigin()), 0);
}

TEST (Editor, TimerFeedsTheTrailFromTheEngine)
{
    BrindlewaveAudioProcessor processor;
    processNoise (processor, 2, 200);

    const auto& engine = processor.engine;
    // The gain the trail should show: the published wet gain less the sum of both reductions. A
    // wet gain of 2 with reductions of 5 and 1 gives 2 - 6 = -4.
    const auto wetGain = [&] (int channel)
    {
        return engine.getPublishedWetGainDb (channel)
               - (engine.getPublishedGainReductionDb (channel) + engine.getPublishedGateReductionDb (channel));
    };

    // With gains of 0 dB the comparisons below could hold for an engine that did nothing.
    ASSERT_NE (wetGain (0), 0.0f) << "the noise must move the engine's gains";
    ASSERT_NE (wetGain (1), 0.0f);

    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());

    // At 8 ms per tick, 400 ms hold well over 20 ticks even on a loaded machine.
    pumpMessages (400);

    // Exact equality is possible because no audio runs after processNoise: the published values
    // stand still while the timer reads them.
    EXPECT_EQ (open.meter->midValue, wetGain (0));
    EXPECT_EQ (open.meter->sideValue, wetGain (1));
    EXPECT_EQ (open.inputDisplay->getText(), juce::String (processor.loudnessMatcher.getInputLoudness(), 1));
    EXPECT_EQ (open.outputDisplay->getText(), juce::String (processor.loudnessMatcher.getOutputLoudness(), 1));
    EXPECT_NE (open.inputDisplay->getText(), "-200.0") << "the noise has a loudness";
}

TEST (Editor, MonoFeedsOnlyTheMidValue)
{
    BrindlewaveAudioProcessor processor;
    // The layout has to be set before the engine is prepared and before the editor opens, because
    // an open editor keeps the channel count it started with.
    ProcessorTestSupport::setMono (processor);
    processNoise (processor, 1, 100);

    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());
    EXPECT_EQ (open.meter->numChannels, 1);

    // A marker no tick would produce here: if the editor wrote the side value for a mono
    // processor, 12.5 would be replaced.
    open.meter->sideValue = 12.5f;
    open.tick();
    EXPECT_EQ (open.meter->sideValue, 12.5f) << "the side value is not written for one channel";
    EXPECT_NE (open.meter->midValue, 0.0f);
}

TEST (Editor, ClicksOnTheTrailToggleBypass)
{
    BrindlewaveAudioProcessor processor;
    // setLoudness takes both readings, so the input's current one is passed back unchanged and
    // only the output gets a known value.
    processor.loudnessMatcher.setLoudness (processor.loudnessMatcher.getInputLoudness(), -12.34f);
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());

    struct Step
    {
        float bypass;
        int processingEnabled;
        const char* output;
    };

    // The steps depend on their order: the second click starts from the bypass the first one
    // switched on, and brings the read-out back from N/A to -12.34 rounded to one decimal.
    for (const auto& step : { Step { 1.0f, 0, "N/A" }, Step { 0.0f, 1, "-12.3" } })
    {
        open.meter->mouseDown (EditorTestSupport::mousePressOn (*open.meter));
        // Must come before the messages are pumped. The parameter still holds the opposite value
        // here, which shows that the change below comes from the delivered click.
        EXPECT_NE (parameterValue (processor, ParameterIDs::bypass), step.bypass) << "the click arrives asynchronously";

        pumpMessages (50);
        EXPECT_EQ (parameterValue (processor, ParameterIDs::bypass), step.bypass);
        EXPECT_EQ (processor.processingEnabled.load(), step.processingEnabled);
        EXPECT_EQ (open.meter->bypassed, step.bypass > 0.5f);
        EXPECT_EQ (open.outputDisplay->getText(), step.output);
    }
}

TEST (Editor, HostAutomationOfBypassUpdatesTrailAndReadOut)
{
    BrindlewaveAudioProcessor processor;
    processor.loudnessMatcher.setLoudness (processor.loudnessMatcher.getInputLoudness(), -7.77f);
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());

    // From the message thread the attachment answers at once.
    setNormalisedParameter (processor, ParameterIDs::bypass, 1.0f);
    // Neither a tick nor a pump lies between the change and these checks, so the attachment's
    // callback has to set both the trail and the text.
    EXPECT_TRUE (open.meter->bypassed);
    EXPECT_EQ (open.outputDisplay->getText(), "N/A");

    // From a host thread it answers on the message thread, asynchronously.
    std::thread automation ([&]
                            { setNormalisedParameter (processor, ParameterIDs::bypass, 0.0f); });
    // Joining first makes sure the parameter has changed before the loop runs, so the wait below
    // covers only the delivery to the message thread.
    automation.join();
    pumpMessages (50);
    EXPECT_FALSE (open.meter->bypassed);
    EXPECT_EQ (open.outputDisplay->getText(), "-7.8");
}

TEST (Editor, OpeningWhileBypassedShowsNotAvailableBeforeTheFirstTick)
{
    BrindlewaveAudioProcessor processor;
    // Set before the editor exists, so there is no later change to report: the editor has to pick
    // up the state while it is being built.
    setNormalisedParameter (processor, ParameterIDs::bypass, 1.0f);

    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());
    EXPECT_TRUE (open.bypassButton->getToggleState());
    EXPECT_TRUE (open.meter->bypassed);
    EXPECT_EQ (open.outputDisplay->getText(), "N/A");

    const auto image = render (*open.editor);
    const auto outputBounds = open.outputDisplay->getBounds();
    EXPECT_EQ (maxDifference (image.getClippedImage (outputBounds), renderedDisplay ("N/A", outputBounds), outputBounds.withZeroOrigin()), 0);

    // The veil: black under 0.2 grey at alpha 0.5, inside the trail.
    const auto inside = open.meter->getBounds().getCentre().translated (20, -20);
    // Grey 0.2 is 51 of 255, and at half alpha over black it gives 25.5, hence 0x1a, which is 26.
    // The tolerance of 1 allows for rounding either way.
    EXPECT_LE (EditorTestSupport::channelDifference (image.getPixelAt (inside.x, inside.y), juce::Colour (0xff1a1a1a)), 1);
}

TEST (Editor, TrailCaptionAppearsOnTheEighthPaint)
{
    BrindlewaveAudioProcessor processor;
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());

    // A meter of its own, fed the same values and painted as often, draws the same pixels.
    ScrollMeter reference;
    reference.setBounds (open.meter->getLocalBounds());
    reference.numChannels = 2;

    const auto meterBounds = open.meter->getBounds();
    juce::Image seventh;

    // No tick takes place here: painting itself moves a trail on. Each pass therefore renders both
    // meters exactly once, since an extra render of either would put them out of step.
    for (auto paint = 1; paint <= 8; ++paint)
    {
        const auto image = render (*open.editor).getClippedImage (meterBounds);
        const auto expected = render (reference);
        EXPECT_EQ (maxDifference (image, expected, meterBounds.withZeroOrigin()), 0) << "paint " << paint;

        if (paint == 7)
            seventh = image.createCopy();
        if (paint == 8)
        {
            // Only the band from row 90 to row 115 is compared, so a change elsewhere in the trail
            // cannot stand in for the caption.
            EXPECT_GT (maxDifference (image, seventh, { 0, 90, 121, 26 }), 50) << "the caption changes from 0 to 6";
        }
    }

    EXPECT_FLOAT_EQ (open.meter->getShownRange(), 6.0f);
}

TEST (Editor, FormatChoosesTheVariant)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        const char* suffix;
        // Whether the popup menu's background has an outline in a colour other than its fill.
        bool menuOutline;
    };

    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_Undefined, "dB GR scale", true },
        { juce::AudioProcessor::wrapperType_VST3, "dB GR scale", true },
        { juce::AudioProcessor::wrapperType_LV2, "dB GR scale", true },
        { juce::AudioProcessor::wrapperType_Standalone, "dB GR scale", true },
        { juce::AudioProcessor::wrapperType_AudioUnit, "dB scale wet", false },
    };

    for (const auto& c : cases)
    {
        // Each format's wrapper announces itself before it creates the processor.
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.wrapper);
        BrindlewaveAudioProcessor processor;
        // Put back at once, so that processors created by later tests do not take over this
        // format.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ (processor.wrapperType, c.wrapper);

        OpenEditor open (processor);
        ASSERT_TRUE (open.complete());
        EXPECT_EQ (open.meter->getCaptionSuffix(), c.suffix) << c.wrapper;

        auto menu = EditorTestSupport::blankImage (50, 30, juce::Colours::white);
        {
            juce::Graphics g (menu);
            open.editor->getLookAndFeel().drawPopupMenuBackground (g, 50, 30);
        }
        // The corner pixel decides: an outline covers it, while without one it shows the fill,
        // 0xff616161. The drawing context is closed before the pixel is read.
        EXPECT_EQ (menu.getPixelAt (0, 0) != juce::Colour (0xff616161), c.menuOutline) << c.wrapper;
    }
}

TEST (Editor, OutlivesAPrepareWithFewerChannelsAndOpensBeforeTheFirst)
{
    BrindlewaveAudioProcessor processor;

    // Before any prepare: the engine holds one channel, the editor reads two.
    OpenEditor open (processor);
    ASSERT_TRUE (open.complete());
    open.tick (20);
    EXPECT_EQ (open.meter->midValue, 0.0f);
    EXPECT_EQ (open.meter->sideValue, 0.0f);

    processNoise (processor, 2, 100);
    // One tick is enough, because the trail's values are written on each tick and only the
    // read-outs wait for the tenth.
    open.tick();
    EXPECT_NE (open.meter->sideValue, 0.0f);

    // Now mono: the editor, opened for two channels, still reads channel 1.
    ProcessorTestSupport::setMono (processor);
    processNoise (processor, 1, 20);
    open.tick (20);
    EXPECT_NE (open.meter->midValue, 0.0f);
    EXPECT_EQ (open.meter->sideValue, 0.0f) << "a channel the engine no longer has reads as 0 dB";
    // No picture is compared: it is enough that a trail opened for two channels still paints after
    // the engine has gone down to one.
    render (*open.editor);
}

TEST (Editor, OpensAndClosesWhileAudioRuns)
{
    BrindlewaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    // The thread has its own buffer, MIDI list and random generator and shares only the processor
    // and the two atomics with the test. It processes blocks back to back without waiting for real
    // time, so opening, painting and closing overlap with many of them.
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, 256);
                           juce::MidiBuffer midi;
                           std::mt19937 random (3);

                           while (running.load())
                           {
                               MeteringTestSignals::fillNoise (buffer, random, 0.5f);
                               processor.processBlock (buffer, midi);
                               blocks.fetch_add (1);
                           } });

    for (auto i = 0; i < 100; ++i)
    {
        OpenEditor open (processor);
        ASSERT_TRUE (open.complete());
        // Ten ticks reach a refresh of the output read-out, so each round reads the loudness as
        // well as the engine's gains while audio is running.
        open.tick (10);
        render (*open.editor);
        pumpMessages (2);
        EXPECT_EQ (processor.getActiveEditor(), open.editor);
    }

    running.store (false);
    audio.join();

    // Each OpenEditor reported its end to the processor as it left the loop's scope, so no editor
    // is registered after the last round.
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    EXPECT_GT (blocks.load(), 100) << "audio ran all along";
}
