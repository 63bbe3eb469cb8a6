#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** What a render did over time, for the plot, in memory that does not grow with the file:
    at most `capacity` points, each covering the same number of frames. When the points run
    out, neighbours are merged in pairs and each point covers twice as many frames. A point
    holds the mean of the meters' short-term loudness readings and the largest gain
    reduction on mid and on side of the blocks that ended in it. */
class LevelTrace
{
public:
    struct Point
    {
        double inputLoudnessSum = 0.0;
        double outputLoudnessSum = 0.0;
        int readings = 0;
        float largestMidReductionDb = 0.0f;
        float largestSideReductionDb = 0.0f;

        float getInputLoudness() const noexcept { return readings > 0 ? (float) (inputLoudnessSum / readings) : -200.0f; }
        float getOutputLoudness() const noexcept { return readings > 0 ? (float) (outputLoudnessSum / readings) : -200.0f; }
    };

    explicit LevelTrace (int capacity = 2048);

    /** One block's readings, after the block of numFrames frames. */
    void add (int numFrames, float inputLoudness, float outputLoudness, float midReductionDb, float sideReductionDb) noexcept;

    const std::vector<Point>& getPoints() const noexcept { return points; }
    juce::int64 getFramesPerPoint() const noexcept { return framesPerPoint; }
    juce::int64 getTotalFrames() const noexcept { return totalFrames; }

private:
    void mergePairs() noexcept;

    std::vector<Point> points;
    size_t capacity;
    juce::int64 framesPerPoint = 256;
    juce::int64 totalFrames = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelTrace)
};
