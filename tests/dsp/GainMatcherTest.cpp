/*
 * Drives the gain matcher through its public calls: readings go in, an update moves each channel's
 * gain by a bounded step, and applyGain ramps the audio between the previous and the current gain.
 * Many tests inject levels, loudness and gains directly, so the expected step follows from
 * arithmetic; others feed seeded noise through the measuring calls to test the whole loop. Two
 * paths that must agree are compared bit for bit, while checks against a formula allow for float
 * rounding. prepare comes first, since without it measuring, updating and applying have no effect.
 * In the closed loops, gain is applied before the output is measured, and the update comes last.
 */
#include "metering/GainMatcher.h"
#include "AllocationCounter.h"
#include "BitCompare.h"
#include "MeteringTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
    // Together with the block size this makes an update cover 512 / 48000 s, about 10.7 ms. At 0.2
    // dB/s that allows a slew-limited step of about 0.0021 dB.
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    struct Settings
    {
        // The values are filled by position and all are floats, so swapping the maximum and the
        // minimum would still compile. The order is that of the last four arguments of
        // GainMatcher::prepare.
        float timeConstantSeconds, maxGainDb, minGainDb, slewDbPerSecond;
    };

    // The three stages of the plug-in: output loudness, wet make-up gain, engine output.
    constexpr Settings loudnessStage { 4.0f, 10.0f, -10.0f, 0.2f };
    // A minimum of 0 dB means this stage can add gain but never cut.
    constexpr Settings wetStage { 3.0f, 15.0f, 0.0f, 0.2f };
    constexpr Settings outputStage { 4.0f, 5.0f, -5.0f, 0.1f };

    void prepare (GainMatcher& matcher, const Settings& s, int channels = 2, double rate = sampleRate, int block = blockSize)
    {
        matcher.prepare (channels, rate, block, s.timeConstantSeconds, s.maxGainDb, s.minGainDb, s.slewDbPerSecond);
    }

    // Channel 0 stands for the whole matcher in loudness mode, where both channels move together;
    // level mode needs the channel named.
    float gain (const GainMatcher& matcher, int channel = 0) { return matcher.getGainDb (channel); }

    // Makes both ends of the next ramp equal, so applyGain would use a constant gain. The channel
    // count comes from the matcher, so call it after prepare.
    void setGain (GainMatcher& matcher, float decibels)
    {
        for (auto channel = 0; channel < matcher.getNumChannels(); ++channel)
            matcher.setGains (channel, decibels, decibels);
    }

    /** Sets where a channel's next ramp ends, leaving where it starts. */
    void setCurrentGain (GainMatcher& matcher, int channel, float decibels)
    {
        // setGains writes both ends at once, so the previous gain is read back and passed in again
        // unchanged.
        matcher.setGains (channel, matcher.getState().previousGainDb[(size_t) channel], decibels);
    }

    // Gives every channel the same pair of readings; tests that need channels to differ call the
    // matcher's own setLevels.
    void setLevels (GainMatcher& matcher, float inputDb, float outputDb)
    {
        for (auto channel = 0; channel < matcher.getNumChannels(); ++channel)
            matcher.setLevels (channel, inputDb, outputDb);
    }

    using BitCompare::bitIdentical;
    using BitCompare::sameBits;
    using MeteringTestSignals::fillNoise;
} // namespace

//==============================================================================
TEST (GainMatcher, UnpreparedDoesNothing)
{
    GainMatcher matcher;
    juce::AudioBuffer<float> buffer (2, 64);
    std::mt19937 random (1);
    fillNoise (buffer, random, 0.5f);
    const juce::AudioBuffer<float> input (buffer);

    // The stored 3 dB gives the calls below something to get wrong: an applyGain that ran would
    // alter the noise, and a reset that ran would clear the gain.
    setCurrentGain (matcher, 0, 3.0f);
    matcher.measureInputLoudness (buffer);
    matcher.measureOutputLoudness (buffer);
    matcher.measureLoudness (buffer, buffer);
    matcher.measureInputLevels (buffer, 1);
    matcher.applyGain (buffer);
    matcher.updateFromLoudness (64, 1);
    matcher.updateFromLevels (64, 1);
    matcher.reset();

    // -200 dB is the reading of a meter that has measured nothing, the same value a
    // re-initialising prepare restores.
    EXPECT_EQ (matcher.getInputLoudness(), -200.0f);
    EXPECT_EQ (matcher.getOutputLoudness(), -200.0f);
    EXPECT_EQ (gain (matcher), 3.0f);
    EXPECT_TRUE (bitIdentical (buffer, input));
}

TEST (GainMatcher, EqualMeasurementsLeaveTheGainUnchanged)
{
    // All three starts lie inside this stage's -5 to 5 dB clamp. A start outside it would be moved
    // by the clamp even though the difference is zero.
    for (const auto start : { 0.0f, 4.0f, -3.0f })
    {
        GainMatcher matcher;
        prepare (matcher, outputStage);
        setGain (matcher, start);

        matcher.setLoudness (-23.0f, -23.0f);
        matcher.updateFromLoudness (blockSize, 1);
        // Exact equality is meant: a difference of 0 has to give a step of exactly 0, not merely a
        // tiny one that would build up over many blocks.
        EXPECT_EQ (gain (matcher), start);

        setLevels (matcher, -18.0f, -18.0f);
        matcher.updateFromLevels (blockSize, 1);
        EXPECT_EQ (gain (matcher, 0), start);
        EXPECT_EQ (gain (matcher, 1), start);
    }
}

