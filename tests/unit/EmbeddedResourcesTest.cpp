/*
 * Decodes the pictures held in BinaryData and checks them at two levels. The first test compares
 * sizes and, for knob strips, the frame layout and alpha channel. The second cuts single frames
 * out of the strips and measures where the pointer stands. A strip is a vertical stack of square
 * frames, so its width gives the frame side, and frame n starts at row n * width.
 */
#include "EditorTestSupport.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

//==============================================================================
TEST (EmbeddedResources, PicturesDecodeToTheirSizesAndFrameCounts)
{
    struct Case
    {
        const char* data;
        int size;
        // A frames value of 0 marks a plain picture and skips the strip checks. For a strip it is
        // height / width: 12513 / 97 = 129 and 8385 / 65 = 129.
        int width, height, frames;
    };

    const Case cases[] = {
        { BinaryData::BLW3_1100x278_jpg, BinaryData::BLW3_1100x278_jpgSize, 1100, 278, 0 },
        { BinaryData::button_big_off_282x153_png, BinaryData::button_big_off_282x153_pngSize, 282, 153, 0 },
        { BinaryData::button_big_on_282x153_png, BinaryData::button_big_on_282x153_pngSize, 282, 153, 0 },
        { BinaryData::knob_mid_png, BinaryData::knob_mid_pngSize, 97, 12513, 129 },
        { BinaryData::knob_small_png, BinaryData::knob_small_pngSize, 65, 8385, 129 },
    };

    for (const auto& c : cases)
    {
        const auto image = juce::ImageFileFormat::loadFrom (c.data, (size_t) c.size);
        // Must stop the test here: an invalid image has width 0, and the strip checks divide by
        // the width.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);

        if (c.frames > 0)
        {
            EXPECT_EQ (image.getHeight() % image.getWidth(), 0) << "a strip holds whole square frames";
            EXPECT_EQ (image.getHeight() / image.getWidth(), c.frames);
            EXPECT_TRUE (image.hasAlphaChannel()) << "knob corners show the panel";
        }
    }
}

TEST (EmbeddedResources, KnobStripsRunFromMinimumToMaximum)
{
    struct Strip
    {
        const char* data;
        int size;
    };

    // The mean x of the pointer's near-white pixels in the lower half of a frame: left of
    // the centre at the minimum (7:30), right of it at the maximum (4:30).
    const auto pointerX = [] (const juce::Image& frame)
    {
        auto sumX = 0.0, count = 0.0;

        for (auto y = frame.getHeight() / 2; y < frame.getHeight(); ++y)
            for (auto x = 0; x < frame.getWidth(); ++x)
                if (const auto c = frame.getPixelAt (x, y); c.getAlpha() > 200 && c.getRed() > 200 && c.getBlue() > 200)
                {
                    sumX += x;
                    count += 1.0;
                }

        // A mean column cannot be negative, so -1 says that no pixel matched.
        return count > 0.0 ? sumX / count : -1.0;
    };

    for (const auto& strip : { Strip { BinaryData::knob_mid_png, BinaryData::knob_mid_pngSize },
                               Strip { BinaryData::knob_small_png, BinaryData::knob_small_pngSize } })
    {
        const auto image = juce::ImageFileFormat::loadFrom (strip.data, (size_t) strip.size);
        const auto side = image.getWidth();
        // For the 97 pixel strip, frame 128 starts at row 12416 and ends with the strip's last
        // row, 12512.
        const auto frame = [&] (int index)
        { return image.getClippedImage ({ 0, index * side, side, side }); };
        const auto first = frame (0), second = frame (1), last = frame (128);

        auto largest = 0;
        for (auto y = 0; y < side; ++y)
            for (auto x = 0; x < side; ++x)
                largest = juce::jmax (largest, EditorTestSupport::channelDifference (first.getPixelAt (x, y), second.getPixelAt (x, y)));

        EXPECT_GT (largest, 40) << "frame 1 must show the first step of the sweep";

        // Without these two checks a frame with no pointer would give -1 and pass as lying left of
        // the centre.
        ASSERT_GE (pointerX (first), 0.0);
        ASSERT_GE (pointerX (last), 0.0);
        EXPECT_LT (pointerX (first), side * 0.5);
        EXPECT_GT (pointerX (last), side * 0.5);

        // A 270 degree sweep is symmetric about twelve o'clock; 1.5 pixels allow for
        // antialiasing that falls differently on the two sides.
        EXPECT_NEAR (pointerX (first), side - 1 - pointerX (last), 1.5);
    }
}
