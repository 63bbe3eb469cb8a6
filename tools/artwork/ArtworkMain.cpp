// Writes the plug-in's pictures into a resources folder:
//   BrindlewaveArtwork <resources folder>
// The labels are printed in Inter Bold, read from <resources folder>/fonts/Inter-Bold.ttf.

#include "ArtworkPainter.h"

#include <iostream>

namespace
{
    // Replaces the file with the encoded image and reports the outcome on the console. Returns
    // false if the file can't be opened or the encoder fails.
    bool write (juce::ImageFileFormat& format, const juce::Image& image, const juce::File& file)
    {
        // FileOutputStream starts at the end of a file that exists, so without this a second run
        // would append the new picture to the old one.
        file.deleteFile();
        juce::FileOutputStream stream (file);

        if (! stream.openedOk() || ! format.writeImageToStream (image, stream))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return false;
        }

        std::cout << file.getFileName() << ": " << image.getWidth() << " x " << image.getHeight() << "\n";
        return true;
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: BrindlewaveArtwork <resources folder>\n";
        return 2;
    }

    // getChildFile takes an absolute path as it is, so the argument may be absolute or relative to
    // the working directory.
    const juce::File resources (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    juce::MemoryBlock fontData;

    if (! resources.getChildFile ("fonts/Inter-Bold.ttf").loadFileAsData (fontData))
    {
        std::cerr << "cannot read fonts/Inter-Bold.ttf in " << resources.getFullPathName() << "\n";
        return 1;
    }

    const ArtworkPainter painter (juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize()));

    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.92f);

    // 129 frames: one per step of a 128-step sweep, so frame 0 and frame 128 are the two ends.
    constexpr int numFrames = 129;

    // Stops at the first picture that can't be written: later ones aren't painted, earlier ones
    // stay on disk, and the exit code is 1. The background has no alpha and can be a JPEG; the
    // others are transparent around their shapes and need PNG.
    const auto ok = write (jpeg, painter.createBackground(), resources.getChildFile ("BLW3_1100x278.jpg"))
                    && write (png, painter.createButton (false), resources.getChildFile ("button_big_off_282x153.png"))
                    && write (png, painter.createButton (true), resources.getChildFile ("button_big_on_282x153.png"))
                    && write (png, painter.createKnobStrip (97, numFrames), resources.getChildFile ("knob_mid.png"))
                    && write (png, painter.createKnobStrip (65, numFrames), resources.getChildFile ("knob_small.png"));

    return ok ? 0 : 1;
}
