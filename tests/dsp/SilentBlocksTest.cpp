#include "BitCompare.h"
#include "RenderSignals.h"
#include "engine/BlockDriver.h"
#include "engine/DynamicsEngine.h"
#include "metering/GainMatcher.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

// The block driver skips sections of digital silence that would leave every state as it
// is. Two chains get the same blocks, one skipping and one running every section in full:
// every output bit, every published reading and every state must agree, block by block.

namespace
{
    constexpr double sampleRate = 48000.0;

    /** The processor's fixed character and default parameters, as it hands them on. */
    constexpr float kneeWidthDb = 4.0f;
    constexpr float envelopeDelayShare = 0.05f;
    constexpr float sidechainHighPassHz = 100.0f;
    constexpr float sidechainLowPassHz = 9000.0f;
    constexpr float compressionMaxDb = 18.0f;
    constexpr float compressionPosition = 0.8f;
    constexpr float ratio = 2.8f;
    constexpr float attackMs = 55.0f;
    constexpr float releaseMs = 62.0f;
    constexpr float mix = 0.33f;
    constexpr float gatingDb = 1.5f;

    /** Long enough for every state to come to rest after a second of programme: the raw
        threshold falls at 2 dB per second through some 70 dB, the smoothed one follows it
        with a 4 s time constant, and the gate's reduction settles after them (some 47 s). */
    constexpr double restSeconds = 55.0;

    /** Silence from the prepare on comes to rest sooner: the smoothed threshold settles from
        its floor in some 10 s. */
    constexpr double fromPrepareSeconds = 14.0;

    struct Chain
    {
        DynamicsEngine engine;
        GainMatcher loudnessMatcher;
        BlockDriver driver { engine, loudnessMatcher };

        Chain (int channels, int preparedBlockSize, bool skipsSilence)
        {
            engine.setKneeWidth (kneeWidthDb);
            engine.setEnvelopeDelayShare (envelopeDelayShare);
            driver.prepare (sampleRate, channels, preparedBlockSize);
            engine.setCompressionAmount (0.0f, compressionMaxDb, compressionPosition);
            engine.setRatio (ratio);
            engine.setSidechainHighPass (sidechainHighPassHz);
            engine.setSidechainLowPass (sidechainLowPassHz);
            engine.setAttack (attackMs);
            engine.setRelease (releaseMs);
            engine.setMix (mix);
            engine.setGating (gatingDb);
            engine.updateTimeConstants();
            driver.setSkipsSilence (skipsSilence);
        }

        /** Every published value, and every state a block reads or changes but the rings. */
        std::vector<float> readingsAndStates() const
        {
            std::vector<float> values;

            for (auto channel = 0; channel < DynamicsEngine::numPublishedChannels; ++channel)
            {
                values.push_back (engine.getPublishedGainReductionDb (channel));
                values.push_back (engine.getPublishedGateReductionDb (channel));
                values.push_back (engine.getPublishedWetGainDb (channel));
            }

            values.push_back (engine.getPublishedEnvelopeDb());
            values.push_back (loudnessMatcher.getInputLoudness());
            values.push_back (loudnessMatcher.getOutputLoudness());

            for (auto channel = 0; channel < GainMatcher::maxChannels; ++channel)
            {
                values.push_back (loudnessMatcher.getGainDb (channel));
                values.push_back (loudnessMatcher.getPreviousGainDb (channel));
            }

            const auto& s = engine.getState();

            for (const auto* perChannel : { &s.envelopeDb, &s.adaptiveThresholdRawDb, &s.adaptiveThresholdDb, &s.gainReductionDb, &s.staticReductionDb, &s.thresholdShiftDb, &s.gateReductionDb })
                values.insert (values.end(), perChannel->begin(), perChannel->end());

            for (const auto* matcher : { &s.wetMatcher, &s.outputMatcher })
            {
                for (auto channel = 0; channel < matcher->getNumChannels(); ++channel)
                {
                    const auto& state = matcher->getState();
                    values.push_back (matcher->getGainDb (channel));
                    values.push_back (matcher->getPreviousGainDb (channel));
                    values.push_back (state.inputLevelDb[(size_t) channel]);
                    values.push_back (state.outputLevelDb[(size_t) channel]);
                }
            }

            return values;
        }
    };

    enum class Kind
    {
        programme,
        silence,
        negativeZeros,
        oneSample,       // a block of +0 but for one sample
        change,          // a change of the engine's settings between blocks, then silence
        bypassedSilence, // silence with processing off
    };

    struct Segment
    {
        Kind kind;
        double seconds = 0.0;
        float value = 0.0f; // the one sample's value
        int channel = 0;    // and where it is in its block
        int position = 0;
        void (*change) (DynamicsEngine&) = nullptr;
    };

