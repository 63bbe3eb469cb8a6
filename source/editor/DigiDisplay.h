#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A one-line read-out in the style of a lit digital display: cyan monospaced text on
    black, a faint gloss in its left end and a two-tone edge. It draws the text it is given. */
class DigiDisplay final : public juce::Component
{
public:
    DigiDisplay();
    ~DigiDisplay() override;

    /** Stores the text; the caller repaints. */
    void setText (const juce::String& newText);
    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics& g) override;

private:
    juce::Typeface::Ptr typeface;
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DigiDisplay)
};
