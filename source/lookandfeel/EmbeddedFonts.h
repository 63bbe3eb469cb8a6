#pragma once

#include <juce_graphics/juce_graphics.h>

/** Typefaces made from the fonts compiled into the plug-in. Each call creates a new
    typeface; owners keep theirs in a juce::Typeface::Ptr and build their fonts from it. */
namespace EmbeddedFonts
{
    juce::Typeface::Ptr createInterBold();
    juce::Typeface::Ptr createNotoSansMonoBold();

    /** A font on the typeface at the given height. A typeface that could not be created
        gives the default sans-serif font instead, so text is still drawn. */
    juce::Font fontFrom (const juce::Typeface::Ptr& typeface, float height = 14.0f);
} // namespace EmbeddedFonts
