/*
 * Overrides the framework's drawing and font callbacks and forwards the drawing to
 * LookAndFeelDrawing, together with this object's colours, film strip and format variant. Fonts go
 * through EmbeddedFonts::fontFrom, which copes with a null typeface. Several font getters first
 * replace the shared typeface member with a newly created one, while the text button and alert
 * window fonts use the one held at that moment.
 */
#include "FilmStripLookAndFeel.h"

#include "EmbeddedFonts.h"
#include "LookAndFeelDrawing.h"

// Keeps the pointer and size but does not copy the strip data, so the data has to outlive this
// object.
FilmStripLookAndFeel::FilmStripLookAndFeel (const void* stripData, int stripSize, FormatVariant variant)
    : typeface (EmbeddedFonts::createInterBold())
    , filmStripData (stripData)
    , filmStripSize (stripSize)
    , formatVariant (variant)
{
}

// Members go in reverse order: labelTypeface, then typeface, then the base.
FilmStripLookAndFeel::~FilmStripLookAndFeel() = default;

//==============================================================================
juce::Typeface::Ptr FilmStripLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // The requested font's name and style are not looked at; the base class decides when the
    // embedded face could not be created.
    typeface = EmbeddedFonts::createInterBold();
    return typeface != nullptr ? typeface : juce::LookAndFeel_V4::getTypefaceForFont (font);
}

void FilmStripLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    // Hover, press and background colour are ignored: the picture depends on the toggle state
    // alone.
    LookAndFeelDrawing::drawButtonPicture (g, button);
}

juce::Font FilmStripLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return EmbeddedFonts::fontFrom (typeface, 12.0f);
}

void FilmStripLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    LookAndFeelDrawing::drawButtonText (g, button, getTextButtonFont (button, button.getHeight()));
}

void FilmStripLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>&, const juce::Rectangle<float>& body)
{
    LookAndFeelDrawing::drawBubble (g, body, panelColour);
}

juce::Font FilmStripLookAndFeel::getAlertWindowMessageFont()
{
    return EmbeddedFonts::fontFrom (typeface, 14.0f);
}

void FilmStripLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    LookAndFeelDrawing::drawPopupMenuBackground (g, width, height, panelColour, fillColour, formatVariant);
}

juce::Font FilmStripLookAndFeel::getPopupMenuFont()
{
    typeface = EmbeddedFonts::createInterBold();
    return EmbeddedFonts::fontFrom (typeface);
}

void FilmStripLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    LookAndFeelDrawing::drawComboBox (g, width, height, box, fillColour);
}

juce::Font FilmStripLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    typeface = EmbeddedFonts::createInterBold();
    return EmbeddedFonts::fontFrom (typeface);
}

void FilmStripLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // A box 24 pixels high gives a label 22 high from y = 1, which leaves one pixel free above and
    // below.
    label.setBounds (1, 1, box.getWidth(), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

juce::Font FilmStripLookAndFeel::getLabelFont (juce::Label&)
{
    // Kept in a member of its own, so that drawing a label does not replace the face the other
    // texts use.
    labelTypeface = EmbeddedFonts::createNotoSansMonoBold();
    return EmbeddedFonts::fontFrom (labelTypeface);
}

void FilmStripLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional, float, float, juce::Slider&)
{
    // The frame follows from the proportional position alone, so the slider's rotary angles have
    // no effect. The image cache saves decoding the PNG at each repaint while it holds the
    // picture.
    LookAndFeelDrawing::drawFilmStripKnob (g, juce::ImageCache::getFromMemory (filmStripData, filmStripSize), x, y, width, height, sliderPosProportional);
}

juce::Font FilmStripLookAndFeel::getSliderPopupFont (juce::Slider&)
{
    typeface = EmbeddedFonts::createInterBold();
    return EmbeddedFonts::fontFrom (typeface);
}
