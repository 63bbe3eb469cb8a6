/*
 * Renders knobs, buttons, menus, bubbles and combo boxes into off-screen images and compares the
 * pixels with a hand-drawn reference or with fixed colours. The knob and button tests build the
 * expected image from the same film strip or embedded picture, so a wrong frame, size or offset
 * shows up as a pixel difference. Further checks guard against passing on blank images, for
 * instance by demanding that the neighbouring frame looks different. The font test also depends on
 * order: the label typeface must be missing until the first label font is requested.
 */
#include "EditorTestSupport.h"
#include "lookandfeel/LookAndFeelDrawing.h"
#include "lookandfeel/SCLookAndFeel.h"
#include "lookandfeel/SCLookAndFeelBig.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

using EditorTestSupport::blankImage;
using EditorTestSupport::maxDifference;

namespace
{
    /** Draws the slider's knob with the look-and-feel into a transparent image of the area's size. */
    template <typename LookAndFeelType>
    juce::Image drawKnob (LookAndFeelType& lookAndFeel, int size, float position)
    {
        // The slider is a plain default one, there because the call needs a reference; size and
        // position are passed as arguments.
        juce::Slider slider;
        juce::Image image (juce::Image::ARGB, size, size, true);
        juce::Graphics g (image);
        lookAndFeel.drawRotarySlider (g, 0, 0, size, size, position, 0.0f, 1.0f, slider);
        return image;
    }

    /** The strip's frame drawn by hand into the square the look-and-feel should use. */
    juce::Image expectedKnob (const juce::Image& strip, int size, int side, int frame)
    {
        juce::Image image (juce::Image::ARGB, size, size, true);
        juce::Graphics g (image);
        // Frames are square and stacked vertically, so the strip's width is also the height of a
        // frame, and frame n starts at row n * width.
        const auto frameSize = strip.getWidth();
        g.drawImage (strip, 0, 0, side, side, 0, frame * frameSize, frameSize, frameSize, false);
        return image;
    }
} // namespace

//==============================================================================
TEST (LookAndFeel, FrameIsTheCeilingOfThePosition)
{
    struct Case
    {
        float position;
        int frame;
    };

    // 129 frames give the indices 0 to 128, so the frame is the position times 128, rounded up.
    // 0.0078125 is exactly 1/128 and stays at 1, while 0.008 * 128 = 1.024 already gives 2, and
    // 0.999 * 128 = 127.87 gives 128. A rounding to nearest would fail at 0.001, which must leave
    // frame 0 at once.
    const Case cases[] = { { 0.0f, 0 }, { 0.001f, 1 }, { 0.0078125f, 1 }, { 0.008f, 2 }, { 0.5f, 64 }, { 0.999f, 128 }, { 1.0f, 128 } };

    for (const auto& c : cases)
        EXPECT_EQ (LookAndFeelDrawing::frameForPosition (129, c.position), c.frame) << "position " << c.position;
}

TEST (LookAndFeel, KnobsDrawTheSelectedFrameIntoAnEvenSquareAtTheOrigin)
{
    SCLookAndFeel mid;
    SCLookAndFeelBig small;

    struct Case
    {
        int size, side;
        float position;
        int frame;
    };

    // The editor's two knob sizes: 77 draws 76 pixels, 63 draws 62.
    const Case cases[] = { { 77, 76, 0.0f, 0 }, { 77, 76, 0.001f, 1 }, { 77, 76, 1.0f, 128 }, { 63, 62, 0.0f, 0 }, { 63, 62, 0.5f, 64 }, { 63, 62, 1.0f, 128 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.size) + " pixels at " + juce::String (c.position));

        // Both classes draw at both sizes, so the square has to follow from the area passed in and
        // not from the class.
        for (const auto useMid : { true, false })
        {
            const auto strip = useMid ? SCLookAndFeel::getFilmStrip() : SCLookAndFeelBig::getFilmStrip();
            const auto drawn = useMid ? drawKnob (mid, c.size, c.position) : drawKnob (small, c.size, c.position);
            const auto area = juce::Rectangle<int> (0, 0, c.size, c.size);

            // Identical drawing calls: no tolerance needed.
            EXPECT_EQ (maxDifference (drawn, expectedKnob (strip, c.size, c.side, c.frame), area), 0);

            // Frame 128 is the last one and has no successor, so it is compared with 127 instead.
            const auto neighbour = c.frame == 128 ? 127 : c.frame + 1;
            // Without this the exact match above could also pass with a strip whose frames look
            // alike, or with two blank images.
            EXPECT_GT (maxDifference (drawn, expectedKnob (strip, c.size, c.side, neighbour), area), 30)
                << "the neighbouring frame must look different";

            // Nothing beyond the square: its last column and row stay empty.
            EXPECT_EQ (drawn.getPixelAt (c.size - 1, c.size / 2).getAlpha(), 0);
            EXPECT_EQ (drawn.getPixelAt (c.size / 2, c.size - 1).getAlpha(), 0);
        }
    }

    // The frames of both strips are wider than the squares they are meant for (97 against 76, 65
    // against 62), so at those sizes the knobs are scaled down.
    EXPECT_EQ (SCLookAndFeel::getFilmStrip().getWidth(), 97);
    EXPECT_EQ (SCLookAndFeelBig::getFilmStrip().getWidth(), 65);
}

