/*
 * Checks the engine's numbers without processing audio: the level curve and the knee against
 * tables, then the values that construction, prepare and the setters leave in the state. Most
 * cases build a new engine, call setters and read the result through getState. Order matters in
 * two ways: a setter called after prepare may also rescale running reductions, thresholds and
 * make-up gains, and values planted through writableState must be in place before the call under
 * test. Expected values are mostly written as the formula or ratio they come from.
 */
#include "engine/DynamicsEngine.h"
#include "AllocationCounter.h"
#include "DynamicsEngineTestSupport.h"
#include "LockCounter.h"
#include "MeteringTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace DynamicsEngineTestSupport;

//==============================================================================
// The level scale and the gain computer

TEST (DynamicsEngineLevelScale, MatchesTheReferenceTable)
{
    // Near full scale the curve is 20 times the natural logarithm, so 0.5 gives -13.863 and not
    // the -6.02 of ordinary decibels. Towards silence it flattens out: 0.01 gives -81.184 where
    // the logarithm would give -92.103, and 0 ends at -91.333. The sign of the sample plays no
    // part.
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

    // Tested without tolerance, since the table above would accept a small offset at full scale.
    EXPECT_EQ (DynamicsEngine::levelOf (1.0f), 0.0f) << "full scale is exactly 0";
}

TEST (DynamicsEngineLevelScale, StaysFiniteForAnyInput)
{
    // NaN has to read as silence while both infinities read as the loudest level, so the two kinds
    // of bad input are tested apart.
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
    // The result is the sum of three stages: 10 above the threshold gives 7.5 + 5.8125 + 7.5 =
    // 20.8125. With a knee of 4 the curve starts 2 below the threshold, so -3 and the exact edge
    // -2 both give 0, while 0 already lies inside the knee.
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
        // The engine is not prepared here: the static curve depends on the setters alone, not on a
        // sample rate or channel count.
        TestEngine engine;
        engine.setKneeWidth (4.0f);
        engine.setRatio (c.ratio);
        // The position is a fraction of the range from 0 to 18, so 7.5 / 18 sets an amount of 7.5
        // and 0.8 sets 14.4. A larger amount moves the second and third stage further up.
        engine.setCompressionAmount (0.0f, 18.0f, c.position);
        EXPECT_NEAR (engine.computeStaticReductionDb (c.diffDb), c.expectedDb, 1.0e-4f)
            << "ratio " << c.ratio << " position " << c.position << " diff " << c.diffDb;
    }
}

//==============================================================================
// Construction, prepare and the setters

TEST (DynamicsEngineSetup, ConstructionAndPrepareDefaults)
{
    TestEngine engine;
    EXPECT_EQ (engine.getState().envelopeDb.size(), 1u);
    EXPECT_EQ (engine.getState().adaptiveThresholdDb[0], -75.0f);
    EXPECT_EQ (engine.getState().compressionAmountDb, 7.5f);
    EXPECT_EQ (engine.getState().mix, 0.5f);
    EXPECT_EQ (engine.getState().ratio, 4.0f);
    EXPECT_EQ (engine.getState().attackMs, 55.0f);
    EXPECT_EQ (engine.getState().lowPassHz, 22050.0f);
    EXPECT_EQ (engine.getState().envelopeDelay.getMaximumDelayInSamples(), 44100);

    // The same engine is prepared again with a growing channel count, so its vectors and level
    // buffer must be resized and refilled, not just created once.
    for (const auto channels : { 1, 2, 3 })
    {
        engine.prepare (48000.0, channels, 256);
        SCOPED_TRACE (channels);

        for (const auto* state : { &engine.getState().envelopeDb, &engine.getState().adaptiveThresholdRawDb, &engine.getState().adaptiveThresholdDb, &engine.getState().gainReductionDb, &engine.getState().staticReductionDb, &engine.getState().thresholdShiftDb, &engine.getState().gateReductionDb, &engine.getState().fastFallAboveDb, &engine.getState().thresholdFloorDb })
            EXPECT_EQ (state->size(), (size_t) channels);

        for (auto c = 0; c < channels; ++c)
        {
            // Only index 1 is treated as the side channel, even with three channels. Its floor and
            // its fast-fall limit lie 20 lower than the others', and both thresholds start on the
            // floor.
            const auto side = c == 1;
            EXPECT_EQ (engine.getState().envelopeDb[(size_t) c], -200.0f);
            EXPECT_EQ (engine.getState().fastFallAboveDb[(size_t) c], side ? -10.0f : 10.0f);
            EXPECT_EQ (engine.getState().thresholdFloorDb[(size_t) c], side ? -95.0f : -75.0f);
            EXPECT_EQ (engine.getState().adaptiveThresholdRawDb[(size_t) c], side ? -95.0f : -75.0f);
            EXPECT_EQ (engine.getState().adaptiveThresholdDb[(size_t) c], side ? -95.0f : -75.0f);
        }

        EXPECT_EQ (engine.getState().levelBuffer.getNumChannels(), channels);
        EXPECT_EQ (engine.getState().levelBuffer.getNumSamples(), 256);
        // The threshold falls by 2 per second, spread over the samples. The gate release is a
        // one-pole coefficient for 1 ms, about 0.0206 at 48 kHz.
        EXPECT_FLOAT_EQ (engine.getState().thresholdFallDb, 2.0f / 48000.0f);
        EXPECT_FLOAT_EQ (engine.getState().gateReleaseCoeff, (float) (1.0 - std::exp (-1.0 / (0.001 * 48000.0))));
    }
}

