/*
 * Drives a TestEngine with small, controlled buffers and checks its detector, gate, gain stages
 * and published readings. Each test processes audio in place and then looks at the engine's state
 * or its getters. State carries over from one process call to the next, so the order of the blocks
 * is part of each scenario. Some tests overwrite single state values between configure and process
 * to isolate one mechanism.
 */
#include "AllocationCounter.h"
#include "DynamicsEngineTestSupport.h"
#include "LockCounter.h"
#include "MeteringTestSignals.h"
#include "engine/DynamicsEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace DynamicsEngineTestSupport;

//==============================================================================
// The detector

TEST (DynamicsEngineDetector, SilenceAfterPrepareLeavesTheWetSignalAlone)
{
    // Amount 7.5, ratio 4, gating 1.5, no envelope delay.
    Settings settings;
    // The position is a fraction of an 18 dB range, so 7.5 / 18 = 0.4167 stands for an amount of
    // 7.5 dB.
    settings.position = 7.5f / 18.0f;
    settings.ratio = 4.0f;
    settings.delayShare = 0.0f;
    settings.mix = 1.0f;

    TestEngine engine;
    configure (engine, 44100.0, 2, 512, settings);

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    engine.process (buffer, 512);

    // Digital silence has a finite level here, -91.333, which the thresholds below are compared
    // with. It lies under the first channel's -75 but above the side channel's -95, so the side
    // channel alone sees a reduction.
    EXPECT_NEAR (engine.getState().envelopeDb[0], -91.333f, 1.0e-3f);
    EXPECT_NEAR (engine.getState().adaptiveThresholdRawDb[0], -75.0f, 1.0e-4f);
    EXPECT_NEAR (engine.getState().adaptiveThresholdRawDb[1], -95.0f, 1.0e-4f);
    EXPECT_EQ (engine.getState().staticReductionDb[0], 0.0f);
    EXPECT_EQ (engine.getState().gainReductionDb[0], 0.0f);
    EXPECT_EQ (engine.getState().gateReductionDb[0], 0.0f) << "the gate threshold of -115 lies below the level";

    // The silent side channel sits 3.667 above its floor of -95.
    EXPECT_NEAR (engine.getState().staticReductionDb[1], 3.068f, 1.0e-3f);
    EXPECT_GT (engine.getState().gainReductionDb[1], 0.0f);

    // The side channel is being reduced at this point, so the zeros also show that a changing gain
    // adds nothing of its own to silence.
    for (auto c = 0; c < 2; ++c)
        for (auto i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (c, i), 0.0f) << "silence stays silence";
}

TEST (DynamicsEngineDetector, EnvelopeFallsBy0Point01PerSampleAfterAFullScaleSample)
{
    Settings settings;
    settings.lowPassHz = 22050.0f; // both filters off, so the level of the sample is 0
    settings.highPassHz = 0.0f;
    settings.delayShare = 0.0f;

    TestEngine engine;
    // Blocks of one sample let the test read the envelope after every single step.
    configure (engine, 44100.0, 1, 1, settings);

    juce::AudioBuffer<float> sample (1, 1);
    sample.setSample (0, 0, 1.0f);
    engine.process (sample, 1);
    EXPECT_EQ (engine.getState().envelopeDb[0], 0.0f);

    auto fallingSamples = 0;

    // The loop allows more steps than the expected 9133 and ends at the first one that doesn't
    // fall. An envelope that never reached its floor would count 12000 and fail the check below.
    for (auto i = 0; i < 12000; ++i)
    {
        const auto before = engine.getState().envelopeDb[0];
        sample.clear();
        engine.process (sample, 1);

        if (engine.getState().envelopeDb[0] < before)
            ++fallingSamples;
        else
            break;
    }

    // 91.333 / 0.01 samples; the repeated float subtraction may be a sample off either way.
    EXPECT_NEAR (fallingSamples, 9133, 2);
    EXPECT_NEAR (engine.getState().envelopeDb[0], -91.333f, 1.0e-3f);
}

