#include "engine/DynamicsEngine.h"
#include "AllocationCounter.h"
#include "LockCounter.h"
#include "MeteringTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
    using MeteringTestSignals::allFinite;

    /** The settings the plug-in gives the engine, with the parameters' default values unless
        stated: amount position 0.8, ratio 2.8, attack 55, release 62, mix 0.33, gating 1.5. */
    struct Settings
    {
        float position = 0.8f;
        float ratio = 2.8f;
        float attackMs = 55.0f;
        float releaseMs = 62.0f;
        float mix = 0.33f;
        float gatingDb = 1.5f;
        float delayShare = 0.05f;
        float highPassHz = 100.0f;
        float lowPassHz = 9000.0f;
    };

    void configure (DynamicsEngine& engine, double sampleRate, int channels, int blockSize, const Settings& s = {})
    {
        engine.envelopeDelayShare = s.delayShare;
        engine.setKneeWidth (4.0f);
        engine.prepare (sampleRate, channels, blockSize);
        engine.setCompressionAmount (0.0f, 18.0f, s.position);
        engine.setRatio (s.ratio);
        engine.setSidechainHighPass (s.highPassHz);
        engine.setSidechainLowPass (s.lowPassHz);
        engine.setAttack (s.attackMs);
        engine.setRelease (s.releaseMs);
        engine.setMix (s.mix);
        engine.setEnvelopeDelayFromShare (DynamicsEngine::delayShareForMix (s.delayShare, s.mix));
        engine.setGating (s.gatingDb);
        engine.updateTimeConstants();
    }

    /** Noise whose level jumps every few thousand samples, so that the detector works. */
    void fillMusicLike (juce::AudioBuffer<float>& buffer, std::mt19937& random, int& position)
    {
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (auto i = 0; i < buffer.getNumSamples(); ++i, ++position)
        {
            const auto level = ((position / 3000) % 3 == 0) ? 0.6f : 0.08f;

            for (auto channel = 0; channel < buffer.getNumChannels(); ++channel)
                buffer.setSample (channel, i, level * noise (random) * (channel == 0 ? 1.0f : 0.4f));
        }
    }

    bool stateFinite (const DynamicsEngine& engine)
    {
        for (auto c = 0; c < engine.numChannels; ++c)
        {
            for (const auto* state : { &engine.envelopeDb, &engine.adaptiveThresholdRawDb, &engine.adaptiveThresholdDb, &engine.gainReductionDb, &engine.gateReductionDb, &engine.staticReductionDb })
                if (! std::isfinite ((*state)[(size_t) c]))
                    return false;

            if (! std::isfinite (engine.wetMatcher.getGainDb (c)) || ! std::isfinite (engine.outputMatcher.getGainDb (c)))
                return false;
        }

        return true;
    }

    double rmsOf (const juce::AudioBuffer<float>& buffer, int channel)
    {
        double sum = 0.0;

        for (auto i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);

        return std::sqrt (sum / juce::jmax (1, buffer.getNumSamples()));
    }
} // namespace

//==============================================================================
// The level scale and the gain computer

