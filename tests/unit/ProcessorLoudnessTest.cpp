/*
 * Checks how the processor's loudness matcher moves its output gain, by sending noise through
 * processBlock and reading the matcher directly. The tests set the parameters, call prepareToPlay,
 * plant a gain in the matcher and then process blocks. The matcher holds two gains per channel,
 * and a block is played as a ramp from the previous one to the current one. The gain found from a
 * block is therefore heard in the block after it. The noise generators have fixed seeds, so a
 * failure repeats.
 */
#include "BitCompare.h"
#include "MeteringTestSignals.h"
#include "ProcessorTestSupport.h"
#include "core/BrindlewaveAudioProcessor.h"
#include "core/ParameterIDs.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace MeteringTestSignals;

namespace
{
    // With 512 samples a block lasts about 10.7 ms, or 93.75 blocks per second.
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    using ProcessorTestSupport::setParameter;

    // Gives the ramp the same start and end, so the next block carries a flat gain from its first
    // sample. It writes both channels even when the processor is mono.
    void presetGain (GainMatcher& matcher, float decibels)
    {
        for (auto channel = 0; channel < 2; ++channel)
            matcher.setGains (channel, decibels, decibels);
    }

    // The current gain, which is where the next block's ramp will end.
    float gain (const GainMatcher& matcher, size_t channel = 0) { return matcher.getGainDb ((int) channel); }

    // Root mean square of one channel, summed in double. The buffer must not be empty, as the sum
    // is divided by its length.
    double rms (const juce::AudioBuffer<float>& buffer, int channel)
    {
        auto sum = 0.0;

        for (auto i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);

        return std::sqrt (sum / buffer.getNumSamples());
    }
} // namespace

//==============================================================================
TEST (ProcessorLoudness, CompressionMixZeroKeepsTheOutputGainAtZero)
{
    BrindlewaveAudioProcessor processor;
    setParameter (processor, ParameterIDs::compressionMix, 0.0f);
    processor.prepareToPlay (sampleRate, blockSize);

    // A gain left from earlier is dropped at the end of the first block.
    presetGain (processor.loudnessMatcher, 6.0f);
    std::mt19937 random (41);
    juce::MidiBuffer midi;
    auto blocks = 0;

    // Covers the prepared length, shorter blocks and empty ones, 100 of each in a row. The full
    // length comes back after the short ones to show that they leave nothing behind.
    for (const auto length : { 512, 100, 0, 512, 37, 512 })
    {
        for (auto repeat = 0; repeat < 100; ++repeat, ++blocks)
        {
            juce::AudioBuffer<float> buffer (2, length);
            fillNoise (buffer, random, 0.5f);
            const juce::AudioBuffer<float> input (buffer);
            processor.processBlock (buffer, midi);

            // Compared exactly: at a mix of zero the gain is set to 0 dB, not brought near it.
            EXPECT_EQ (gain (processor.loudnessMatcher, 0), 0.0f);
            EXPECT_EQ (gain (processor.loudnessMatcher, 1), 0.0f);
            EXPECT_EQ (processor.loudnessMatcher.getState().previousGainDb[0], 0.0f);

            // The first block still starts from the planted 6 dB, so its samples differ from the
            // input. The counter runs on across the lengths, so only this one block is left out.
            if (blocks == 0)
                continue;

            // No gain: only the mid/side round trip's rounding, a few float steps of 0.5.
            for (auto channel = 0; channel < 2; ++channel)
                for (auto i = 0; i < length; ++i)
                    ASSERT_NEAR (buffer.getSample (channel, i), input.getSample (channel, i), 2.0e-7f) << "block " << blocks;
        }
    }

    // The input is still measured while the gain is held at zero.
    EXPECT_GT (processor.loudnessMatcher.getInputLoudness(), -20.0f);
}

