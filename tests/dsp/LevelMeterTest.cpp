/*
 * Checks the level meter's readings against values worked out by hand, against a plain reference
 * meter and against other LevelMeter objects fed the same samples. The meter sums squares into 200
 * slots of 5 ms, and a reading covers the 199 completed ones. Level tests use squares and sines
 * whose mean square is known. The bit comparisons feed noise in blocks of varying length to two
 * meters side by side, so a faster way of summing or of measuring channels together may not change
 * a single bit.
 */
#include "metering/LevelMeter.h"
#include "MeteringTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace MeteringTestSignals;

namespace
{
    /** The reading as literally defined: every slot but the one being filled, summed in
        index order on every reading, with the slots filled sample by sample. */
    class LiteralLevelMeter
    {
    public:
        // The cast binds before the division, so the rate is first cut to a whole number and the
        // quotient is cut again: 44100 / 200 gives 220, not 220.5.
        LiteralLevelMeter (int channels, double sampleRate)
            : samplesPerSlot ((int) sampleRate / 200)
            , ring ((size_t) channels, std::vector<float> (200, 0.0f))
            , fill ((size_t) channels, 0)
            , index ((size_t) channels, 0)
        {
        }

        // The buffer needs at least as many channels as the meter was built for, because the loop
        // runs over the ring's channels and not the buffer's.
        void process (const juce::AudioBuffer<float>& buffer, int decimation)
        {
            for (size_t c = 0; c < ring.size(); ++c)
            {
                // Steps are counted from the start of each block, so a step never carries over
                // from one block to the next.
                for (auto i = 0; i < buffer.getNumSamples(); i += decimation)
                {
                    auto s = 0.0f;

                    for (auto j = i; j < juce::jmin (i + decimation, buffer.getNumSamples()); ++j)
                        s += buffer.getSample ((int) c, j) * buffer.getSample ((int) c, j);

                    // A short last step is still divided by the full decimation. With 3 samples
                    // and a decimation of 2, the third square counts by half. The step is summed
                    // on its own before it joins the slot, since another order of float additions
                    // could round differently.
                    ring[c][(size_t) index[c]] += s / (float) decimation;

                    if (++fill[c] == samplesPerSlot)
                    {
                        // Moving on makes the finished slot count and takes the oldest one out of
                        // the reading. That oldest slot is cleared at once, as it is the next to
                        // be filled.
                        index[c] = (index[c] + 1) % 200;
                        ring[c][(size_t) index[c]] = 0.0f;
                        fill[c] = 0;
                    }
                }
            }
        }

        float getLevel (int channel) const
        {
            auto sum = 0.0f;

            // Slots are added by index, not by age. Float addition depends on the order, so a
            // meter that is to match bit for bit has to add in this order too.
            for (auto slot = 0; slot < 200; ++slot)
                if (slot != index[(size_t) channel])
                    sum += ring[(size_t) channel][(size_t) slot];

            // The lower bound keeps the logarithm away from zero. Silence gives 10 * log10 (1e-21)
            // = -210, which the next line lifts to the floor of -200.
            const auto level = 10.0f * std::log10 (std::max (sum / (float) (199 * samplesPerSlot), 1.0e-21f));
            return std::max (level, -200.0f);
        }

    private:
        int samplesPerSlot;
        std::vector<std::vector<float>> ring;
        std::vector<int> fill, index;
    };
} // namespace

//==============================================================================
TEST (LevelMeter, UnpreparedSilentAndOutOfRangeReadTheFloor)
{
    // The meter is fed before prepare on purpose. It must read the floor then, and still read it
    // after prepare, so nothing from the earlier block may have been kept.
    LevelMeter meter;
    juce::AudioBuffer<float> buffer (2, 48000);
    fillSquare (buffer, 0, 100, 0);
    fillSquare (buffer, 1, 100, 0);

    meter.process (buffer, 1);
    EXPECT_EQ (meter.getLevel (0), -200.0f);

    meter.prepare (2, 48000.0);
    EXPECT_EQ (meter.getLevel (0), -200.0f);

    buffer.clear();
    meter.process (buffer, 1);
    EXPECT_EQ (meter.getLevel (0), -200.0f);
    // Two channels were prepared, so -1 and 2 are the nearest indices outside the valid 0 and 1.
    EXPECT_EQ (meter.getLevel (-1), -200.0f);
    EXPECT_EQ (meter.getLevel (2), -200.0f);
}