TEST (LookAndFeel, ToggleButtonShowsThePictureAndTextColourOfItsState)
{
    SCLookAndFeelBig lookAndFeel;
    juce::TextButton button ("BYPASS");
    button.setLookAndFeel (&lookAndFeel);
    button.setBounds (0, 0, 141, 77);

    struct Case
    {
        bool on;
        const char* picture;
        int pictureSize;
        juce::Colour text;
    };

    const Case cases[] = {
        { true, BinaryData::button_big_on_282x153_png, BinaryData::button_big_on_282x153_pngSize, juce::Colour (0xff66b2ff) },
        { false, BinaryData::button_big_off_282x153_png, BinaryData::button_big_off_282x153_pngSize, juce::Colour (0xffb2b2b2) },
    };

    for (const auto& c : cases)
    {
        // The state is set without notification because only the drawing is under test.
        button.setToggleState (c.on, juce::dontSendNotification);

        auto background = blankImage (141, 77, juce::Colours::transparentBlack);
        {
            juce::Graphics g (background);
            // Red is passed as the background colour on purpose: the picture must replace it, and
            // any trace of red would break the exact match below.
            lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, false, false);
        }

        auto expected = blankImage (141, 77, juce::Colours::transparentBlack);
        {
            juce::Graphics g (expected);
            const auto picture = juce::ImageCache::getFromMemory (c.picture, c.pictureSize);
            // The picture is 282 by 153 and the button 141 by 77. Half of 153 is 76.5, so the
            // vertical scale is not exactly one half, and the reference has to use the same target
            // rectangle to match without tolerance.
            g.drawImage (picture, 0, 0, 141, 77, 0, 0, 282, 153, false);
        }

        EXPECT_EQ (maxDifference (background, expected, { 0, 0, 141, 77 }), 0) << "toggle " << c.on;

        // The text alone, on a transparent image: its opaque pixels carry the text colour.
        auto text = blankImage (141, 77, juce::Colours::transparentBlack);
        {
            juce::Graphics g (text);
            lookAndFeel.drawButtonText (g, button, false, false);
        }

        // Glyph edges are antialiased and have partial alpha, where the stored colour is subject
        // to rounding. Fully opaque pixels can be compared exactly.
        const auto opaque = EditorTestSupport::countPixels (text, { 0, 0, 141, 77 }, [&] (juce::Colour pixel)
                                                            { return pixel.getAlpha() == 255; });
        const auto matching = EditorTestSupport::countPixels (text, { 0, 0, 141, 77 }, [&] (juce::Colour pixel)
                                                              { return pixel.getAlpha() == 255 && pixel == c.text; });
        // Guards the next check, which would hold trivially at 0 == 0 if no text were drawn.
        EXPECT_GT (opaque, 20);
        EXPECT_EQ (matching, opaque) << "toggle " << c.on;

        // Centred horizontally, 2 pixels above the vertical centre; 1 pixel of rounding.
        const auto bounds = EditorTestSupport::boundsOfPixels (text, [] (juce::Colour pixel)
                                                               { return pixel.getAlpha() > 0; });
        EXPECT_NEAR (bounds.getCentreX(), 70, 1);
        // The height is 77, so its centre is 38.5 and the text's centre is expected at 36.5. The
        // bounds depend on the glyphs' shapes, hence the tolerance.
        EXPECT_NEAR ((float) bounds.getY() + (float) bounds.getHeight() * 0.5f, 38.5f - 2.0f, 2.0f);
    }

    // Detaches the button while both objects still exist; JUCE asserts when a look-and-feel is
    // destroyed with components still referring to it.
    button.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, FontsComeFromTheEmbeddedTypefaces)
{
    SCLookAndFeel lookAndFeel;
    juce::TextButton button;
    juce::Slider slider;
    juce::ComboBox box;
    juce::Label label;

    ASSERT_NE (lookAndFeel.typeface, nullptr);
    EXPECT_EQ (lookAndFeel.labelTypeface, nullptr) << "created at the first label font";

    // Whatever family is asked for, including an empty name and JUCE's sans-serif placeholder, and
    // despite the italic flag, the result must be the same bold typeface.
    for (const auto* name : { "Arial", "Courier New", "", "<Sans-Serif>" })
    {
        const auto typeface = lookAndFeel.getTypefaceForFont (juce::Font (name, 20.0f, juce::Font::italic));
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), "Inter") << name;
        EXPECT_EQ (typeface->getStyle(), "Bold") << name;
    }

    struct Case
    {
        const char* what;
        juce::Font font;
        const char* family;
        float height;
    };

    // The fonts are requested while this array is built, so the label row is what creates
    // labelTypeface, checked again at the end. The text button is given a height of 300 and must
    // still get a 12 pixel font.
    const Case cases[] = {
        { "text button", lookAndFeel.getTextButtonFont (button, 300), "Inter", 12.0f },
        { "alert message", lookAndFeel.getAlertWindowMessageFont(), "Inter", 14.0f },
        { "popup menu", lookAndFeel.getPopupMenuFont(), "Inter", 14.0f },
        { "combo box", lookAndFeel.getComboBoxFont (box), "Inter", 14.0f },
        { "slider popup", lookAndFeel.getSliderPopupFont (slider), "Inter", 14.0f },
        { "label", lookAndFeel.getLabelFont (label), "Noto Sans Mono", 14.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.font.getTypefacePtr()->getName(), c.family) << c.what;
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height) << c.what;
    }

    EXPECT_NE (lookAndFeel.labelTypeface, nullptr);
}

