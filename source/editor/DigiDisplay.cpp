#include "DigiDisplay.h"

#include "lookandfeel/EmbeddedFonts.h"

DigiDisplay::DigiDisplay()
    : typeface (EmbeddedFonts::createNotoSansMonoBold())
{
    // Paint covers every pixel, so the editor need not paint beneath it.
    setOpaque (true);
}

DigiDisplay::~DigiDisplay() = default;

void DigiDisplay::setText (const juce::String& newText)
{
    text = newText;
}

void DigiDisplay::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const auto w = bounds.getWidth();
    const auto h = bounds.getHeight();

    g.setColour (juce::Colour::fromFloatRGBA (0.0f, 0.0f, 0.0f, 1.0f));
    g.fillRect (bounds);

    g.setFont (EmbeddedFonts::fontFrom (typeface, 15.0f));
    g.setColour (juce::Colour::fromFloatRGBA (0.2f, 1.0f, 1.0f, 0.9f));
    g.drawText (text, bounds, juce::Justification::centred, true);

    // The gloss is a square on the height, so it stays in the left end of a wide read-out.
    const auto halfHeight = (float) h * 0.5f;
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.3f), 0.0f, 0.0f, juce::Colours::white.withAlpha (0.0f), halfHeight, halfHeight, false));
    g.fillRect (2, 1, h - 2, h - 2);

    g.setColour (juce::Colour::fromFloatRGBA (0.5f, 0.5f, 0.5f, 1.0f));
    g.fillRect (0, 0, 1, h);
    g.setColour (juce::Colour::fromFloatRGBA (0.7f, 0.7f, 0.7f, 1.0f));
    g.fillRect (w - 1, 0, 1, h);
}