TEST (LevelMeter, SlotLengthFollowsTheSampleRate)
{
    struct Case
    {
        double rate;
        int samplesPerSlot;
    };

    // Rates that do not divide evenly are cut down: 22050 / 200 = 110.25 gives 110. The rate of
    // 44100.9 checks that a fraction in the rate itself does no harm.
    for (const auto& c : { Case { 44100.0, 220 }, Case { 48000.0, 240 }, Case { 22050.0, 110 }, Case { 96000.0, 480 }, Case { 44100.9, 220 } })
    {
        LevelMeter meter;
        meter.prepare (1, c.rate);
        EXPECT_EQ (meter.getSamplesPerSlot(), c.samplesPerSlot) << c.rate;
    }
}

TEST (LevelMeter, FullScaleReferenceLevelsAfterOneSecond)
{
    struct Case
    {
        const char* name;
        double rate;
        bool square;
        float expectedDb;
    };

    // 10 log10 (1) and 10 log10 (1/2). Slots of whole periods: only float summation error.
    const Case cases[] = {
        { "square 44.1 kHz", 44100.0, true, 0.0f },
        { "square 48 kHz", 48000.0, true, 0.0f },
        { "sine 44.1 kHz", 44100.0, false, -3.0103f },
        { "sine 48 kHz", 48000.0, false, -3.0103f },
    };

    for (const auto& c : cases)
    {
        LevelMeter meter;
        meter.prepare (2, c.rate);
        juce::AudioBuffer<float> buffer (2, 441);
        long long position = 0;

        // The position carries the signal on from block to block without a jump. The loop runs for
        // 1.1 s, longer than the window of 199 slots, so the silent slots from the start have all
        // been replaced.
        for (; position < (long long) (1.1 * c.rate); position += buffer.getNumSamples())
        {
            if (c.square)
                fillSquare (buffer, 0, 20, position);
            else
                fillSine (buffer, 0, 1000.0, c.rate, position);

            // A new AudioBuffer holds undefined samples, so the second channel has to be cleared
            // to count as silent.
            buffer.clear (1, 0, buffer.getNumSamples());
            meter.process (buffer, 1);
        }

        // Float sums of up to 48000 squares: 0.001 dB covers their rounding.
        EXPECT_NEAR (meter.getLevel (0), c.expectedDb, 0.001f) << c.name;
        EXPECT_EQ (meter.getLevel (1), -200.0f) << c.name << ": channels are measured independently";
    }
}

TEST (LevelMeter, RisesInSlotStepsAfterPrepare)
{
    LevelMeter meter;
    meter.prepare (1, 48000.0);
    juce::AudioBuffer<float> slot (1, 240);
    fillSquare (slot, 0, 20, 0);

    // Going on to 210 takes the meter past its 200 slots, so the reading must also hold steady
    // while old slots are replaced.
    for (auto completed = 1; completed <= 210; ++completed)
    {
        // Half a slot first: the slot being filled does not count.
        juce::AudioBuffer<float> half (slot.getArrayOfWritePointers(), 1, 0, 120);
        // This reading is taken between slots. It has to stay exactly the same after 120 more
        // samples, because they only go into the unfinished slot.
        const auto before = meter.getLevel (0);
        meter.process (half, 1);
        EXPECT_EQ (meter.getLevel (0), before);
        // Views the second half of the same samples, from 120 on. The two halves make up the 240
        // samples of a slot at 48 kHz, so the reading changes here.
        meter.process (juce::AudioBuffer<float> (slot.getArrayOfWritePointers(), 1, 120, 120), 1);

        // The divisor always counts 199 slots.
        const auto expected = 10.0f * std::log10 ((float) juce::jmin (completed, 199) / 199.0f);
        // One completed slot reads 10 * log10 (1 / 199), about -23 dB, and 100 slots read about -3
        // dB. From 199 on the reading stays at 0 dB.
        EXPECT_NEAR (meter.getLevel (0), expected, 1.0e-4f) << completed << " slots";
    }
}

