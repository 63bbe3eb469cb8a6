#include "SCLookAndFeel.h"

#include "EmbeddedFonts.h"
#include "LookAndFeelDrawing.h"

#include <BinaryData.h>

SCLookAndFeel::SCLookAndFeel (FormatVariant variant)
    : typeface (EmbeddedFonts::createInterBold())
    , formatVariant (variant)
{
}

// Members go in reverse order: labelTypeface, then typeface, then the base.
SCLookAndFeel::~SCLookAndFeel() = default;

juce::Image SCLookAndFeel::getFilmStrip()
{
    return juce::ImageCache::getFromMemory (BinaryData::knob_mid_png, BinaryData::knob_mid_pngSize);
}

//==============================================================================
juce::Typeface::Ptr SCLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    typeface = EmbeddedFonts::createInterBold();
    return typeface != nullptr ? typeface : juce::LookAndFeel_V4::getTypefaceForFont (font);
}

void SCLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    LookAndFeelDrawing::drawButtonPicture (g, button);
}

juce::Font SCLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return EmbeddedFonts::fontFrom (typeface, 12.0f);
}

void SCLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    LookAndFeelDrawing::drawButtonText (g, button, getTextButtonFont (button, button.getHeight()));
}

void SCLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>&,
                                const juce::Rectangle<float>& body)
{
    LookAndFeelDrawing::drawBubble (g, body, panelColour);
}

juce::Font SCLookAndFeel::getAlertWindowMessageFont()
{
    return EmbeddedFonts::fontFrom (typeface, 14.0f);
}

void SCLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    LookAndFeelDrawing::drawPopupMenuBackground (g, width, height, panelColour, fillColour, formatVariant);
}

juce::Font SCLookAndFeel::getPopupMenuFont()
{
    typeface = EmbeddedFonts::createInterBold();
    return EmbeddedFonts::fontFrom (typeface);
}

void SCLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    LookAndFeelDrawing::drawComboBox (g, width, height, box, fillColour);
}

juce::Font SCLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    typeface = EmbeddedFonts::createInterBold();
    return EmbeddedFonts::fontFrom (typeface);
}

void SCLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (1, 1, box.getWidth(), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

juce::Font SCLookAndFeel::getLabelFont (juce::Label&)
{
    labelTypeface = EmbeddedFonts::createNotoSansMonoBold();
    return EmbeddedFonts::fontFrom (labelTypeface);
}

void SCLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                      float sliderPosProportional, float, float, juce::Slider&)
{
    LookAndFeelDrawing::drawFilmStripKnob (g, getFilmStrip(), x, y, width, height, sliderPosProportional);
}

juce::Font SCLookAndFeel::getSliderPopupFont (juce::Slider&)
{
    typeface = EmbeddedFonts::createInterBold();
    return EmbeddedFonts::fontFrom (typeface);
}