TEST (GainMatcher, StepValuesFollowBlockLengthAndRate)
{
    GainMatcher matcher;
    prepare (matcher, loudnessStage);
    // This has to be worked out in float. Just below 1 floats lie about 6e-8 apart, so the result
    // is about 5.19e-6 instead of the exact 5.208e-6, some 0.4 % low. A double would miss the 1e-6
    // relative tolerance below, while the comparison with the plain ratio allows 1 % and so
    // accepts the error.
    const auto smoothing = 1.0f - std::exp (-1.0f / (4.0f * 48000.0f));

    for (const auto samples : { 1, 32, 512, 4096 })
    {
        // Each update works out its step values again from the length it is given, so one matcher
        // serves all lengths. For 512 samples the block rate is 93.75 per second, the coefficient
        // about 0.00266 and the limit about 0.00213 dB.
        matcher.updateFromLoudness (samples, 1);
        // Float rounding of a few operations: a relative 1e-6.
        EXPECT_NEAR (matcher.getBlockRate(), 48000.0f / (float) samples, 1.0e-6f * 48000.0f);
        EXPECT_NEAR (matcher.getStepCoefficient(), (float) samples * smoothing, 1.0e-6f * (float) samples * smoothing);
        EXPECT_NEAR (matcher.getStepLimit(), 0.2f * (float) samples / 48000.0f, 1.0e-6f * 0.2f * (float) samples / 48000.0f);
        // About samples / (time constant * rate), the share of the difference closed per update.
        EXPECT_NEAR (matcher.getStepCoefficient(), (float) samples / (4.0f * 48000.0f), 0.01f * (float) samples / (4.0f * 48000.0f));
    }
}

TEST (GainMatcher, LoudnessShortfallIsClosedAtTheTimeConstantThenAtTheSlewRate)
{
    GainMatcher matcher;
    prepare (matcher, loudnessStage);

    // The output reads 6 dB below the input, less whatever gain has been added since.
    const auto inputLoudness = -20.0f;
    const auto outputWithoutGain = -26.0f;
    auto blocks = 0;
    auto blocksBelowTwoDb = 0;

    // 6000 blocks are 64 s. Going from 6 to 2 dB takes about 4 * ln 3 = 4.4 s and the limited part
    // somewhat over 10 s, which leaves many time constants for the tail to settle within 0.01 dB.
    while (blocks < 6000)
    {
        // Closes the loop by hand: the simulated output includes the gain reached so far, so the
        // difference shrinks as the gain grows. With a fixed output reading the gain would run on
        // to its maximum.
        matcher.setLoudness (inputLoudness, outputWithoutGain + gain (matcher));
        const auto before = gain (matcher);
        const auto difference = inputLoudness - (outputWithoutGain + before);
        matcher.updateFromLoudness (blockSize, 1);
        const auto step = matcher.getLastStep();
        // Holds exactly because the clamp never acts here: the gain heads for 6 dB and the maximum
        // is 10 dB.
        EXPECT_EQ (gain (matcher), before + step);
        ++blocks;

        // From 2 dB upwards the slew limit does not apply. The first step is about 0.00266 * 6 =
        // 0.016 dB, over seven times the limit of 0.0021 dB. Just below 2 dB the unlimited step
        // would be 0.0053 dB, and the limit holds it to about 0.0021 dB.
        if (difference >= 2.0f)
        {
            // The unlimited step; float rounding of the sum, a relative 1e-5.
            EXPECT_NEAR (step, matcher.getStepCoefficient() * difference, 1.0e-5f * difference) << "block " << blocks;
        }
        else
        {
            ++blocksBelowTwoDb;
            EXPECT_GE (step, 0.0f);
            // At most the slew rate: 0.2 dB/s over one block, with a float margin.
            EXPECT_LE (step, 0.2f * (float) blockSize / 48000.0f * 1.0001f) << "block " << blocks;
            // tanh (u) < u: the limit never exceeds the unlimited step (float rounding: 1e-6 relative).
            EXPECT_LE (step, matcher.getStepCoefficient() * difference * (1.0f + 1.0e-6f));
        }

        // In loudness mode a single difference drives both channels, so channels that start equal
        // have to stay exactly equal, the start of the ramp included.
        EXPECT_EQ (gain (matcher, 1), gain (matcher, 0));
        EXPECT_EQ (matcher.getState().previousGainDb[1], matcher.getState().previousGainDb[0]);
    }

    // 4 dB at the time constant, then 2 dB at no more than 0.2 dB/s: at least 10 s.
    EXPECT_GT (blocksBelowTwoDb, (int) (10.0 * 48000.0 / blockSize));
    EXPECT_NEAR (gain (matcher), 6.0f, 0.01f);
}