TEST (DynamicsEngineSetup, CompressionAmountRealignsState)
{
    TestEngine engine;
    // The stage offsets are fixed shares of the amount: 0.4 * 14.4 = 5.76 and 0.7 * 14.4 = 10.08.
    engine.setCompressionAmount (0.0f, 18.0f, 0.8f);
    EXPECT_FLOAT_EQ (engine.getState().compressionAmountDb, 14.4f);
    EXPECT_FLOAT_EQ (engine.getState().stage2OffsetDb, 5.76f);
    EXPECT_FLOAT_EQ (engine.getState().stage3OffsetDb, 10.08f);
    EXPECT_EQ (engine.getState().adaptiveThresholdDb[0], -75.0f) << "nothing is re-aligned before prepare";

    engine.prepare (44100.0, 2, 64);
    engine.setCompressionAmount (0.0f, 18.0f, 7.5f / 18.0f);
    // Read back instead of written as 7.5, because 18 * (7.5 / 18) may be rounded in single
    // precision.
    const auto startAmount = engine.getState().compressionAmountDb;
    engine.writableState().gainReductionDb = { 2.0f, 1.0f };
    engine.writableState().wetMatcher.setGains (0, engine.getState().wetMatcher.getPreviousGainDb (0), 1.0f);
    engine.writableState().wetMatcher.setGains (1, engine.getState().wetMatcher.getPreviousGainDb (1), 0.0f);
    // This is a copy of the vector, so it keeps the thresholds from before the change.
    const auto thresholds = engine.getState().adaptiveThresholdDb;

    engine.setCompressionAmount (0.0f, 18.0f, 0.8f);
    // Raising the amount from 7.5 to 14.4 lowers the thresholds by the difference of 6.9.
    // Reductions would grow by 15.4 / 8.5, about 1.81, but the factor is capped at 1.5. The wet
    // gain takes the same factor plus 0.025 * 6.9, so 1 becomes 1.6725 and 0 becomes 0.1725.
    const auto delta = 14.4f - startAmount;

    for (size_t c = 0; c < 2; ++c)
        EXPECT_NEAR (engine.getState().adaptiveThresholdDb[c], thresholds[c] - 6.9f, 1.0e-4f);

    EXPECT_FLOAT_EQ (engine.getState().gainReductionDb[0], 3.0f) << "scale min (15.4 / 8.5, 1.5)";
    EXPECT_FLOAT_EQ (engine.getState().gainReductionDb[1], 1.5f);
    EXPECT_FLOAT_EQ (engine.getState().wetMatcher.getGainDb (0), 1.0f * 1.5f + 0.025f * delta);
    EXPECT_FLOAT_EQ (engine.getState().wetMatcher.getGainDb (1), 0.025f * delta);

    // Lowering scales down by (new + 1) / (old + 1).
    engine.setCompressionAmount (0.0f, 18.0f, 0.0f);
    // The new amount is 0, so the factor is 1 / 15.4 and a reduction of 3 shrinks to about 0.195.
    // The cap of 1.5 only limits growth.
    EXPECT_NEAR (engine.getState().gainReductionDb[0], 3.0f / 15.4f, 1.0e-5f);
    EXPECT_EQ (engine.getState().stage2OffsetDb, 0.0f);
}

