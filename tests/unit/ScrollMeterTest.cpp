/*
 * Paints the meter into images and checks both its numbers and its pixels. Painting is what moves
 * the meter on: each paint outside bypass adds a step to the trail, and paints also move the scale
 * and bring the caption up to date. The tests therefore set the mid and side values, paint a
 * chosen number of times and then look at the result. Pixels are told apart by colour: blue for
 * mid, red for side, magenta for the squares and cyan for text. The mouse test needs no painting
 * but has to run the message loop.
 */
#include "editor/ScrollMeter.h"
#include "EditorTestSupport.h"
#include "lookandfeel/EmbeddedFonts.h"

#include <gtest/gtest.h>

using EditorTestSupport::countPixels;
using EditorTestSupport::render;

namespace
{
    // The meter's size in the editor.
    constexpr int width = 121, height = 118;
    const juce::Rectangle<int> everything (0, 0, width, height);

    // Holds a meter with the editor's size and a given channel count. The size matters because the
    // pixel positions in the tests are worked out from it.
    struct Meter
    {
        explicit Meter (int channels, FormatVariant variant = FormatVariant::vst3)
            : meter (variant)
        {
            meter.setBounds (0, 0, width, height);
            meter.numChannels = channels;
        }

        // Every pass is a further frame of the animation, so `times` decides how far the meter has
        // moved. Only the last image is returned.
        juce::Image paint (int times = 1)
        {
            juce::Image image;

            for (auto i = 0; i < times; ++i)
                image = render (meter);

            return image;
        }

        ScrollMeter meter;
    };

    // Magenta, red and blue exclude one another through their limits for red and blue, so a pixel
    // counts for one of them at most.
    bool isMagenta (juce::Colour c) { return c.getRed() > 200 && c.getBlue() > 200 && c.getGreen() < 80; }
    bool isRed (juce::Colour c) { return c.getRed() > 120 && c.getGreen() < 60 && c.getBlue() < 60; }
    bool isBlue (juce::Colour c) { return c.getBlue() > 150 && c.getRed() < 60 && c.getGreen() < 140; }
    // The limit for red grows with green, which lets dimmed text pass as well: a green of 128
    // allows red up to 83.
    bool isCyan (juce::Colour c) { return c.getGreen() > 100 && c.getBlue() > 100 && c.getRed() < c.getGreen() / 2 + 20; }

    /** The caption as it should look: the text right-aligned at the given x on the black field. */
    juce::Image expectedCaption (const juce::String& text, float fontHeight, int rightX)
    {
        // Draws with the same typeface, height and colour that the meter should use, so the tests
        // can ask for a difference of zero. Half transparent over black, the text comes out at
        // about 26, 128, 128.
        auto image = EditorTestSupport::blankImage (width, height);
        juce::Graphics g (image);
        const auto typeface = EmbeddedFonts::createNotoSansMonoBold();
        g.setFont (EmbeddedFonts::fontFrom (typeface, fontHeight));
        g.setColour (juce::Colour::fromFloatRGBA (0.2f, 1.0f, 1.0f, 0.5f));
        g.drawSingleLineText (text, rightX, height - 7, juce::Justification::right);
        return image;
    }

    // Where the caption sits: left of the right edge, above the bottom line, right of "M" and "S".
    const juce::Rectangle<int> captionArea (24, height - 25, width - 26, 23);
} // namespace

//==============================================================================
TEST (ScrollMeter, ScaleWidensAtOnceToKeepValuesInside)
{
    struct Case
    {
        const char* what;
        float mid, side;
        float targetTop, targetBottom;
    };

    // The scale starts at -4 to +2 and keeps 1.5 dB beyond a value that pushes it: mid 5 gives a
    // top of 6.5, and mid -10 a bottom of -11.5. For the top, mid goes before side, so mid 5 with
    // side 7 still gives 6.5.
    const Case cases[] = {
        { "values inside the minimum span", -1.0f, 0.4f, 2.0f, -4.0f },
        { "mid above", 5.0f, 0.0f, 6.5f, -4.0f },
        { "side above", 0.0f, 3.0f, 4.5f, -4.0f },
        { "mid above wins over side above", 5.0f, 7.0f, 6.5f, -4.0f },
        { "mid below", -10.0f, 0.0f, 2.0f, -11.5f },
        { "side below", 0.0f, -7.0f, 2.0f, -8.5f },
        { "both ends at once", 3.0f, -6.0f, 4.5f, -7.5f },
    };

    for (const auto& c : cases)
    {
        // Each case needs a new meter, because a widened scale shrinks back only slowly and would
        // carry over.
        Meter m (2);
        m.meter.midValue = c.mid;
        m.meter.sideValue = c.side;
        m.paint();

        // Single additions and subtractions of values exact to 1e-6.
        EXPECT_NEAR (m.meter.getTargetTop(), c.targetTop, 1e-5f) << c.what;
        EXPECT_NEAR (m.meter.getTargetBottom(), c.targetBottom, 1e-5f) << c.what;

        // The drawn scale moves 1 % of the way per paint.
        EXPECT_NEAR (m.meter.getDisplayTop(), 2.0f + (c.targetTop - 2.0f) * 0.01f, 1e-5f) << c.what;
        // With a target of -11.5 the first paint draws the bottom at -4 - 7.5 * 0.01 = -4.075. The
        // target jumps while the drawn scale glides after it.
        EXPECT_NEAR (m.meter.getDisplayBottom(), -4.0f + (c.targetBottom + 4.0f) * 0.01f, 1e-5f) << c.what;
    }
}

