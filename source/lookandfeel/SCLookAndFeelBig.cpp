/*
 * Binds the shared film-strip look to the knob_small picture, the narrower strip in spite of the
 * class name.
 */
#include "SCLookAndFeelBig.h"

#include <BinaryData.h>

SCLookAndFeelBig::SCLookAndFeelBig (FormatVariant variant)
    : FilmStripLookAndFeel (BinaryData::knob_small_png, BinaryData::knob_small_pngSize, variant)
{
}

juce::Image SCLookAndFeelBig::getFilmStrip()
{
    return juce::ImageCache::getFromMemory (BinaryData::knob_small_png, BinaryData::knob_small_pngSize);
}