TEST (GainMatcher, GainNeverLeavesItsClamp)
{
    struct Case
    {
        const char* name;
        Settings settings;
        // Chooses which pair of calls drives the matcher: setLoudness with updateFromLoudness, or
        // setLevels with updateFromLevels.
        bool loudness;
        float inputDb, outputDb;
        float expected;
    };

    const Case cases[] = {
        { "loudness boost", loudnessStage, true, -10.0f, -60.0f, 10.0f },
        { "loudness cut", loudnessStage, true, -60.0f, -10.0f, -10.0f },
        { "wet boost", wetStage, false, -10.0f, -60.0f, 15.0f },
        { "wet never cuts", wetStage, false, -60.0f, -10.0f, 0.0f },
        { "output boost", outputStage, false, -10.0f, -60.0f, 5.0f },
        { "output cut", outputStage, false, -60.0f, -10.0f, -5.0f },
    };

    for (const auto& c : cases)
    {
        GainMatcher matcher;
        prepare (matcher, c.settings);

        // The readings ignore the gain, so the 50 dB difference never closes and keeps pushing. At
        // about 0.0027 of the difference per block the gain moves some 0.13 dB each time, reaching
        // 10 dB after roughly 75 blocks. The rest of the seven minutes of audio presses against
        // the clamp.
        for (auto block = 0; block < 40000; ++block)
        {
            if (c.loudness)
            {
                matcher.setLoudness (c.inputDb, c.outputDb);
                matcher.updateFromLoudness (blockSize, 1);
            }
            else
            {
                setLevels (matcher, c.inputDb, c.outputDb);
                matcher.updateFromLevels (blockSize, 1);
            }

            for (auto channel = 0; channel < 2; ++channel)
            {
                // ASSERT ends the test at the first breach, where EXPECT could report the same
                // fault tens of thousands of times.
                ASSERT_GE (gain (matcher, channel), c.settings.minGainDb) << c.name;
                ASSERT_LE (gain (matcher, channel), c.settings.maxGainDb) << c.name;
            }
        }

        // The clamp returns the bound itself, so the resting value can be compared exactly.
        EXPECT_EQ (gain (matcher, 0), c.expected) << c.name;
        EXPECT_EQ (gain (matcher, 1), c.expected) << c.name;
    }
}

TEST (GainMatcher, NearSilentInputOnlyLetsTheGainReturnTowardsZero)
{
    struct Case
    {
        // The input is fixed at -150 dB, so outputDb alone sets the sign of the difference: -160
        // asks for 10 dB more gain, -140 for 10 dB less.
        float startDb, outputDb;
        int direction; // -1 falls, 0 stays, +1 rises
    };

    // The input reads -150: only moves towards 0 dB are allowed.
    const Case cases[] = {
        { 5.0f, -160.0f, 0 },   // output quieter: would rise further, stays
        { 5.0f, -140.0f, -1 },  // output louder: falls
        { -4.0f, -140.0f, 0 },  // output louder: would fall further, stays
        { -4.0f, -160.0f, +1 }, // output quieter: rises
    };

    for (const auto loudness : { true, false })
    {
        for (const auto& c : cases)
        {
            GainMatcher matcher;
            prepare (matcher, loudnessStage);
            setGain (matcher, c.startDb);

            // About one second. At the ordinary step for a 10 dB difference, some 0.027 dB, the
            // gain would move about 2.7 dB, clearly measurable yet short of 0 dB from starts of 5
            // and -4 dB.
            for (auto block = 0; block < 100; ++block)
            {
                if (loudness)
                {
                    matcher.setLoudness (-150.0f, c.outputDb);
                    matcher.updateFromLoudness (blockSize, 1);
                }
                else
                {
                    setLevels (matcher, -150.0f, c.outputDb);
                    matcher.updateFromLevels (blockSize, 1);
                }
            }

            const auto moved = gain (matcher) - c.startDb;
            const auto label = (loudness ? "loudness " : "levels ") + std::to_string (c.startDb) + " " + std::to_string (c.outputDb);

            if (c.direction == 0)
            {
                // A held gain must not drift at all, hence the exact zero.
                EXPECT_EQ (moved, 0.0f) << label;
            }
            else
            {
                // Multiplying by the direction turns both cases into one test: a fall of 2.7 dB
                // times -1 is +2.7, and a move the wrong way comes out negative.
                EXPECT_GT (moved * (float) c.direction, 0.0f) << label;
            }
        }
    }
}

TEST (GainMatcher, LevelModeGivesEachChannelItsOwnGain)
{
    GainMatcher matcher;
    prepare (matcher, outputStage);
    // Channel 0's output is 2 dB too quiet and channel 1's 2 dB too loud, so the differences are
    // +2 and -2 dB. The clamp of -5 to 5 dB is symmetric too, so nothing favours one sign.
    matcher.setLevels (0, -10.0f, -12.0f);
    matcher.setLevels (1, -10.0f, -8.0f);

    for (auto block = 0; block < 100; ++block)
        matcher.updateFromLevels (blockSize, 1);

    EXPECT_GT (gain (matcher, 0), 0.0f);
    EXPECT_LT (gain (matcher, 1), 0.0f);
    // Mirror-image differences move by mirror-image steps.
    EXPECT_FLOAT_EQ (gain (matcher, 0), -gain (matcher, 1));
}

