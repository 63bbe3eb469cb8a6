#include "editor/DigiDisplay.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
    bool isCyan (juce::Colour c)
    {
        return c.getGreen() > 120 && c.getBlue() > 120 && c.getRed() < c.getGreen() / 2 + 20;
    }

    juce::Image renderDisplay (const juce::String& text, int width = 44, int height = 17)
    {
        DigiDisplay display;
        display.setBounds (0, 0, width, height);
        display.setText (text);
        return EditorTestSupport::render (display);
    }
} // namespace

//==============================================================================
TEST (DigiDisplay, EmptyTextDrawsFieldGlossAndEdges)
{
    const auto image = renderDisplay ({});

    for (auto y = 0; y < 17; ++y)
    {
        // Colour components round to the nearest step: 0.5 -> 128, 0.7 -> 178.
        EXPECT_EQ (image.getPixelAt (0, y), juce::Colour (0xff808080)) << "left edge, row " << y;
        EXPECT_EQ (image.getPixelAt (43, y), juce::Colour (0xffb2b2b2)) << "right edge, row " << y;
    }

    // The gloss fills a 15 x 15 square at (2, 1) and is transparent from x + y >= 17 on;
    // everything else between the edges is the black field.
    for (auto y = 0; y < 17; ++y)
        for (auto x = 1; x < 43; ++x)
        {
            const auto inGloss = x >= 2 && x < 17 && y >= 1 && y < 16 && x + y < 16;

            if (! inGloss)
            {
                ASSERT_EQ (image.getPixelAt (x, y), juce::Colours::black) << x << ", " << y;
            }
        }

    // White at alpha 0.3 at the start of the gradient, fading along the diagonal.
    EXPECT_GT (image.getPixelAt (2, 1).getRed(), 50);
    EXPECT_GT (image.getPixelAt (2, 1).getRed(), image.getPixelAt (6, 5).getRed());
    EXPECT_GT (image.getPixelAt (6, 5).getRed(), 0);
}

TEST (DigiDisplay, TextIsCyanAndCentred)
{
    const auto image = renderDisplay ("-14.2");
    const auto bounds = EditorTestSupport::boundsOfPixels (image, isCyan);

    ASSERT_FALSE (bounds.isEmpty());
    // Centred within 1 pixel of glyph rounding. A 15-pixel font spans ascent plus descent,
    // so its digits are about 8 pixels high.
    EXPECT_NEAR (bounds.getCentreX(), 22, 1);
    EXPECT_NEAR (bounds.getCentreY(), 8, 2);
    EXPECT_GE (bounds.getHeight(), 7);
    EXPECT_GT (bounds.getWidth(), 30) << "five monospaced characters of a 15-pixel font";

    // Different texts draw differently: the read-out shows what it is given.
    EXPECT_GT (EditorTestSupport::maxDifference (image, renderDisplay ("-14.3"), { 0, 0, 44, 17 }), 100);
    EXPECT_GT (EditorTestSupport::countPixels (renderDisplay ("N/A"), { 0, 0, 44, 17 }, isCyan), 10);
}
