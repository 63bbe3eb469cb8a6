#include "BitCompare.h"
#include "MeteringTestSignals.h"
#include "engine/ChannelKernels.h"
#include "metering/GainMatcher.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>

// The gain matcher's one-pass stages (a ramp run in the pass that measures, the output
// mix as well) must give, block after block, the samples and readings of the passes one
// after the other: for every kind of gain pair (ramps, constants, 0, 1, NaN, infinite),
// block lengths around the slot length and the prepared size, stereo and mono, meters in
// and out of step, and samples that the meters sanitise.

namespace
{
    using BitCompare::bitIdentical;
    using BitCompare::sameBits;

    constexpr double sampleRate = 48000.0;
    constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr auto blocksPerCase = 120;

    struct Settings
    {
        float timeConstantSeconds, maxGainDb, minGainDb, slewDbPerSecond;
    };

    /** Where a block's ramps start and end, per channel, in dB. Infinite gains, and ramps
        from them, give NaN gains; the product of a NaN gain and a NaN sample is whichever
        NaN the compiler puts first, in any pass, so those pairs get no NaN samples. */
    struct GainPair
    {
        float previousDb[2], currentDb[2];
        bool givesNaNGains = false;
    };

    constexpr GainPair gainPairs[] = {
        { { -4.0f, -4.0f }, { 2.0f, 2.0f } },           // both channels on one ramp
        { { -10.0f, 4.0f }, { 10.0f, 4.5f } },          // two ramps
        { { 6.0f, 0.5f }, { 6.0f, 0.25f } },            // constant gain beside a ramp
        { { -3.0f, 2.0f }, { 1.0f, 2.0f } },            // ramp beside a constant gain
        { { 0.0f, 1.0f }, { 0.0f, -1.0f } },            // 0 dB beside a ramp
        { { -1000.0f, 0.5f }, { -1000.0f, 1.0f } },     // a gain of 0 beside a ramp
        { { 1000.0f, 1.0f }, { 1000.0f, 2.0f }, true }, // infinite constant gain beside a ramp
        { { 3.0f, 3.0f }, { 3.0f, 3.0f } },             // one constant gain
        { { 3.0f, -2.0f }, { 3.0f, -2.0f } },           // two constant gains
        { { notANumber, 1.0f }, { 2.0f, 1.5f }, true }, // NaN ramp
    };

