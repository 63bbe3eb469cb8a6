#pragma once

#include "FilmStripLookAndFeel.h"

/** The look of the editor itself, its read-outs and meter, and of the Compression, Ratio,
    Gating and Mix knobs, drawn from the 97-pixel film strip. */
class SCLookAndFeel final : public FilmStripLookAndFeel
{
public:
    explicit SCLookAndFeel (FormatVariant variant = FormatVariant::vst3);

    /** The knobs' film strip, served from the image cache. */
    static juce::Image getFilmStrip();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SCLookAndFeel)
};