    struct Case
    {
        std::string name;
        int channels;
        int preparedBlockSize;
        std::vector<int> blockLengths; // used in turn
        std::vector<Segment> segments;
        bool skips; // whether the skipping chain must have skipped sections
    };

    /** Plays the segments through a skipping and a full chain; fails at the first block in
        which an output bit, a reading or a state differs. */
    void compareChains (const Case& c)
    {
        SCOPED_TRACE (c.name);
        Chain fast (c.channels, c.preparedBlockSize, true);
        Chain full (c.channels, c.preparedBlockSize, false);
        const auto programme = RenderSignals::makeInput (c.channels, 2 * (int) sampleRate, sampleRate, false);
        auto programmeStart = 0;
        auto lengthIndex = (size_t) 0;
        auto block = 0;

        for (const auto& segment : c.segments)
        {
            if (segment.kind == Kind::change)
            {
                segment.change (fast.engine);
                segment.change (full.engine);
            }

            const auto segmentSamples = segment.kind == Kind::oneSample ? c.blockLengths[lengthIndex % c.blockLengths.size()]
                                                                        : (int) (segment.seconds * sampleRate);

            for (auto done = 0; done < segmentSamples; ++block)
            {
                const auto length = juce::jmin (c.blockLengths[lengthIndex++ % c.blockLengths.size()], segmentSamples - done);
                juce::AudioBuffer<float> input (c.channels, length);
                input.clear();

                if (segment.kind == Kind::programme)
                {
                    for (auto i = 0; i < length; ++i, programmeStart = (programmeStart + 1) % programme.getNumSamples())
                        for (auto channel = 0; channel < c.channels; ++channel)
                            input.setSample (channel, i, programme.getSample (channel, programmeStart));
                }
                else if (segment.kind == Kind::negativeZeros)
                {
                    for (auto channel = 0; channel < c.channels; ++channel)
                        juce::FloatVectorOperations::fill (input.getWritePointer (channel), -0.0f, length);
                }
                else if (segment.kind == Kind::oneSample)
                {
                    input.setSample (segment.channel, juce::jmin (segment.position, length - 1), segment.value);
                }

                juce::AudioBuffer<float> fastBlock (input), fullBlock (input);

                {
                    // The processor's blocks run with denormals flushed.
                    juce::ScopedNoDenormals noDenormals;
                    const auto processingEnabled = segment.kind != Kind::bypassedSilence;
                    fast.driver.process (fastBlock, processingEnabled);
                    full.driver.process (fullBlock, processingEnabled);
                }

                ASSERT_TRUE (BitCompare::bitIdentical (fastBlock, fullBlock)) << "output of block " << block;

                const auto fastValues = fast.readingsAndStates();
                const auto fullValues = full.readingsAndStates();
                ASSERT_EQ (fastValues.size(), fullValues.size());
                ASSERT_TRUE (BitCompare::sameBits (fastValues.data(), fullValues.data(), fastValues.size())) << "readings after block " << block;
                // The copy holds the block's last section.
                const auto sectionLength = fast.driver.getSectionLength();
                const auto lastSection = length % sectionLength == 0 ? juce::jmin (length, sectionLength) : length % sectionLength;

                for (auto channel = 0; channel < c.channels; ++channel)
                    ASSERT_TRUE (BitCompare::sameBits (fast.driver.getDryCopy().getReadPointer (channel),
                                                       full.driver.getDryCopy().getReadPointer (channel),
                                                       (size_t) lastSection))
                        << "input copy of block " << block;

                done += length;
            }
        }

        EXPECT_EQ (full.driver.getSkippedSections(), 0);

        if (c.skips)
            EXPECT_GT (fast.driver.getSkippedSections(), 0);
        else
            EXPECT_EQ (fast.driver.getSkippedSections(), 0);
    }

    Segment programmeFor (double seconds) { return { Kind::programme, seconds }; }
    Segment silenceFor (double seconds) { return { Kind::silence, seconds }; }
} // namespace

TEST (SilentBlocks, SkippingGivesTheBitsOfTheFullPathAtEveryBlockLength)
{
    // Long silence after programme, programme again, silence once more and programme: the
    // rings stand where the full path's do whenever the signal comes back.
    const std::vector<Segment> transitions { programmeFor (1.0), silenceFor (restSeconds), programmeFor (0.5), silenceFor (5.0), programmeFor (0.2) };

    for (const auto& lengths : std::vector<std::vector<int>> { { 32 }, { 64 }, { 441 }, { 512 }, { 4096 }, { 1000, 1000, 24 } })
    {
        const auto name = "blocks of " + std::to_string (lengths[0]) + (lengths.size() > 1 ? " and others" : "");
        compareChains ({ name, 2, 4096, lengths, transitions, true });
    }
}

