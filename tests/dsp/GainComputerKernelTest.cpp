#include "BitCompare.h"
#include "engine/GainChunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace EngineKernels;

namespace
{
    using BitCompare::bitsOf;

    constexpr auto infinity = std::numeric_limits<float>::infinity();

    /** The NaN the processor makes of inf - inf. Where two NaNs meet, an operation passes on
        one of them by operand order, which the compiler may swap for + and *: NaNs of two
        patterns would make the bits depend on code generation. With this one as the inputs'
        NaN, every NaN of a run has the same bits, and bits can be compared throughout. */
    float processorNaN()
    {
        volatile auto inf = infinity;
        return inf - inf;
    }

    const auto notANumber = processorNaN();

    /** The gain computer's settings as the engine derives them, at 44.1 kHz with fast
        smoothing, so that a few thousand samples cover the threshold's whole range. */
    struct Case
    {
        const char* name;
        float slope, kneeWidthDb, amountDb, position, thresholdSmoothCoeff;
    };

    StepSettings settingsOf (const Case& c, bool gateEnabled)
    {
        constexpr auto gateFloorDb = 20.0f;
        StepSettings s {};
        s.compressionAmountDb = c.amountDb;
        s.thresholdSmoothCoeff = c.thresholdSmoothCoeff;
        s.gateEnabled = gateEnabled;
        s.gateOffsetDb = 70.0f - 45.0f * std::sqrt (std::max (0.16666667f * gateFloorDb, 0.0001f));
        s.gateFloorDb = gateFloorDb;
        s.gateReleaseCoeff = 0.0224f;
        s.slope = c.slope;
        s.kneeWidthDb = c.kneeWidthDb;
        s.halfKneeDb = c.kneeWidthDb * 0.5f;
        s.doubleKneeWidthDb = c.kneeWidthDb + c.kneeWidthDb;
        s.stage2OffsetDb = 7.2f * c.position;
        s.stage3OffsetDb = 12.6f * c.position;
        s.attackCoeff = 0.0204f;
        s.releaseCoeff = 0.00037f;
        s.maxReductionDb = std::max (0.0f, c.slope * c.amountDb);
        s.thresholdFollowRate = 0.05f;
        return s;
    }

    constexpr int signalLength = 4096;

    /** One channel's inputs: the level (the gate's), the raw threshold and the delayed
        envelope of each sample. */
    struct ChannelSignal
    {
        std::vector<float> levels, raw, delayed;
    };

    /** The state a block starts from: threshold 0 and no reduction, so that the first
        samples' distances are exactly the delayed envelopes. */
    using StateValues = std::array<float, 5>;
    constexpr StateValues startState { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };

    /** Inputs that visit every branch: distances at and next to the knee's edges (with the
        threshold still at 0, so the distance is exact), a programme whose distance sweeps
        through the knee and far beyond it while the level crosses the gate's threshold, then
        huge, infinite and NaN values. The second channel takes other phases and values, so
        that the two lanes often disagree about the knee, the gate and the drain. */
    ChannelSignal makeSignal (const StepSettings& s, int channel)
    {
        ChannelSignal signal { std::vector<float> ((size_t) signalLength), std::vector<float> ((size_t) signalLength), std::vector<float> ((size_t) signalLength) };
        std::mt19937 random (1234u + (unsigned) channel);
        std::uniform_real_distribution<float> jitter (-1.0f, 1.0f);

        const auto h = s.halfKneeDb;
        const float edges[] = { -h, h, std::nextafter (-h, -infinity), std::nextafter (h, infinity), std::nextafter (-h, 0.0f), std::nextafter (h, 0.0f), 0.0f, -0.0f, 0.5f * h, -3.0f * h, 3.0f * h };
        constexpr auto numEdges = (int) (sizeof (edges) / sizeof (edges[0]));
        constexpr auto edgeSamples = 48;
        constexpr auto hostileFrom = signalLength - 640;
        constexpr auto poisonFrom = signalLength - 48;

        for (auto i = 0; i < signalLength; ++i)
        {
            const auto k = (size_t) i;
            const auto phase = (float) i * (channel == 0 ? 0.021f : 0.0337f) + (float) channel;

            if (i < edgeSamples)
            {
                signal.raw[k] = 0.0f;
                signal.delayed[k] = edges[(i * (channel == 0 ? 1 : 7) + channel * 3) % numEdges];
                signal.levels[k] = jitter (random) * 30.0f;
                continue;
            }

            // The raw threshold drifts and steps; the distance above it sweeps from well below
            // the knee to far beyond the reduction the amount allows.
            const auto rawDb = -24.0f + 6.0f * std::sin (0.0031f * (float) i + (float) channel) + ((i / 700) % 2 == 0 ? 0.0f : -9.0f);
            const auto distance = (2.5f * h + 6.0f) * std::sin (phase) + 4.0f + jitter (random) * (i % 97 == 0 ? 20.0f : 0.5f);
            signal.raw[k] = rawDb;
            signal.delayed[k] = rawDb + distance;
            signal.levels[k] = s.compressionAmountDb + rawDb - s.gateOffsetDb + 8.0f * std::sin (phase * 1.7f) + jitter (random);

            if (i >= hostileFrom && i % 5 == channel)
            {
                // Levels only reach the gate's comparison, which keeps the state finite.
                const float hostileLevels[] = { notANumber, infinity, -infinity, 3.0e38f, -3.0e38f };
                signal.levels[k] = hostileLevels[(size_t) (i / 5) % 5];
            }

            if (i >= hostileFrom && i % 61 == 3 * channel)
                signal.delayed[k] = i % 2 == 0 ? 1.0e30f : -1.0e30f;

            if (i >= poisonFrom)
            {
                // NaN and infinite distances and thresholds, which stay in the state for good.
                const float poison[] = { notANumber, infinity, -infinity, 3.0e38f };
                const auto value = poison[(size_t) (i + channel) % 4];

                if (i % (channel == 0 ? 11 : 3) == 0)
                    signal.delayed[k] = value;

                if (channel == 1 && i == signalLength - 8)
                    signal.raw[k] = notANumber;
            }
        }

        return signal;
    }

    /** The arrays of a two-channel engine's gain state. */
    struct EngineState
    {
        std::array<float, 2> thresholdDb, gateReductionDb, staticReductionDb, gainReductionDb, thresholdShiftDb;

        EngineState (const StateValues& first, const StateValues& second)
        {
            for (size_t c = 0; c < 2; ++c)
            {
                const auto& v = c == 0 ? first : second;
                thresholdDb[c] = v[0];
                gateReductionDb[c] = v[1];
                staticReductionDb[c] = v[2];
                gainReductionDb[c] = v[3];
                thresholdShiftDb[c] = v[4];
            }
        }

        GainStateArrays arrays() { return { thresholdDb.data(), gateReductionDb.data(), staticReductionDb.data(), gainReductionDb.data(), thresholdShiftDb.data() }; }

        StateValues channel (size_t c) const { return { thresholdDb[c], gateReductionDb[c], staticReductionDb[c], gainReductionDb[c], thresholdShiftDb[c] }; }
    };

    /** A channel's inputs copied `offset` floats into buffers with guard values around them,
        so that a store outside the block shows. */
    struct GuardedChannel
    {
        static constexpr int guard = 8;
        static constexpr float guardValue = -12345.0f;
        std::vector<float> levels, raw, delayed;
        int offset;

        GuardedChannel (const ChannelSignal& signal, int bufferOffset)
            : offset (bufferOffset)
        {
            for (auto* buffer : { &levels, &raw, &delayed })
                buffer->assign ((size_t) offset + (size_t) signalLength + (size_t) guard, guardValue);

            std::copy (signal.levels.begin(), signal.levels.end(), levels.begin() + offset);
            std::copy (signal.raw.begin(), signal.raw.end(), raw.begin() + offset);
            std::copy (signal.delayed.begin(), signal.delayed.end(), delayed.begin() + offset);
        }