TEST (DynamicsEngineDetector, ExcessReductionDrainsIntoTheThreshold)
{
    struct Case
    {
        double sampleRate;
        float expectedExcess;
    };

    // The drain keeps the same speed per second at each rate: 0.05 per sample at 44.1 kHz becomes
    // 0.0459 at 48 kHz and 0.0230 at 96 kHz.
    const Case cases[] = { { 44100.0, 0.05f }, { 48000.0, 0.05f * 44100.0f / 48000.0f }, { 96000.0, 0.05f * 44100.0f / 96000.0f } };

    for (const auto& c : cases)
    {
        Settings settings;
        settings.ratio = 4.0f;
        settings.gatingDb = 0.0f;
        settings.delayShare = 0.0f;

        TestEngine engine;
        configure (engine, c.sampleRate, 1, 1, settings);

        // Freeze the ballistics and the threshold smoothing, so only the drain moves them.
        engine.writableState().attackCoeff = 0.0f;
        engine.writableState().releaseCoeff = 0.0f;
        engine.writableState().thresholdSmoothCoeff = 0.0f;
        // A ratio of 4 gives a slope of 1 - 1/4 = 0.75, so this is the largest reduction the
        // amount allows. Starting 1 dB above it leaves more excess than one sample can drain at
        // any of the three rates.
        const auto maxReduction = 0.75f * engine.getState().compressionAmountDb;
        engine.writableState().gainReductionDb[0] = maxReduction + 1.0f;
        // Read before processing, because the drain moves this threshold. The shift in reduction
        // is divided by the slope of 0.75 to become a shift in threshold.
        const auto threshold = engine.getState().adaptiveThresholdDb[0];

        juce::AudioBuffer<float> sample (1, 1);
        sample.clear();
        engine.process (sample, 1);

        SCOPED_TRACE (c.sampleRate);
        EXPECT_NEAR (engine.getState().thresholdShiftDb[0], c.expectedExcess, 1.0e-5f);
        EXPECT_NEAR (engine.getState().gainReductionDb[0], maxReduction + 1.0f - c.expectedExcess, 1.0e-4f);
        EXPECT_NEAR (engine.getState().adaptiveThresholdDb[0], threshold + c.expectedExcess / 0.75f, 1.0e-4f) << "0.0667 at 44.1 kHz";
    }
}

TEST (DynamicsEngineDetector, RawThresholdFallsFasterAboveTheFastFallLevel)
{
    struct Case
    {
        float startDb, expectedFallPerSample;
    };

    // Side channel at 48 kHz, fast-fall level -10: 10 / rate above it, 2 / rate below.
    const Case cases[] = { { -5.0f, 10.0f / 48000.0f }, { -12.0f, 2.0f / 48000.0f } };

    for (const auto& c : cases)
    {
        TestEngine engine;
        configure (engine, 48000.0, 2, 1);
        // Set after configure, so the single processed sample starts right from this value, on one
        // side or the other of the fast-fall level.
        engine.writableState().adaptiveThresholdRawDb[1] = c.startDb;

        juce::AudioBuffer<float> sample (2, 1);
        sample.clear();
        engine.process (sample, 1);
        // Floats near 12 are about 1e-6 apart, so the tolerance allows for rounding and still
        // separates the two falls of about 2.1e-4 and 4.2e-5.
        EXPECT_NEAR (engine.getState().adaptiveThresholdRawDb[1], c.startDb - c.expectedFallPerSample, 1.0e-6f) << c.startDb;
    }
}

TEST (DynamicsEngineDetector, GateClosesOnQuietPassagesAndOpensWhenOff)
{
    Settings settings;
    settings.gatingDb = 6.0f;
    settings.attackMs = 0.0f; // the gate closes at once

    TestEngine engine;
    configure (engine, 48000.0, 1, 256, settings);

    juce::AudioBuffer<float> buffer (1, 256);
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    // A loud passage lifts the tracked level; a very quiet one then lies far below it.
    for (auto block = 0; block < 40; ++block)
    {
        for (auto i = 0; i < 256; ++i)
            buffer.setSample (0, i, 0.9f * noise (random));

        engine.process (buffer, 256);
    }

    // Peaks of 1.0e-5 are -100 dB, about 99 dB below the loud passage.
    for (auto i = 0; i < 256; ++i)
        buffer.setSample (0, i, 1.0e-5f * noise (random));

    engine.process (buffer, 256);
    // A fully closed gate attenuates by the gating value itself, here 6 dB.
    EXPECT_NEAR (engine.getState().gateReductionDb[0], 6.0f, 1.0e-3f);

    // Gating 0 switches it off; the attenuation decays with the 1 ms coefficient.
    engine.setGating (0.0f);
    // The buffer isn't refilled, so the engine receives its own output of the quiet passage. No
    // loud signal arrives that could open the gate in place of the setting.
    engine.process (buffer, 256);
    // Over 256 samples the decay factor applies 256 times; a bound with 255 leaves one step of
    // margin for rounding.
    EXPECT_LT (engine.getState().gateReductionDb[0], 6.0f * std::pow (1.0f - engine.getState().gateReleaseCoeff, 255.0f));
}

