/*
 * Runs the meters and gain matchers through many laps of uneven blocks and expects the allocation
 * and lock counts to stay at zero. The first test shows that the allocation counter notices buffer
 * memory, which gives a zero in the second its meaning. In the second, preparing and block
 * building come before the counters exist, so only the per-block calls and a repeated prepare are
 * measured.
 */
#include "AllocationCounter.h"
#include "LockCounter.h"
#include "MeteringTestSignals.h"
#include "metering/GainMatcher.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace MeteringTestSignals;

namespace
{
    constexpr int maximumBlockSize = 512;

    /** Blocks of changing length, the prepared maximum and beyond included. */
    std::vector<juce::AudioBuffer<float>> makeBlocks (int channels)
    {
        std::vector<juce::AudioBuffer<float>> blocks;
        // The fixed seed gives the same noise on every run, so a failure can be repeated.
        std::mt19937 random (31);

        // One lap is 3620 samples, so 60 laps make 217200, about 4.5 seconds at 48 kHz.
        for (const auto length : { 512, 0, 1, 17, 64, 511, 32, 2000, 480, 3 })
        {
            blocks.emplace_back (channels, length);
            fillNoise (blocks.back(), random, 0.8f);
        }

        return blocks;
    }
} // namespace

TEST (MeteringAllocation, CounterSeesAudioBufferMemory)
{
    if (! AllocationCounter::countsMalloc())
        GTEST_SKIP() << "malloc is not counted in this build";

    juce::AudioBuffer<float> buffer;
    AllocationCounter allocations;
    buffer.setSize (2, 1000);
    EXPECT_GT (allocations.count(), 0u);
}

TEST (MeteringAllocation, PerBlockOperationsNeverAllocate)
{
    for (const auto channels : { 1, 2 })
    {
        LoudnessMeter loudnessMeter;
        LevelMeter levelMeter;
        GainMatcher loudnessMatcher, levelMatcher, pairedLoudnessMatcher;
        loudnessMeter.prepare (channels, 48000.0, maximumBlockSize);
        levelMeter.prepare (channels, 48000.0);
        loudnessMatcher.prepare (channels, 48000.0, maximumBlockSize, 4.0f, 10.0f, -10.0f, 0.2f);
        levelMatcher.prepare (channels, 48000.0, maximumBlockSize, 3.0f, 15.0f, 0.0f, 0.2f);
        pairedLoudnessMatcher.prepare (channels, 48000.0, maximumBlockSize, 4.0f, 10.0f, -10.0f, 0.2f);
        auto blocks = makeBlocks (channels);
        // A NaN or infinity from one reading stays in the running sum, so a single check at the
        // end covers them all.
        auto readings = 0.0f;

        // Setup that allocates belongs above this line, or it would be counted against the
        // processing calls.
        AllocationCounter allocations;
        LockCounter locks;

        // Several seconds, so that slots complete and the ring wraps under the counter.
        for (auto lap = 0; lap < 60; ++lap)
        {
            for (auto& block : blocks)
            {
                loudnessMeter.process (block);
                // The last argument is 1 on even laps and 2 on odd ones, for mono too.
                levelMeter.process (block, lap % 2 + 1);
                readings += loudnessMeter.getLoudness() + levelMeter.getLevel (0);

                loudnessMatcher.measureInputLoudness (block);
                loudnessMatcher.applyGain (block);
                loudnessMatcher.measureOutputLoudness (block);

                // Laps 0, 7, 14 and so on to 56 reset instead of updating, which puts both paths
                // under the counters.
                if (lap % 7 == 0)
                    loudnessMatcher.reset();
                else
                    loudnessMatcher.updateFromLoudness (block.getNumSamples(), 1);

                pairedLoudnessMatcher.applyGain (block);
                pairedLoudnessMatcher.measureLoudness (block, block);
                pairedLoudnessMatcher.updateFromLoudness (block.getNumSamples(), 1);

                levelMatcher.measureInputLevels (block, 1);
                levelMatcher.applyGain (block);
                levelMatcher.measureOutputLevels (block, 1);
                levelMatcher.updateFromLevels (block.getNumSamples(), 1);
            }
        }

        // A prepare with unchanged settings is a no-op and may run on the audio thread.
        loudnessMatcher.prepare (channels, 48000.0, maximumBlockSize, 4.0f, 10.0f, -10.0f, 0.2f);
        readings += pairedLoudnessMatcher.getInputLoudness() + pairedLoudnessMatcher.getOutputLoudness();

        EXPECT_EQ (allocations.count(), 0u) << channels << " channels";
        EXPECT_EQ (locks.count(), 0u) << channels << " channels";
        EXPECT_TRUE (std::isfinite (readings));
    }
}