TEST (DynamicsEngineSetup, RatioRescalesReductionAndMakeUp)
{
    struct Case
    {
        float from, to, expectedScale;
    };

    // The factor is the new 1 - 1 / ratio divided by the old one: 4 to 2 gives 0.5 / 0.75. Coming
    // from ratio 1 the old share is 0 and cannot be a divisor, so the values are kept as they are.
    // Going to ratio 1 clears them.
    const Case cases[] = {
        { 4.0f, 2.0f, 0.5f / 0.75f },
        { 2.0f, 4.0f, 1.5f },
        { 1.0f, 3.0f, 1.0f },
        { 3.0f, 1.0f, 0.0f },
        { 2.8f, 2.8f, 1.0f },
    };

    for (const auto& c : cases)
    {
        TestEngine engine;
        engine.prepare (44100.0, 2, 64);
        // The starting ratio is set before the reductions are planted, otherwise this first call
        // would rescale them too.
        engine.setRatio (c.from);
        engine.writableState().gainReductionDb = { 2.0f, 4.0f };
        engine.writableState().wetMatcher.setGains (0, engine.getState().wetMatcher.getPreviousGainDb (0), 3.0f);

        engine.setRatio (c.to);
        EXPECT_EQ (engine.getState().ratio, c.to);
        EXPECT_NEAR (engine.getState().gainReductionDb[0], 2.0f * c.expectedScale, 1.0e-5f) << c.from << " -> " << c.to;
        EXPECT_NEAR (engine.getState().gainReductionDb[1], 4.0f * c.expectedScale, 1.0e-5f) << c.from << " -> " << c.to;
        EXPECT_NEAR (engine.getState().wetMatcher.getGainDb (0), 3.0f * c.expectedScale, 1.0e-5f) << c.from << " -> " << c.to;
    }
}