//==============================================================================
// Blocks end to end

TEST (DynamicsEngineBlock, MixZeroGivesTheDryInputTimesTheOutputRamp)
{
    Settings settings;
    settings.mix = 0.0f;

    TestEngine engine;
    configure (engine, 48000.0, 2, 512, settings);

    std::mt19937 random (5);
    auto position = 0;
    juce::AudioBuffer<float> buffer (2, 512);
    auto reductionSeen = 0.0f;

    for (auto block = 0; block < 400; ++block)
    {
        fillMusicLike (buffer, random, position);
        // Copied before processing, which overwrites the buffer.
        juce::AudioBuffer<float> expected (buffer);

        // The gains are read before the engine runs, because the block is ramped between the
        // values left by the previous one. The comparison below is exact, so the expected ramp has
        // to come from the same JUCE routine and the same decibel conversion.
        for (auto c = 0; c < 2; ++c)
            expected.applyGainRamp (c, 0, 512, GainMatcher::decibelsToGain (engine.getState().outputMatcher.getState().previousGainDb[(size_t) c]), GainMatcher::decibelsToGain (engine.getState().outputMatcher.getGainDb (c)));

        engine.process (buffer, 512);

        for (auto c = 0; c < 2; ++c)
            for (auto i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (c, i), expected.getSample (c, i)) << "block " << block << " channel " << c << " sample " << i;

        // The maximum over all blocks is kept, so the check doesn't depend on how loud the signal
        // is in the last one.
        reductionSeen = juce::jmax (reductionSeen, engine.getPublishedGainReductionDb (0));
    }

    EXPECT_GT (reductionSeen, 1.0f) << "the detector keeps running at mix 0";
    EXPECT_GT (engine.getPublishedWetGainDb (0), 0.0f) << "and so does the make-up gain";
}

TEST (DynamicsEngineBlock, SteadySignalAtFullMixSettlesNearTheInputLevel)
{
    Settings settings;
    settings.mix = 1.0f;

    TestEngine engine;
    constexpr auto sampleRate = 48000.0;
    // 480 samples at 48 kHz last 10 ms, which is where the 100 blocks per second below come from.
    configure (engine, sampleRate, 2, 480, settings);

    juce::AudioBuffer<float> buffer (2, 480);
    juce::AudioBuffer<float> input (2, 480);
    auto phase = 0.0;
    double inputSum = 0.0, outputSum = 0.0;
    constexpr auto seconds = 90;
    constexpr auto blocksPerSecond = 100;

    for (auto block = 0; block < seconds * blocksPerSecond; ++block)
    {
        // The phase runs on across blocks and isn't wrapped. Wrapping it at one turn would make
        // the second channel, at 1.5 times the phase, jump by half a turn.
        for (auto i = 0; i < 480; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / sampleRate)
        {
            buffer.setSample (0, i, 0.25f * (float) std::sin (phase));
            buffer.setSample (1, i, 0.05f * (float) std::sin (1.5 * phase));
        }

        input.makeCopyOf (buffer);
        engine.process (buffer, 480);

        // The sums take in the last two seconds, blocks 8800 to 8999, when the slow gains have had
        // 88 s to settle.
        if (block >= (seconds - 2) * blocksPerSecond)
        {
            inputSum += rmsOf (input, 0);
            outputSum += rmsOf (buffer, 0);
        }
    }

    // The make-up gain moves at most 0.2 dB per second, the output stage 0.1: after 90 s
    // the mid channel's reduction is made up to within 1 dB.
    const auto differenceDb = 20.0 * std::log10 (outputSum / inputSum);
    // Both sums cover the same 200 blocks, so their ratio needs no division by the count.
    EXPECT_NEAR (differenceDb, 0.0, 1.0);
    // Without these two checks an engine that did nothing at all would also keep the input level.
    EXPECT_GT (engine.getPublishedGainReductionDb (0), 3.0f);
    EXPECT_GT (engine.getPublishedWetGainDb (0), 3.0f);
}

