#include "BitCompare.h"
#include "engine/ChannelKernels.h"
#include "metering/GainRamps.h"
#include "metering/SquareSums.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// The gain ramps, the passes over whole channels, and the passes that ramp (and mix) the
// samples as they sum their squares: the lanes against the float code, bit for bit, over
// every block length that exercises a loop's head, body and tail, from every alignment,
// run over a block in one piece and in pieces (as slots split it), with the values that
// code tends to get wrong among ordinary ones. A NaN gain times a NaN sample gives
// whichever NaN the compiler puts first, so the ramps here stay finite.

namespace
{
    using BitCompare::sameBits;
    using GainRamps::Ramp;

    constexpr int blockLengths[] = { 0, 1, 3, 4, 5, 7, 8, 31, 4096 };
    constexpr int maxOffset = 3;

    // The pieces a block is run in: the whole of it, or pieces of these lengths in turn
    // (the last piece takes what is left).
    const std::vector<std::vector<int>> piecings = { {}, { 1, 6 }, { 3, 4, 240 }, { 5, 2 } };

    // Ramps from a start gain by an increment: rising, falling, a constant gain, steps
    // below the gain's precision, a gain crossing zero.
    constexpr Ramp ramps[] = { { 0.5f, 1.0e-3f }, { 2.0f, -3.0e-4f }, { 1.5f, 0.0f }, { 1.0f, 1.0e-9f }, { 1.0e-3f, -1.0e-6f } };