TEST (DynamicsEngineSetup, AttackReleaseAndEnvelopeDelay)
{
    TestEngine engine;
    engine.setEnvelopeDelayShare (0.05f);
    engine.prepare (48000.0, 2, 64);

    // The attack time is split in two. A share of 0.05 turns 55 ms into 2.75 ms of delay, 132
    // samples at 48 kHz, and leaves 52.25 ms for the smoothing.
    engine.setAttack (55.0f);
    EXPECT_FLOAT_EQ (engine.getState().envelopeDelayMs, 2.75f);
    EXPECT_NEAR (engine.getState().envelopeDelaySamples, 132.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (engine.getState().attackCoeff, (float) (1.0 - std::exp (-1.0 / (0.05225 * 48000.0))));

    engine.setAttack (0.1f);
    EXPECT_FLOAT_EQ (engine.getState().envelopeDelayMs, 0.005f);
    EXPECT_FLOAT_EQ (engine.getState().attackCoeff, (float) (1.0 - std::exp (-1.0 / (0.000095 * 48000.0))));

    // A time of 0 has no usable time constant, so the coefficient becomes 1 and the envelope
    // follows at once. The release below has the same rule, but uses its full time without giving
    // a share to the delay.
    engine.setAttack (0.0f);
    EXPECT_EQ (engine.getState().attackCoeff, 1.0f);
    EXPECT_EQ (engine.getState().envelopeDelaySamples, 0.0f);

    engine.setRelease (62.0f);
    EXPECT_FLOAT_EQ (engine.getState().releaseCoeff, (float) (1.0 - std::exp (-1.0 / (0.062 * 48000.0))));
    engine.setRelease (0.0f);
    EXPECT_EQ (engine.getState().releaseCoeff, 1.0f);

    // The share moves the delay, never the attack smoothing.
    engine.setAttack (40.0f);
    const auto coefficient = engine.getState().attackCoeff;
    // 40 ms * 0.02 gives 0.8 ms, or 38.4 samples. The stored share must stay at 0.05, as this call
    // only applies another share for the moment.
    engine.setEnvelopeDelayFromShare (0.02f);
    EXPECT_FLOAT_EQ (engine.getState().envelopeDelayMs, 0.8f);
    EXPECT_NEAR (engine.getState().envelopeDelaySamples, 38.4f, 1.0e-3f);
    EXPECT_EQ (engine.getState().attackCoeff, coefficient);
    EXPECT_EQ (engine.getState().envelopeDelayShare, 0.05f);

    // 0.25 / 48000 in the exponent corresponds to a time constant of 4 seconds.
    engine.updateTimeConstants();
    EXPECT_FLOAT_EQ (engine.getState().thresholdSmoothCoeff, (float) (1.0 - std::exp (-0.25 / 48000.0)));
}

TEST (DynamicsEngineSetup, DelayShareTapersWithMix)
{
    struct Case
    {
        float mix, expectedShare;
    };

    // The full share holds up to a mix of 0.33 and then falls in a straight line to 0 at 0.75. A
    // mix of 0.5 gives 0.05 * 0.25 / 0.42 = 0.029762. The product 33 * 0.01 may differ from 0.33
    // in its last bit and must still get the full share.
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

    // A floor of 0.01 still counts as off and 0.02 as on. The offset is computed in both cases and
    // shrinks as the floor rises.
    const Case cases[] = {
        { 0.0f, false, 69.55f },
        { 0.01f, false, 68.163f },
        { 0.02f, true, 67.402f },
        { 1.5f, true, 47.5f },
        { 6.0f, true, 25.0f },
    };

    TestEngine engine;

    for (const auto& c : cases)
    {
        engine.setGating (c.floorDb);
        EXPECT_EQ (engine.getState().gateFloorDb, c.floorDb);
        EXPECT_EQ (engine.getState().gateEnabled, c.enabled) << c.floorDb;
        EXPECT_NEAR (engine.getState().gateOffsetDb, c.offsetDb, 1.0e-3f) << c.floorDb;
    }

    // A width of 0 is raised to 0.01, and the half width follows the raised value and not the
    // request.
    engine.setKneeWidth (0.0f);
    EXPECT_EQ (engine.getState().kneeWidthDb, 0.01f);
    EXPECT_EQ (engine.getState().halfKneeDb, 0.005f);
    engine.setKneeWidth (4.0f);
    EXPECT_EQ (engine.getState().halfKneeDb, 2.0f);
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
        TestEngine engine;
        configure (engine, c.sampleRate, 2, 64);
        EXPECT_EQ (engine.getState().lowPassHz, 9000.0f) << "the setting itself is kept";
        // The coefficient is tan (pi * cut-off / sample rate), which grows without bound as the
        // cut-off nears half the rate. At 8 kHz the limit gives 0.45 * 8000 = 3600 Hz, while at
        // 22.05 kHz it would allow 9922.5 Hz and the 9000 Hz setting stands.
        const auto expectedG = (float) std::tan (juce::MathConstants<double>::pi * c.expectedLowPassHz / c.sampleRate);
        EXPECT_FLOAT_EQ (engine.getState().lowPassFilter.state->g, expectedG) << c.sampleRate;
        EXPECT_FLOAT_EQ (engine.getState().lowPassFilter.state->R2, 1.4142271f);
        // The 100 Hz high-pass is far below the limit at these rates, so its coefficient uses the
        // setting unchanged.
        EXPECT_FLOAT_EQ (engine.getState().highPassFilter.state->g, (float) std::tan (juce::MathConstants<double>::pi * 100.0 / c.sampleRate));
    }
}
