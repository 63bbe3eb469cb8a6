#pragma once

#include "FormatVariant.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** What the editor's two looks share: knobs drawn from a film strip, the toggle button
    from its two pictures, and the embedded fonts for every text the framework draws. The
    two looks differ only in the film strip. */
class FilmStripLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** filmStripData is an embedded PNG of square frames, stacked from top to bottom. */
    FilmStripLookAndFeel (const void* filmStripData, int filmStripSize, FormatVariant variant);
    ~FilmStripLookAndFeel() override;

    //==============================================================================
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip, const juce::Rectangle<float>& body) override;

    juce::Font getAlertWindowMessageFont() override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    juce::Font getLabelFont (juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;

    //==============================================================================
    juce::Typeface::Ptr typeface;
    juce::Typeface::Ptr labelTypeface;
    const juce::Colour fillColour { 0xff212121 };
    const juce::Colour panelColour { 0xff616161 };

private:
    const void* const filmStripData;
    const int filmStripSize;
    const FormatVariant formatVariant;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripLookAndFeel)
};