TEST (LevelMeter, DecimationAveragesStepsAndDividesPartialStepsByTheFullCount)
{
    // 2000 Hz gives slots of 10 contributions.
    LevelMeter meter;
    // The rate is chosen so that five blocks of two contributions fill exactly one slot. With
    // fewer the slot would not be complete and the meter would still read the floor.
    meter.prepare (1, 2000.0);
    juce::AudioBuffer<float> block (1, 3);
    block.setSample (0, 0, 0.5f);
    block.setSample (0, 1, 0.25f);
    block.setSample (0, 2, 1.0f);

    // Each block gives (0.25 + 0.0625) / 2 and then 1 / 2: two contributions.
    for (auto i = 0; i < 5; ++i)
        meter.process (block, 2);

    // Each block adds 0.15625 + 0.5 = 0.65625, so the slot holds 3.28125. Over 1990 contributions
    // that is about -27.8 dB.
    const auto slotSum = 5.0f * ((0.25f + 0.0625f) / 2.0f + 1.0f / 2.0f);
    EXPECT_NEAR (meter.getLevel (0), 10.0f * std::log10 (slotSum / (199.0f * 10.0f)), 1.0e-5f);
}

TEST (LevelMeter, DecimatedInputKeepsTheWindowInBaseRateTime)
{
    // Prepared for 48 kHz, fed 96 kHz with decimation 2: one second of 96 kHz fills the window.
    LevelMeter meter;
    // A slot is 240 contributions here, which at a decimation of 2 takes 480 input samples, so
    // each buffer of 960 fills two slots.
    meter.prepare (1, 48000.0);
    juce::AudioBuffer<float> buffer (1, 960);
    long long position = 0;

    // Stops after 99 buffers, one slot short of a full window. The missing slot lowers the reading
    // by about 0.022 dB, well beyond the tolerance of 0.001.
    for (; position < 96000 - 960; position += 960)
    {
        fillSine (buffer, 0, 1000.0, 96000.0, position);
        meter.process (buffer, 2);
    }

    // 95040 input samples are 47520 contributions, 198 slots: not yet a full window.
    EXPECT_NEAR (meter.getLevel (0), -3.0103f + 10.0f * std::log10 (198.0f / 199.0f), 0.001f);

    // Continues from the same position for three more buffers, 204 slots in all, which fills the
    // window and starts replacing its oldest slots.
    for (; position < 96000 + 960 * 2; position += 960)
    {
        fillSine (buffer, 0, 1000.0, 96000.0, position);
        meter.process (buffer, 2);
    }

    // The average of pairs of squares of a 1 kHz sine at 96 kHz keeps the mean square.
    EXPECT_NEAR (meter.getLevel (0), -3.0103f, 0.001f);
}

TEST (LevelMeter, CachedSumIsBitIdenticalToSummingTheRing)
{
    for (const auto decimation : { 1, 3 })
    {
        LevelMeter meter;
        meter.prepare (2, 44100.0);
        LiteralLevelMeter literal (2, 44100.0);
        std::mt19937 random (11);
        // Zero is among the lengths, so empty blocks are covered too.
        std::uniform_int_distribution<int> lengths (0, 700);
        juce::AudioBuffer<float> buffer (2, 700);
        long long processed = 0;

        // 30 s: many laps of the ring, slots completing at every position within blocks.
        while (processed < 30 * 44100)
        {
            // Only the first part of the buffer is used: the block below refers to its memory, and
            // no samples are allocated for each length.
            const auto length = lengths (random);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, length);
            fillNoise (block, random, 0.7f);
            meter.process (block, decimation);
            literal.process (block, decimation);
            processed += length;

            // Both readings are compared after every block, and the first mismatch ends the test,
            // so its message names the block where the sums parted. At a decimation of 3 a slot
            // takes three times as many samples, which leaves about 10 laps of the ring against
            // about 30.
            for (auto channel = 0; channel < 2; ++channel)
                ASSERT_TRUE (sameBits (meter.getLevel (channel), literal.getLevel (channel)))
                    << "decimation " << decimation << " after " << processed << " samples: "
                    << meter.getLevel (channel) << " vs " << literal.getLevel (channel);
        }
    }
}

