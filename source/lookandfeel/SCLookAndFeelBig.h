#pragma once

#include "FilmStripLookAndFeel.h"

/** The look of the Attack and Release knobs and of the bypass button, drawn from the
    65-pixel film strip. */
class SCLookAndFeelBig final : public FilmStripLookAndFeel
{
public:
    explicit SCLookAndFeelBig (FormatVariant variant = FormatVariant::vst3);

    /** The knobs' film strip, served from the image cache. */
    static juce::Image getFilmStrip();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SCLookAndFeelBig)
};