        GainChannelBuffers at (int start) { return { levels.data() + offset + start, raw.data() + offset + start, delayed.data() + offset + start }; }

        float output (int i) const { return levels[(size_t) offset + (size_t) i]; }

        /** Whether the guard values and the samples from `end` on are as they were. */
        bool untouchedOutside (const ChannelSignal& signal, int end) const
        {
            for (auto i = 0; i < (int) levels.size(); ++i)
            {
                const auto inBlock = i >= offset && i < offset + end;
                const auto expected = i >= offset && i < offset + signalLength ? signal.levels[(size_t) (i - offset)] : guardValue;

                if (! inBlock && bitsOf (levels[(size_t) i]) != bitsOf (expected))
                    return false;
            }

            return true;
        }
    };

    /** The float reference: each channel alone, the whole signal in one block. */
    struct Reference
    {
        std::array<std::vector<float>, 2> exponents;
        std::array<StateValues, 2> finalState;
        int drainingSamples = 0, gateClosingSamples = 0, nonFiniteExponents = 0;
    };

    template <bool gateEnabled>
    Reference referenceOf (const StepSettings& settings, const std::array<ChannelSignal, 2>& signals)
    {
        Reference reference;
        const GainSettings<float> s (settings);

        for (size_t c = 0; c < 2; ++c)
        {
            const auto& signal = signals[c];
            GainState<float> state { startState[0], startState[1], startState[2], startState[3], startState[4] };

            for (size_t i = 0; i < (size_t) signalLength; ++i)
            {
                const auto shiftBefore = state.thresholdShiftDb;
                const auto gateBefore = state.gateReductionDb;
                const auto exponent = computeGain<gateEnabled> (state, signal.levels[i], signal.raw[i], signal.delayed[i], s);
                reference.exponents[c].push_back (exponent);
                reference.drainingSamples += bitsOf (state.thresholdShiftDb) != bitsOf (shiftBefore) ? 1 : 0;
                reference.gateClosingSamples += state.gateReductionDb > gateBefore ? 1 : 0;
                reference.nonFiniteExponents += std::isfinite (exponent) ? 0 : 1;
            }

            reference.finalState[c] = { state.thresholdDb, state.gateReductionDb, state.staticReductionDb, state.gainReductionDb, state.thresholdShiftDb };
        }

        return reference;
    }

    /** Runs the signals through the pair driver (lanes where there are lanes) or through
        the single-channel driver for each channel, in blocks of blockLength. */
    enum class Driver
    {
        pair,
        channelByChannel
    };

    template <bool gateEnabled>
    void runInBlocks (Driver driver, const StepSettings& settings, EngineState& state, std::array<GuardedChannel, 2>& channels, int blockLength)
    {
        if (blockLength == 0)
        {
            // An empty block at each place a block could start.
            for (const auto start : { 0, 1, signalLength / 2, signalLength })
            {
                if (driver == Driver::pair)
                    computeGainsOfPair<gateEnabled> (state.arrays(), 0, channels[0].at (start), channels[1].at (start), 0, settings);
                else
                    for (auto c = 0; c < 2; ++c)
                        computeGainsOfChannel<gateEnabled> (state.arrays(), c, channels[(size_t) c].at (start), 0, settings);
            }

            return;
        }

        for (auto start = 0; start < signalLength; start += blockLength)
        {
            const auto length = std::min (blockLength, signalLength - start);

            if (driver == Driver::pair)
                computeGainsOfPair<gateEnabled> (state.arrays(), 0, channels[0].at (start), channels[1].at (start), length, settings);
            else
                for (auto c = 0; c < 2; ++c)
                    computeGainsOfChannel<gateEnabled> (state.arrays(), c, channels[(size_t) c].at (start), length, settings);
        }
    }