TEST (GainMatcher, LevelModeUpdatesEachChannelAsAMonoMatcherWould)
{
    // Two channels are updated side by side; each must get, bit for bit, what a one-channel
    // matcher gets from the same gain and levels: steps, soft limit, silence hold, clamp.
    struct Case
    {
        float previousDb, inputDb, outputDb;
    };

    // A NaN spreads through arithmetic and fails every ordered comparison, so it shows whether the
    // paired and the single-channel code take their minimum and maximum in the same order.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { 0.0f, -18.0f, -18.5f },   // small difference, soft-limited
        { 2.0f, -18.0f, -10.0f },   // large cut
        { -1.0f, -10.0f, -40.0f },  // large boost
        { 4.9f, -10.0f, -30.0f },   // runs into the maximum
        { -4.9f, -30.0f, -10.0f },  // runs into the minimum
        { 3.0f, -150.0f, -160.0f }, // silent input: the rise is held
        { 3.0f, -150.0f, -140.0f }, // silent input: the fall goes ahead
        { -0.0f, -20.0f, -20.0f },  // no difference from a negative zero
        { nan, -20.0f, -21.0f },    // broken gain: clamped to the minimum
        { 1.0f, nan, -21.0f },      // broken level
        { 40.0f, -20.0f, -20.0f },  // beyond the clamp already
    };

    // A slew rate of 0 brings the step limit down to 0, the edge case for a soft limit that scales
    // by that limit.
    const Settings noSlew { 4.0f, 5.0f, -5.0f, 0.0f };

    // The matchers are prepared anew for every case, so what an update keeps from the one
    // before must follow the settings.
    GainMatcher stereo, left, right;

    for (const auto& settings : { outputStage, wetStage, noSlew })
    {
        for (const auto samples : { 32, 512 })
        {
            for (const auto& a : cases)
            {
                // Pairs every case with every other and with itself, so each one sits in either
                // channel. A NaN or a clamped gain in one channel must not disturb an ordinary
                // value in the other. With three settings and two lengths this makes 726
                // combinations.
                for (const auto& b : cases)
                {
                    // Preparing again with unchanged settings keeps the gains and levels, so both
                    // are written anew for every pair below.
                    prepare (stereo, settings, 2);
                    prepare (left, settings, 1);
                    prepare (right, settings, 1);

                    setCurrentGain (stereo, 0, a.previousDb);
                    setCurrentGain (stereo, 1, b.previousDb);
                    stereo.setLevels (0, a.inputDb, a.outputDb);
                    stereo.setLevels (1, b.inputDb, b.outputDb);
                    setCurrentGain (left, 0, a.previousDb);
                    left.setLevels (0, a.inputDb, a.outputDb);
                    setCurrentGain (right, 0, b.previousDb);
                    right.setLevels (0, b.inputDb, b.outputDb);

                    stereo.updateFromLevels (samples, 1);
                    left.updateFromLevels (samples, 1);
                    right.updateFromLevels (samples, 1);

                    const auto label = std::to_string (a.previousDb) + " / " + std::to_string (b.previousDb) + ", "
                                       + std::to_string (a.inputDb) + " / " + std::to_string (b.inputDb) + ", "
                                       + std::to_string (samples) + " samples, slew " + std::to_string (settings.slewDbPerSecond);
                    // Bits are compared because == finds two NaNs different, and finds 0 and -0
                    // equal.
                    EXPECT_TRUE (sameBits (gain (stereo, 0), gain (left))) << label;
                    EXPECT_TRUE (sameBits (gain (stereo, 1), gain (right))) << label;
                    EXPECT_TRUE (sameBits (stereo.getState().previousGainDb[0], left.getState().previousGainDb[0])) << label;
                    EXPECT_TRUE (sameBits (stereo.getState().previousGainDb[1], right.getState().previousGainDb[0])) << label;
                    // After a stereo update the last step is that of the second channel, so it is
                    // compared with the right matcher.
                    EXPECT_TRUE (sameBits (stereo.getLastStep(), right.getLastStep())) << label;
                }
            }
        }
    }
}

TEST (GainMatcher, UpdateOverNoSamplesLeavesEveryGainAsItWas)
{
    for (const auto loudness : { true, false })
    {
        GainMatcher matcher;
        prepare (matcher, loudnessStage);
        // Previous and current gains differ on purpose. Were they equal, an update that copied one
        // over the other would go unnoticed. The 1 dB difference in the readings likewise gives a
        // non-zero step something to act on.
        matcher.setGains (0, 2.0f, 2.5f);
        matcher.setGains (1, -1.0f, -1.5f);
        matcher.setLoudness (-20.0f, -21.0f);
        setLevels (matcher, -20.0f, -21.0f);

        if (loudness)
            matcher.updateFromLoudness (0, 1);
        else
            matcher.updateFromLevels (0, 1);

        EXPECT_EQ (gain (matcher, 0), 2.5f);
        EXPECT_EQ (gain (matcher, 1), -1.5f);
        EXPECT_EQ (matcher.getState().previousGainDb[0], 2.0f);
        EXPECT_EQ (matcher.getState().previousGainDb[1], -1.0f);
    }
}

