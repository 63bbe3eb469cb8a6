/*
 * Draws knobs, buttons, bubbles, menus and combo boxes from the arguments it is given and keeps no
 * state between calls. Pictures come from the image cache; panel, outline and fill colours and the
 * format variant come from the caller. The knob takes the most steps: the frames in the strip are
 * counted, frameForPosition picks one, and it is scaled into a square centred in the area.
 */
#include "LookAndFeelDrawing.h"

#include <BinaryData.h>

#include <cmath>

namespace LookAndFeelDrawing
{
    int frameForPosition (int numFrames, float sliderPosProportional) noexcept
    {
        // With 100 frames, position 0.001 gives ceil (0.099) = 1 and position 1 gives 99, the last
        // frame. The position is not clamped, so one above 1 would point past the strip.
        return (int) std::ceil ((double) (numFrames - 1) * (double) sliderPosProportional);
    }

    void drawFilmStripKnob (juce::Graphics& g, const juce::Image& strip, int x, int y, int width, int height, float sliderPosProportional)
    {
        const auto frameSize = strip.getWidth();

        // The frame size is the divisor of the frame count below, so a picture that failed to load
        // must stop here.
        if (! strip.isValid() || frameSize <= 0)
            return;

        // The frames are square, so the strip's width is also the height of one frame.
        const auto numFrames = strip.getHeight() / frameSize;
        const auto frame = frameForPosition (numFrames, sliderPosProportional);

        // An area of 60 by 50 at the origin gives radius 25 - 0.5 = 24.5, destX = (int) 4.5 = 4,
        // destY = (int) -0.5 = 0 and a side of 2 * 24 = 48.
        const auto radius = juce::jmin ((float) width * 0.5f, (float) height * 0.5f) - 0.5f;
        const auto destX = (int) ((float) x - 1.0f + (float) width * 0.5f - radius);
        const auto destY = (int) ((float) y - 1.0f + (float) height * 0.5f - radius);
        const auto side = 2 * (int) radius;

        g.drawImage (strip, destX, destY, side, side, 0, frame * frameSize, frameSize, frameSize, false);
    }

    void drawButtonPicture (juce::Graphics& g, juce::Button& button)
    {
        const auto picture = button.getToggleState()
                                 ? juce::ImageCache::getFromMemory (BinaryData::button_big_on_282x153_png,
                                                                    BinaryData::button_big_on_282x153_pngSize)
                                 : juce::ImageCache::getFromMemory (BinaryData::button_big_off_282x153_png,
                                                                    BinaryData::button_big_off_282x153_pngSize);

        // The picture is stretched to the button's bounds without keeping its proportions.
        g.drawImage (picture, 0, 0, button.getWidth(), button.getHeight(), 0, 0, picture.getWidth(), picture.getHeight(), false);
    }

    void drawButtonText (juce::Graphics& g, juce::TextButton& button, const juce::Font& font)
    {
        g.setFont (font);
        g.setColour (button.getToggleState() ? buttonTextOnColour : buttonTextOffColour);

        const auto yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
        const auto cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
        const auto fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
        // A side joined to a neighbouring button gets the smaller indent. For a free button of 80
        // by 30 and a 12-pixel font, cornerSize is 15 and fontHeight 7, so the indent is min (7, 2
        // + 7) = 7 and the text 66 wide; a joined side gets min (7, 2 + 3) = 5.
        const auto leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
        const auto rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
        const auto textWidth = button.getWidth() - leftIndent - rightIndent;

        // The text box sits 2 pixels above the symmetric indent, centred on the picture's face.
        if (textWidth > 0)
            g.drawFittedText (button.getButtonText(), leftIndent, yIndent - 2, textWidth, button.getHeight() - yIndent * 2, juce::Justification::centred, 2, 0.0f);
    }

    void drawBubble (juce::Graphics& g, juce::Rectangle<float> body, juce::Colour panelColour)
    {
        g.setColour (panelColour);
        g.fillRoundedRectangle (body, 2.0f);
    }

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height, juce::Colour panelColour, juce::Colour outlineColour, FormatVariant variant)
    {
        g.fillAll (panelColour);

        // macOS menus carry the system's own shadow and need no outline.
        if (variant == FormatVariant::vst3)
        {
            g.setColour (outlineColour.withAlpha (0.6f));
            g.drawRect (0, 0, width, height);
        }
    }

    void drawComboBox (juce::Graphics& g, int width, int height, juce::ComboBox& box, juce::Colour fillColour)
    {
        // A box inside a property panel's choice row gets square corners.
        const auto cornerSize = box.findParentComponentOfClass<juce::ChoicePropertyComponent>() != nullptr ? 0.0f : 1.0f;
        g.setColour (fillColour);
        g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, cornerSize);

        const auto halfHeight = height / 2;
        juce::Path arrow;
        // In a box of 100 by 24 the arrow runs from (73, 10) down to (80, 15) and up to (87, 10).
        arrow.startNewSubPath ((float) (width - 30) + 3.0f, (float) (halfHeight - 2));
        arrow.lineTo ((float) (width - 20), (float) (halfHeight + 3));
        arrow.lineTo ((float) (width - 10) - 3.0f, (float) (halfHeight - 2));

        g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
        g.strokePath (arrow, juce::PathStrokeType (2.0f));
    }
} // namespace LookAndFeelDrawing
