#include "engine/GainChunks.h"
#include "BitCompare.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace EngineKernels;

namespace
{
    using BitCompare::bitsOf;

    constexpr int chunk = gainChunkLength;
    constexpr int signalLength = 4096;

    /** A fast attack and release and a small most reduction, so that a single loud sample
        pushes the reduction over its most (excess moves into the threshold there) and the
        reduction is back below it a few samples later. */
    StepSettings settingsOf (bool gateEnabled)
    {
        StepSettings s {};
        s.compressionAmountDb = 6.0f;
        s.thresholdSmoothCoeff = 0.05f;
        s.gateEnabled = gateEnabled;
        s.gateOffsetDb = 20.0f;
        s.gateFloorDb = 20.0f;
        s.gateReleaseCoeff = 0.0224f;
        s.slope = 0.75f;
        s.kneeWidthDb = 4.0f;
        s.halfKneeDb = 2.0f;
        s.doubleKneeWidthDb = 8.0f;
        s.stage2OffsetDb = 2.88f;
        s.stage3OffsetDb = 5.04f;
        s.attackCoeff = 0.3f;
        s.releaseCoeff = 0.5f;
        s.maxReductionDb = s.slope * s.compressionAmountDb;
        s.thresholdFollowRate = 0.05f;
        return s;
    }

    /** The frames of a channel that get a loud sample: single ones at every place of a chunk
        that the chunked driver treats apart (its first and last frame, each place in a group
        of four frames, the last group), chunks apart so that the driver returns to chunks in
        between; then a run in successive chunks, which keeps the driver stepping sample by
        sample for a while. The second channel's frames partly match the first's. */
    std::set<int> loudFramesOf (int channel)
    {
        std::set<int> frames;
        const int places[] = { 0, 1, 2, 3, 4, 5, 6, 7, chunk - 5, chunk - 4, chunk - 1 };
        auto start = 2 * chunk;

        for (const auto place : places)
        {
            frames.insert (start + place + (channel == 0 ? 0 : (place % 3 == 0 ? 0 : chunk)));
            start += 3 * chunk;
        }

        for (auto i = 0; i < 6; ++i)
            frames.insert (start + i * chunk + (channel == 0 ? 9 : 17));

        return frames;
    }

    struct ChannelSignal
    {
        std::vector<float> levels, raw, delayed;
    };

    /** Distances that wander in and out of the knee (so that the wide pass sees registers of
        samples all outside and some inside), the loud samples, and levels about the gate's. */
    ChannelSignal makeSignal (const StepSettings& s, int channel)
    {
        ChannelSignal signal { std::vector<float> ((size_t) signalLength), std::vector<float> ((size_t) signalLength), std::vector<float> ((size_t) signalLength) };
        const auto loud = loudFramesOf (channel);

        for (auto i = 0; i < signalLength; ++i)
        {
            const auto k = (size_t) i;
            const auto t = (float) i;
            signal.raw[k] = -30.0f + 3.0f * std::sin (0.002f * t + (float) channel);
            const auto distance = loud.count (i) > 0 ? 40.0f : 3.0f * std::sin (0.05f * t * (channel == 0 ? 1.0f : 1.37f));
            signal.delayed[k] = signal.raw[k] + distance;
            signal.levels[k] = s.compressionAmountDb + signal.raw[k] - s.gateOffsetDb + 4.0f * std::sin (0.11f * t + (float) channel);
        }

        return signal;
    }

    struct Reference
    {
        std::vector<float> exponents;
        std::array<float, 5> finalState {};
        std::vector<int> movedFrames;
    };

    /** The float kernel, sample by sample, noting where excess moved into the threshold. */
    template <bool gateEnabled>
    Reference referenceOf (const StepSettings& settings, const ChannelSignal& signal)
    {
        Reference reference;
        const GainSettings<float> s (settings);
        GainState<float> state { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };

        for (size_t i = 0; i < (size_t) signalLength; ++i)
        {
            const auto smoothed = smoothThreshold (state.thresholdDb, signal.raw[i], s);
            reference.exponents.push_back (computeGain<gateEnabled> (state, signal.levels[i], signal.raw[i], signal.delayed[i], s));

            if (bitsOf (state.thresholdDb) != bitsOf (smoothed))
                reference.movedFrames.push_back ((int) i);
        }

        reference.finalState = { state.thresholdDb, state.gateReductionDb, state.staticReductionDb, state.gainReductionDb, state.thresholdShiftDb };
        return reference;
    }

