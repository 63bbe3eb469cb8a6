#include "EmbeddedFonts.h"

#include <BinaryData.h>

namespace EmbeddedFonts
{
    juce::Typeface::Ptr createInterBold()
    {
        return juce::Typeface::createSystemTypefaceFor (BinaryData::InterBold_ttf, (size_t) BinaryData::InterBold_ttfSize);
    }

    juce::Typeface::Ptr createNotoSansMonoBold()
    {
        return juce::Typeface::createSystemTypefaceFor (BinaryData::NotoSansMonoBold_ttf, (size_t) BinaryData::NotoSansMonoBold_ttfSize);
    }

    juce::Font fontFrom (const juce::Typeface::Ptr& typeface, float height)
    {
        // juce::Font dereferences the typeface it is built from, so a null one must not reach it.
        if (typeface == nullptr)
            return juce::Font (height, juce::Font::bold);

        juce::Font font (typeface);
        font.setHeight (height);
        return font;
    }
} // namespace EmbeddedFonts