TEST (ScrollMeter, ScaleShrinksBackSlowlyToItsMinimum)
{
    Meter m (2);
    m.meter.midValue = -10.0f;
    m.paint();
    ASSERT_FLOAT_EQ (m.meter.getTargetBottom(), -11.5f);

    m.meter.midValue = 0.0f;
    m.paint (100);

    // 100 steps of 0.001 dB; float accumulation stays within 1e-4.
    EXPECT_NEAR (m.meter.getTargetBottom(), -11.4f, 1e-4f);
    // The drawn bottom has covered nearly two thirds of the way after these paints, so it must lie
    // between its start and the target.
    EXPECT_LT (m.meter.getDisplayBottom(), -4.0f);
    EXPECT_GT (m.meter.getDisplayBottom(), m.meter.getTargetBottom());

    // The top, never pushed, never moves above its minimum.
    EXPECT_FLOAT_EQ (m.meter.getTargetTop(), 2.0f);

    // From -11.4 to -4 are 7.4 dB, or 7400 steps of 0.001. The other 600 paints show that the
    // target does not move past the minimum.
    m.paint (8000);
    EXPECT_FLOAT_EQ (m.meter.getTargetBottom(), -4.0f) << "the shrinking stops at the minimum span";
}

TEST (ScrollMeter, CaptionShowsTheSpanFromTheEighthPaint)
{
    struct Case
    {
        FormatVariant variant;
        const char* suffix;
        float fontHeight;
        float rightEnd;
    };

    const Case cases[] = { { FormatVariant::vst3, "dB GR scale", 15.0f, 0.94f },
                           { FormatVariant::audioUnit, "dB scale wet", 14.0f, 0.95f } };

    for (const auto& c : cases)
    {
        // Mono, so no red side line crosses the caption.
        Meter m (1, c.variant);
        // The cast cuts off the fraction: 0.94 * 121 = 113.74 becomes 113, and 0.95 * 121 = 114.95
        // becomes 114.
        const auto rightX = (int) (c.rightEnd * (float) width);
        EXPECT_EQ (m.meter.getCaptionSuffix(), c.suffix);

        // The caption takes up the span only at the eighth paint. Until then it reads 0, even
        // though the scale already has its span.
        for (auto paint = 1; paint <= 7; ++paint)
        {
            const auto image = m.paint();
            EXPECT_EQ (EditorTestSupport::maxDifference (image, expectedCaption (juce::String ("0") + c.suffix, c.fontHeight, rightX), captionArea), 0)
                << c.suffix << ", paint " << paint;
        }

        const auto eighth = m.paint();
        // The span from -4 to +2 is 6 dB, and this is the number in the caption.
        EXPECT_FLOAT_EQ (m.meter.getShownRange(), 6.0f);
        EXPECT_EQ (EditorTestSupport::maxDifference (eighth, expectedCaption (juce::String ("6") + c.suffix, c.fontHeight, rightX), captionArea), 0)
            << c.suffix;
        // Shows that the comparison can tell a 6 from a 0, without which the zero differences
        // above would mean little.
        EXPECT_GT (EditorTestSupport::maxDifference (eighth, expectedCaption (juce::String ("0") + c.suffix, c.fontHeight, rightX), captionArea), 50);
    }
}

