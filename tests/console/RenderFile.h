#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Reads, writes and compares the test renders that the native and the Windows build of
    the console host exchange: "BWRENDER", the channel and sample counts as 32-bit
    little-endian integers, then each channel's samples as 32-bit little-endian floats. */
namespace RenderFile
{
    using Audio = std::vector<std::vector<float>>;

    bool write (const juce::File& file, const Audio& audio);

    /** Empty when the file is missing or not a render. */
    Audio read (const juce::File& file);

    struct Difference
    {
        float largestAbsolute = 0.0f;
        int64_t largestUlps = 0;
        int64_t samplesDiffering = 0;
        int64_t samplesOutside = 0;
        int64_t firstOutside = -1;
        bool referenceFinite = true;
    };

    /** Two builds by different compilers and maths libraries round differently now and
        then (a filter coefficient from std::exp or std::tan one bit apart), so samples may
        differ by a few units in the last place. A sample is within the tolerance when at
        most 8 representable floats lie between the two, or when they are at most 2^-21
        apart: 4 ulps of full scale, for the quiet samples that are differences of large
        terms (L = M + S, R = M - S), where the rounding of the terms is what shows. A NaN
        or infinity anywhere is always outside. Both must have the same shape. */
    Difference compare (const Audio& actual, const Audio& reference);

    /** How many representable floats lie between a and b (both finite). */
    int64_t ulpDistance (float a, float b) noexcept;
} // namespace RenderFile
