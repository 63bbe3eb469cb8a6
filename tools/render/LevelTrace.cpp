/*
 * Sums block readings into points of equal length and halves the number of points whenever a block
 * would land past the capacity. A merge adds sums and reading counts and keeps the larger
 * reductions, so means and maxima come out as if the points had been that long from the start.
 */
#include "LevelTrace.h"

LevelTrace::LevelTrace (int capacityToUse)
    : capacity ((size_t) juce::jmax (2, capacityToUse & ~1))
{
    // Room for every point up front, so the resize in add, which is noexcept, does not allocate.
    points.reserve (capacity);
}

void LevelTrace::add (int numFrames, float inputLoudness, float outputLoudness, float midReductionDb, float sideReductionDb) noexcept
{
    totalFrames += numFrames;

    // The block belongs to the point its last frame falls in.
    auto index = (size_t) ((totalFrames - 1) / framesPerPoint);

    // With a capacity of 2048 and 256 frames per point, a total of 524289 frames gives index 2048;
    // one merge turns it into 1024.
    while (index >= capacity)
    {
        mergePairs();
        index = (size_t) ((totalFrames - 1) / framesPerPoint);
    }

    if (points.size() <= index)
        points.resize (index + 1);

    auto& point = points[index];
    point.inputLoudnessSum += inputLoudness;
    point.outputLoudnessSum += outputLoudness;
    ++point.readings;
    point.largestMidReductionDb = juce::jmax (point.largestMidReductionDb, midReductionDb);
    point.largestSideReductionDb = juce::jmax (point.largestSideReductionDb, sideReductionDb);
}

void LevelTrace::mergePairs() noexcept
{
    const auto merged = (points.size() + 1) / 2;

    for (size_t i = 0; i < merged; ++i)
    {
        // Points 2i and 2i + 1 are read before slot i is written, so merging in place overwrites
        // nothing still needed.
        auto point = points[2 * i];

        if (2 * i + 1 < points.size())
        {
            const auto& next = points[2 * i + 1];
            point.inputLoudnessSum += next.inputLoudnessSum;
            point.outputLoudnessSum += next.outputLoudnessSum;
            point.readings += next.readings;
            point.largestMidReductionDb = juce::jmax (point.largestMidReductionDb, next.largestMidReductionDb);
            point.largestSideReductionDb = juce::jmax (point.largestSideReductionDb, next.largestSideReductionDb);
        }

        points[i] = point;
    }

    points.resize (merged);
    framesPerPoint *= 2;
}
