#include "EditorTestSupport.h"
#include "core/BrindlewaveAudioProcessor.h"
#include "editor/BrindlewaveAudioProcessorEditor.h"
#include "editor/DigiDisplay.h"
#include "editor/ScrollMeter.h"

#include <gtest/gtest.h>

#include <random>

using EditorTestSupport::areasMarkedBy;
using EditorTestSupport::maxDifference;
using EditorTestSupport::render;

namespace
{
    /** The editor as a host shows it, with its children found by type. */
    struct ShownEditor
    {
        explicit ShownEditor (BrindlewaveAudioProcessor& p)
            : created (p.createEditorIfNeeded())
            , editor (dynamic_cast<BrindlewaveAudioProcessorEditor*> (created.get()))
        {
            if (editor == nullptr)
                return;

            editor->setVisible (true);
            const auto meters = EditorTestSupport::childrenOfType<ScrollMeter> (*editor);
            const auto displays = EditorTestSupport::childrenOfType<DigiDisplay> (*editor);

            if (meters.size() == 1 && displays.size() == 2)
            {
                meter = meters[0];
                inputDisplay = displays[0];
                outputDisplay = displays[1];
            }
        }

        ~ShownEditor()
        {
            if (created != nullptr)
                created->processor.editorBeingDeleted (created.get());
        }

        bool complete() const { return editor != nullptr && meter != nullptr; }

        /** One tick, and a paint of what it marked, as the host's repaint follows it. */
        juce::RectangleList<int> tickAndPaint()
        {
            auto marked = areasMarkedBy (*editor, [this]
                                         { editor->timerCallback(); });

            if (! marked.isEmpty())
            {
                juce::Graphics g (window);
                g.reduceClipRegion (marked);
                editor->paintEntireComponent (g, true);
            }

            return marked;
        }

        std::unique_ptr<juce::AudioProcessorEditor> created;
        BrindlewaveAudioProcessorEditor* editor = nullptr;
        ScrollMeter* meter = nullptr;
        DigiDisplay* inputDisplay = nullptr;
        DigiDisplay* outputDisplay = nullptr;
        juce::Image window { juce::Image::ARGB, 550, 139, true };
    };

    /** Whether two lists cover the same pixels, whatever their order and split. */
    bool sameArea (juce::RectangleList<int> a, const juce::RectangleList<int>& b)
    {
        auto rest = b;
        rest.subtract (a);
        a.subtract (b);
        return a.isEmpty() && rest.isEmpty();
    }

    // A read-out refreshes every tenth tick, the two in turn: twenty ticks refresh both. The
    // trail at values that stay settles once its caption shows the span, on the eighth paint.
    constexpr int ticksToRefreshBoth = 20;
    constexpr int ticksToSettle = 2 * ticksToRefreshBoth;
} // namespace

//==============================================================================
TEST (EditorRepaint, TickWithUnchangedValuesRepaintsNothing)
{
    BrindlewaveAudioProcessor processor;
    processor.loudnessMatcher.setLoudness (-9.87f, -14.21f);
    ShownEditor shown (processor);
    ASSERT_TRUE (shown.complete());

    for (auto tick = 0; tick < ticksToSettle; ++tick)
        shown.tickAndPaint();

    ASSERT_EQ (shown.inputDisplay->getText(), "-9.9");
    ASSERT_EQ (shown.outputDisplay->getText(), "-14.2");

    for (auto tick = 0; tick < ticksToRefreshBoth; ++tick)
        EXPECT_TRUE (shown.tickAndPaint().isEmpty()) << "tick " << tick;

    // The readings still arrive: a new loudness shows at the next refresh.
    processor.loudnessMatcher.setLoudness (-9.87f, -3.05f);

    for (auto tick = 0; tick < ticksToRefreshBoth; ++tick)
        shown.tickAndPaint();

    EXPECT_EQ (shown.outputDisplay->getText(), "-3.0");
}