TEST (ScrollMeter, MonoDrawsOnlyTheMidLines)
{
    struct Case
    {
        int channels;
        bool stereoParts;
    };

    for (const auto& c : { Case { 1, false }, Case { 2, true } })
    {
        Meter m (c.channels);
        m.meter.midValue = -1.0f;
        m.meter.sideValue = 1.0f;
        const auto image = m.paint (30);

        EXPECT_GT (countPixels (image, everything, isBlue), 100) << c.channels << " channels: blue mid line and M";
        // Comparing "more than none" with the flag makes the check work both ways: stereo needs at
        // least one such pixel, mono must have none at all.
        EXPECT_EQ (countPixels (image, everything, isMagenta) > 0, c.stereoParts) << c.channels << " channels: squares";
        EXPECT_EQ (countPixels (image, everything, isRed) > 0, c.stereoParts) << c.channels << " channels: red side line";

        // "S" sits at 12 % of the width, left of the caption.
        const juce::Rectangle<int> sLabel ((int) (0.12f * (float) width), height - 20, 10, 14);
        // 0.12 * 121 = 14.52, so the area covers x from 14 to 23 and ends where captionArea begins
        // at 24.
        EXPECT_EQ (countPixels (image, sLabel, isRed) > 0, c.stereoParts) << c.channels << " channels: S label";
    }
}

TEST (ScrollMeter, NewestSquareSitsAtTheSideAndMidValue)
{
    struct Case
    {
        float mid, side;
    };

    // Values inside -2.5 ... +0.5 dB keep the scale at -4 ... +2.
    for (const auto& c : { Case { 0.0f, 0.0f }, Case { -2.0f, 0.5f }, Case { 0.5f, -2.5f } })
    {
        Meter m (2);
        m.meter.midValue = c.mid;
        m.meter.sideValue = c.side;

        // After 200 paints the 0.15 smoothing has converged to float precision.
        const auto image = m.paint (200);
        // Side runs from left to right and mid from bottom to top, so y is turned round. For mid
        // -2 and side 0.5, x is 4.5 / 6 * 121 = 90.75 and y is (1 - 2 / 6) * 118 = 78.67.
        const auto x = (c.side + 4.0f) / 6.0f * (float) width;
        const auto y = (1.0f - (c.mid + 4.0f) / 6.0f) * (float) height;

        EXPECT_TRUE (isMagenta (image.getPixelAt ((int) x, (int) y))) << c.mid << ", " << c.side;

        // The square of the newest frame is 6 pixels wide: 5 pixels away is outside it.
        EXPECT_FALSE (isMagenta (image.getPixelAt ((int) x + 5, (int) y + 5))) << c.mid << ", " << c.side;
    }
}

TEST (ScrollMeter, BypassFreezesTheTrailUnderAVeil)
{
    Meter m (2);
    m.paint (5);
    ASSERT_EQ (m.meter.getWriteIndex(), 5);

    m.meter.bypassed = true;
    const auto image = m.paint (3);
    EXPECT_EQ (m.meter.getWriteIndex(), 5) << "the trail stands still";

    // Full magenta under the veil would drop from 255 to about 153, below the limit of 200. No
    // square or line may show at full strength.
    EXPECT_EQ (countPixels (image, everything, isMagenta), 0);
    EXPECT_EQ (countPixels (image, everything, isBlue), 0);

    // Black under a veil of 0.2 grey at alpha 0.5: 25 or 26 after rounding.
    EXPECT_LE (EditorTestSupport::channelDifference (image.getPixelAt (100, 60), juce::Colour (0xff1a1a1a)), 1);

    // "BYPASSED" in cyan at the bottom left, behind the veil.
    EXPECT_GT (countPixels (image, { 8, height - 20, 80, 16 }, isCyan), 20);

    m.meter.bypassed = false;
    // Only these two paints count: 5 + 2 = 7, with nothing added for the three during bypass.
    m.paint (2);
    EXPECT_EQ (m.meter.getWriteIndex(), 7) << "the trail resumes where it stopped";
}

TEST (ScrollMeter, MousePressesBroadcastOneMergedChange)
{
    struct Counter final : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
        int calls = 0;
    } counter;

    Meter m (2);
    m.meter.addChangeListener (&counter);

    m.meter.mouseDown (EditorTestSupport::mousePressOn (m.meter));
    EXPECT_EQ (counter.calls, 0) << "delivered asynchronously";
    // A ChangeBroadcaster delivers through the message queue, so the callback runs only when
    // messages are pumped.
    EditorTestSupport::pumpMessages (50);
    EXPECT_EQ (counter.calls, 1);

    m.meter.mouseDown (EditorTestSupport::mousePressOn (m.meter));
    m.meter.mouseDown (EditorTestSupport::mousePressOn (m.meter));
    EditorTestSupport::pumpMessages (50);
    EXPECT_EQ (counter.calls, 2) << "presses before the delivery merge into one";

    // The broadcaster holds a plain pointer to the listener, so it is taken off while both exist.
    m.meter.removeChangeListener (&counter);
}