    const Case cases[] = {
        { "ratio 4, knee 4, amount 7.5", 0.75f, 4.0f, 7.5f, 0.4f, 0.05f },
        { "ratio 1.05: slope below 0.1, threshold step excess * 10", 1.0f - 1.0f / 1.05f, 4.0f, 7.5f, 0.4f, 0.05f },
        { "slope exactly 0.1: excess * 10", 0.1f, 4.0f, 12.0f, 0.8f, 0.05f },
        { "slope just above 0.1: excess / slope", std::nextafter (0.1f, 1.0f), 4.0f, 12.0f, 0.8f, 0.05f },
        { "ratio 100, narrow knee", 0.99f, 0.01f, 18.0f, 1.0f, 0.05f },
        { "infinite ratio, wide knee", 1.0f, 24.0f, 18.0f, 0.0f, 0.05f },
        { "ratio 1: no slope", 0.0f, 4.0f, 7.5f, 0.4f, 0.05f },
        { "threshold that does not smooth", 0.643f, 4.0f, 14.4f, 0.8f, 0.0f },
        { "threshold that follows at once", 0.643f, 4.0f, 14.4f, 0.8f, 1.0f },
        { "amount 0: every reduction drains", 0.75f, 4.0f, 0.0f, 0.0f, 0.05f },
    };

    constexpr int blockLengths[] = { 0, 1, 3, 4, 5, 7, 8, 31, 4096 };
    constexpr int maximumOffset = 3;

    template <bool gateEnabled>
    void checkEveryBlockLengthAndOffset (const Case& c, Reference& coverage)
    {
        const auto settings = settingsOf (c, gateEnabled);
        const std::array<ChannelSignal, 2> signals { makeSignal (settings, 0), makeSignal (settings, 1) };
        const auto reference = referenceOf<gateEnabled> (settings, signals);
        coverage.drainingSamples += reference.drainingSamples;
        coverage.gateClosingSamples += reference.gateClosingSamples;
        coverage.nonFiniteExponents += reference.nonFiniteExponents;

        for (const auto driver : { Driver::pair, Driver::channelByChannel })
        {
            for (const auto blockLength : blockLengths)
            {
                for (auto offset = 0; offset <= maximumOffset; ++offset)
                {
                    SCOPED_TRACE (std::string (c.name) + (gateEnabled ? ", gate on" : ", gate off") + (driver == Driver::pair ? ", pair" : ", channel by channel")
                                  + ", blocks of " + std::to_string (blockLength) + ", offset " + std::to_string (offset));

                    EngineState state (startState, startState);
                    std::array<GuardedChannel, 2> channels { GuardedChannel (signals[0], offset), GuardedChannel (signals[1], offset) };
                    runInBlocks<gateEnabled> (driver, settings, state, channels, blockLength);

                    const auto processed = blockLength == 0 ? 0 : signalLength;

                    for (size_t ch = 0; ch < 2; ++ch)
                    {
                        EXPECT_TRUE (channels[ch].untouchedOutside (signals[ch], processed)) << "channel " << ch;

                        auto firstDifference = -1;

                        for (auto i = 0; i < processed && firstDifference < 0; ++i)
                            if (bitsOf (channels[ch].output (i)) != bitsOf (reference.exponents[ch][(size_t) i]))
                                firstDifference = i;

                        EXPECT_EQ (firstDifference, -1) << "channel " << ch << ": exponent " << channels[ch].output (std::max (firstDifference, 0))
                                                        << " where the float kernel gives " << reference.exponents[ch][(size_t) std::max (firstDifference, 0)];

                        const auto expectedState = blockLength == 0 ? startState : reference.finalState[ch];
                        const auto actualState = state.channel (ch);

                        for (size_t field = 0; field < expectedState.size(); ++field)
                            EXPECT_EQ (bitsOf (actualState[field]), bitsOf (expectedState[field])) << "channel " << ch << ", state field " << field << ": " << actualState[field] << " vs " << expectedState[field];
                    }
                }
            }
        }
    }
} // namespace