TEST (LevelMeter, NonFiniteSamplesCountAsSilenceAndHugeOnesAreBounded)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        float bad;
        float countsAs;
    };

    // Squaring 1e30 would overflow a float, so such a sample counts as 1e6 with its sign kept,
    // while NaN and infinities count as 0.
    const Case cases[] = { { "NaN", nan, 0.0f }, { "+Inf", inf, 0.0f }, { "-Inf", -inf, 0.0f }, { "1e30", 1.0e30f, 1.0e6f }, { "-1e30", -1.0e30f, -1.0e6f } };

    for (const auto& c : cases)
    {
        LevelMeter meter, reference;
        meter.prepare (1, 48000.0);
        reference.prepare (1, 48000.0);
        std::mt19937 random (12);
        juce::AudioBuffer<float> block (1, 100);

        for (auto b = 0; b < 1000; ++b)
        {
            fillNoise (block, random, 0.5f);
            // The block owns its samples, so this is a real copy. It must be taken before the bad
            // samples go in, so that the two buffers differ only at those places.
            juce::AudioBuffer<float> replaced (block);

            // The bad samples lie between samples 5000 and 6000. The window spans 199 * 240 =
            // 47760 samples and the run 100000, so they are gone long before the last reading.
            if (b >= 50 && b < 60)
            {
                for (auto i = 0; i < 100; i += 7)
                {
                    block.setSample (0, i, c.bad);
                    replaced.setSample (0, i, c.countsAs);
                }
            }

            meter.process (block, 1);
            reference.process (replaced, 1);

            // Finiteness is checked on its own, because two meters that both went wrong in the
            // same way would still agree.
            ASSERT_TRUE (std::isfinite (meter.getLevel (0))) << c.name << " block " << b;
            ASSERT_TRUE (sameBits (meter.getLevel (0), reference.getLevel (0))) << c.name << " block " << b;
        }

        // Once the bad samples have left the window, the reading is that of the signal.
        EXPECT_NEAR (meter.getLevel (0), 10.0f * std::log10 (0.25f / 3.0f), 0.1f) << c.name;
    }
}

TEST (LevelMeter, ChannelsMeasuredTogetherReadAsChannelsMeasuredAlone)
{
    // Channels whose rings stand at the same place are measured together, others apart; every
    // reading must be bit for bit that of a meter that sees the channel alone, bad samples
    // included.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 3.0e6f, -1.0e30f, -0.0f };

    LevelMeter both;
    both.prepare (2, 44100.0);
    LevelMeter left, right;
    left.prepare (1, 44100.0);
    right.prepare (1, 44100.0);

    std::mt19937 random (13);
    std::uniform_int_distribution<int> lengths (0, 700);
    std::uniform_int_distribution<int> positions (0, 699);

    for (auto b = 0; b < 600; ++b)
    {
        juce::AudioBuffer<float> block (2, lengths (random));
        fillNoise (block, random, 0.7f);

        // Four values go in, two to each channel, and the starting point in the list shifts with
        // the block number so that they take turns. An empty block is skipped, as the position is
        // taken modulo its length.
        if (b % 5 == 2 && block.getNumSamples() > 0)
            for (auto k = 0; k < 4; ++k)
                block.setSample (k % 2, positions (random) % block.getNumSamples(), bad[(size_t) (b + k) % 6]);

        // These are views of the same memory, so the single meters get exactly the samples of the
        // pair, bad ones included. In the second view the right channel appears as channel 0.
        juce::AudioBuffer<float> leftOnly (block.getArrayOfWritePointers(), 1, block.getNumSamples());
        juce::AudioBuffer<float> rightOnly (block.getArrayOfWritePointers() + 1, 1, block.getNumSamples());

        // Later on some blocks carry the left channel alone, which sets the rings apart.
        if (b >= 300 && b % 9 == 4)
        {
            // A block with one channel moves only the first ring of the pair forward. The right
            // meter gets nothing here, so that it stays level with the second ring. This first
            // happens at block 301.
            both.process (leftOnly, 1);
            left.process (leftOnly, 1);
        }
        else
        {
            both.process (block, 1);
            left.process (leftOnly, 1);
            right.process (rightOnly, 1);
        }

        ASSERT_TRUE (sameBits (both.getLevel (0), left.getLevel (0))) << "block " << b;
        ASSERT_TRUE (sameBits (both.getLevel (1), right.getLevel (0))) << "block " << b;
    }
}

