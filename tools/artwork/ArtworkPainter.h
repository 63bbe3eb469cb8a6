#pragma once

#include <juce_graphics/juce_graphics.h>

/** Draws the plug-in's pictures: the panel behind the window, the two button states and
    the frames of the knob film strips. Everything is drawn with juce::Graphics from a few
    gradients and paths, so the pictures can be regenerated at any time. */
class ArtworkPainter
{
public:
    /** The typeface is Inter Bold, used for every printed label. */
    explicit ArtworkPainter (juce::Typeface::Ptr labelTypeface);

    /** The panel at twice the window size, with the labels where the editor places its
        knobs and read-outs. */
    juce::Image createBackground() const;

    /** A toggle button picture, lit or dark. */
    juce::Image createButton (bool on) const;

    /** A film strip of square frames of side frameSize, frame 0 at the minimum. */
    juce::Image createKnobStrip (int frameSize, int numFrames) const;

    /** Draws one knob frame into a square of the given side at the origin. */
    void drawKnobFrame (juce::Graphics& g, float side, float position) const;

private:
    juce::Font labelFont (float height, float kerning = 0.0f) const;
    void drawLabel (juce::Graphics& g, const juce::String& text, float centreX, float baselineY, float height, juce::Colour colour, float kerning = 0.08f) const;
    void drawKnobWell (juce::Graphics& g, juce::Rectangle<float> knobSquare) const;
    void drawRecess (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize) const;

    juce::Typeface::Ptr typeface;

    JUCE_DECLARE_NON_COPYABLE (ArtworkPainter)
};