TEST (DynamicsEngineLevelScale, MatchesTheReferenceTable)
{
    struct Case
    {
        float sample, expectedDb;
    };

    // Reference values are given to three decimals, hence the tolerance.
    const Case cases[] = {
        { 2.0f, 13.863f },
        { 1.0f, 0.0f },
        { 0.5f, -13.863f },
        { 0.25f, -27.725f },
        { 0.1f, -45.965f },
        { 0.01f, -81.184f },
        { 0.001f, -90.154f },
        { 0.0f, -91.333f },
        { -0.5f, -13.863f },
        { -1.0f, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (DynamicsEngine::levelOf (c.sample), c.expectedDb, 0.0015f) << "sample " << c.sample;

    EXPECT_EQ (DynamicsEngine::levelOf (1.0f), 0.0f) << "full scale is exactly 0";
}

TEST (DynamicsEngineLevelScale, StaysFiniteForAnyInput)
{
    const auto silence = DynamicsEngine::levelOf (0.0f);
    EXPECT_EQ (DynamicsEngine::levelOf (std::numeric_limits<float>::quiet_NaN()), silence);

    for (const auto huge : { 1.0e7f, 3.0e38f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
    {
        const auto level = DynamicsEngine::levelOf (huge);
        EXPECT_TRUE (std::isfinite (level)) << huge;
        EXPECT_NEAR (level, 91.333f, 0.01f) << "the curve is flat at 20 * 137 / 30 for huge values";
    }
}

TEST (DynamicsEngineGainComputer, ThreeStageKneeMatchesTheReferenceValues)
{
    struct Case
    {
        float ratio, position, diffDb, expectedDb;
    };

    // Expected values follow the stage formulas in single precision; 2.5 and 10 are the
    // worked examples (s1 1.875, s2 1.4535, s3 1.1494 and s1 7.5, s2 5.8125, s3 7.5 = k * diff).
    // The tolerance covers the rounding of the reference digits.
    const Case cases[] = {
        { 4.0f, 0.0f, -3.0f, 0.0f },
        { 4.0f, 0.0f, -2.0f, 0.0f },
        { 4.0f, 0.0f, 0.0f, 1.00848f },
        { 4.0f, 0.0f, 2.0f, 3.63882f },
        { 4.0f, 0.0f, 2.5f, 4.47788f },
        { 4.0f, 0.0f, 3.0f, 5.34884f },
        { 4.0f, 0.0f, 10.0f, 20.8125f },
        { 4.0f, 7.5f / 18.0f, 3.6667f, 3.06801f }, // silent side channel: s1 2.75, s2 0.318, s3 0
        { 1.0f, 0.0f, 10.0f, 0.0f },               // ratio 1: no reduction at any level
        { 2.8f, 0.8f, 6.0f, 3.95137f },
        { 2.8f, 0.8f, 20.0f, 32.38898f },
    };

    for (const auto& c : cases)
    {
        DynamicsEngine engine;
        engine.setKneeWidth (4.0f);
        engine.setRatio (c.ratio);
        engine.setCompressionAmount (0.0f, 18.0f, c.position);
        EXPECT_NEAR (engine.computeStaticReductionDb (c.diffDb), c.expectedDb, 1.0e-4f)
            << "ratio " << c.ratio << " position " << c.position << " diff " << c.diffDb;
    }
}

//==============================================================================
// Construction, prepare and the setters

TEST (DynamicsEngineSetup, ConstructionAndPrepareDefaults)
{
    DynamicsEngine engine;
    EXPECT_EQ (engine.envelopeDb.size(), 1u);
    EXPECT_EQ (engine.adaptiveThresholdDb[0], -75.0f);
    EXPECT_EQ (engine.compressionAmountDb, 7.5f);
    EXPECT_EQ (engine.mix, 0.5f);
    EXPECT_EQ (engine.ratio, 4.0f);
    EXPECT_EQ (engine.attackMs, 55.0f);
    EXPECT_EQ (engine.lowPassHz, 22050.0f);
    EXPECT_EQ (engine.envelopeDelay.getMaximumDelayInSamples(), 44100);

    for (const auto channels : { 1, 2, 3 })
    {
        engine.prepare (48000.0, channels, 256);
        SCOPED_TRACE (channels);

        for (const auto* state : { &engine.envelopeDb, &engine.adaptiveThresholdRawDb, &engine.adaptiveThresholdDb, &engine.gainReductionDb, &engine.staticReductionDb, &engine.thresholdShiftDb, &engine.gateReductionDb, &engine.fastFallAboveDb, &engine.thresholdFloorDb })
            EXPECT_EQ (state->size(), (size_t) channels);

        for (auto c = 0; c < channels; ++c)
        {
            const auto side = c == 1;
            EXPECT_EQ (engine.envelopeDb[(size_t) c], -200.0f);
            EXPECT_EQ (engine.fastFallAboveDb[(size_t) c], side ? -10.0f : 10.0f);
            EXPECT_EQ (engine.thresholdFloorDb[(size_t) c], side ? -95.0f : -75.0f);
            EXPECT_EQ (engine.adaptiveThresholdRawDb[(size_t) c], side ? -95.0f : -75.0f);
            EXPECT_EQ (engine.adaptiveThresholdDb[(size_t) c], side ? -95.0f : -75.0f);
        }

        EXPECT_EQ (engine.levelBuffer.getNumChannels(), channels);
        EXPECT_EQ (engine.levelBuffer.getNumSamples(), 256);
        EXPECT_FLOAT_EQ (engine.thresholdFallDb, 2.0f / 48000.0f);
        EXPECT_FLOAT_EQ (engine.gateReleaseCoeff, (float) (1.0 - std::exp (-1.0 / (0.001 * 48000.0))));
    }
}

TEST (DynamicsEngineSetup, CompressionAmountRealignsState)
{
    DynamicsEngine engine;
    engine.setCompressionAmount (0.0f, 18.0f, 0.8f);
    EXPECT_FLOAT_EQ (engine.compressionAmountDb, 14.4f);
    EXPECT_FLOAT_EQ (engine.stage2OffsetDb, 5.76f);
    EXPECT_FLOAT_EQ (engine.stage3OffsetDb, 10.08f);
    EXPECT_EQ (engine.adaptiveThresholdDb[0], -75.0f) << "nothing is re-aligned before prepare";

    engine.prepare (44100.0, 2, 64);
    engine.setCompressionAmount (0.0f, 18.0f, 7.5f / 18.0f);
    const auto startAmount = engine.compressionAmountDb;
    engine.gainReductionDb = { 2.0f, 1.0f };
    engine.wetMatcher.setGains (0, engine.wetMatcher.getPreviousGainDb (0), 1.0f);
    engine.wetMatcher.setGains (1, engine.wetMatcher.getPreviousGainDb (1), 0.0f);
    const auto thresholds = engine.adaptiveThresholdDb;

    engine.setCompressionAmount (0.0f, 18.0f, 0.8f);
    const auto delta = 14.4f - startAmount;

    for (size_t c = 0; c < 2; ++c)
        EXPECT_NEAR (engine.adaptiveThresholdDb[c], thresholds[c] - 6.9f, 1.0e-4f);

    EXPECT_FLOAT_EQ (engine.gainReductionDb[0], 3.0f) << "scale min (15.4 / 8.5, 1.5)";
    EXPECT_FLOAT_EQ (engine.gainReductionDb[1], 1.5f);
    EXPECT_FLOAT_EQ (engine.wetMatcher.getGainDb (0), 1.0f * 1.5f + 0.025f * delta);
    EXPECT_FLOAT_EQ (engine.wetMatcher.getGainDb (1), 0.025f * delta);

    // Lowering scales down by (new + 1) / (old + 1).
    engine.setCompressionAmount (0.0f, 18.0f, 0.0f);
    EXPECT_NEAR (engine.gainReductionDb[0], 3.0f / 15.4f, 1.0e-5f);
    EXPECT_EQ (engine.stage2OffsetDb, 0.0f);
}

TEST (DynamicsEngineSetup, RatioRescalesReductionAndMakeUp)
{
    struct Case
    {
        float from, to, expectedScale;
    };

    const Case cases[] = {
        { 4.0f, 2.0f, 0.5f / 0.75f },
        { 2.0f, 4.0f, 1.5f },
        { 1.0f, 3.0f, 1.0f },
        { 3.0f, 1.0f, 0.0f },
        { 2.8f, 2.8f, 1.0f },
    };

    for (const auto& c : cases)
    {
        DynamicsEngine engine;
        engine.prepare (44100.0, 2, 64);
        engine.setRatio (c.from);
        engine.gainReductionDb = { 2.0f, 4.0f };
        engine.wetMatcher.setGains (0, engine.wetMatcher.getPreviousGainDb (0), 3.0f);

        engine.setRatio (c.to);
        EXPECT_EQ (engine.ratio, c.to);
        EXPECT_NEAR (engine.gainReductionDb[0], 2.0f * c.expectedScale, 1.0e-5f) << c.from << " -> " << c.to;
        EXPECT_NEAR (engine.gainReductionDb[1], 4.0f * c.expectedScale, 1.0e-5f) << c.from << " -> " << c.to;
        EXPECT_NEAR (engine.wetMatcher.getGainDb (0), 3.0f * c.expectedScale, 1.0e-5f) << c.from << " -> " << c.to;
    }
}

TEST (DynamicsEngineSetup, AttackReleaseAndEnvelopeDelay)
{
    DynamicsEngine engine;
    engine.envelopeDelayShare = 0.05f;
    engine.prepare (48000.0, 2, 64);

    engine.setAttack (55.0f);
    EXPECT_FLOAT_EQ (engine.envelopeDelayMs, 2.75f);
    EXPECT_NEAR (engine.envelopeDelaySamples, 132.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (engine.attackCoeff, (float) (1.0 - std::exp (-1.0 / (0.05225 * 48000.0))));

    engine.setAttack (0.1f);
    EXPECT_FLOAT_EQ (engine.envelopeDelayMs, 0.005f);
    EXPECT_FLOAT_EQ (engine.attackCoeff, (float) (1.0 - std::exp (-1.0 / (0.000095 * 48000.0))));

    engine.setAttack (0.0f);
    EXPECT_EQ (engine.attackCoeff, 1.0f);
    EXPECT_EQ (engine.envelopeDelaySamples, 0.0f);

    engine.setRelease (62.0f);
    EXPECT_FLOAT_EQ (engine.releaseCoeff, (float) (1.0 - std::exp (-1.0 / (0.062 * 48000.0))));
    engine.setRelease (0.0f);
    EXPECT_EQ (engine.releaseCoeff, 1.0f);

    // The share moves the delay, never the attack smoothing.
    engine.setAttack (40.0f);
    const auto coefficient = engine.attackCoeff;
    engine.setEnvelopeDelayFromShare (0.02f);
    EXPECT_FLOAT_EQ (engine.envelopeDelayMs, 0.8f);
    EXPECT_NEAR (engine.envelopeDelaySamples, 38.4f, 1.0e-3f);
    EXPECT_EQ (engine.attackCoeff, coefficient);
    EXPECT_EQ (engine.envelopeDelayShare, 0.05f);

    engine.updateTimeConstants();
    EXPECT_FLOAT_EQ (engine.thresholdSmoothCoeff, (float) (1.0 - std::exp (-0.25 / 48000.0)));
}

TEST (DynamicsEngineSetup, DelayShareTapersWithMix)
{
    struct Case
    {
        float mix, expectedShare;
    };

    const Case cases[] = {
        { 0.0f, 0.05f },
        { 0.33f, 0.05f },
        { 33.0f * 0.01f, 0.05f },
        { 0.5f, 0.029762f },
        { 0.74f, 0.0011905f },
        { 0.75f, 0.0f },
        { 1.0f, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (DynamicsEngine::delayShareForMix (0.05f, c.mix), c.expectedShare, 1.0e-6f) << "mix " << c.mix;
}

TEST (DynamicsEngineSetup, GatingAndKnee)
{
    struct Case
    {
        float floorDb;
        bool enabled;
        float offsetDb;
    };

    const Case cases[] = {
        { 0.0f, false, 69.55f },
        { 0.01f, false, 68.163f },
        { 0.02f, true, 67.402f },
        { 1.5f, true, 47.5f },
        { 6.0f, true, 25.0f },
    };

    DynamicsEngine engine;

    for (const auto& c : cases)
    {
        engine.setGating (c.floorDb);
        EXPECT_EQ (engine.gateFloorDb, c.floorDb);
        EXPECT_EQ (engine.gateEnabled, c.enabled) << c.floorDb;
        EXPECT_NEAR (engine.gateOffsetDb, c.offsetDb, 1.0e-3f) << c.floorDb;
    }

    engine.setKneeWidth (0.0f);
    EXPECT_EQ (engine.kneeWidthDb, 0.01f);
    EXPECT_EQ (engine.halfKneeDb, 0.005f);
    engine.setKneeWidth (4.0f);
    EXPECT_EQ (engine.halfKneeDb, 2.0f);
}

TEST (DynamicsEngineSetup, SidechainCutOffStaysBelowHalfTheSampleRate)
{
    struct Case
    {
        double sampleRate;
        float expectedLowPassHz;
    };

    // From about 18 kHz down the 9 kHz low-pass is kept at 0.45 of the sample rate.
    const Case cases[] = { { 8000.0, 3600.0f }, { 16000.0, 7200.0f }, { 22050.0, 9000.0f }, { 48000.0, 9000.0f }, { 192000.0, 9000.0f } };

    for (const auto& c : cases)
    {
        DynamicsEngine engine;
        configure (engine, c.sampleRate, 2, 64);
        EXPECT_EQ (engine.lowPassHz, 9000.0f) << "the setting itself is kept";
        const auto expectedG = (float) std::tan (juce::MathConstants<double>::pi * c.expectedLowPassHz / c.sampleRate);
        EXPECT_FLOAT_EQ (engine.lowPassFilter.state->g, expectedG) << c.sampleRate;
        EXPECT_FLOAT_EQ (engine.lowPassFilter.state->R2, 1.4142271f);
        EXPECT_FLOAT_EQ (engine.highPassFilter.state->g, (float) std::tan (juce::MathConstants<double>::pi * 100.0 / c.sampleRate));
    }
}

//==============================================================================
// The detector

TEST (DynamicsEngineDetector, SilenceAfterPrepareLeavesTheWetSignalAlone)
{
    // Amount 7.5, ratio 4, gating 1.5, no envelope delay.
    Settings settings;
    settings.position = 7.5f / 18.0f;
    settings.ratio = 4.0f;
    settings.delayShare = 0.0f;
    settings.mix = 1.0f;

    DynamicsEngine engine;
    configure (engine, 44100.0, 2, 512, settings);

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    engine.process (buffer, 512);

    EXPECT_NEAR (engine.envelopeDb[0], -91.333f, 1.0e-3f);
    EXPECT_NEAR (engine.adaptiveThresholdRawDb[0], -75.0f, 1.0e-4f);
    EXPECT_NEAR (engine.adaptiveThresholdRawDb[1], -95.0f, 1.0e-4f);
    EXPECT_EQ (engine.staticReductionDb[0], 0.0f);
    EXPECT_EQ (engine.gainReductionDb[0], 0.0f);
    EXPECT_EQ (engine.gateReductionDb[0], 0.0f) << "the gate threshold of -115 lies below the level";

    // The silent side channel sits 3.667 above its floor of -95.
    EXPECT_NEAR (engine.staticReductionDb[1], 3.068f, 1.0e-3f);
    EXPECT_GT (engine.gainReductionDb[1], 0.0f);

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

    DynamicsEngine engine;
    configure (engine, 44100.0, 1, 1, settings);

    juce::AudioBuffer<float> sample (1, 1);
    sample.setSample (0, 0, 1.0f);
    engine.process (sample, 1);
    EXPECT_EQ (engine.envelopeDb[0], 0.0f);

    auto fallingSamples = 0;

    for (auto i = 0; i < 12000; ++i)
    {
        const auto before = engine.envelopeDb[0];
        sample.clear();
        engine.process (sample, 1);

        if (engine.envelopeDb[0] < before)
            ++fallingSamples;
        else
            break;
    }

    // 91.333 / 0.01 samples; the repeated float subtraction may be a sample off either way.
    EXPECT_NEAR (fallingSamples, 9133, 2);
    EXPECT_NEAR (engine.envelopeDb[0], -91.333f, 1.0e-3f);
}

TEST (DynamicsEngineDetector, ExcessReductionDrainsIntoTheThreshold)
{
    struct Case
    {
        double sampleRate;
        float expectedExcess;
    };

    const Case cases[] = { { 44100.0, 0.05f }, { 48000.0, 0.05f * 44100.0f / 48000.0f }, { 96000.0, 0.05f * 44100.0f / 96000.0f } };

    for (const auto& c : cases)
    {
        Settings settings;
        settings.ratio = 4.0f;
        settings.gatingDb = 0.0f;
        settings.delayShare = 0.0f;

        DynamicsEngine engine;
        configure (engine, c.sampleRate, 1, 1, settings);

        // Freeze the ballistics and the threshold smoothing, so only the drain moves them.
        engine.attackCoeff = 0.0f;
        engine.releaseCoeff = 0.0f;
        engine.thresholdSmoothCoeff = 0.0f;
        const auto maxReduction = 0.75f * engine.compressionAmountDb;
        engine.gainReductionDb[0] = maxReduction + 1.0f;
        const auto threshold = engine.adaptiveThresholdDb[0];

        juce::AudioBuffer<float> sample (1, 1);
        sample.clear();
        engine.process (sample, 1);

        SCOPED_TRACE (c.sampleRate);
        EXPECT_NEAR (engine.thresholdShiftDb[0], c.expectedExcess, 1.0e-5f);
        EXPECT_NEAR (engine.gainReductionDb[0], maxReduction + 1.0f - c.expectedExcess, 1.0e-4f);
        EXPECT_NEAR (engine.adaptiveThresholdDb[0], threshold + c.expectedExcess / 0.75f, 1.0e-4f) << "0.0667 at 44.1 kHz";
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
        DynamicsEngine engine;
        configure (engine, 48000.0, 2, 1);
        engine.adaptiveThresholdRawDb[1] = c.startDb;

        juce::AudioBuffer<float> sample (2, 1);
        sample.clear();
        engine.process (sample, 1);
        EXPECT_NEAR (engine.adaptiveThresholdRawDb[1], c.startDb - c.expectedFallPerSample, 1.0e-6f) << c.startDb;
    }
}

TEST (DynamicsEngineDetector, GateClosesOnQuietPassagesAndOpensWhenOff)
{
    Settings settings;
    settings.gatingDb = 6.0f;
    settings.attackMs = 0.0f; // the gate closes at once

    DynamicsEngine engine;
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

    for (auto i = 0; i < 256; ++i)
        buffer.setSample (0, i, 1.0e-5f * noise (random));

    engine.process (buffer, 256);
    EXPECT_NEAR (engine.gateReductionDb[0], 6.0f, 1.0e-3f);

    // Gating 0 switches it off; the attenuation decays with the 1 ms coefficient.
    engine.setGating (0.0f);
    engine.process (buffer, 256);
    EXPECT_LT (engine.gateReductionDb[0], 6.0f * std::pow (1.0f - engine.gateReleaseCoeff, 255.0f));
}

//==============================================================================
// Blocks end to end

TEST (DynamicsEngineBlock, MixZeroGivesTheDryInputTimesTheOutputRamp)
{
    Settings settings;
    settings.mix = 0.0f;

    DynamicsEngine engine;
    configure (engine, 48000.0, 2, 512, settings);

    std::mt19937 random (5);
    auto position = 0;
    juce::AudioBuffer<float> buffer (2, 512);
    auto reductionSeen = 0.0f;

    for (auto block = 0; block < 400; ++block)
    {
        fillMusicLike (buffer, random, position);
        juce::AudioBuffer<float> expected (buffer);

        for (auto c = 0; c < 2; ++c)
            expected.applyGainRamp (c, 0, 512, GainMatcher::decibelsToGain (engine.outputMatcher.getState().previousGainDb[(size_t) c]), GainMatcher::decibelsToGain (engine.outputMatcher.getGainDb (c)));

        engine.process (buffer, 512);

        for (auto c = 0; c < 2; ++c)
            for (auto i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (c, i), expected.getSample (c, i)) << "block " << block << " channel " << c << " sample " << i;

        reductionSeen = juce::jmax (reductionSeen, engine.getPublishedGainReductionDb (0));
    }

    EXPECT_GT (reductionSeen, 1.0f) << "the detector keeps running at mix 0";
    EXPECT_GT (engine.getPublishedWetGainDb (0), 0.0f) << "and so does the make-up gain";
}

TEST (DynamicsEngineBlock, SteadySignalAtFullMixSettlesNearTheInputLevel)
{
    Settings settings;
    settings.mix = 1.0f;

    DynamicsEngine engine;
    constexpr auto sampleRate = 48000.0;
    configure (engine, sampleRate, 2, 480, settings);

    juce::AudioBuffer<float> buffer (2, 480);
    juce::AudioBuffer<float> input (2, 480);
    auto phase = 0.0;
    double inputSum = 0.0, outputSum = 0.0;
    constexpr auto seconds = 90;
    constexpr auto blocksPerSecond = 100;

    for (auto block = 0; block < seconds * blocksPerSecond; ++block)
    {
        for (auto i = 0; i < 480; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / sampleRate)
        {
            buffer.setSample (0, i, 0.25f * (float) std::sin (phase));
            buffer.setSample (1, i, 0.05f * (float) std::sin (1.5 * phase));
        }

        input.makeCopyOf (buffer);
        engine.process (buffer, 480);

        if (block >= (seconds - 2) * blocksPerSecond)
        {
            inputSum += rmsOf (input, 0);
            outputSum += rmsOf (buffer, 0);
        }
    }

    // The make-up gain moves at most 0.2 dB per second, the output stage 0.1: after 90 s
    // the mid channel's reduction is made up to within 1 dB.
    const auto differenceDb = 20.0 * std::log10 (outputSum / inputSum);
    EXPECT_NEAR (differenceDb, 0.0, 1.0);
    EXPECT_GT (engine.getPublishedGainReductionDb (0), 3.0f);
    EXPECT_GT (engine.getPublishedWetGainDb (0), 3.0f);
}

TEST (DynamicsEngineBlock, MonoUsesTheNonSideConstants)
{
    Settings settings;
    settings.delayShare = 0.0f;

    DynamicsEngine engine;
    configure (engine, 44100.0, 1, 128, settings);

    juce::AudioBuffer<float> buffer (1, 128);
    buffer.clear();
    engine.process (buffer, 128);
    EXPECT_NEAR (engine.adaptiveThresholdRawDb[0], -75.0f, 1.0e-4f);
    EXPECT_EQ (engine.gainReductionDb[0], 0.0f);
}

TEST (DynamicsEngineBlock, EnvelopeDelayStartsOutAtFullScale)
{
    // Right after prepare the delay line holds zeros, a full-scale envelope, until the
    // real envelope comes out of it 132 samples later (55 ms * 0.05 at 48 kHz).
    DynamicsEngine engine;
    configure (engine, 48000.0, 1, 132);

    juce::AudioBuffer<float> buffer (1, 132);
    buffer.clear();
    engine.process (buffer, 132);
    const auto reductionAfterDelay = engine.gainReductionDb[0];
    EXPECT_GT (reductionAfterDelay, 1.0f);

    engine.process (buffer, 132);
    EXPECT_LT (engine.gainReductionDb[0], reductionAfterDelay) << "released once the silence comes out";
}

TEST (DynamicsEngineBlock, PublishedValuesAreValidForTwoChannelsWhateverIsPrepared)
{
    DynamicsEngine engine;

    for (auto c = 0; c < 2; ++c)
    {
        EXPECT_EQ (engine.getPublishedGainReductionDb (c), 0.0f);
        EXPECT_EQ (engine.getPublishedGateReductionDb (c), 0.0f);
        EXPECT_EQ (engine.getPublishedWetGainDb (c), 0.0f);
    }

    EXPECT_EQ (engine.getPublishedEnvelopeDb(), 0.0f);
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
        EXPECT_EQ (engine.getPublishedGainReductionDb (c), engine.gainReductionDb[(size_t) c]);
        EXPECT_EQ (engine.getPublishedGateReductionDb (c), engine.gateReductionDb[(size_t) c]);
        EXPECT_EQ (engine.getPublishedWetGainDb (c), engine.wetMatcher.getGainDb (c));
    }

    EXPECT_GT (engine.getPublishedGainReductionDb (1), 0.0f);
    EXPECT_EQ (engine.getPublishedEnvelopeDb(), engine.envelopeDb[0]);

    // A mono prepare leaves channel 1 readable, as no reduction.
    configure (engine, 48000.0, 1, 256);
    EXPECT_EQ (engine.getPublishedGainReductionDb (1), 0.0f);
    EXPECT_EQ (engine.getPublishedWetGainDb (1), 0.0f);
    EXPECT_EQ (engine.getPublishedEnvelopeDb(), -200.0f);
}

//==============================================================================
// Bad input

TEST (DynamicsEngineBadInput, RecoversWithinOneBlockFromNonFiniteAndHugeSamples)
{
    struct Case
    {
        const char* name;
        float value;
    };

    const Case cases[] = {
        { "NaN", std::numeric_limits<float>::quiet_NaN() },
        { "+Inf", std::numeric_limits<float>::infinity() },
        { "-Inf", -std::numeric_limits<float>::infinity() },
        { "3e38", 3.0e38f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DynamicsEngine engine;
        configure (engine, 48000.0, 2, 256);
        std::mt19937 random (11);
        auto position = 0;
        juce::AudioBuffer<float> buffer (2, 256);

        for (auto block = 0; block < 20; ++block)
        {
            fillMusicLike (buffer, random, position);
            engine.process (buffer, 256);
        }

        fillMusicLike (buffer, random, position);

        for (auto i = 10; i < 256; i += 37)
        {
            buffer.setSample (0, i, c.value);
            buffer.setSample (1, i, -c.value);
        }

        engine.process (buffer, 256);

        for (auto block = 0; block < 5; ++block)
        {
            fillMusicLike (buffer, random, position);
            engine.process (buffer, 256);
            EXPECT_TRUE (allFinite (buffer)) << "block " << block << " after the bad one";
            EXPECT_TRUE (stateFinite (engine)) << "block " << block << " after the bad one";
        }

        EXPECT_LT (rmsOf (buffer, 0), 2.0) << "the output is ordinary audio again";
    }
}

TEST (DynamicsEngineBadInput, ResetsANonFiniteStateOfAnyChannelInTheSameBlock)
{
    // Whatever way a state turns non-finite, the block that finds it resets it: each of the
    // engine's states and each matcher gain, in each channel of a mono and a stereo engine
    // (the two channels of a stereo engine are tested together).
    using EngineState = std::vector<float> DynamicsEngine::*;
    const EngineState engineStates[] = { &DynamicsEngine::envelopeDb, &DynamicsEngine::adaptiveThresholdRawDb, &DynamicsEngine::adaptiveThresholdDb, &DynamicsEngine::gainReductionDb, &DynamicsEngine::staticReductionDb, &DynamicsEngine::thresholdShiftDb, &DynamicsEngine::gateReductionDb };
    const float badValues[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    constexpr auto numMatcherStates = 4; // wet gain, wet previous gain, output gain, output previous gain

    for (const auto channels : { 1, 2 })
    {
        for (auto channel = 0; channel < channels; ++channel)
        {
            for (auto state = 0; state < (int) std::size (engineStates) + numMatcherStates; ++state)
            {
                for (const auto bad : badValues)
                {
                    SCOPED_TRACE (testing::Message() << channels << " channels, channel " << channel << ", state " << state << ", value " << bad);
                    DynamicsEngine engine;
                    configure (engine, 48000.0, channels, 128);
                    std::mt19937 random (5);
                    auto position = 0;
                    juce::AudioBuffer<float> buffer (channels, 128);

                    for (auto block = 0; block < 10; ++block)
                    {
                        fillMusicLike (buffer, random, position);
                        engine.process (buffer, 128);
                    }

                    const auto c = (size_t) channel;

                    if (state < (int) std::size (engineStates))
                        (engine.*engineStates[state])[c] = bad;
                    else if (state == (int) std::size (engineStates))
                        engine.wetMatcher.setGains (channel, engine.wetMatcher.getPreviousGainDb (channel), bad);
                    else if (state == (int) std::size (engineStates) + 1)
                        engine.wetMatcher.setGains (channel, bad, engine.wetMatcher.getGainDb (channel));
                    else if (state == (int) std::size (engineStates) + 2)
                        engine.outputMatcher.setGains (channel, engine.outputMatcher.getPreviousGainDb (channel), bad);
                    else
                        engine.outputMatcher.setGains (channel, bad, engine.outputMatcher.getGainDb (channel));

                    fillMusicLike (buffer, random, position);
                    engine.process (buffer, 128);
                    EXPECT_TRUE (stateFinite (engine));
                    EXPECT_TRUE (std::isfinite (engine.thresholdShiftDb[c]));
                    EXPECT_TRUE (std::isfinite (engine.wetMatcher.getState().previousGainDb[c]) && std::isfinite (engine.outputMatcher.getState().previousGainDb[c]));

                    fillMusicLike (buffer, random, position);
                    engine.process (buffer, 128);
                    EXPECT_TRUE (allFinite (buffer));
                }
            }
        }
    }
}

TEST (DynamicsEngineBadInput, EverySampleRateGivesFiniteOutput)
{
    for (const auto sampleRate : { 8000.0, 16000.0, 22050.0, 44100.0, 88200.0, 96000.0, 192000.0 })
    {
        DynamicsEngine engine;
        configure (engine, sampleRate, 2, 512);
        std::mt19937 random (13);
        auto position = 0;
        juce::AudioBuffer<float> buffer (2, 512);
        auto finite = true;

        for (auto block = 0; block < 200; ++block)
        {
            fillMusicLike (buffer, random, position);
            engine.process (buffer, 512);
            finite = finite && allFinite (buffer) && stateFinite (engine);
        }

        EXPECT_TRUE (finite) << sampleRate;
        EXPECT_GT (rmsOf (buffer, 0), 0.001) << sampleRate;
    }
}

TEST (DynamicsEngineBadInput, VaryingBlockLengthsAllocateNothingAndEmptyBlocksChangeNoGain)
{
    DynamicsEngine engine;
    configure (engine, 44100.0, 2, 1024);

    juce::AudioBuffer<float> storage (2, 1024);
    std::mt19937 random (17);
    std::uniform_int_distribution<int> lengths (0, 1024);
    auto position = 0;

    // The first blocks may settle the meters; from then on nothing allocates.
    fillMusicLike (storage, random, position);
    engine.process (storage, 1024);

    AllocationCounter allocations;
    LockCounter locks;

    for (auto block = 0; block < 300; ++block)
    {
        const auto length = block % 7 == 0 ? 0 : lengths (random);
        juce::AudioBuffer<float> view (storage.getArrayOfWritePointers(), 2, length);
        fillMusicLike (view, random, position);

        if (length == 0)
        {
            const auto wetGain = engine.wetMatcher.getGainDb (0);
            const auto outputGain = engine.outputMatcher.getGainDb (1);
            const auto reduction = engine.gainReductionDb[0];
            engine.process (view, 0);
            EXPECT_EQ (engine.wetMatcher.getGainDb (0), wetGain);
            EXPECT_EQ (engine.outputMatcher.getGainDb (1), outputGain);
            EXPECT_EQ (engine.gainReductionDb[0], reduction);
        }
        else
        {
            engine.process (view, length);
            ASSERT_TRUE (allFinite (view)) << "length " << length;
        }
    }

    EXPECT_EQ (allocations.count(), 0u);
    EXPECT_EQ (locks.count(), 0u);
}

//==============================================================================
TEST (DynamicsEngineSidechain, FiltersExactlyAsTheFrameworkFilters)
{
    // The engine runs the framework's state-variable arithmetic itself, two channels at a
    // time; block after block it must give the duplicators' samples bit for bit, including
    // the rounding of tiny integrator values to zero between blocks.
    struct Case
    {
        const char* name;
        float lowPassHz, highPassHz;
        int channels;
    };

    const Case cases[] = {
        { "both, stereo", 9000.0f, 100.0f, 2 },
        { "both, mono", 9000.0f, 100.0f, 1 },
        { "both, three channels", 5000.0f, 300.0f, 3 },
        { "low-pass only", 9000.0f, 10.0f, 2 },
        { "high-pass only", 22040.0f, 100.0f, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DynamicsEngine engine;
        engine.prepare (48000.0, c.channels, 512);
        engine.setSidechainLowPass (c.lowPassHz);
        engine.setSidechainHighPass (c.highPassHz);

        DynamicsEngine::SidechainFilter lowPass (engine.lowPassFilter.state);
        DynamicsEngine::SidechainFilter highPass (engine.highPassFilter.state);
        const juce::dsp::ProcessSpec processSpec { 48000.0, 512, (juce::uint32) c.channels };
        lowPass.prepare (processSpec);
        highPass.prepare (processSpec);

        std::mt19937 random (41);
        std::uniform_int_distribution<int> lengths (0, 512);
        auto position = 0;
        auto mismatches = 0;

        for (auto block = 0; block < 60; ++block)
        {
            juce::AudioBuffer<float> ours (c.channels, lengths (random));
            fillMusicLike (ours, random, position);

            // Some blocks fade out to nothing, so the integrators get tiny.
            if (block % 10 > 6)
                ours.applyGain (block % 10 == 9 ? 0.0f : 1.0e-9f);

            juce::AudioBuffer<float> reference (ours);
            engine.filterSidechain (ours);

            juce::dsp::AudioBlock<float> referenceBlock (reference);
            const juce::dsp::ProcessContextReplacing<float> context (referenceBlock);

            if (c.lowPassHz < 22040.0f)
                lowPass.process (context);

            if (c.highPassHz > 10.0f)
                highPass.process (context);

            for (auto channel = 0; channel < c.channels; ++channel)
                for (auto i = 0; i < ours.getNumSamples(); ++i)
                    if (std::memcmp (ours.getReadPointer (channel) + i, reference.getReadPointer (channel) + i, sizeof (float)) != 0)
                        ++mismatches;
        }

        EXPECT_EQ (mismatches, 0);
    }
}

//==============================================================================
TEST (DynamicsEngineEnvelopeDelay, DelaysExactlyAsTheFrameworkDelayLine)
{
    // The engine runs the framework delay line's arithmetic itself, on its own ring; block
    // after block it must give the samples of pushSample and popSample bit for bit, with
    // whole, fractional and out-of-range delays, delays that change between blocks, and a
    // prepare part way through.
    struct Case
    {
        const char* name;
        std::vector<float> delays;
        int channels, maxBlockLength, numBlocks;
    };

    const auto nan = std::numeric_limits<float>::quiet_NaN();

    const Case cases[] = {
        { "no delay", { 0.0f }, 2, 512, 40 },
        { "under one sample", { 0.3f }, 2, 512, 40 },
        { "whole samples", { 1.0f, 132.0f, 7.0f }, 2, 512, 60 },
        { "fractions that keep their whole part", { 131.7f, 2.618f, 9.9f }, 2, 512, 60 },
        { "fractions that lend a sample", { 1.5f, 2.25f, 132.6f }, 2, 512, 60 },
        { "mixed, mono", { 0.0f, 5.5f, 0.4f, 1.0f, 64.3f }, 1, 300, 80 },
        { "mixed, three channels", { 3.3f, 0.0f, 17.0f, 0.7f }, 3, 300, 80 },
        { "out of range", { -1.0f, nan, 50000.0f, 44100.0f, 44099.4f }, 2, 4096, 100 },
        { "longest", { 44100.0f, 44099.7f }, 2, 4096, 100 },
        { "longest, blocks longer than the ring's spare room", { 44100.0f, 43999.5f }, 2, 12000, 40 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DynamicsEngine engine;
        engine.prepare (48000.0, c.channels, c.maxBlockLength);

        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> reference { DynamicsEngine::maximumEnvelopeDelaySamples };
        reference.prepare ({ 48000.0, (juce::uint32) c.maxBlockLength, (juce::uint32) c.channels });

        std::mt19937 random (43);
        std::uniform_int_distribution<int> lengths (0, c.maxBlockLength);
        std::uniform_real_distribution<float> levels (-120.0f, 0.0f);
        auto mismatches = 0;

        for (auto block = 0; block < c.numBlocks; ++block)
        {
            if (block == c.numBlocks / 2)
            {
                engine.prepare (48000.0, c.channels, c.maxBlockLength);
                reference.reset();
            }

            const auto delay = c.delays[(size_t) (block / 3) % c.delays.size()];
            engine.envelopeDelaySamples = delay;

            juce::AudioBuffer<float> ours (c.channels, lengths (random));

            for (auto channel = 0; channel < c.channels; ++channel)
                for (auto i = 0; i < ours.getNumSamples(); ++i)
                    ours.setSample (channel, i, levels (random));

            juce::AudioBuffer<float> expected (ours);
            engine.delayEnvelopes (ours);

            reference.setDelay (juce::jlimit (0.0f, 44100.0f, std::isnan (delay) ? 0.0f : delay));

            for (auto channel = 0; channel < c.channels; ++channel)
            {
                for (auto i = 0; i < expected.getNumSamples(); ++i)
                {
                    reference.pushSample (channel, expected.getSample (channel, i));
                    expected.setSample (channel, i, reference.popSample (channel));
                }
            }

            for (auto channel = 0; channel < c.channels; ++channel)
                for (auto i = 0; i < ours.getNumSamples(); ++i)
                    if (std::memcmp (ours.getReadPointer (channel) + i, expected.getReadPointer (channel) + i, sizeof (float)) != 0)
                        ++mismatches;
        }

        EXPECT_EQ (mismatches, 0);
    }
}

//==============================================================================
TEST (DynamicsEngineChannels, PairedChannelsMatchTheSingleChannelPath)
{
    // Channels 0 and 1 run side by side, channel 2 of three on its own. Given the same input
    // as channel 0, channel 2 must end every block in the same detector state and get the
    // same gain for every sample, whatever the settings.
    struct Case
    {
        const char* name;
        Settings settings;
    };

    const Case cases[] = {
        { "defaults", {} },
        { "firm, fast, gate off", { 1.0f, 8.0f, 0.1f, 10.0f, 1.0f, 0.0f } },
        { "ratio 1.1: the threshold takes ten times the excess", { 1.0f, 1.1f, 20.0f, 300.0f, 0.2f, 6.0f } },
        { "ratio 1.05, no delay", { 0.6f, 1.05f, 3.0f, 40.0f, 0.9f, 3.0f, 0.0f } },
        { "filters off", { 0.9f, 3.0f, 55.0f, 62.0f, 0.5f, 1.5f, 0.05f, 10.0f, 22050.0f } },
        { "low-pass only", { 0.9f, 3.0f, 55.0f, 62.0f, 0.5f, 1.5f, 0.05f, 10.0f, 9000.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DynamicsEngine engine;
        configure (engine, 48000.0, 3, 300, c.settings);

        std::mt19937 random (47);
        std::uniform_int_distribution<int> lengths (0, 300);
        auto position = 0;
        auto mismatches = 0;
        auto largestReductionDb = 0.0f;
        auto largestShiftDb = 0.0f;

        for (auto block = 0; block < 200; ++block)
        {
            juce::AudioBuffer<float> buffer (3, lengths (random));
            fillMusicLike (buffer, random, position);
            buffer.copyFrom (2, 0, buffer, 0, 0, buffer.getNumSamples());
            engine.process (buffer, buffer.getNumSamples());

            // The level buffer holds each sample's gain exponent once a block is done.
            for (auto i = 0; i < buffer.getNumSamples(); ++i)
                if (std::memcmp (engine.levelBuffer.getReadPointer (0) + i, engine.levelBuffer.getReadPointer (2) + i, sizeof (float)) != 0)
                    ++mismatches;

            for (const auto* state : { &engine.envelopeDb, &engine.adaptiveThresholdRawDb, &engine.adaptiveThresholdDb, &engine.gainReductionDb, &engine.gateReductionDb, &engine.staticReductionDb, &engine.thresholdShiftDb })
                if (std::memcmp (state->data(), state->data() + 2, sizeof (float)) != 0)
                    ++mismatches;

            largestReductionDb = std::max (largestReductionDb, engine.gainReductionDb[0]);
            largestShiftDb = std::max (largestShiftDb, engine.thresholdShiftDb[0]);
        }

        EXPECT_EQ (mismatches, 0);
        EXPECT_GT (largestReductionDb, 0.5f) << "the detector must have been working";
        EXPECT_GT (largestShiftDb, 0.0f) << "excess reduction must have drained into the threshold";
    }
}