TEST (EditorRepaint, ChangedValueRepaintsOnlyItsOwnComponent)
{
    struct Case
    {
        const char* name;
        float inputLoudness, outputLoudness;
        bool inputChanges, outputChanges;
    };

    // From -9.87 and -14.21 LUFS, shown as -9.9 and -14.2.
    const Case cases[] = {
        { "input only", -20.04f, -14.21f, true, false },
        { "output only", -9.87f, -3.05f, false, true },
        { "both", -20.04f, -3.05f, true, true },
        { "a change the read-out rounds away", -9.91f, -14.18f, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BrindlewaveAudioProcessor processor;
        processor.loudnessMatcher.setLoudness (-9.87f, -14.21f);
        ShownEditor shown (processor);
        ASSERT_TRUE (shown.complete());

        for (auto tick = 0; tick < ticksToSettle; ++tick)
            shown.tickAndPaint();

        processor.loudnessMatcher.setLoudness (c.inputLoudness, c.outputLoudness);
        juce::RectangleList<int> expected;

        if (c.inputChanges)
            expected.add (shown.inputDisplay->getBounds());

        if (c.outputChanges)
            expected.add (shown.outputDisplay->getBounds());

        juce::RectangleList<int> marked;

        for (auto tick = 0; tick < ticksToRefreshBoth; ++tick)
            marked.add (shown.tickAndPaint());

        EXPECT_TRUE (sameArea (marked, expected)) << marked.getBounds().toString();
    }
}

TEST (EditorRepaint, TrailRepaintsItsBoundsWhileTheGainsMove)
{
    BrindlewaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    ShownEditor shown (processor);
    ASSERT_TRUE (shown.complete());

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    std::mt19937 random (3);
    std::normal_distribution<float> noise (0.0f, 0.3f);

    // Each tick sees new audio: the gains move and the trail repaints, its own bounds alone.
    for (auto tick = 0; tick < 30; ++tick)
    {
        for (auto channel = 0; channel < 2; ++channel)
            for (auto i = 0; i < block.getNumSamples(); ++i)
                block.setSample (channel, i, noise (random) * (tick % 10 < 5 ? 1.0f : 0.1f));

        processor.processBlock (block, midi);
        const auto marked = shown.tickAndPaint();
        ASSERT_FALSE (marked.isEmpty()) << "tick " << tick;

        for (const auto& area : marked)
            EXPECT_TRUE (area == shown.meter->getBounds() || area == shown.inputDisplay->getBounds() || area == shown.outputDisplay->getBounds())
                << "tick " << tick << ": " << area.toString();
    }
}

//==============================================================================
TEST (ScrollMeterRepaint, SkippedFramesLookLikePaintedOnes)
{
    // Two meters fed the same values: one painted every frame, the other moved on with
    // nextFrame and painted only when it marks itself. Their pictures stay the same, through
    // values that hold (and settle), move, and a bypass that comes and goes.
    constexpr int width = 121, height = 118;
    juce::Component parent;
    parent.setBounds (0, 0, width, height);
    parent.setVisible (true);
    ScrollMeter painted, skipping;
    parent.addAndMakeVisible (skipping);

    for (auto* meter : { &painted, &skipping })
    {
        meter->setBounds (0, 0, width, height);
        meter->numChannels = 2;
    }

    render (painted);
    auto skippingImage = render (skipping);
    auto skipped = 0;

    // Held long enough to settle (the smoothing, then a whole trail of equal frames), moving,
    // moving under the bypass veil, held again.
    const auto moving = [] (int frame)
    { return frame >= 300 && frame < 400; };

    for (auto frame = 0; frame < 500; ++frame)
    {
        const auto value = moving (frame) ? -1.0f - 0.05f * (float) (frame % 37) : -1.0f;

        for (auto* meter : { &painted, &skipping })
        {
            meter->midValue = value;
            meter->sideValue = 0.5f * value;
            meter->bypassed = frame >= 350 && frame < 400;
        }

        const auto paintedImage = render (painted);
        const auto marked = areasMarkedBy (parent, [&]
                                           { skipping.nextFrame(); });

        if (marked.isEmpty())
            ++skipped;
        else
            skippingImage = render (skipping);

        ASSERT_EQ (skipping.getWriteIndex(), painted.getWriteIndex()) << "frame " << frame;
        ASSERT_EQ (maxDifference (skippingImage, paintedImage, { 0, 0, width, height }), 0) << "frame " << frame;

        if (! marked.isEmpty())
        {
            EXPECT_TRUE (sameArea (marked, juce::RectangleList<int> (skipping.getBounds()))) << "frame " << frame;
        }
    }

    EXPECT_GT (skipped, 100) << "held values settle the trail, and settled frames are not repainted";
    EXPECT_LT (skipped, 300) << "frames whose values move are repainted";
}

TEST (ScrollMeterRepaint, GlossIsTransparentOutsideTheAreaItFills)
{
    // The gloss is filled over part of its square only; the rest of the square must take
    // fully transparent pixels of the gradient, at the scales a host may paint at.
    for (const auto meterHeight : { 118, 60, 237 })
    {
        for (const auto scale : { 1.0f, 1.25f, 1.5f, 2.0f })
        {
            SCOPED_TRACE (juce::String (meterHeight) + " px at scale " + juce::String (scale));
            const auto square = ScrollMeter::glossSquare (meterHeight);
            const auto fill = ScrollMeter::glossFillArea (meterHeight);
            ASSERT_TRUE (square.contains (fill));
            ASSERT_LT (fill.getWidth() * fill.getHeight(), square.getWidth() * square.getHeight() / 2);

            const auto pixels = [scale] (int length)
            { return (int) std::ceil ((float) length * scale) + 2; };
            juce::Image whole (juce::Image::ARGB, pixels (meterHeight), pixels (meterHeight), true);
            juce::Image part (juce::Image::ARGB, whole.getWidth(), whole.getHeight(), true);

            for (auto* image : { &whole, &part })
            {
                juce::Graphics g (*image);
                g.addTransform (juce::AffineTransform::scale (scale));
                g.setGradientFill (ScrollMeter::glossGradient ((float) meterHeight));
                g.fillRect (image == &whole ? square : fill);
            }

            EXPECT_EQ (maxDifference (whole, part, whole.getBounds()), 0);
            EXPECT_GT (EditorTestSupport::countPixels (part, part.getBounds(), [] (juce::Colour c)
                                                       { return c.getAlpha() > 0; }),
                       0);
        }
    }
}