TEST (GainMatcher, NotANumberGainIsClampedToTheMinimumAtTheNextUpdate)
{
    GainMatcher matcher;
    prepare (matcher, outputStage);
    setCurrentGain (matcher, 0, std::numeric_limits<float>::quiet_NaN());
    setLevels (matcher, -20.0f, -20.0f);
    matcher.updateFromLevels (blockSize, 1);
    // The minimum of this stage exactly, not 0 dB. Channel 1 has equal readings and stays at 0 dB,
    // which shows that the NaN does not cross over.
    EXPECT_EQ (gain (matcher, 0), -5.0f);
    EXPECT_EQ (gain (matcher, 1), 0.0f);
}

//==============================================================================
TEST (GainMatcher, ApplyGainRampsFromPreviousToCurrentGain)
{
    GainMatcher matcher;
    prepare (matcher, loudnessStage);
    std::mt19937 random (2);

    struct Case
    {
        float previousDb, currentDb;
    };

    const Case cases[] = { { 0.0f, 0.0f }, { 6.0f, 6.0f }, { 0.0f, 3.0f }, { -10.0f, 10.0f }, { 2.0f, -2.0f } };

    for (const auto& c : cases)
    {
        for (const auto length : { 1, 7, 512 })
        {
            juce::AudioBuffer<float> buffer (2, length);
            fillNoise (buffer, random, 0.8f);
            // Still the unprocessed noise, copied before applyGain overwrites the buffer; the
            // expected gain is multiplied in sample by sample below.
            juce::AudioBuffer<float> expected (buffer);

            matcher.setGains (0, c.previousDb, c.currentDb);
            matcher.setGains (1, c.previousDb, c.currentDb);
            matcher.applyGain (buffer);

            const auto start = std::pow (10.0f, c.previousDb / 20.0f);
            const auto end = std::pow (10.0f, c.currentDb / 20.0f);

            for (auto channel = 0; channel < 2; ++channel)
            {
                for (auto i = 0; i < length; ++i)
                {
                    // Dividing by the length, not length - 1, stops the ramp one step short of the
                    // end gain, which is where the next block starts. From 0 to 3 dB over 7
                    // samples, the last gain is about 1.354 and the next block begins at 1.4125.
                    // With a length of 1 the sample gets the start gain alone.
                    const auto g = start + (end - start) * (float) i / (float) length;
                    // 2^(x * 0.1660964) against 10^(x / 20) and the ramp's running sum: 1e-5 relative.
                    EXPECT_NEAR (buffer.getSample (channel, i), expected.getSample (channel, i) * g, 1.0e-5f * 4.0f)
                        << c.previousDb << " -> " << c.currentDb << " sample " << i;
                }
            }

            // At a constant 0 dB a tolerance is not enough: the audio has to come out bit for bit
            // as it went in.
            if (c.previousDb == 0.0f && c.currentDb == 0.0f)
            {
                EXPECT_TRUE (bitIdentical (buffer, expected));
            }
        }
    }
}

TEST (GainMatcher, ApplyGainGivesTheFrameworkRampsBitForBit)
{
    // The ramps run two channels at a time; every sample must be what
    // juce::AudioBuffer::applyGainRamp gives, for ramps and constant gains (0 dB, other
    // gains, a gain of 0, an infinite gain), mixed between the channels, at lengths that
    // leave any remainder.
    struct Case
    {
        // Indexed by channel, so the first case ramps channel 0 from 0 to 3 dB and channel 1 from
        // 0 to -2 dB. The mono run uses index 0 alone.
        float previousDb[2], currentDb[2];
    };

    const Case cases[] = {
        { { 0.0f, 0.0f }, { 3.0f, -2.0f } },
        { { -10.0f, 4.0f }, { 10.0f, 4.5f } },
        { { 6.0f, 6.0f }, { 6.0f, 6.0f } },
        { { 0.0f, 1.0f }, { 0.0f, -1.0f } },
        { { 2.0f, -1000.0f }, { -2.0f, -1000.0f } },
        { { -1000.0f, 0.5f }, { 1.0f, 0.25f } },
        { { 6.0f, 0.5f }, { 6.0f, 0.25f } },      // constant gain beside a ramp
        { { -3.0f, 2.0f }, { 1.0f, 2.0f } },      // ramp beside a constant gain
        { { 1000.0f, 1.0f }, { 1000.0f, 2.0f } }, // infinite constant gain beside a ramp
        { { -2.0f, 1.0f }, { 3.0f, 3.0f } },      // both channels end on one gain
        { { -4.0f, -4.0f }, { 2.0f, 2.0f } },     // both channels on one ramp
        { { 6.0f, -3.0f }, { 6.0f, -3.0f } },     // two constant gains
    };

    std::mt19937 random (3);

    for (const auto channels : { 1, 2 })
    {
        GainMatcher matcher;
        prepare (matcher, loudnessStage, channels);

        for (const auto& c : cases)
        {
            // Short lengths cover runs with no full vector step as well as those with a few
            // samples left over.
            for (const auto length : { 1, 2, 3, 4, 5, 7, 8, 31, 512 })
            {
                juce::AudioBuffer<float> buffer (channels, length);
                fillNoise (buffer, random, 0.8f);
                juce::AudioBuffer<float> expected (buffer);

                for (auto channel = 0; channel < channels; ++channel)
                {
                    const auto ch = (size_t) channel;
                    matcher.setGains (channel, c.previousDb[ch], c.currentDb[ch]);
                    // The reference uses the matcher's own dB conversion, so only the ramp
                    // arithmetic is compared; std::pow could differ in the last bits. For a float,
                    // 1000 dB is 10^50 and becomes infinite, while -1000 dB is 10^-50 and becomes
                    // 0.
                    expected.applyGainRamp (channel, 0, length, GainMatcher::decibelsToGain (c.previousDb[ch]), GainMatcher::decibelsToGain (c.currentDb[ch]));
                }

                matcher.applyGain (buffer);
                EXPECT_TRUE (bitIdentical (buffer, expected)) << channels << " channels, length " << length << ", "
                                                              << c.previousDb[0] << " -> " << c.currentDb[0];
            }
        }
    }
}