    template <bool gateEnabled>
    void checkEveryBlockLength()
    {
        const auto settings = settingsOf (gateEnabled);
        const std::array<ChannelSignal, 2> signals { makeSignal (settings, 0), makeSignal (settings, 1) };
        const std::array<Reference, 2> references { referenceOf<gateEnabled> (settings, signals[0]), referenceOf<gateEnabled> (settings, signals[1]) };

        // The loud samples move excess at each place of a chunk that the test aims at (in
        // blocks of the whole signal, chunks start at multiples of the chunk length), and
        // not everywhere.
        for (size_t ch = 0; ch < 2; ++ch)
        {
            std::set<int> places;

            for (const auto frame : references[ch].movedFrames)
                places.insert (frame % chunk);

            for (const auto place : { 0, 1, 2, 3, chunk - 4, chunk - 1 })
                EXPECT_EQ (places.count (place), 1u) << "channel " << ch << ", place " << place;

            EXPECT_LT ((int) references[ch].movedFrames.size(), signalLength / 8) << "channel " << ch;
        }

        const int blockLengths[] = { 0, 1, 3, 4, 5, 7, 8, 31, chunk - 1, chunk, chunk + 1, 2 * chunk + 3, 4096 };

        for (const auto blockLength : blockLengths)
        {
            SCOPED_TRACE (std::string (gateEnabled ? "gate on" : "gate off") + ", blocks of " + std::to_string (blockLength));
            auto channels = signals;
            std::array<std::array<float, 2>, 5> state {};
            const GainStateArrays arrays { state[0].data(), state[1].data(), state[2].data(), state[3].data(), state[4].data() };
            const auto buffersOf = [&channels] (size_t ch, int start)
            { return GainChannelBuffers { channels[ch].levels.data() + start, channels[ch].raw.data() + start, channels[ch].delayed.data() + start }; };

            for (auto start = 0; start < signalLength; start += std::max (blockLength, 1))
                computeGainsOfPair<gateEnabled> (arrays, 0, buffersOf (0, start), buffersOf (1, start), std::min (blockLength, signalLength - start), settings);

            for (size_t ch = 0; ch < 2; ++ch)
            {
                const auto& expected = blockLength == 0 ? signals[ch].levels : references[ch].exponents;
                auto firstDifference = -1;

                for (auto i = 0; i < signalLength && firstDifference < 0; ++i)
                    if (bitsOf (channels[ch].levels[(size_t) i]) != bitsOf (expected[(size_t) i]))
                        firstDifference = i;

                EXPECT_EQ (firstDifference, -1) << "channel " << ch;

                for (size_t field = 0; field < state.size(); ++field)
                {
                    const auto expectedField = blockLength == 0 ? 0.0f : references[ch].finalState[field];
                    EXPECT_EQ (bitsOf (state[field][ch]), bitsOf (expectedField)) << "channel " << ch << ", state field " << field;
                }
            }
        }
    }
} // namespace

TEST (DynamicsEngineGainChunks, ExcessMovingAtEachPlaceOfAChunkGivesTheFloatKernelsBitsForEveryBlockLength)
{
    checkEveryBlockLength<true>();
    checkEveryBlockLength<false>();
}

#if BRINDLEWAVE_SIMD
TEST (DynamicsEngineGainChunks, WideStaticReductionsGiveEachSampleTheFloatBits)
{
    constexpr auto infinity = std::numeric_limits<float>::infinity();

    // The processor's own NaN (of inf - inf), as the knee's own NaNs, so that where two NaNs
    // meet the bits do not depend on which operand the compiler put first.
    volatile auto inf = infinity;
    const float nan = inf - inf;

    const auto settings = settingsOf (false);
    const auto h = settings.halfKneeDb;

    // The knee's edges and neighbours, both zeros, the later stages' edges, values far
    // outside on both sides, and values no working state holds, in random mixes, so that
    // the registers' samples are all outside the knee, all inside, or some of each.
    const float distances[] = { -h, h, std::nextafter (-h, -infinity), std::nextafter (h, infinity), std::nextafter (h, 0.0f), 0.0f, -0.0f, h + settings.stage2OffsetDb, h + settings.stage3OffsetDb, 40.0f, -40.0f, 3.0e38f, -3.0e38f, infinity, -infinity, nan };
    constexpr auto numDistances = sizeof (distances) / sizeof (distances[0]);
    constexpr int count = 4 * 256 + 3;
    std::mt19937 random (99u);
    std::vector<float> delayed ((size_t) count), thresholds ((size_t) count), reductions ((size_t) count);

    for (size_t i = 0; i < (size_t) count; ++i)
    {
        // Runs of far-outside samples, so that whole registers take the select.
        const auto pick = (i / 16) % 3 == 0 ? (size_t) 9 + random() % 2 : (size_t) (random() % numDistances);
        thresholds[i] = i % 2 == 0 ? 0.0f : -20.0f;
        delayed[i] = distances[pick] + thresholds[i];
    }

    const GainSettings<Lanes::Lane> wide (settings);
    const GainSettings<float> one (settings);
    staticReductionsOfChannel (delayed.data(), thresholds.data(), reductions.data(), count, wide, one);

    for (size_t i = 0; i < (size_t) count; ++i)
        EXPECT_EQ (bitsOf (reductions[i]), bitsOf (staticReduction (delayed[i] - thresholds[i], one))) << "sample " << i << ", distance " << delayed[i] - thresholds[i];
}
#endif