TEST (DynamicsEngineBlock, MonoUsesTheNonSideConstants)
{
    Settings settings;
    settings.delayShare = 0.0f;

    TestEngine engine;
    configure (engine, 44100.0, 1, 128, settings);

    juce::AudioBuffer<float> buffer (1, 128);
    buffer.clear();
    engine.process (buffer, 128);
    // The side channel's threshold would be -95 here. Silence at -91.333 would then exceed it and
    // cause a reduction, which the next check rules out.
    EXPECT_NEAR (engine.getState().adaptiveThresholdRawDb[0], -75.0f, 1.0e-4f);
    EXPECT_EQ (engine.getState().gainReductionDb[0], 0.0f);
}

TEST (DynamicsEngineBlock, EnvelopeDelayStartsOutAtFullScale)
{
    // Right after prepare the delay line holds zeros, a full-scale envelope, until the
    // real envelope comes out of it 132 samples later (55 ms * 0.05 at 48 kHz).
    TestEngine engine;
    // One block is exactly as long as the delay: 55 ms * 0.05 = 2.75 ms, or 132 samples at 48 kHz.
    // The first call therefore sees the initial zeros and the second the silence that followed
    // them.
    configure (engine, 48000.0, 1, 132);

    juce::AudioBuffer<float> buffer (1, 132);
    buffer.clear();
    engine.process (buffer, 132);
    const auto reductionAfterDelay = engine.getState().gainReductionDb[0];
    // A stored zero means 0 dB, not silence, so the engine compresses although the input is empty.
    EXPECT_GT (reductionAfterDelay, 1.0f);

    // The buffer can be used again without clearing, since zeros stay zeros under any finite gain.
    engine.process (buffer, 132);
    EXPECT_LT (engine.getState().gainReductionDb[0], reductionAfterDelay) << "released once the silence comes out";
}

TEST (DynamicsEngineBlock, PublishedValuesAreValidForTwoChannelsWhateverIsPrepared)
{
    TestEngine engine;

    // The getters have to work before anything has been prepared.
    for (auto c = 0; c < 2; ++c)
    {
        EXPECT_EQ (engine.getPublishedGainReductionDb (c), 0.0f);
        EXPECT_EQ (engine.getPublishedGateReductionDb (c), 0.0f);
        EXPECT_EQ (engine.getPublishedWetGainDb (c), 0.0f);
    }

    EXPECT_EQ (engine.getPublishedEnvelopeDb(), 0.0f);
    // Channel numbers outside the range, negative ones included, read as no reduction.
    EXPECT_EQ (engine.getPublishedGainReductionDb (-1), 0.0f);
    EXPECT_EQ (engine.getPublishedGainReductionDb (7), 0.0f);

    configure (engine, 48000.0, 2, 256);
    std::mt19937 random (9);
    auto position = 0;
    juce::AudioBuffer<float> buffer (2, 256);

    for (auto block = 0; block < 200; ++block)
    {
        fillMusicLike (buffer, random, position);
        engine.process (buffer, 256);
    }

    for (auto c = 0; c < 2; ++c)
    {
        // The readings must match the state at the end of the last block exactly, so no smoothing
        // or rounding may come between them.
        EXPECT_EQ (engine.getPublishedGainReductionDb (c), engine.getState().gainReductionDb[(size_t) c]);
        EXPECT_EQ (engine.getPublishedGateReductionDb (c), engine.getState().gateReductionDb[(size_t) c]);
        EXPECT_EQ (engine.getPublishedWetGainDb (c), engine.getState().wetMatcher.getGainDb (c));
    }

    EXPECT_GT (engine.getPublishedGainReductionDb (1), 0.0f);
    EXPECT_EQ (engine.getPublishedEnvelopeDb(), engine.getState().envelopeDb[0]);

    // A mono prepare leaves channel 1 readable, as no reduction.
    configure (engine, 48000.0, 1, 256);
    // Channel 1 had a reduction above 0 after the stereo run, so this zero shows that preparing
    // again clears the old reading.
    EXPECT_EQ (engine.getPublishedGainReductionDb (1), 0.0f);
    EXPECT_EQ (engine.getPublishedWetGainDb (1), 0.0f);
    // No block has run since this prepare, so -200 is the reading that preparing itself publishes;
    // before the first prepare it was 0.
    EXPECT_EQ (engine.getPublishedEnvelopeDb(), -200.0f);
}