TEST (GainMatcher, ApplyGainLeavesAZeroDecibelChannelAloneBesideARamp)
{
    // With denormals flushed, as on the audio thread, multiplying by 1 would zero denormal
    // samples: a channel at a constant 0 dB must be left exactly as it is, whatever the
    // other channel does.
    const juce::ScopedNoDenormals noDenormals;

    // Either channel of the pair may be the constant one, so both positions are tried.
    for (const auto constantChannel : { 0, 1 })
    {
        GainMatcher matcher;
        prepare (matcher, loudnessStage);
        juce::AudioBuffer<float> buffer (2, 37);

        for (auto i = 0; i < buffer.getNumSamples(); ++i)
        {
            buffer.setSample (0, i, (float) (i - 18) * std::numeric_limits<float>::denorm_min());
            buffer.setSample (1, i, (float) (18 - i) * std::numeric_limits<float>::denorm_min());
        }

        const juce::AudioBuffer<float> input (buffer);
        matcher.setGains (0, 2.0f, 4.0f);
        matcher.setGains (1, 2.0f, 4.0f);
        // Has to come after the two calls above, since it overwrites the ramp of the chosen
        // channel.
        matcher.setGains (constantChannel, 0.0f, 0.0f);
        matcher.applyGain (buffer);

        EXPECT_TRUE (sameBits (buffer.getReadPointer (constantChannel), input.getReadPointer (constantChannel), 37))
            << "channel " << constantChannel;
        // The ramping channel's denormals are flushed: the multiply did run there.
        EXPECT_EQ (buffer.getSample (1 - constantChannel, 0), 0.0f);
    }
}

TEST (GainMatcher, DecibelsToGain)
{
    // The tolerance scales with the result: -200 dB is a gain of 1e-10, which a fixed tolerance of
    // 1e-6 would accept even as 0.
    for (const auto decibels : { -200.0f, -20.0f, -6.0f, 0.0f, 6.0f, 15.0f })
        EXPECT_NEAR (GainMatcher::decibelsToGain (decibels), std::pow (10.0, decibels / 20.0), 1.0e-6 * std::pow (10.0, decibels / 20.0));

    // Has to be exactly 1, because a 0 dB gain is expected to leave audio bit-identical.
    EXPECT_EQ (GainMatcher::decibelsToGain (0.0f), 1.0f);
}

TEST (GainMatcher, ResetMakesTheNextBlockUntouched)
{
    GainMatcher matcher;
    prepare (matcher, loudnessStage);
    // Both ends are non-zero and differ, so reset has to clear both. Clearing the current gain
    // alone would make the next block fade from 4 dB down to 0.
    matcher.setGains (0, 4.0f, 5.0f);
    matcher.setGains (1, 4.0f, 5.0f);
    matcher.reset();

    EXPECT_EQ (gain (matcher, 0), 0.0f);
    EXPECT_EQ (matcher.getState().previousGainDb[1], 0.0f);

    juce::AudioBuffer<float> buffer (2, 256);
    std::mt19937 random (3);
    fillNoise (buffer, random, 0.5f);
    const juce::AudioBuffer<float> input (buffer);
    matcher.applyGain (buffer);
    EXPECT_TRUE (bitIdentical (buffer, input));
}