TEST (LookAndFeel, PopupMenuOutlineOnlyInTheVst3Variant)
{
    struct Case
    {
        FormatVariant variant;
        juce::Colour corner;
    };

    // 0x99212121 over 0xff616161: 0x61 + (0x21 - 0x61) * 0.6 = 0x3a, one step of rounding.
    const Case cases[] = { { FormatVariant::vst3, juce::Colour (0xff3a3a3a) },
                           { FormatVariant::audioUnit, juce::Colour (0xff616161) } };

    for (const auto& c : cases)
    {
        SCLookAndFeel lookAndFeel (c.variant);
        // A white start makes unpainted pixels stand out, as neither expected colour is white.
        auto image = blankImage (60, 40, juce::Colours::white);
        {
            juce::Graphics g (image);
            lookAndFeel.drawPopupMenuBackground (g, 60, 40);
        }

        // A corner and a point halfway down the right edge are sampled, so an outline missing on
        // that side is noticed too.
        EXPECT_LE (EditorTestSupport::channelDifference (image.getPixelAt (0, 0), c.corner), 1);
        EXPECT_LE (EditorTestSupport::channelDifference (image.getPixelAt (59, 20), c.corner), 1);
        EXPECT_EQ (image.getPixelAt (30, 20), juce::Colour (0xff616161)) << "inside: the panel colour";
        EXPECT_EQ (image.getPixelAt (1, 1), juce::Colour (0xff616161)) << "the outline is one pixel wide";
    }
}

TEST (LookAndFeel, BubbleAndComboBoxUseThePanelAndFillColours)
{
    SCLookAndFeel lookAndFeel;

    auto bubble = blankImage (40, 20, juce::Colours::white);
    {
        juce::Graphics g (bubble);
        // juce::BubbleComponent is abstract; these two overrides are the least that lets one be
        // created.
        struct EmptyBubble final : public juce::BubbleComponent
        {
            void getContentSize (int& width, int& height) override { width = height = 0; }
            void paintContent (juce::Graphics&, int, int) override {}
        } component;

        // The tip at (100, 100) lies far outside the 40 by 20 image, while the body fills it
        // completely.
        lookAndFeel.drawBubble (g, component, { 100.0f, 100.0f }, { 0.0f, 0.0f, 40.0f, 20.0f });
    }
    EXPECT_EQ (bubble.getPixelAt (20, 10), juce::Colour (0xff616161));
    EXPECT_GT (bubble.getPixelAt (0, 0).getRed(), 0x61) << "a rounded corner lets the white show through";
    // One step of edge antialiasing.
    EXPECT_LE (EditorTestSupport::channelDifference (bubble.getPixelAt (39, 10), juce::Colour (0xff616161)), 1)
        << "straight edges fill to the border";

    juce::ComboBox box;
    box.setColour (juce::ComboBox::arrowColourId, juce::Colours::white);
    box.setBounds (0, 0, 100, 24);
    auto combo = blankImage (100, 24, juce::Colours::black);
    {
        juce::Graphics g (combo);
        lookAndFeel.drawComboBox (g, 100, 24, false, 0, 0, 100, 24, box);
    }
    EXPECT_EQ (combo.getPixelAt (40, 12), juce::Colour (0xff212121));
    // The arrow's tip at (80, 15): white at 0.9 over the fill.
    EXPECT_GT (combo.getPixelAt (80, 14).getBrightness(), 0.5f);

    juce::Label label;
    // The label starts one pixel in, and its height is the box's 24 less one pixel above and
    // below, 22. The width stays at the box's 100.
    lookAndFeel.positionComboBoxText (box, label);
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (1, 1, 100, 22));
    EXPECT_EQ (label.getFont().getTypefacePtr()->getName(), "Inter");
}
