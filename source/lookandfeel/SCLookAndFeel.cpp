/*
 * Binds the shared film-strip look to one embedded knob picture, which getFilmStrip also hands
 * out.
 */
#include "SCLookAndFeel.h"

#include <BinaryData.h>

SCLookAndFeel::SCLookAndFeel (FormatVariant variant)
    : FilmStripLookAndFeel (BinaryData::knob_mid_png, BinaryData::knob_mid_pngSize, variant)
{
}

juce::Image SCLookAndFeel::getFilmStrip()
{
    return juce::ImageCache::getFromMemory (BinaryData::knob_mid_png, BinaryData::knob_mid_pngSize);
}