    /** Noise with, now and then, samples that the meters sanitise and ramps carry on. */
    void fillHostile (juce::AudioBuffer<float>& buffer, std::mt19937& random, float amplitude, bool withNaN = true)
    {
        MeteringTestSignals::fillNoise (buffer, random, amplitude);
        const float hostile[] = { std::numeric_limits<float>::infinity(), -0.0f, 3.0e6f, std::numeric_limits<float>::denorm_min(), notANumber };
        const auto numHostile = std::size (hostile) - (withNaN ? 0 : 1);
        std::uniform_int_distribution<int> coin (0, 40);

        for (auto channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (auto i = 0; i < buffer.getNumSamples(); ++i)
                if (coin (random) == 0)
                    buffer.setSample (channel, i, hostile[(size_t) (i + channel) % numHostile]);
    }

    void setGains (GainMatcher& matcher, const GainPair& pair, float shiftDb)
    {
        for (auto channel = 0; channel < matcher.getNumChannels(); ++channel)
        {
            const auto c = (size_t) channel;
            matcher.setGains (channel, pair.previousDb[c] + shiftDb, pair.currentDb[c] + shiftDb);
        }
    }

    struct Layout
    {
        const char* name;
        int channels;
        int preparedBlockSize;
        bool outOfStep; // a lone block measured first puts one meter out of step with the other
    };

    constexpr Layout layouts[] = {
        { "stereo", 2, 512, false },
        { "stereo, short prepared blocks", 2, 100, false },
        { "stereo, meters out of step", 2, 512, true },
        { "mono", 1, 512, false },
    };

    /** Block lengths: 0, lengths within and across slots (240 samples at 48 kHz), beyond
        the prepared size, most not a multiple of 4. */
    int nextLength (std::mt19937& random, int preparedBlockSize)
    {
        std::uniform_int_distribution<int> lengths (0, 2 * preparedBlockSize + 3);
        return lengths (random);
    }
} // namespace

TEST (GainMatcherPasses, LoudnessRampInTheWeighingPassGivesTheSeparatePasses)
{
    for (const auto& layout : layouts)
    {
        auto loudest = -1000.0f;
        auto decodedInOnePass = 0;

        for (const auto& pair : gainPairs)
        {
            // The decoding pair takes the output as mid and side: decoded in a pass of its
            // own first, or in the pass that weighs the block where it can.
            GainMatcher separate, together, separatelyDecoded, decoded;

            for (auto* matcher : { &separate, &together, &separatelyDecoded, &decoded })
                matcher->prepare (layout.channels, sampleRate, layout.preparedBlockSize, 4.0f, 10.0f, -10.0f, 0.2f);

            std::mt19937 random (11);

            if (layout.outOfStep)
            {
                juce::AudioBuffer<float> lead (layout.channels, 77);
                fillHostile (lead, random, 0.5f);
                for (auto* matcher : { &separate, &together, &separatelyDecoded, &decoded })
                    matcher->measureInputLoudness (lead);
            }

            for (auto block = 0; block < blocksPerCase; ++block)
            {
                const auto length = nextLength (random, layout.preparedBlockSize);
                juce::AudioBuffer<float> input (layout.channels, length);
                fillHostile (input, random, block % 60 < 30 ? 0.5f : 0.05f, ! pair.givesNaNGains);
                juce::AudioBuffer<float> separateOutput (input), togetherOutput (input), separatelyDecodedOutput (input), decodedOutput (input);

                // Every other block takes the gain pair; the others the gains the updates find.
                if (block % 2 == 0)
                    for (auto* matcher : { &separate, &together, &separatelyDecoded, &decoded })
                        setGains (*matcher, pair, (float) block * 0.01f);

                separate.applyGain (separateOutput);
                separate.measureLoudness (input, separateOutput);
                together.applyGainAndMeasureLoudness (input, togetherOutput);

                const auto decodeMidSide = [] (juce::AudioBuffer<float>& buffer)
                {
                    if (buffer.getNumChannels() >= 2)
                        EngineKernels::decodeMidSide<float> (buffer.getWritePointer (0), buffer.getWritePointer (1), 0, buffer.getNumSamples());
                };

                decodeMidSide (separatelyDecodedOutput);
                separatelyDecoded.applyGain (separatelyDecodedOutput);
                separatelyDecoded.measureLoudness (input, separatelyDecodedOutput);

                if (decoded.decodeApplyGainAndMeasureLoudness (input, decodedOutput))
                {
                    ++decodedInOnePass;
                }
                else
                {
                    decodeMidSide (decodedOutput);
                    decoded.applyGainAndMeasureLoudness (input, decodedOutput);
                }

                const auto where = [&]
                { return std::string (layout.name) + ", " + std::to_string (pair.previousDb[0]) + " dB pair, block " + std::to_string (block); };
                ASSERT_TRUE (bitIdentical (separateOutput, togetherOutput)) << where();
                ASSERT_TRUE (sameBits (separate.getInputLoudness(), together.getInputLoudness())) << where();
                ASSERT_TRUE (sameBits (separate.getOutputLoudness(), together.getOutputLoudness())) << where();
                ASSERT_TRUE (bitIdentical (separatelyDecodedOutput, decodedOutput)) << where();
                ASSERT_TRUE (sameBits (separatelyDecoded.getInputLoudness(), decoded.getInputLoudness())) << where();
                ASSERT_TRUE (sameBits (separatelyDecoded.getOutputLoudness(), decoded.getOutputLoudness())) << where();

                for (auto* matcher : { &separate, &together, &separatelyDecoded, &decoded })
                    matcher->updateFromLoudness (length, 1);

                ASSERT_TRUE (sameBits (separate.getGainDb (0), together.getGainDb (0))) << where();
                ASSERT_TRUE (sameBits (separatelyDecoded.getGainDb (0), decoded.getGainDb (0))) << where();
            }

            loudest = juce::jmax (loudest, together.getOutputLoudness());
        }

        // The meters have read a signal: real readings were compared.
        EXPECT_GT (loudest, -100.0f) << layout.name;

        // Stereo meters in step decode in the weighing pass wherever a ramp is shared, in
        // the builds with lanes.
#if BRINDLEWAVE_SIMD
        if (layout.channels == 2 && ! layout.outOfStep)
        {
            EXPECT_GT (decodedInOnePass, 0) << layout.name;
        }
#else
        EXPECT_EQ (decodedInOnePass, 0) << layout.name;
#endif
    }
}

TEST (GainMatcherPasses, LevelRampsInTheMeasuringPassesGiveTheSeparatePasses)
{
    for (const auto& layout : layouts)
    {
        auto loudestWet = -1000.0f, loudestOutput = -1000.0f;
        auto onePassBlocks = 0;

        for (const auto& pair : gainPairs)
        {
            // Each stage three times: the input side and the ramped wet side, measured
            // together; and the output side, mixed, ramped and measured; the one-pass pair
            // does both in one call where it can.
            GainMatcher separateInput, separateWet, togetherInput, togetherWet, onePassInput, onePassWet;

            for (auto* matcher : { &separateInput, &separateWet, &togetherInput, &togetherWet, &onePassInput, &onePassWet })
                matcher->prepare (layout.channels, sampleRate, layout.preparedBlockSize, 3.0f, 15.0f, -15.0f, 0.2f);

            std::mt19937 random (12);

            if (layout.outOfStep)
            {
                juce::AudioBuffer<float> lead (layout.channels, 77);
                fillHostile (lead, random, 0.5f);
                for (auto* matcher : { &separateInput, &togetherInput, &onePassInput })
                {
                    matcher->measureInputLevels (lead, 1);
                    matcher->measureOutputLevels (lead, 1);
                }
            }

            for (auto block = 0; block < blocksPerCase; ++block)
            {
                const auto length = nextLength (random, layout.preparedBlockSize);
                juce::AudioBuffer<float> input (layout.channels, length), wet (layout.channels, length);
                fillHostile (input, random, block % 60 < 30 ? 0.5f : 0.05f, ! pair.givesNaNGains);
                fillHostile (wet, random, 0.3f, ! pair.givesNaNGains);
                juce::AudioBuffer<float> separateWetBlock (wet), togetherWetBlock (wet);
                juce::AudioBuffer<float> separateOutput (input), togetherOutput (input);
                juce::AudioBuffer<float> onePassWetBlock (wet), onePassOutput (input);

                if (block % 2 == 0)
                    for (auto* matcher : { &separateInput, &separateWet, &togetherInput, &togetherWet, &onePassInput, &onePassWet })
                        setGains (*matcher, pair, (float) block * 0.01f);

                const auto where = [&]
                { return std::string (layout.name) + ", " + std::to_string (pair.previousDb[0]) + " dB pair, block " + std::to_string (block); };

                separateWet.applyGain (separateWetBlock);
                GainMatcher::measureLevelsTogether (separateInput, input, separateWet, separateWetBlock);
                GainMatcher::applyGainAndMeasureLevelsTogether (togetherInput, input, togetherWet, togetherWetBlock);

                ASSERT_TRUE (bitIdentical (separateWetBlock, togetherWetBlock)) << where();

                // The output stage: the wet block mixed in by a third, then the input side's gain.
                constexpr auto fraction = 0.3f;

                for (auto channel = 0; channel < layout.channels; ++channel)
                    EngineKernels::mixInto<float> (separateOutput.getWritePointer (channel), separateWetBlock.getReadPointer (channel), fraction, 0, length);

                separateInput.applyGain (separateOutput);
                separateInput.measureOutputLevels (separateOutput, 1);

                if (! togetherInput.mixApplyGainAndMeasureOutputLevels (togetherOutput, togetherWetBlock, fraction))
                {
                    ASSERT_TRUE (bitIdentical (togetherOutput, input)) << where() << ": declined, yet changed the block";

                    for (auto channel = 0; channel < layout.channels; ++channel)
                        EngineKernels::mixInto<float> (togetherOutput.getWritePointer (channel), togetherWetBlock.getReadPointer (channel), fraction, 0, length);

                    togetherInput.applyGain (togetherOutput);
                    togetherInput.measureOutputLevels (togetherOutput, 1);
                }

                ASSERT_TRUE (bitIdentical (separateOutput, togetherOutput)) << where();

                if (GainMatcher::applyGainsMixAndMeasureLevels (onePassInput, onePassOutput, onePassWet, onePassWetBlock, fraction))
                {
                    ++onePassBlocks;
                }
                else
                {
                    ASSERT_TRUE (bitIdentical (onePassOutput, input) && bitIdentical (onePassWetBlock, wet)) << where() << ": declined, yet changed a block";
                    GainMatcher::applyGainAndMeasureLevelsTogether (onePassInput, onePassOutput, onePassWet, onePassWetBlock);

                    if (! onePassInput.mixApplyGainAndMeasureOutputLevels (onePassOutput, onePassWetBlock, fraction))
                    {
                        for (auto channel = 0; channel < layout.channels; ++channel)
                            EngineKernels::mixInto<float> (onePassOutput.getWritePointer (channel), onePassWetBlock.getReadPointer (channel), fraction, 0, length);

                        onePassInput.applyGain (onePassOutput);
                        onePassInput.measureOutputLevels (onePassOutput, 1);
                    }
                }

                ASSERT_TRUE (bitIdentical (separateWetBlock, onePassWetBlock)) << where() << ", one pass";
                ASSERT_TRUE (bitIdentical (separateOutput, onePassOutput)) << where() << ", one pass";

                for (auto channel = 0; channel < layout.channels; ++channel)
                {
                    const auto& separateState = separateInput.getState();
                    const auto& togetherState = togetherInput.getState();
                    const auto c = (size_t) channel;
                    ASSERT_TRUE (sameBits (separateState.inputLevelDb[c], togetherState.inputLevelDb[c])) << where();
                    ASSERT_TRUE (sameBits (separateState.outputLevelDb[c], togetherState.outputLevelDb[c])) << where();
                    ASSERT_TRUE (sameBits (separateWet.getState().outputLevelDb[c], togetherWet.getState().outputLevelDb[c])) << where();
                    ASSERT_TRUE (sameBits (separateState.inputLevelDb[c], onePassInput.getState().inputLevelDb[c])) << where() << ", one pass";
                    ASSERT_TRUE (sameBits (separateState.outputLevelDb[c], onePassInput.getState().outputLevelDb[c])) << where() << ", one pass";
                    ASSERT_TRUE (sameBits (separateWet.getState().outputLevelDb[c], onePassWet.getState().outputLevelDb[c])) << where() << ", one pass";
                }

                separateWet.takeInputLevelsFrom (separateInput, layout.channels);
                togetherWet.takeInputLevelsFrom (togetherInput, layout.channels);
                onePassWet.takeInputLevelsFrom (onePassInput, layout.channels);

                for (auto* matcher : { &separateInput, &separateWet, &togetherInput, &togetherWet, &onePassInput, &onePassWet })
                    matcher->updateFromLevels (length, 1);

                for (auto channel = 0; channel < layout.channels; ++channel)
                {
                    ASSERT_TRUE (sameBits (separateWet.getGainDb (channel), togetherWet.getGainDb (channel))) << where();
                    ASSERT_TRUE (sameBits (separateInput.getGainDb (channel), togetherInput.getGainDb (channel))) << where();
                    ASSERT_TRUE (sameBits (separateWet.getGainDb (channel), onePassWet.getGainDb (channel))) << where() << ", one pass";
                    ASSERT_TRUE (sameBits (separateInput.getGainDb (channel), onePassInput.getGainDb (channel))) << where() << ", one pass";
                }
            }

            loudestWet = juce::jmax (loudestWet, togetherWet.getState().outputLevelDb[0]);
            loudestOutput = juce::jmax (loudestOutput, togetherInput.getState().outputLevelDb[0]);
        }

        EXPECT_GT (loudestWet, -100.0f) << layout.name;
        EXPECT_GT (loudestOutput, -100.0f) << layout.name;

        // The one pass ran where all meters are stereo and in step, and only there.
        EXPECT_EQ (onePassBlocks > 0, layout.channels == 2 && ! layout.outOfStep) << layout.name;
    }
}

TEST (GainMatcherPasses, LevelUpdatesSideBySideGiveTheSeparateUpdates)
{
    // Two matchers of different settings (a slew of 0 gives no step limit at all), stereo
    // and mono, with levels and gains that take every branch of the update: above and
    // below silence, NaN, infinite, outside the clamp.
    struct Pairing
    {
        const char* name;
        Settings first, second;
        int firstChannels, secondChannels;
    };

    const Pairing pairings[] = {
        { "wet and output stages", { 3.0f, 15.0f, 0.0f, 0.2f }, { 4.0f, 5.0f, -5.0f, 0.1f }, 2, 2 },
        { "no slew beside a slew", { 3.0f, 15.0f, 0.0f, 0.0f }, { 4.0f, 5.0f, -5.0f, 0.1f }, 2, 2 },
        { "negative slew", { 3.0f, 15.0f, 0.0f, 0.2f }, { 4.0f, 5.0f, -5.0f, -1.0f }, 2, 2 },
        { "stereo and mono", { 3.0f, 15.0f, 0.0f, 0.2f }, { 4.0f, 5.0f, -5.0f, 0.1f }, 2, 1 },
    };

    const float levels[] = { -20.0f, -3.0f, -125.0f, -200.0f, notANumber, -std::numeric_limits<float>::infinity(), 0.0f, -60.0f };
    const float gains[] = { 0.0f, 2.0f, -4.0f, 20.0f, notANumber, -0.0f, 14.9f };

    auto moves = 0;

    for (const auto& p : pairings)
    {
        GainMatcher separateFirst, separateSecond, togetherFirst, togetherSecond;
        const auto prepare = [] (GainMatcher& m, const Settings& s, int channels)
        { m.prepare (channels, sampleRate, 512, s.timeConstantSeconds, s.maxGainDb, s.minGainDb, s.slewDbPerSecond); };
        prepare (separateFirst, p.first, p.firstChannels);
        prepare (togetherFirst, p.first, p.firstChannels);
        prepare (separateSecond, p.second, p.secondChannels);
        prepare (togetherSecond, p.second, p.secondChannels);
        std::mt19937 random (13);
        std::uniform_int_distribution<size_t> pickLevel (0, std::size (levels) - 1), pickGain (0, std::size (gains) - 1);
        std::uniform_int_distribution<int> lengths (0, 600);

        for (auto round = 0; round < 400; ++round)
        {
            // Every few rounds new gains and levels; in between the updates move the gains.
            for (const auto& matchers : { std::array { &separateFirst, &togetherFirst }, std::array { &separateSecond, &togetherSecond } })
            {
                for (auto channel = 0; channel < matchers[0]->getNumChannels(); ++channel)
                {
                    const auto input = levels[pickLevel (random)], output = levels[pickLevel (random)], gain = gains[pickGain (random)];

                    for (auto* m : matchers)
                    {
                        m->setLevels (channel, input, output);

                        if (round % 5 == 0)
                            m->setGains (channel, 0.0f, gain);
                    }
                }
            }

            // Lengths repeat now and then, as hosts send them: the kept constants are used.
            const auto length = round % 3 == 0 ? 512 : lengths (random);
            separateFirst.updateFromLevels (length, 1);
            separateSecond.updateFromLevels (length, 1);
            GainMatcher::updateFromLevelsTogether (togetherFirst, togetherSecond, length, 1);

            for (const auto& [separate, together] : { std::pair { &separateFirst, &togetherFirst }, std::pair { &separateSecond, &togetherSecond } })
            {
                for (auto channel = 0; channel < separate->getNumChannels(); ++channel)
                {
                    const auto where = std::string (p.name) + ", round " + std::to_string (round) + ", channel " + std::to_string (channel);
                    ASSERT_TRUE (sameBits (separate->getGainDb (channel), together->getGainDb (channel))) << where;
                    ASSERT_TRUE (sameBits (separate->getPreviousGainDb (channel), together->getPreviousGainDb (channel))) << where;
                    moves += sameBits (together->getGainDb (channel), together->getPreviousGainDb (channel)) ? 0 : 1;
                }

                ASSERT_TRUE (sameBits (separate->getLastStep(), together->getLastStep())) << p.name << ", round " << round;
            }
        }
    }

    // The gains moved: real updates were compared.
    EXPECT_GT (moves, 1000);
}
