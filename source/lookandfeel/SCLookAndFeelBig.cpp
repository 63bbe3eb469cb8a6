#include "SCLookAndFeelBig.h"

#include "EmbeddedFonts.h"
#include "LookAndFeelDrawing.h"

#include <BinaryData.h>

SCLookAndFeelBig::SCLookAndFeelBig (FormatVariant variant)
    : typeface (EmbeddedFonts::createInterBold())
    , formatVariant (variant)
{
}

// Members go in reverse order: labelTypeface, then typeface, then the base.
SCLookAndFeelBig::~SCLookAndFeelBig() = default;

juce::Image SCLookAndFeelBig::getFilmStrip()
{
    return juce::ImageCache::getFromMemory (BinaryData::knob_small_png, BinaryData::knob_small_pngSize);
}

//==============================================================================
juce::Typeface::Ptr SCLookAndFeelBig::getTypefaceForFont (const juce::Font& font)
{
    typeface = EmbeddedFonts::createInterBold();
    return typeface != nullptr ? typeface : juce::LookAndFeel_V4::getTypefaceForFont (font);
}

void SCLookAndFeelBig::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    LookAndFeelDrawing::drawButtonPicture (g, button);
}

juce::Font SCLookAndFeelBig::getTextButtonFont (juce::TextButton&, int)
{
    return EmbeddedFonts::fontFrom (typeface, 12.0f);
}

void SCLookAndFeelBig::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    LookAndFeelDrawing::drawButtonText (g, button, getTextButtonFont (button, button.getHeight()));
}

void SCLookAndFeelBig::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>&,
                                const juce::Rectangle<float>& body)
{
    LookAndFeelDrawing::drawBubble (g, body, panelColour);
}

juce::Font SCLookAndFeelBig::getAlertWindowMessageFont()
{
    return EmbeddedFonts::fontFrom (typeface, 14.0f);
}

void SCLookAndFeelBig::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    LookAndFeelDrawing::drawPopupMenuBackground (g, width, height, panelColour, fillColour, formatVariant);
}

juce::Font SCLookAndFeelBig::getPopupMenuFont()
{
    typeface = EmbeddedFonts::createInterBold();
    return EmbeddedFonts::fontFrom (typeface);
}

void SCLookAndFeelBig::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    LookAndFeelDrawing::drawComboBox (g, width, height, box, fillColour);
}

juce::Font SCLookAndFeelBig::getComboBoxFont (juce::ComboBox&)
{
    typeface = EmbeddedFonts::createInterBold();
    return EmbeddedFonts::fontFrom (typeface);
}

void SCLookAndFeelBig::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (1, 1, box.getWidth(), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

juce::Font SCLookAndFeelBig::getLabelFont (juce::Label&)
{
    labelTypeface = EmbeddedFonts::createNotoSansMonoBold();
    return EmbeddedFonts::fontFrom (labelTypeface);
}

void SCLookAndFeelBig::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                      float sliderPosProportional, float, float, juce::Slider&)
{
    LookAndFeelDrawing::drawFilmStripKnob (g, getFilmStrip(), x, y, width, height, sliderPosProportional);
}

juce::Font SCLookAndFeelBig::getSliderPopupFont (juce::Slider&)
{
    typeface = EmbeddedFonts::createInterBold();
    return EmbeddedFonts::fontFrom (typeface);
}
