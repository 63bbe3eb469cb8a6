/*
 * Stresses a DynamicsEngine with non-finite samples, poisoned state, odd sample rates and changing
 * block lengths, then holds its own filter, delay and channel-pairing arithmetic against a
 * reference. The tests prepare an engine, feed it blocks, and look at the buffer and at the state
 * reached through getState and writableState. The random generator and the signal position live
 * outside the block loops, so consecutive blocks continue one signal. Recovery tests depend on
 * order: warm up, damage, process, check. The comparison tests count differing bit patterns and
 * expect none, because a tolerance would hide a change in the arithmetic.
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
        // A new engine per case keeps the damage of one bad value from reaching the next case.
        TestEngine engine;
        configure (engine, 48000.0, 2, 256);
        std::mt19937 random (11);
        auto position = 0;
        juce::AudioBuffer<float> buffer (2, 256);

        // Twenty blocks of 256 samples are about 107 ms at 48 kHz, so the bad samples meet an
        // engine with a running history and not one fresh from configure.
        for (auto block = 0; block < 20; ++block)
        {
            fillMusicLike (buffer, random, position);
            engine.process (buffer, 256);
        }

        fillMusicLike (buffer, random, position);

        // Hits samples 10, 47, 84, 121, 158, 195 and 232, so there is ordinary audio before,
        // between and after the bad samples of the block.
        for (auto i = 10; i < 256; i += 37)
        {
            buffer.setSample (0, i, c.value);
            // The second channel gets the opposite sign, so one case covers both infinities, or
            // both huge values, at once. NaN stays NaN when negated.
            buffer.setSample (1, i, -c.value);
        }

        // The output of the bad block itself is not checked. The promise tested is that the very
        // next block is finite again, in its samples and in the state.
        engine.process (buffer, 256);

        for (auto block = 0; block < 5; ++block)
        {
            fillMusicLike (buffer, random, position);
            engine.process (buffer, 256);
            EXPECT_TRUE (allFinite (buffer)) << "block " << block << " after the bad one";
            EXPECT_TRUE (stateFinite (engine)) << "block " << block << " after the bad one";
        }

        // The buffer now holds the last of the five blocks. Finite samples alone would also pass
        // with a gain stuck far too high, so the level is bounded too.
        EXPECT_LT (rmsOf (buffer, 0), 2.0) << "the output is ordinary audio again";
    }
}

TEST (DynamicsEngineBadInput, ResetsANonFiniteStateOfAnyChannelInTheSameBlock)
{
    // Whatever way a state turns non-finite, the block that finds it resets it: each of the
    // engine's states and each matcher gain, in each channel of a mono and a stereo engine
    // (the two channels of a stereo engine are tested together).
    using EngineState = std::vector<float> DynamicsEngine::State::*;
    // Pointers to members let one loop damage these seven vectors by index. A vector added to the
    // engine's state is only covered once it is listed here.
    const EngineState engineStates[] = { &DynamicsEngine::State::envelopeDb, &DynamicsEngine::State::adaptiveThresholdRawDb, &DynamicsEngine::State::adaptiveThresholdDb, &DynamicsEngine::State::gainReductionDb, &DynamicsEngine::State::staticReductionDb, &DynamicsEngine::State::thresholdShiftDb, &DynamicsEngine::State::gateReductionDb };
    const float badValues[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    constexpr auto numMatcherStates = 4; // wet gain, wet previous gain, output gain, output previous gain

    for (const auto channels : { 1, 2 })
    {
        for (auto channel = 0; channel < channels; ++channel)
        {
            // Indices 0 to 6 pick an entry of engineStates and 7 to 10 pick a matcher gain. The if
            // chain below relies on this numbering, so numMatcherStates and the chain have to
            // change together.
            for (auto state = 0; state < (int) std::size (engineStates) + numMatcherStates; ++state)
            {
                for (const auto bad : badValues)
                {
                    SCOPED_TRACE (testing::Message() << channels << " channels, channel " << channel << ", state " << state << ", value " << bad);
                    TestEngine engine;
                    configure (engine, 48000.0, channels, 128);
                    std::mt19937 random (5);
                    auto position = 0;
                    juce::AudioBuffer<float> buffer (channels, 128);

                    // The engine runs normally first, so the bad value replaces one number in a
                    // state that is otherwise in use.
                    for (auto block = 0; block < 10; ++block)
                    {
                        fillMusicLike (buffer, random, position);
                        engine.process (buffer, 128);
                    }

                    const auto c = (size_t) channel;

                    // setGains writes the previous and the current gain together. The matcher
                    // branches therefore read the other gain and hand it back unchanged, which
                    // leaves exactly one bad number in the engine.
                    if (state < (int) std::size (engineStates))
                        (engine.writableState().*engineStates[state])[c] = bad;
                    else if (state == (int) std::size (engineStates))
                        engine.writableState().wetMatcher.setGains (channel, engine.getState().wetMatcher.getPreviousGainDb (channel), bad);
                    else if (state == (int) std::size (engineStates) + 1)
                        engine.writableState().wetMatcher.setGains (channel, bad, engine.getState().wetMatcher.getGainDb (channel));
                    else if (state == (int) std::size (engineStates) + 2)
                        engine.writableState().outputMatcher.setGains (channel, engine.getState().outputMatcher.getPreviousGainDb (channel), bad);
                    else
                        engine.writableState().outputMatcher.setGains (channel, bad, engine.getState().outputMatcher.getGainDb (channel));

                    fillMusicLike (buffer, random, position);
                    engine.process (buffer, 128);
                    // Checked after a single block, before another can run, so a reset that came
                    // one block late would fail here.
                    EXPECT_TRUE (stateFinite (engine));
                    // The threshold shift and the previous gains are checked by name for the
                    // damaged channel, so their recovery is tested whatever stateFinite looks at.
                    EXPECT_TRUE (std::isfinite (engine.getState().thresholdShiftDb[c]));
                    EXPECT_TRUE (std::isfinite (engine.getState().wetMatcher.getState().previousGainDb[c]) && std::isfinite (engine.getState().outputMatcher.getState().previousGainDb[c]));

                    // Audio is checked one block later than the state: the block that finds the
                    // bad value may still carry it in its output, the following one may not.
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
    // At 8 and 16 kHz half the sample rate lies below the 9 kHz side-chain low-pass that configure
    // sets, so these rates also exercise the limit on the filter's cut-off.
    for (const auto sampleRate : { 8000.0, 16000.0, 22050.0, 44100.0, 88200.0, 96000.0, 192000.0 })
    {
        TestEngine engine;
        configure (engine, sampleRate, 2, 512);
        std::mt19937 random (13);
        auto position = 0;
        juce::AudioBuffer<float> buffer (2, 512);
        // Results are gathered in one flag that stays false after the first failure, giving one
        // message per sample rate instead of up to 200.
        auto finite = true;

        for (auto block = 0; block < 200; ++block)
        {
            fillMusicLike (buffer, random, position);
            engine.process (buffer, 512);
            finite = finite && allFinite (buffer) && stateFinite (engine);
        }

        EXPECT_TRUE (finite) << sampleRate;
        // Silence is finite as well, so a minimum level is needed to show that audio still gets
        // through.
        EXPECT_GT (rmsOf (buffer, 0), 0.001) << sampleRate;
    }
}

TEST (DynamicsEngineBadInput, VaryingBlockLengthsAllocateNothingAndEmptyBlocksChangeNoGain)
{
    TestEngine engine;
    configure (engine, 44100.0, 2, 1024);

    juce::AudioBuffer<float> storage (2, 1024);
    std::mt19937 random (17);
    std::uniform_int_distribution<int> lengths (0, 1024);
    auto position = 0;

    // The first blocks may settle the meters; from then on nothing allocates.
    fillMusicLike (storage, random, position);
    engine.process (storage, 1024);

    // The counters start only after the warm-up block. The loop's own statements run while they
    // exist, so code added there must not allocate or lock either, or the final counts may blame
    // the engine for it.
    AllocationCounter allocations;
    LockCounter locks;

    for (auto block = 0; block < 300; ++block)
    {
        // Blocks 0, 7, 14 and so on up to 294 are forced to be empty, which makes 43 certain
        // cases. The random draw can also return 0 or the full 1024.
        const auto length = block % 7 == 0 ? 0 : lengths (random);
        // The view borrows the channel pointers of storage and owns no samples, so a new length
        // per block needs no new sample memory.
        juce::AudioBuffer<float> view (storage.getArrayOfWritePointers(), 2, length);
        fillMusicLike (view, random, position);

        if (length == 0)
        {
            // The values are copied before the call and compared exactly afterwards. An empty
            // block has no samples to measure, so even a tiny step of a gain or of the reduction
            // would be wrong.
            const auto wetGain = engine.getState().wetMatcher.getGainDb (0);
            const auto outputGain = engine.getState().outputMatcher.getGainDb (1);
            const auto reduction = engine.getState().gainReductionDb[0];
            engine.process (view, 0);
            EXPECT_EQ (engine.getState().wetMatcher.getGainDb (0), wetGain);
            EXPECT_EQ (engine.getState().outputMatcher.getGainDb (1), outputGain);
            EXPECT_EQ (engine.getState().gainReductionDb[0], reduction);
        }
        else
        {
            engine.process (view, length);
            // ASSERT stops the test at the first bad block, so the message names the length that
            // caused it and not a later consequence.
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

    // 22040 Hz for the low-pass and 10 Hz for the high-pass are the settings at which a filter
    // counts as switched off. The same two limits decide below whether the reference filter runs,
    // so they must stay in step with the engine.
    const Case cases[] = {
        { "both, stereo", 9000.0f, 100.0f, 2 },
        { "both, mono", 9000.0f, 100.0f, 1 },
        { "both, three channels", 5000.0f, 300.0f, 3 },
        { "low-pass only", 9000.0f, 10.0f, 2 },
        { "high-pass only", 22040.0f, 100.0f, 2 },
    };

#if JUCE_INTEL
    constexpr auto frameworkSnapsToZero = true;
#else
    constexpr auto frameworkSnapsToZero = false;
#endif

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestEngine engine;
        engine.prepare (48000.0, c.channels, 512);
        engine.setSidechainLowPass (c.lowPassHz);
        engine.setSidechainHighPass (c.highPassHz);

        // The references are built on the engine's own coefficient objects but keep their own
        // integrators. The test thus compares the filter arithmetic and its memory, not how
        // cut-off frequencies become coefficients.
        DynamicsEngine::SidechainFilter lowPass (engine.getState().lowPassFilter.state);
        DynamicsEngine::SidechainFilter highPass (engine.getState().highPassFilter.state);
        const juce::dsp::ProcessSpec processSpec { 48000.0, 512, (juce::uint32) c.channels };
        lowPass.prepare (processSpec);
        highPass.prepare (processSpec);

        std::mt19937 random (41);
        std::uniform_int_distribution<int> lengths (0, 512);
        auto position = 0;
        auto mismatches = 0;

        // Where the framework snaps to zero, blocks 7 and 8 of each ten are scaled to a billionth
        // and block 9 is silent. The next ten start loud again, so both the decay into tiny values
        // and the restart from zero are compared.
        for (auto block = 0; block < 60; ++block)
        {
            juce::AudioBuffer<float> ours (c.channels, lengths (random));
            fillMusicLike (ours, random, position);

            // Some blocks fade out to nothing, so the integrators get tiny. JUCE rounds tiny
            // integrators to zero on Intel processors only, while the engine does so on every
            // processor (so that it gives the same bits everywhere): elsewhere the framework is
            // a reference only while the integrators stay clear of zero.
            if (frameworkSnapsToZero && block % 10 > 6)
                ours.applyGain (block % 10 == 9 ? 0.0f : 1.0e-9f);

            // The copy must be taken before filterSidechain runs, because that call overwrites its
            // buffer in place.
            juce::AudioBuffer<float> reference (ours);
            engine.filterSidechain (ours);

            juce::dsp::AudioBlock<float> referenceBlock (reference);
            const juce::dsp::ProcessContextReplacing<float> context (referenceBlock);

            // Low-pass first, then high-pass. Swapping the two would give nearly the same sound
            // but different rounding, and the comparison is bit for bit.
            if (c.lowPassHz < 22040.0f)
                lowPass.process (context);

            if (c.highPassHz > 10.0f)
                highPass.process (context);

            // memcmp looks at the bits, so it also tells 0.0 from -0.0, which a comparison with ==
            // would accept as equal.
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

    // The fraction cases follow JUCE's Thiran rule: a fraction below 0.618 borrows one whole
    // sample if there is one. So 1.5 runs as 0 whole samples plus 1.5, while 131.7 stays 131 plus
    // 0.7, and 0.3 has nothing to borrow. The last cases sit at the 44100-sample limit, with
    // blocks long enough to put pressure on the ring's wrap-around.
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
        TestEngine engine;
        engine.prepare (48000.0, c.channels, c.maxBlockLength);

        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> reference { DynamicsEngine::maximumEnvelopeDelaySamples };
        reference.prepare ({ 48000.0, (juce::uint32) c.maxBlockLength, (juce::uint32) c.channels });

        std::mt19937 random (43);
        std::uniform_int_distribution<int> lengths (0, c.maxBlockLength);
        // The delayed signal is a detector level and not audio, hence values from -120 to 0.
        std::uniform_real_distribution<float> levels (-120.0f, 0.0f);
        auto mismatches = 0;

        for (auto block = 0; block < c.numBlocks; ++block)
        {
            // Preparing halfway must forget the stored levels, as reset does for the reference.
            // History that survived would come out again as mismatches in the following blocks.
            if (block == c.numBlocks / 2)
            {
                engine.prepare (48000.0, c.channels, c.maxBlockLength);
                reference.reset();
            }

            // A delay is held for three blocks before the next one takes over, and the list then
            // repeats. With { 1, 132, 7 } blocks 0 to 2 use 1, 3 to 5 use 132, 6 to 8 use 7, and
            // block 9 is back at 1. This covers steady running as well as changes.
            const auto delay = c.delays[(size_t) (block / 3) % c.delays.size()];
            // Written straight into the state, past setAttack and the delay share, so that
            // negative, oversized and NaN delays reach delayEnvelopes.
            engine.writableState().envelopeDelaySamples = delay;

            juce::AudioBuffer<float> ours (c.channels, lengths (random));

            for (auto channel = 0; channel < c.channels; ++channel)
                for (auto i = 0; i < ours.getNumSamples(); ++i)
                    ours.setSample (channel, i, levels (random));

            juce::AudioBuffer<float> expected (ours);
            engine.delayEnvelopes (ours);

            // States the range rule expected of the engine: -1 becomes 0, 50000 becomes 44100 and
            // NaN becomes 0. NaN needs its own test because jlimit's comparisons are false for it
            // and would let it through.
            reference.setDelay (juce::jlimit (0.0f, 44100.0f, std::isnan (delay) ? 0.0f : delay));

            for (auto channel = 0; channel < c.channels; ++channel)
            {
                for (auto i = 0; i < expected.getNumSamples(); ++i)
                {
                    // Push comes before pop, so a delay of 0 returns the sample just written. The
                    // framework keeps separate positions per channel, which is why a whole channel
                    // can be run before the next.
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

    // The settings are given by position, so reordering the fields of Settings would silently
    // change these cases. Fields left out at the end keep their defaults.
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
        TestEngine engine;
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
            // Channel 2 is compared with channel 0 and not with channel 1, because prepare gives
            // channel 1 its own threshold floor and fast-fall limit. The copy has to come before
            // process, which works in place.
            buffer.copyFrom (2, 0, buffer, 0, 0, buffer.getNumSamples());
            engine.process (buffer, buffer.getNumSamples());

            // The level buffer holds each sample's gain exponent once a block is done.
            for (auto i = 0; i < buffer.getNumSamples(); ++i)
                if (std::memcmp (engine.getState().levelBuffer.getReadPointer (0) + i, engine.getState().levelBuffer.getReadPointer (2) + i, sizeof (float)) != 0)
                    ++mismatches;

            // Index 0 is the paired path and index 2 the single one. The states are compared even
            // after an empty block, where the sample loop above has nothing to do.
            for (const auto* state : { &engine.getState().envelopeDb, &engine.getState().adaptiveThresholdRawDb, &engine.getState().adaptiveThresholdDb, &engine.getState().gainReductionDb, &engine.getState().gateReductionDb, &engine.getState().staticReductionDb, &engine.getState().thresholdShiftDb })
                if (std::memcmp (state->data(), state->data() + 2, sizeof (float)) != 0)
                    ++mismatches;

            // Following channel 0 is enough, as channel 2 has just been compared with it. The
            // peaks prove that the run reached real reduction: two idle paths would match as well.
            largestReductionDb = std::max (largestReductionDb, engine.getState().gainReductionDb[0]);
            largestShiftDb = std::max (largestShiftDb, engine.getState().thresholdShiftDb[0]);
        }

        EXPECT_EQ (mismatches, 0);
        EXPECT_GT (largestReductionDb, 0.5f) << "the detector must have been working";
        EXPECT_GT (largestShiftDb, 0.0f) << "excess reduction must have drained into the threshold";
    }
}
