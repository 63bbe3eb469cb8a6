/*
 * Feeds 10000 blocks into a trace of 64 points and checks that frames, readings and the single
 * peak all survive.
 */
#include "LevelTrace.h"

#include <gtest/gtest.h>

TEST (LevelTrace, StaysWithinItsCapacityAndKeepsTheLargestReduction)
{
    LevelTrace trace (64);

    for (auto block = 0; block < 10000; ++block)
        trace.add (512, -20.0f, -18.0f, block == 7777 ? 12.0f : 1.0f, 0.5f);

    EXPECT_LE (trace.getPoints().size(), 64u);
    EXPECT_EQ (trace.getTotalFrames(), 10000 * 512);
    // With at most 64 points, each has to span at least 5120000 / 64 = 80000 frames.
    EXPECT_GE ((juce::int64) trace.getPoints().size() * trace.getFramesPerPoint(), trace.getTotalFrames());

    auto largest = 0.0f;
    auto readings = 0;

    for (const auto& point : trace.getPoints())
    {
        largest = juce::jmax (largest, point.largestMidReductionDb);
        readings += point.readings;
        EXPECT_FLOAT_EQ (point.getOutputLoudness(), -18.0f);
    }

    EXPECT_EQ (largest, 12.0f);
    EXPECT_EQ (readings, 10000);
}
