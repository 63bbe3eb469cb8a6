#pragma once

#include "FormatVariant.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The drawing shared by the editor's two look-and-feel classes, which differ only in the
    film strip their knobs are drawn from. */
namespace LookAndFeelDrawing
{
    /** Index of the film-strip frame that shows a slider position 0..1. Any position above 0
        shows at least frame 1, so the knob visibly leaves its minimum at the first step. */
    int frameForPosition (int numFrames, float sliderPosProportional) noexcept;

    /** Draws the frame of a vertical film strip of square frames that shows the position. */
    void drawFilmStripKnob (juce::Graphics& g, const juce::Image& strip, int x, int y, int width, int height, float sliderPosProportional);

    /** Draws the whole picture of the state the button is in. */
    void drawButtonPicture (juce::Graphics& g, juce::Button& button);

    /** Draws a text button's caption in the colour of its toggle state. */
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, const juce::Font& font);

    void drawBubble (juce::Graphics& g, juce::Rectangle<float> body, juce::Colour panelColour);

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height, juce::Colour panelColour, juce::Colour outlineColour, FormatVariant variant);

    void drawComboBox (juce::Graphics& g, int width, int height, juce::ComboBox& box, juce::Colour fillColour);

    /** The text colours of a toggle button that is on and one that is off. */
    inline const juce::Colour buttonTextOnColour { 0xff66b2ff };
    inline const juce::Colour buttonTextOffColour { 0xffb2b2b2 };
} // namespace LookAndFeelDrawing