TEST (SilentBlocks, ShortAndOddBlocksAndLayouts)
{
    compareChains ({ "blocks of 1", 2, 512, { 1 }, { silenceFor (fromPrepareSeconds), programmeFor (0.05), silenceFor (1.0), programmeFor (0.05) }, true });

    // A rest holds for one block length: blocks of lengths in turn always run in full.
    compareChains ({ "blocks of 1 and 3 in turn", 2, 512, { 1, 3 }, { programmeFor (0.2), silenceFor (5.0), programmeFor (0.05) }, false });
    compareChains ({ "mono", 1, 512, { 256 }, { programmeFor (1.0), silenceFor (restSeconds), programmeFor (0.5), silenceFor (5.0) }, true });

    // Sections longer than the envelope ring's spare room are never skipped, nor are blocks
    // longer than prepared (run in sections whose lengths alternate).
    compareChains ({ "sections of 8192", 2, 8192, { 8192 }, { programmeFor (1.0), silenceFor (restSeconds) }, false });
    compareChains ({ "blocks longer than prepared", 2, 512, { 700 }, { programmeFor (1.0), silenceFor (restSeconds), programmeFor (0.5) }, false });
}

TEST (SilentBlocks, OneSampleInsideSilenceEndsTheRest)
{
    const auto denormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();

    struct OneSample
    {
        const char* name;
        float value;
        int channel, position;
    };

    const OneSample samples[] = {
        { "a loud sample", 0.5f, 0, 17 },
        { "a quiet sample in the right channel", 1.0e-4f, 1, 63 },
        { "a denormal", denormal, 0, 0 },
        { "a negative zero", -0.0f, 1, 5 },
        { "a NaN", nan, 0, 30 },
        { "an infinity", -infinity, 1, 1 },
    };

    for (const auto& s : samples)
    {
        for (const auto length : { 64, 512 })
        {
            const auto name = std::string (s.name) + " in a block of " + std::to_string (length);
            const Segment one { Kind::oneSample, 0.0, s.value, s.channel, s.position };
            compareChains ({ name, 2, 512, { length }, { silenceFor (fromPrepareSeconds), one, silenceFor (5.0), one, silenceFor (2.0), programmeFor (0.2) }, true });
        }
    }
}

TEST (SilentBlocks, NegativeZerosAndChangesRunTheFullPath)
{
    // -0 is not +0's bits: blocks of it take the full path, whatever the encode, filters and
    // mix make of them.
    const Segment negativeZeros { Kind::negativeZeros, 2.0 };
    compareChains ({ "negative zeros", 2, 512, { 128 }, { silenceFor (fromPrepareSeconds), negativeZeros, silenceFor (2.0), negativeZeros, programmeFor (0.2) }, true });

    // A change between blocks ends the rest until the states settle again: a release that
    // leaves the resting states alone, an amount that moves the thresholds, a mix that takes
    // the loudness matcher out, and one that makes silence come out as NaN.
    struct Change
    {
        const char* name;
        void (*change) (DynamicsEngine&);
    };

    const Change changes[] = {
        { "a new release", [] (DynamicsEngine& e)
          { e.setRelease (2.0f * releaseMs); } },
        { "a new amount", [] (DynamicsEngine& e)
          { e.setCompressionAmount (0.0f, compressionMaxDb, 0.5f * compressionPosition); } },
        { "a dry mix", [] (DynamicsEngine& e)
          { e.setMix (0.0f); } },
        { "a mix that is not a number", [] (DynamicsEngine& e)
          { e.setMix (std::numeric_limits<float>::quiet_NaN()); } },
    };

    for (const auto& c : changes)
    {
        Segment changeThenSilence { Kind::change, 5.0 };
        changeThenSilence.change = c.change;
        compareChains ({ c.name, 2, 512, { 128 }, { silenceFor (fromPrepareSeconds), changeThenSilence, programmeFor (0.5) }, true });
    }
}

TEST (SilentBlocks, BypassedSilenceKeepsTheRest)
{
    // A bypassed section puts its input back, so whether processing is on changes neither the
    // states nor a silent section's output: a rest found either way holds for both.
    const Segment bypassed { Kind::bypassedSilence, 2.0 };
    compareChains ({ "bypassed", 2, 512, { 256 }, { silenceFor (fromPrepareSeconds), bypassed, silenceFor (2.0), bypassed, programmeFor (0.5) }, true });
    compareChains ({ "bypassed from the start", 2, 512, { 256 }, { { Kind::bypassedSilence, fromPrepareSeconds }, silenceFor (2.0), programmeFor (0.5) }, true });
}

TEST (SilentBlocks, SilenceFromTheStartComesToRest)
{
    compareChains ({ "silence after prepare", 2, 512, { 512 }, { silenceFor (fromPrepareSeconds), programmeFor (0.5) }, true });
}