TEST (GainMatcher, PrepareKeepsStateUnlessSettingsChange)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        int block;
        bool keeps;
    };

    const Case cases[] = {
        { "same settings", 2, sampleRate, blockSize, true },
        { "block size", 2, sampleRate, 256, false },
        { "sample rate", 2, 44100.0, blockSize, false },
        { "channel count", 1, sampleRate, blockSize, false },
    };

    for (const auto& c : cases)
    {
        GainMatcher matcher;
        prepare (matcher, loudnessStage);

        juce::AudioBuffer<float> buffer (2, blockSize);
        std::mt19937 random (4);

        // 200 blocks are about 2.1 s of noise. After a re-initialising prepare one block of the
        // same size holds 1/200 of that energy, about 23 dB less over the same window, well beyond
        // the 10 dB asked for below.
        for (auto block = 0; block < 200; ++block)
        {
            fillNoise (buffer, random, 0.5f);
            matcher.measureInputLoudness (buffer);
            matcher.measureInputLevels (buffer, 1);
        }

        setGain (matcher, 3.0f);
        const auto loudnessBefore = matcher.getInputLoudness();
        // A precondition: without a real reading to start from, the comparisons with
        // loudnessBefore would prove nothing.
        ASSERT_GT (loudnessBefore, -30.0f);

        const auto levelBefore = matcher.getState().inputLevelDb[0];

        // A new time constant is taken on every prepare, re-initialising or not.
        matcher.prepare (c.channels, c.rate, c.block, 1.0f, 10.0f, -10.0f, 0.2f);
        // Read before the next update, so this is what prepare left behind and not the result of a
        // step.
        EXPECT_EQ (gain (matcher), c.keeps ? 3.0f : 0.0f) << c.name;
        EXPECT_EQ (matcher.getState().inputLevelDb[0], c.keeps ? levelBefore : -200.0f) << c.name;
        // The output levels were never measured, so they read -200 dB whether or not the state was
        // kept.
        EXPECT_EQ (matcher.getState().outputLevelDb[0], -200.0f) << c.name;
        matcher.updateFromLoudness (c.block, 1);
        // At 1 s the coefficient is about four times that of the 4 s first prepared, so a time
        // constant left over from before would be caught even where the state is kept.
        const auto smoothingOneSecond = 1.0f - std::exp (-1.0f / (1.0f * (float) c.rate));
        EXPECT_FLOAT_EQ (matcher.getStepCoefficient(), (float) c.block * smoothingOneSecond) << c.name;

        juce::AudioBuffer<float> next (c.channels, c.block);
        fillNoise (next, random, 0.5f);
        matcher.measureInputLoudness (next);
        matcher.measureInputLevels (next, 1);

        if (c.keeps)
        {
            // The update above moves the current gain; the previous gain still shows the 3 dB from
            // before that step.
            EXPECT_EQ (matcher.getState().previousGainDb[0], 3.0f) << c.name;
            EXPECT_GT (matcher.getInputLoudness(), loudnessBefore - 1.0f) << c.name;
            EXPECT_GT (matcher.getState().inputLevelDb[0], -30.0f) << c.name;
        }
        else
        {
            EXPECT_EQ (matcher.getState().previousGainDb[0], 0.0f) << c.name;
            // History gone: one block of 3 s reads far below the steady value.
            EXPECT_LT (matcher.getInputLoudness(), loudnessBefore - 10.0f) << c.name;
            EXPECT_LT (matcher.getState().inputLevelDb[0], -15.0f) << c.name;
        }
    }
}

TEST (GainMatcher, MeasuringInputAndOutputTogetherGivesTheSeparateReadings)
{
    struct Case
    {
        const char* name;
        int preparedChannels;
        int blockChannels;
        int preparedBlockSize;
        bool inputMeasuredAloneFirst; // puts the two meters out of step
    };

    const Case cases[] = {
        { "mono", 1, 1, blockSize, false },
        { "stereo", 2, 2, blockSize, false },
        { "stereo, short prepared blocks", 2, 2, 100, false },
        { "six-channel blocks", 6, 6, blockSize, false },
        { "stereo, meters out of step", 2, 2, blockSize, true },
    };

    for (const auto& c : cases)
    {
        // Both matchers get the same noise and differ only in how they measure, so any difference
        // in the results comes from measuring the two signals in one pass.
        GainMatcher separate, together;
        separate.prepare (c.preparedChannels, sampleRate, c.preparedBlockSize, 4.0f, 10.0f, -10.0f, 0.2f);
        together.prepare (c.preparedChannels, sampleRate, c.preparedBlockSize, 4.0f, 10.0f, -10.0f, 0.2f);
        std::mt19937 random (6);

        if (c.inputMeasuredAloneFirst)
        {
            // Puts the input meter 77 samples ahead of the output meter in both matchers. The
            // joint pass then cannot assume that the two reach their internal boundaries at the
            // same sample.
            juce::AudioBuffer<float> lead (c.blockChannels, 77);
            fillNoise (lead, random, 0.5f);
            separate.measureInputLoudness (lead);
            together.measureInputLoudness (lead);
        }

        // Lengths up to beyond the prepared size, most of them not a multiple of 4.
        std::uniform_int_distribution<int> lengths (0, 2 * c.preparedBlockSize + 3);

        for (auto block = 0; block < 1500; ++block)
        {
            // The length may be 0, so empty blocks pass through applying, measuring and updating
            // as well.
            const auto length = lengths (random);
            juce::AudioBuffer<float> input (c.blockChannels, length);
            // Every 200 blocks the noise changes between 0.5 and 0.05, a jump of 20 dB, so the
            // readings keep moving.
            fillNoise (input, random, block % 400 < 200 ? 0.5f : 0.05f);

            // The "processing": a level change the matcher has to make up for.
            juce::AudioBuffer<float> separateOutput (input), togetherOutput (input);
            // Halving is about -6 dB, the loss that the gain then works to make up.
            separateOutput.applyGain (0.5f);
            togetherOutput.applyGain (0.5f);

            // The gain applied here comes from the update after the block before. The output is
            // measured with that gain in it, and the update then corrects what is left.
            separate.measureInputLoudness (input);
            separate.applyGain (separateOutput);
            separate.measureOutputLoudness (separateOutput);
            separate.updateFromLoudness (length, 1);

            together.applyGain (togetherOutput);
            // Measuring the input this late gives the same reading, because applyGain worked on a
            // copy and left the input as it was.
            together.measureLoudness (input, togetherOutput);
            together.updateFromLoudness (length, 1);

            // The gain feeds back into the next block's audio, so one differing bit would spread
            // to later blocks; stopping here names the block where it began.
            ASSERT_TRUE (bitIdentical (separateOutput, togetherOutput)) << c.name << ", block " << block;
            ASSERT_TRUE (sameBits (separate.getInputLoudness(), together.getInputLoudness())) << c.name << ", block " << block;
            ASSERT_TRUE (sameBits (separate.getOutputLoudness(), together.getOutputLoudness())) << c.name << ", block " << block;
            ASSERT_TRUE (sameBits (gain (separate), gain (together))) << c.name << ", block " << block;
        }

        // The gain has moved to make up for the halved level: a real measurement was compared.
        EXPECT_GT (gain (together), 1.0f) << c.name;
    }
}