TEST (ProcessorLoudness, OutputFollowsTheInputLoudnessWithinTheClamp)
{
    // 1% is just above the zero that switches the gain off, so even a small mix must bring full
    // matching.
    for (const auto mixPercent : { 1.0f, 33.0f, 100.0f })
    {
        BrindlewaveAudioProcessor processor;
        setParameter (processor, ParameterIDs::compressionMix, mixPercent);

        // Ratio 1 and no gating leave the engine transparent, so the output carries only
        // this gain.
        setParameter (processor, ParameterIDs::ratio, 1.0f);
        setParameter (processor, ParameterIDs::gating, 0.0f);
        processor.prepareToPlay (sampleRate, blockSize);

        // The output starts 6 dB louder than the input; the matcher takes it back.
        presetGain (processor.loudnessMatcher, 6.0f);
        std::mt19937 random (42);
        juce::MidiBuffer midi;

        // 40 s is 3750 blocks.
        for (auto block = 0; block < (int) (40.0 * sampleRate / blockSize); ++block)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            fillNoise (buffer, random, 0.5f);
            const juce::AudioBuffer<float> input (buffer);
            // Both ramp ends have to be read before processBlock, which replaces them with the
            // next block's.
            const auto rampStart = GainMatcher::decibelsToGain (processor.loudnessMatcher.getState().previousGainDb[0]);
            const auto rampEnd = GainMatcher::decibelsToGain (gain (processor.loudnessMatcher));
            processor.processBlock (buffer, midi);

            // The block carries the gain found in the previous block, as a ramp.
            const auto applied = rms (buffer, 0) / rms (input, 0);
            // The mean of the two ramp ends stands for the level of the whole ramp, and the 1%
            // tolerance covers the difference from its true RMS. In the first block both ends are
            // 6 dB, a factor of about 1.995.
            ASSERT_NEAR (applied, 0.5 * (rampStart + rampEnd), 0.01 * applied) << mixPercent << "% block " << block;

            const auto now = gain (processor.loudnessMatcher);
            ASSERT_GE (now, -10.0f);
            ASSERT_LE (now, 10.0f);
            // Both channels share one gain, so the stereo balance is kept.
            EXPECT_EQ (gain (processor.loudnessMatcher, 1), now);

            // While the output reads louder than the input, the gain only falls.
            if (block == (int) (5.0 * sampleRate / blockSize))
            {
                EXPECT_LT (now, 4.5f) << mixPercent << "%";
            }
        }

        // 40 s: 4 dB at the 4 s time constant, the last 2 dB at no more than 0.2 dB/s.
        const auto& matcher = processor.loudnessMatcher;
        EXPECT_NEAR (matcher.getOutputLoudness(), matcher.getInputLoudness(), 0.5f) << mixPercent << "%";
        EXPECT_NEAR (gain (matcher), 0.0f, 0.5f) << mixPercent << "%";
    }
}

TEST (ProcessorLoudness, GainIsClampedToTenDecibels)
{
    struct Case
    {
        float presetDb, expectedDb;
    };

    for (const auto mono : { false, true })
    {
        // One preset beyond each end of the allowed range, each with a new processor so that no
        // earlier gain carries over.
        for (const auto& c : { Case { 20.0f, 10.0f }, Case { -20.0f, -10.0f } })
        {
            BrindlewaveAudioProcessor processor;

            if (mono)
            {
                juce::AudioProcessor::BusesLayout layout;
                layout.inputBuses.add (juce::AudioChannelSet::mono());
                layout.outputBuses.add (juce::AudioChannelSet::mono());
                // The layout is set before prepareToPlay, so that the matcher is prepared for one
                // channel.
                ASSERT_TRUE (processor.setBusesLayout (layout));
            }

            setParameter (processor, ParameterIDs::compressionMix, 100.0f);
            processor.prepareToPlay (sampleRate, blockSize);
            presetGain (processor.loudnessMatcher, c.presetDb);
            EXPECT_EQ (processor.loudnessMatcher.getNumChannels(), mono ? 1 : 2);

            juce::AudioBuffer<float> buffer (mono ? 1 : 2, blockSize);
            std::mt19937 random (43);
            fillNoise (buffer, random, 0.1f);
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);

            // A single block is enough: a preset of 20 dB comes out as exactly 10, which a slow
            // approach could not do in 10.7 ms.
            EXPECT_EQ (gain (processor.loudnessMatcher), c.expectedDb) << (mono ? "mono" : "stereo");
            EXPECT_GT (processor.loudnessMatcher.getInputLoudness(), -200.0f);
        }
    }
}