TEST (LevelMeter, TwoMetersMeasuredTogetherReadAsMetersMeasuredAlone)
{
    // processTogether must give each meter exactly the readings of its own process call: in
    // one pass when the rings stand together, one after the other when they do not.
    struct Case
    {
        const char* name;
        int firstChannels, secondChannels;
        int secondHeadStart;    // samples the second meter has measured before the first block
        int firstLeftHeadStart; // samples of its left channel alone the first meter has measured
        // The value processTogether must return: true when both meters were measured in one pass.
        bool together;
    };

    // At 44.1 kHz a slot is 220 samples. A head start of 220 leaves both meters at the same place
    // within a slot but in different slots, and 37 leaves them at different places within it. In
    // the last case the left channels agree at 37, and only the first meter's right channel stands
    // apart.
    const Case cases[] = {
        { "stereo pair in step", 2, 2, 0, 0, true },
        { "second meter a slot ahead", 2, 2, 220, 0, false },
        { "second meter part of a slot ahead", 2, 2, 37, 0, false },
        { "mono first meter", 1, 2, 0, 0, false },
        { "first meter's channels apart", 2, 2, 37, 37, false },
    };

    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3.0e6f, -1.0e30f };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LevelMeter first, second, firstAlone, secondAlone;
        first.prepare (c.firstChannels, 44100.0);
        firstAlone.prepare (c.firstChannels, 44100.0);
        second.prepare (c.secondChannels, 44100.0);
        secondAlone.prepare (c.secondChannels, 44100.0);

        std::mt19937 random (17);

        // Each head start goes to the meter under test and to its lone counterpart, so the two
        // begin the comparison in the same state.
        if (c.secondHeadStart > 0)
        {
            juce::AudioBuffer<float> headStart (c.secondChannels, c.secondHeadStart);
            fillNoise (headStart, random, 0.5f);
            second.process (headStart, 1);
            secondAlone.process (headStart, 1);
        }

        if (c.firstLeftHeadStart > 0)
        {
            // The buffer has one channel although the meter has two, so only its left ring moves
            // on.
            juce::AudioBuffer<float> headStart (1, c.firstLeftHeadStart);
            fillNoise (headStart, random, 0.5f);
            first.process (headStart, 1);
            firstAlone.process (headStart, 1);
        }

        std::uniform_int_distribution<int> lengths (0, 700);
        // Mismatches are counted and checked once after the loop, which keeps a broken case from
        // printing hundreds of failures.
        auto mismatches = 0;

        for (auto b = 0; b < 400; ++b)
        {
            const auto length = lengths (random);
            juce::AudioBuffer<float> firstBlock (c.firstChannels, length), secondBlock (c.secondChannels, length);
            fillNoise (firstBlock, random, 0.7f);
            fillNoise (secondBlock, random, 0.2f);

            // The bad sample goes into the last channel of the second meter only, so its handling
            // must not spill over into the other channels of a shared pass.
            if (b % 7 == 3 && length > 0)
                secondBlock.setSample (c.secondChannels - 1, length / 2, bad[(size_t) b % 4]);

            // Both blocks have the same length, so the distance between the rings never changes
            // and the same answer is expected for all 400 blocks, empty ones included.
            EXPECT_EQ (LevelMeter::processTogether (first, firstBlock, second, secondBlock), c.together) << "block " << b;
            firstAlone.process (firstBlock, 1);
            secondAlone.process (secondBlock, 1);

            // Channel 1 is also read from the mono first meter. There it is out of range and gives
            // the floor on both sides.
            for (auto channel = 0; channel < 2; ++channel)
                if (! sameBits (first.getLevel (channel), firstAlone.getLevel (channel)) || ! sameBits (second.getLevel (channel), secondAlone.getLevel (channel)))
                    ++mismatches;
        }

        EXPECT_EQ (mismatches, 0);
        // Noise of 0.2 has a mean square of 0.04 / 3, about -18.8 dB. Without this check, meters
        // stuck at the floor would agree with each other and pass.
        EXPECT_GT (second.getLevel (0), -30.0f) << "the meters must have been reading";
    }
}