TEST (GainMatcher, ChannelCountIsHeldWithinTheFixedCapacity)
{
    GainMatcher matcher;
    matcher.prepare (6, sampleRate, blockSize, 4.0f, 10.0f, -10.0f, 0.2f);
    // Six channels are asked for and the fixed capacity is kept, without failing.
    EXPECT_EQ (matcher.getNumChannels(), GainMatcher::maxChannels);

    juce::AudioBuffer<float> buffer (6, blockSize);
    std::mt19937 random (5);
    fillNoise (buffer, random, 0.5f);
    matcher.measureInputLoudness (buffer);
    matcher.measureInputLevels (buffer, 1);
    // Reaches the held channels alone, as the helper loops up to getNumChannels.
    setGain (matcher, 6.0f);
    const juce::AudioBuffer<float> input (buffer);
    matcher.applyGain (buffer);

    // Channels beyond the capacity pass untouched.
    for (auto channel = 2; channel < 6; ++channel)
        EXPECT_TRUE (sameBits (buffer.getReadPointer (channel), input.getReadPointer (channel), (std::size_t) blockSize));

    // 6 dB is a factor of 10^0.3 = 1.99526. Both ends of the ramp are equal, so any sample would
    // do for the check.
    EXPECT_NEAR (buffer.getSample (0, 100), input.getSample (0, 100) * 1.99526f, 1.0e-5f);
}

TEST (GainMatcher, PublishedValuesCanBeReadWhileTheAudioThreadWorks)
{
    GainMatcher matcher;
    prepare (matcher, loudnessStage);
    std::atomic<bool> done { false };
    // The reader only counts, and the main thread checks the total after the join.
    std::atomic<int> badReadings { 0 };

    // The editor's side: one value at a time, any channel of the fixed capacity.
    std::thread reader ([&]
                        {
        while (! done.load())
        {
            // Reads up to the full capacity even while the matcher is prepared for mono, so the
            // second channel must hold a value in range then too.
            for (size_t channel = 0; channel < GainMatcher::maxChannels; ++channel)
            {
                const auto g = matcher.getGainDb ((int) channel);

                // Written as a negated range test so that a NaN counts as bad: every comparison
                // with NaN is false, and g < -10 || g > 10 would let it through.
                if (! (g >= -10.0f && g <= 10.0f))
                    ++badReadings;
            }

            if (! (matcher.getInputLoudness() >= -200.0f))
                ++badReadings;
        } });

    std::mt19937 random (6);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (auto round = 0; round < 40; ++round)
    {
        // Channel counts change under the reader: mono, then stereo again.
        const auto channels = round % 2 + 1;
        // The channel count differs from the round before, so each of these calls re-initialises
        // the matcher while the reader is polling it.
        prepare (matcher, loudnessStage, channels);
        // Refers to the buffer's own memory instead of copying it, so a mono or stereo view costs
        // no new sample storage, and the buffer has to outlive it.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, blockSize);

        for (auto b = 0; b < 20; ++b)
        {
            fillNoise (block, random, 0.5f);
            matcher.measureInputLoudness (block);
            matcher.applyGain (block);
            matcher.measureOutputLoudness (block);
            matcher.updateFromLoudness (blockSize, 1);
        }
    }

    // The flag has to be set before the join, or the reader would loop for ever. Nothing between
    // starting the thread and this point may return early, as an ASSERT would: destroying a thread
    // that was not joined ends the program.
    done = true;
    reader.join();
    EXPECT_EQ (badReadings.load(), 0);
}