TEST (DynamicsEngineGainComputerKernel, PairAndChannelDriversGiveTheFloatKernelsBitsForEveryBlockLengthAndOffset)
{
    // Drained samples with the threshold step divided by the slope, and multiplied by 10.
    int drainingSamples[2] = {};

    for (const auto& c : cases)
    {
        Reference coverage;
        checkEveryBlockLengthAndOffset<true> (c, coverage);
        const auto gateClosingWithGateOn = coverage.gateClosingSamples;
        checkEveryBlockLengthAndOffset<false> (c, coverage);
        drainingSamples[c.slope > lowestDividingSlope ? 0 : 1] += coverage.drainingSamples;

        // The inputs reach the gate and the non-finite values in every case; a gate that is
        // off never closes.
        EXPECT_GT (gateClosingWithGateOn, 100) << c.name;
        EXPECT_EQ (coverage.gateClosingSamples, gateClosingWithGateOn) << c.name;
        EXPECT_GT (coverage.nonFiniteExponents, 10) << c.name;
    }

    EXPECT_GT (drainingSamples[0], 100);
    EXPECT_GT (drainingSamples[1], 100);
}

#if BRINDLEWAVE_SIMD
TEST (DynamicsEngineGainComputerKernel, KneeAndStaticReductionGiveEachLaneTheFloatBits)
{
    using Lanes::Lane;

    for (const auto& c : cases)
    {
        const auto settings = settingsOf (c, true);
        const GainSettings<float> scalar (settings);
        const GainSettings<Lane> lanes (settings);
        const auto h = settings.halfKneeDb;

        // The knee's edges and their neighbours, the middle, both signs of zero, the other
        // stages' edges, and values no working state holds.
        const float distances[] = { -h,
                                    h,
                                    std::nextafter (-h, -infinity),
                                    std::nextafter (-h, 0.0f),
                                    std::nextafter (h, 0.0f),
                                    std::nextafter (h, infinity),
                                    0.0f,
                                    -0.0f,
                                    0.5f * h,
                                    h + settings.stage2OffsetDb,
                                    h + settings.stage3OffsetDb,
                                    -h + settings.stage3OffsetDb,
                                    40.0f,
                                    -40.0f,
                                    3.0e38f,
                                    -3.0e38f,
                                    infinity,
                                    -infinity,
                                    notANumber,
                                    std::numeric_limits<float>::quiet_NaN(),
                                    -std::numeric_limits<float>::quiet_NaN() };

        // Every pair of distances in lanes 0 and 1, so that the lanes agree and disagree
        // about being outside the knee.
        for (const auto first : distances)
        {
            for (const auto second : distances)
            {
                const auto frame = Lanes::makeFrame (first, second);
                float kneeOf[2], linearKneeOf[2], reductionOf[2];
                Lanes::storeFrame (&kneeOf[0], &kneeOf[1], knee (frame, frame, lanes));
                Lanes::storeFrame (&linearKneeOf[0], &linearKneeOf[1], knee (frame, Lane (7.0f), lanes));
                Lanes::storeFrame (&reductionOf[0], &reductionOf[1], staticReduction (frame, lanes));

                for (auto lane = 0; lane < 2; ++lane)
                {
                    const auto distance = lane == 0 ? first : second;
                    SCOPED_TRACE (std::string (c.name) + ", lane " + std::to_string (lane) + ", distance " + std::to_string (distance) + " beside " + std::to_string (lane == 0 ? second : first));
                    EXPECT_EQ (bitsOf (kneeOf[lane]), bitsOf (knee (distance, distance, scalar)));
                    EXPECT_EQ (bitsOf (linearKneeOf[lane]), bitsOf (knee (distance, 7.0f, scalar)));
                    EXPECT_EQ (bitsOf (reductionOf[lane]), bitsOf (staticReduction (distance, scalar)));
                }
            }
        }
    }
}
#endif