TEST (ProcessorLoudness, EmptyBlocksLeaveTheGainAsItWas)
{
    BrindlewaveAudioProcessor processor;
    setParameter (processor, ParameterIDs::compressionMix, 100.0f);
    processor.prepareToPlay (sampleRate, blockSize);
    // The two gains differ on purpose. If an empty block moved the ramp on, the previous gain
    // would become 3 instead of staying at 2, and equal values would hide that.
    processor.loudnessMatcher.setGains (0, 2.0f, 3.0f);
    processor.loudnessMatcher.setGains (1, 2.0f, 3.0f);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;

    for (auto i = 0; i < 10; ++i)
        processor.processBlock (empty, midi);

    EXPECT_EQ (gain (processor.loudnessMatcher, 0), 3.0f);
    EXPECT_EQ (gain (processor.loudnessMatcher, 1), 3.0f);
    EXPECT_EQ (processor.loudnessMatcher.getState().previousGainDb[0], 2.0f);
}

TEST (ProcessorLoudness, BypassedOutputIsTheInputWhileTheReadingsGoOn)
{
    BrindlewaveAudioProcessor processor;
    setParameter (processor, ParameterIDs::bypass, 1.0f);
    processor.prepareToPlay (sampleRate, blockSize);
    presetGain (processor.loudnessMatcher, 6.0f);
    std::mt19937 random (44);
    juce::MidiBuffer midi;
    // Lies below the first reading, so the first comparison only asks that something was measured.
    auto previousReading = -200.0f;

    for (auto block = 0; block < 200; ++block)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        fillNoise (buffer, random, 0.5f);
        const juce::AudioBuffer<float> input (buffer);
        processor.processBlock (buffer, midi);
        // The planted 6 dB must not reach the output, not even as a rounding difference.
        ASSERT_TRUE (BitCompare::bitIdentical (buffer, input));

        // The meters see the signal all the same: the input reading climbs as slots fill.
        if (block % 10 == 9)
        {
            EXPECT_GT (processor.loudnessMatcher.getInputLoudness(), previousReading);
            previousReading = processor.loudnessMatcher.getInputLoudness();
        }
    }

    // The matcher ran on the processed signal, louder than the input, and took its gain back.
    EXPECT_GT (processor.loudnessMatcher.getOutputLoudness(), processor.loudnessMatcher.getInputLoudness() + 3.0f);
    // 200 blocks are about 2.1 s, long enough for the gain to leave 6 dB but too short for it to
    // get near 0.
    EXPECT_LT (gain (processor.loudnessMatcher), 5.5f);
    EXPECT_GT (gain (processor.loudnessMatcher), 2.0f);
}

TEST (ProcessorLoudness, LongBlocksAreMatchedAsTheirSections)
{
    BrindlewaveAudioProcessor whole, sections;

    for (auto* processor : { &whole, &sections })
    {
        setParameter (*processor, ParameterIDs::compressionMix, 100.0f);
        // Prepared for 100 samples only, so each 1000-sample block given to the first processor is
        // ten times the prepared size and must act like ten separate calls.
        processor->prepareToPlay (sampleRate, 100);
        presetGain (processor->loudnessMatcher, 3.0f);
    }

    std::mt19937 random (45);
    juce::MidiBuffer midi;

    for (auto block = 0; block < 300; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 1000);
        fillNoise (buffer, random, 0.5f);
        // Copied before the call, because processBlock overwrites the buffer in place.
        juce::AudioBuffer<float> copy (buffer);
        whole.processBlock (buffer, midi);

        for (auto start = 0; start < 1000; start += 100)
        {
            // Refers to the samples of copy without owning them, so the processed sections end up
            // in copy, ready for the comparison with the whole block.
            juce::AudioBuffer<float> section (copy.getArrayOfWritePointers(), 2, start, 100);
            sections.processBlock (section, midi);
        }

        ASSERT_TRUE (BitCompare::bitIdentical (buffer, copy)) << block;
        // The matcher's state is compared as well as the audio, since a difference here would only
        // be heard in the next block.
        ASSERT_TRUE (BitCompare::sameBits (gain (whole.loudnessMatcher), gain (sections.loudnessMatcher))) << block;
        ASSERT_TRUE (BitCompare::sameBits (whole.loudnessMatcher.getOutputLoudness(), sections.loudnessMatcher.getOutputLoudness())) << block;
    }
}
