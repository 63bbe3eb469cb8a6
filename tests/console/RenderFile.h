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
        then, so samples may differ by a few units in the last place: a sample is within
        the tolerance when at most 8 representable floats lie between the two or, close to
        silence where ulps shrink to nothing, at most 2^-24 of full scale (one float ulp at
        full scale). A NaN anywhere is always outside. Both must have the same shape. */
    Difference compare (const Audio& actual, const Audio& reference);

    /** How many representable floats lie between a and b (both finite). */
    int64_t ulpDistance (float a, float b) noexcept;
} // namespace RenderFile