    float fromBits (std::uint32_t bits)
    {
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    /** Noise with the meters' and ramps' special values scattered through its first half, a
        different order per channel, `offset` leading samples and a register of padding behind. */
    std::vector<float> makeSignal (int channel, int length, int offset)
    {
        using limits = std::numeric_limits<float>;
        const float hostile[] = { limits::quiet_NaN(), fromBits (0xffa00001u), limits::infinity(), -limits::infinity(), 0.0f, -0.0f, limits::denorm_min(), -limits::min(), limits::max(), Metering::maxSampleMagnitude, -std::nextafter (Metering::maxSampleMagnitude, limits::infinity()), 1.0f };
        std::mt19937 random ((unsigned) (29 + channel));
        std::uniform_real_distribution<float> noise (-1.5f, 1.5f);
        std::vector<float> samples ((size_t) (offset + length + 8));

        for (auto& sample : samples)
            sample = noise (random);

        // In the first half only: the second half of a long block takes the way of blocks
        // that need no sanitising.
        for (size_t k = 0; k < samples.size() / 2 + 1; k += 3)
            samples[k] = hostile[(k / 3 + (size_t) channel * 5) % std::size (hostile)];

        return samples;
    }

    /** The level meter's slot sum of `count` samples, one square at a time in float. */
    void addSquaresInFloat (const float* samples, int count, float& sum)
    {
        for (auto i = 0; i < count; ++i)
            Metering::addSquare (samples[i], sum);
    }

    /** Calls run (start, count) for the pieces of a block of `length` samples. */
    template <typename Run>
    void inPieces (int length, const std::vector<int>& piecing, Run&& run)
    {
        auto start = 0;

        for (size_t p = 0; start < length; ++p)
        {
            const auto count = p < piecing.size() ? juce::jmin (piecing[p], length - start) : length - start;
            run (start, count);
            start += count;
        }
    }

#define EXPECT_SAME_SAMPLES(expected, actual, where) \
    EXPECT_TRUE (sameBits ((expected).data(), (actual).data(), (expected).size())) << where // NOLINT(bugprone-macro-parentheses)

    /** Runs `check` (length, offset, piecing, description) for every length, offset and piecing. */
    template <typename Check>
    void forEveryBlock (Check&& check)
    {
        for (const auto length : blockLengths)
            for (auto offset = 0; offset <= maxOffset; ++offset)
                for (size_t p = 0; p < piecings.size(); ++p)
                    check (length, offset, piecings[p], "length " + std::to_string (length) + ", offset " + std::to_string (offset) + ", piecing " + std::to_string (p));
    }
} // namespace

TEST (MeteringKernelsRamp, RampingWhileSummingSquaresGivesTheSeparatePasses)
{
    forEveryBlock ([] (int length, int offset, const std::vector<int>& piecing, const std::string& where)
                   {
        for (size_t r = 0; r + 1 < std::size (ramps); ++r)
        {
            std::array<std::vector<float>, 4> expected, actual;
            std::array<std::vector<float>, 2> wet;

            for (size_t c = 0; c < 4; ++c)
                expected[c] = actual[c] = makeSignal ((int) c, length, offset + (int) c % 2);

            for (size_t c = 0; c < 2; ++c)
                wet[c] = makeSignal ((int) c + 4, length, offset);

            constexpr auto fraction = 0.3f;
            const auto at = [offset] (std::vector<float>& v, size_t c) { return v.data() + offset + (int) c % 2; };

            // The float passes one after the other, over the whole block: channels 2 and 3
            // ramped, then squared; channels 0 and 1 mixed, ramped, then squared.
            std::array<Ramp, 2> expectedRamps { ramps[r], ramps[r + 1] };
            std::array<float, 4> expectedSums { 0.25f, -0.0f, 1.0f, 3.0f };
            std::array<float, 2> expectedMixSums { 0.5f, 2.0f };
            std::array<Ramp, 2> expectedMixRamps = expectedRamps;

            for (size_t c = 0; c < 2; ++c)
            {
                GainRamps::applyRamp<float> (at (expected[c + 2], c + 2), length, expectedRamps[c]);
                addSquaresInFloat (at (expected[c + 2], c + 2), length, expectedSums[c + 2]);
                addSquaresInFloat (at (expected[c], c), length, expectedSums[c]);
            }

            auto mixed = expected;

            for (size_t c = 0; c < 2; ++c)
            {
                EngineKernels::mixInto<float> (at (mixed[c], c), wet[c].data() + offset, fraction, 0, length);
                GainRamps::applyRamp<float> (at (mixed[c], c), length, expectedMixRamps[c]);
                addSquaresInFloat (at (mixed[c], c), length, expectedMixSums[c]);
            }

            // The one-pass kernels, piece by piece.
            auto actualMixed = actual;
            std::array<Ramp, 2> actualRamps { ramps[r], ramps[r + 1] };
            std::array<Ramp, 2> actualMixRamps = actualRamps;
            std::array<float, 4> sums { 0.25f, -0.0f, 1.0f, 3.0f };
            std::array<float, 2> mixSums { 0.5f, 2.0f };

            inPieces (length, piecing, [&] (int start, int count)
                      {
                const float* samples[] = { at (actual[0], 0), at (actual[1], 1), at (actual[2], 2), at (actual[3], 3) };
                float* const ramped[] = { at (actual[2], 2), at (actual[3], 3) };
                float* slots[] = { &sums[0], &sums[1], &sums[2], &sums[3] };
                Metering::addSquaresRamped (samples, ramped, actualRamps.data(), start, count, slots, 0);
                Metering::mixRampAndAddSquares (at (actualMixed[0], 0) + start, at (actualMixed[1], 1) + start, wet[0].data() + offset + start, wet[1].data() + offset + start, fraction, actualMixRamps.data(), count, mixSums[0], mixSums[1]); });

            // Both in one pass, piece by piece: channels 0 and 1 mixed with the ramped 2 and 3
            // in place, as the wet signal goes into the block.
            std::array<std::vector<float>, 4> onePass;

            for (size_t c = 0; c < 4; ++c)
                onePass[c] = makeSignal ((int) c, length, offset + (int) c % 2);

            std::array<Ramp, 2> onePassRamps { ramps[r], ramps[r + 1] };
            std::array<Ramp, 2> onePassMixRamps = onePassRamps;
            std::array<float, 4> onePassSums { 0.25f, -0.0f, 1.0f, 3.0f };
            std::array<float, 2> onePassMixSums { 0.5f, 2.0f };

            inPieces (length, piecing, [&] (int start, int count)
                      {
                const float* samples[] = { at (onePass[0], 0), at (onePass[1], 1), at (onePass[2], 2), at (onePass[3], 3) };
                float* const ramped[] = { at (onePass[2], 2), at (onePass[3], 3) };
                float* const mixedInPlace[] = { at (onePass[0], 0), at (onePass[1], 1) };
                float* slots[] = { &onePassSums[0], &onePassSums[1], &onePassSums[2], &onePassSums[3] };
                Metering::addSquaresRampedAndMixed (samples, ramped, onePassRamps.data(), mixedInPlace, fraction, onePassMixRamps.data(), start, count, slots, 0, onePassMixSums[0], onePassMixSums[1]); });

            for (size_t c = 0; c < 4; ++c)
            {
                EXPECT_SAME_SAMPLES (expected[c], actual[c], "addSquaresRamped, channel " << c << ", " << where);
                EXPECT_TRUE (sameBits (expectedSums[c], sums[c])) << "addSquaresRamped's sum, channel " << c << ", " << where;
            }

            for (size_t c = 0; c < 2; ++c)
            {
                EXPECT_SAME_SAMPLES (mixed[c], actualMixed[c], "mixRampAndAddSquares, channel " << c << ", " << where);
                EXPECT_TRUE (sameBits (expectedMixSums[c], mixSums[c])) << "mixRampAndAddSquares's sum, channel " << c << ", " << where;
                EXPECT_TRUE (sameBits (expectedRamps[c].gain, actualRamps[c].gain)) << "addSquaresRamped's gain after, " << where;
                EXPECT_TRUE (sameBits (expectedMixRamps[c].gain, actualMixRamps[c].gain)) << "mixRampAndAddSquares's gain after, " << where;
            }

            // The one pass: the input's and the ramped wet's sums as addSquaresRamped's, the
            // block (as channels 0 and 1 of `expected` still hold it) mixed with the ramped
            // wet, ramped and summed as the float passes do it.
            std::array<float, 2> onePassExpectedMixSums { 0.5f, 2.0f };
            std::array<Ramp, 2> onePassExpectedMixRamps { ramps[r], ramps[r + 1] };
            auto onePassExpected = expected;

            for (size_t c = 0; c < 2; ++c)
            {
                EngineKernels::mixInto<float> (at (onePassExpected[c], c), at (expected[c + 2], c + 2), fraction, 0, length);
                GainRamps::applyRamp<float> (at (onePassExpected[c], c), length, onePassExpectedMixRamps[c]);
                addSquaresInFloat (at (onePassExpected[c], c), length, onePassExpectedMixSums[c]);
                EXPECT_SAME_SAMPLES (onePassExpected[c], onePass[c], "addSquaresRampedAndMixed, channel " << c << ", " << where);
                EXPECT_SAME_SAMPLES (expected[c + 2], onePass[c + 2], "addSquaresRampedAndMixed, channel " << c + 2 << ", " << where);
                EXPECT_TRUE (sameBits (onePassExpectedMixSums[c], onePassMixSums[c])) << "addSquaresRampedAndMixed's mixed sum, channel " << c << ", " << where;
                EXPECT_TRUE (sameBits (expectedRamps[c].gain, onePassRamps[c].gain)) << "addSquaresRampedAndMixed's gain after, " << where;
                EXPECT_TRUE (sameBits (onePassExpectedMixRamps[c].gain, onePassMixRamps[c].gain)) << "addSquaresRampedAndMixed's mixed gain after, " << where;
            }

            for (size_t c = 0; c < 4; ++c)
                EXPECT_TRUE (sameBits (expectedSums[c], onePassSums[c])) << "addSquaresRampedAndMixed's sum, channel " << c << ", " << where;
        } });
}

#if BRINDLEWAVE_SIMD
using Lanes::Lane;

TEST (MeteringKernelsRamp, RampsInLanesGiveTheFloatRampsBits)
{
    forEveryBlock ([] (int length, int offset, const std::vector<int>& piecing, const std::string& where)
                   {
        for (const auto& ramp : ramps)
        {
            // The float ramp over the block in one piece: the reference.
            auto expectedA = makeSignal (0, length, offset);
            auto expectedRamp = ramp, expectedSharedRamp = ramp;
            GainRamps::applyRamp<float> (expectedA.data() + offset, length, expectedRamp);
            auto sharedA = makeSignal (0, length, offset);
            auto sharedB = makeSignal (1, length, offset);
            GainRamps::applyRampToBoth<float> (sharedA.data() + offset, sharedB.data() + offset, length, expectedSharedRamp);

            auto actualA = makeSignal (0, length, offset);
            auto bothA = makeSignal (0, length, offset);
            auto bothB = makeSignal (1, length, offset);
            auto actualRamp = ramp, actualSharedRamp = ramp;

            inPieces (length, piecing, [&] (int start, int count)
                      {
                GainRamps::applyRamp<Lane> (actualA.data() + offset + start, count, actualRamp);
                GainRamps::applyRampToBoth<Lane> (bothA.data() + offset + start, bothB.data() + offset + start, count, actualSharedRamp); });

            EXPECT_SAME_SAMPLES (expectedA, actualA, "applyRamp, " << where);
            EXPECT_SAME_SAMPLES (sharedA, bothA, "applyRampToBoth, first channel, " << where);
            EXPECT_SAME_SAMPLES (sharedB, bothB, "applyRampToBoth, second channel, " << where);
            EXPECT_TRUE (sameBits (expectedRamp.gain, actualRamp.gain)) << "applyRamp's gain after, " << where;
            EXPECT_TRUE (sameBits (expectedSharedRamp.gain, actualSharedRamp.gain)) << "applyRampToBoth's gain after, " << where;

            // Two ramps in one pass: each channel its own one-channel ramp.
            auto twoA = makeSignal (0, length, offset);
            auto twoB = makeSignal (1, length, offset);
            const auto& other = ramps[(size_t) (&ramp - ramps + 1) % std::size (ramps)];
            auto expectedOther = other, twoRamp = ramp, twoOther = other;
            auto otherB = makeSignal (1, length, offset);
            GainRamps::applyRamp<float> (otherB.data() + offset, length, expectedOther);
            inPieces (length, piecing, [&] (int start, int count)
                      { GainRamps::applyRamps<Lane> (twoA.data() + offset + start, twoB.data() + offset + start, count, twoRamp, twoOther); });
            EXPECT_SAME_SAMPLES (expectedA, twoA, "applyRamps, first channel, " << where);
            EXPECT_SAME_SAMPLES (otherB, twoB, "applyRamps, second channel, " << where);
            EXPECT_TRUE (sameBits (expectedRamp.gain, twoRamp.gain) && sameBits (expectedOther.gain, twoOther.gain)) << "applyRamps' gains after, " << where;

            // The shared ramp is the one-channel ramp on each channel.
            auto channelB = makeSignal (1, length, offset);
            auto rampB = ramp;
            GainRamps::applyRamp<float> (channelB.data() + offset, length, rampB);
            EXPECT_SAME_SAMPLES (channelB, sharedB, "applyRampToBoth against applyRamp, " << where);
        } });

    // The ramp of a block is juce::AudioBuffer::applyGainRamp's, and so is a constant gain.
    for (const auto& [start, end] : { std::pair { 0.5f, 2.0f }, std::pair { 1.5f, 1.5f }, std::pair { 3.0f, -1.0f } })
    {
        constexpr auto length = 31;
        juce::AudioBuffer<float> expected (1, length), actual (1, length);

        for (auto i = 0; i < length; ++i)
            expected.setSample (0, i, makeSignal (0, length, 0)[(size_t) i]);

        actual.makeCopyOf (expected);
        expected.applyGainRamp (0, 0, length, start, end);
        auto ramp = GainRamps::makeRamp (start, end, length);
        GainRamps::applyRamp<Lane> (actual.getWritePointer (0), length, ramp);
        EXPECT_TRUE (BitCompare::bitIdentical (expected, actual)) << start << " to " << end;
    }
}

TEST (MeteringKernelsRamp, ChannelPassesInLanesGiveTheFloatBits)
{
    forEveryBlock ([] (int length, int offset, const std::vector<int>&, const std::string& where)
                   {
        // Each pass: with the lanes and then float for the rest, against float alone.
        const auto run = [length, offset] (auto pass)
        {
            std::array<std::vector<float>, 5> expected, actual;

            for (size_t c = 0; c < expected.size(); ++c)
                expected[c] = actual[c] = makeSignal ((int) c, length, offset);

            const auto pointers = [offset] (std::array<std::vector<float>, 5>& channels)
            {
                std::array<float*, 5> p {};

                for (size_t c = 0; c < channels.size(); ++c)
                    p[c] = channels[c].data() + offset;

                return p;
            };

            const auto stoppedAt = pass (pointers (actual), Lane {}, 0);
            pass (pointers (actual), 0.0f, stoppedAt);
            pass (pointers (expected), 0.0f, 0);
            return std::pair { expected, actual };
        };

        const auto expectSame = [&where] (const char* name, const auto& result)
        {
            for (size_t c = 0; c < result.first.size(); ++c)
                EXPECT_SAME_SAMPLES (result.first[c], result.second[c], name << ", channel " << c << ", " << where);
        };

        expectSame ("mixInto", run ([length] (std::array<float*, 5> p, auto v, int start)
                                    { return EngineKernels::mixInto<decltype (v)> (p[0], p[1], 0.3f, start, length); }));
        expectSame ("encodeMidSide", run ([length] (std::array<float*, 5> p, auto v, int start)
                                          { return EngineKernels::encodeMidSide<decltype (v)> (p[0], p[1], nullptr, nullptr, start, length); }));
        expectSame ("encodeMidSide with copies", run ([length] (std::array<float*, 5> p, auto v, int start)
                                                      { return EngineKernels::encodeMidSide<decltype (v)> (p[0], p[1], p[2], p[3], start, length); }));
        expectSame ("decodeMidSide", run ([length] (std::array<float*, 5> p, auto v, int start)
                                          { return EngineKernels::decodeMidSide<decltype (v)> (p[0], p[1], start, length); })); });
}
#endif

TEST (MeteringKernelsRamp, RampsAndChannelPassesTakeTheirDocumentedValues)
{
    // The float code is the reference the lanes follow: pin what it gives.
    float samples[] = { 1.0f, 1.0f, 1.0f, -2.0f };
    auto ramp = GainRamps::makeRamp (0.5f, 1.5f, 4);
    GainRamps::applyRamp<float> (samples, 4, ramp);
    EXPECT_EQ (samples[0], 0.5f);
    EXPECT_EQ (samples[1], 0.75f);
    EXPECT_EQ (samples[3], -2.5f);
    EXPECT_EQ (ramp.gain, 1.5f) << "the gain where the next block's ramp starts";

    float left[] = { 1.0f, -0.0f }, right[] = { 3.0f, 0.0f };
    EngineKernels::encodeMidSide<float> (left, right, nullptr, nullptr, 0, 2);
    EXPECT_EQ (left[0], 2.0f);
    EXPECT_EQ (right[0], -1.0f);
    EngineKernels::decodeMidSide<float> (left, right, 0, 2);
    EXPECT_EQ (left[0], 1.0f);
    EXPECT_EQ (right[0], 3.0f);

    float dry[] = { 1.0f }, wet[] = { 3.0f };
    EngineKernels::mixInto<float> (dry, wet, 0.25f, 0, 1);
    EXPECT_EQ (dry[0], 1.5f);
}

TEST (MeteringKernelsRamp, EncodingTellsWhetherEveryMidAndSideSampleIsFinite)
{
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto largest = std::numeric_limits<float>::max();

    // One pair of left and right samples among ordinary ones; mid and side may overflow
    // where left and right are both finite.
    struct Case
    {
        const char* name;
        float left, right;
        bool finite;
    };

    constexpr Case cases[] = {
        { "ordinary", 0.5f, -0.25f, true },
        { "the largest float beside -0", largest, -0.0f, true },
        { "a NaN on the left", nan, 0.5f, false },
        { "an infinity on the right", 0.5f, -infinity, false },
        { "a mid that overflows", largest, largest, false },
        { "a side that overflows", largest, -largest, false },
    };

    // Long enough for the lanes and the float tail; the odd pair at each place in turn.
    constexpr int length = 11;

    for (const auto& c : cases)
    {
        for (auto at = 0; at < length; ++at)
        {
            std::array<float, length> left, right, copiedLeft, copiedRight;
            left.fill (0.125f);
            right.fill (-0.0625f);
            left[(size_t) at] = c.left;
            right[(size_t) at] = c.right;

            auto finite = true;
            auto i = 0;
#if BRINDLEWAVE_SIMD
            i = EngineKernels::encodeMidSide<Lanes::Lane> (left.data(), right.data(), copiedLeft.data(), copiedRight.data(), i, length, &finite);
#endif
            EngineKernels::encodeMidSide<float> (left.data(), right.data(), copiedLeft.data(), copiedRight.data(), i, length, &finite);
            EXPECT_EQ (finite, c.finite) << c.name << " at " << at;

            // The answer is what the engine's guard would find in the encoded samples.
            auto allFinite = true;

            for (auto k = 0; k < length; ++k)
                allFinite = allFinite && std::isfinite (left[(size_t) k]) && std::isfinite (right[(size_t) k]);

            EXPECT_EQ (finite, allFinite) << c.name << " at " << at;
        }
    }

    // A pass that finds only finite samples leaves a false as it is.
    float left[] = { 1.0f }, right[] = { 2.0f };
    auto finite = false;
    EngineKernels::encodeMidSide<float> (left, right, nullptr, nullptr, 0, 1, &finite);
    EXPECT_FALSE (finite);
}
