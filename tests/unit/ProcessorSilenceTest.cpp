// The processor skips sections of digital silence that leave every state as it is: with and
// without skipping, a host gets the same output bits, readings and saved state.

#include "BitCompare.h"
#include "ProcessorTestSupport.h"
#include "RenderSignals.h"
#include "core/BrindlewaveAudioProcessor.h"
#include "core/ParameterIDs.h"

#include <gtest/gtest.h>

namespace
{
    // At 48000 Hz a block of 480 samples lasts 10 ms, so exactly 100 blocks make a second. The
    // wrap-around of the programme in playBlock relies on this division leaving no remainder.
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 480;

    /** Long enough after programme for every state to come to rest (see SilentBlocksTest). */
    constexpr int restSeconds = 55;

    // Flattens the readings into one run of floats so that two processors can be compared bit by
    // bit. The flag becomes 1.0 or 0.0 to fit in the same vector.
    std::vector<float> readingsOf (const BrindlewaveAudioProcessor& processor)
    {
        const auto r = processor.getReadings();
        std::vector<float> values { r.envelopeDb, r.inputLoudness, r.outputLoudness, r.loudnessGainDb, r.processingEnabled ? 1.0f : 0.0f };

        for (const auto& channel : r.channels)
            values.insert (values.end(), { channel.gainReductionDb, channel.gateReductionDb, channel.wetGainDb });

        return values;
    }
} // namespace

TEST (ProcessorSilence, SkippingSilenceChangesNoOutputReadingOrState)
{
    BrindlewaveAudioProcessor fast, full;
    // This is the one setting in which the two processors differ. It is made before the first
    // block, so `full` computes every section from the start.
    full.driver.setSkipsSilence (false);

    for (auto* processor : { &fast, &full })
        processor->prepareToPlay (sampleRate, blockSize);

    const auto programme = RenderSignals::makeInput (2, (int) sampleRate, sampleRate, false);
    const auto blocksPerSecond = (int) sampleRate / blockSize;
    juce::MidiBuffer midi;

    // Programme, long silence, a parameter change in it, programme again.
    const auto playBlock = [&] (int block, bool silent)
    {
        juce::AudioBuffer<float> input (2, blockSize);
        input.clear();

        if (! silent)
            for (auto channel = 0; channel < 2; ++channel)
                input.copyFrom (channel, 0, programme, channel, (block % blocksPerSecond) * blockSize, blockSize);

        // processBlock works in place, so each processor needs its own copy of the same input.
        auto fastBlock = input, fullBlock = input;
        fast.processBlock (fastBlock, midi);
        full.processBlock (fullBlock, midi);
        // A failed ASSERT leaves only this lambda. The loop below therefore asks HasFatalFailure
        // after each block.
        ASSERT_TRUE (BitCompare::bitIdentical (fastBlock, fullBlock)) << "block " << block;

        const auto fastReadings = readingsOf (fast), fullReadings = readingsOf (full);
        ASSERT_TRUE (BitCompare::sameBits (fastReadings.data(), fullReadings.data(), fastReadings.size())) << "block " << block;
    };

    auto block = 0;

    for (const auto& [seconds, silent] : std::vector<std::pair<int, bool>> { { 1, false }, { restSeconds, true }, { 1, false } })
    {
        for (auto end = block + seconds * blocksPerSecond; block < end; ++block)
        {
            // 100 + 5500 - 200 = 5400: the change comes two seconds before the silence ends, so a
            // processor that skips must still take it up without any signal.
            if (block == blocksPerSecond + restSeconds * blocksPerSecond - 2 * blocksPerSecond)
                for (auto* processor : { &fast, &full })
                    ProcessorTestSupport::setParameter (*processor, ParameterIDs::compression, 25.0f);

            playBlock (block, silent);

            if (HasFatalFailure())
                return;
        }
    }

    // Without a skipped section in `fast` the comparisons above would prove nothing.
    EXPECT_GT (fast.driver.getSkippedSections(), 0);
    EXPECT_EQ (full.driver.getSkippedSections(), 0);

    const auto fastState = ProcessorTestSupport::save (fast), fullState = ProcessorTestSupport::save (full);
    EXPECT_EQ (fastState, fullState);
}
