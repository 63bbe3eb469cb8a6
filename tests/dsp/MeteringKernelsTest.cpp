#include "metering/MeteringKernels.h"
#include "BitCompare.h"
#include "metering/GainKernels.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

// Every metering kernel, instantiated for float and for the lanes, must give each lane the
// float instantiation's bits: over every block length that exercises a loop's head, body
// and tail, from every alignment of the samples, with the values that code tends to get
// wrong (NaN, infinities, signed zeros, denormals, the clamp and snap boundaries) among
// ordinary ones.

#if BRINDLEWAVE_SIMD
namespace
{
    using BitCompare::sameBits;
    using Lanes::Lane;

    constexpr int blockLengths[] = { 0, 1, 3, 4, 5, 7, 8, 31, 4096 };

    // Operating points of the gain matcher's update: a slew limit per block, the wet stage's
    // clamp, the silence level and a step coefficient (block length times the smoothing
    // coefficient).
    constexpr auto stepLimitDb = 0.02f;
    constexpr auto minimumDb = -10.0f;
    constexpr auto maximumDb = 15.0f;
    constexpr auto silenceDb = -120.0f;
    constexpr auto stepCoefficient = 0.004f;
    constexpr int maxOffset = 3;
    constexpr int width = Lanes::laneWidth;

    float fromBits (std::uint32_t bits)
    {
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    /** The values that the kernels treat specially, or that a lane layout could mishandle. */
    std::vector<float> hostileValues()
    {
        using limits = std::numeric_limits<float>;
        const auto clamp = Metering::maxSampleMagnitude;
        const auto snap = Metering::snapToZeroBelow;

        return { limits::quiet_NaN(), -limits::quiet_NaN(), fromBits (0x7fc12345u), fromBits (0xffa00001u), limits::infinity(), -limits::infinity(), 0.0f, -0.0f, limits::denorm_min(), -limits::denorm_min(), limits::min(), limits::max(), limits::lowest(), clamp, -clamp, std::nextafter (clamp, limits::infinity()), -std::nextafter (clamp, limits::infinity()), snap, -snap, std::nextafter (snap, 0.0f), std::nextafter (snap, 1.0f), 1.0f, -1.0f, 2.0f };
    }

    /** One channel's samples, `length` of them after `offset` leading ones and with a register
        of padding behind: noise with the hostile values scattered through it, in a different
        order on every channel. */
    std::vector<float> makeSignal (int channel, int length, int offset)
    {
        std::mt19937 random ((unsigned) (17 + channel));
        std::uniform_real_distribution<float> noise (-1.5f, 1.5f);
        std::vector<float> samples ((size_t) (offset + length + width));

        for (auto& sample : samples)
            sample = noise (random);

        const auto hostile = hostileValues();

        for (size_t k = 0; k < samples.size(); k += 3)
            samples[k] = hostile[(k / 3 + (size_t) channel * 5) % hostile.size()];

        return samples;
    }

    Lane gatherChannels (const std::array<const float*, width>& channels, int i)
    {
        return Lane { channels[0][i], channels[1][i], channels[2][i], channels[3][i] };
    }

    std::array<float, width> lanesOf (const Lane& value)
    {
        alignas (16) std::array<float, width> lanes;
        value.store_aligned (lanes.data());
        return lanes;
    }

    /** Per-channel values as the kernel's operand: one channel's for float, all four for lanes. */
    template <typename V>
    V perChannel (const float* values);

    template <>
    float perChannel<float> (const float* values)
    {
        return values[0];
    }

    template <>
    Lane perChannel<Lane> (const float* values)
    {
        return Lane { values[0], values[1], values[2], values[3] };
    }

    // `where` is a chain of stream insertions, which parentheses would break.
    #define EXPECT_SAME_BITS(expected, actual, where) \
        EXPECT_TRUE (sameBits (expected, actual)) << where << ": expected " << (expected) << ", got " << (actual) // NOLINT(bugprone-macro-parentheses)

    /** A stateless kernel over samples side by side: four neighbouring samples per register,
        loaded from every alignment, against the float instantiation on each sample. The
        kernel takes the sample and its two successors (for kernels of several operands). */
    template <typename Kernel>
    void expectSamplesSideBySideMatch (const char* name, Kernel kernel)
    {
        for (const auto length : blockLengths)
        {
            for (auto offset = 0; offset <= maxOffset; ++offset)
            {
                const auto signal = makeSignal (0, length + 2, offset);
                const auto* x = signal.data() + offset;

                for (auto i = 0; i < length; i += width)
                {
                    const auto lanes = lanesOf (kernel (Lanes::load<Lanes::Lane> (x + i), Lanes::load<Lanes::Lane> (x + i + 1), Lanes::load<Lanes::Lane> (x + i + 2)));

                    for (auto k = 0; k < width && i + k < length; ++k)
                        EXPECT_SAME_BITS (kernel (x[i + k], x[i + k + 1], x[i + k + 2]), lanes[(size_t) k], name << ", length " << length << ", offset " << offset << ", sample " << i + k);
                }
            }
        }
    }

    /** A kernel with state over channels side by side: each lane one channel, against the
        float instantiation on each channel alone, sample by sample and in the state that
        the block leaves. Case::start<V> (seeds) makes the state from per-channel seeds,
        Case::step (state, x) runs one sample and returns what the sample gives,
        Case::finish (state) the values that the block leaves. */
    template <typename Case>
    void expectChannelsSideBySideMatch (const char* name)
    {
        const std::array<float, width> seeds { 0.5f, -0.25f, 1.0e-9f, 3.0f };

        for (const auto length : blockLengths)
        {
            for (auto offset = 0; offset <= maxOffset; ++offset)
            {
                std::array<std::vector<float>, width> signals;
                std::array<const float*, width> channels {};

                for (auto c = 0; c < width; ++c)
                {
                    signals[(size_t) c] = makeSignal (c, length, offset + c);
                    channels[(size_t) c] = signals[(size_t) c].data() + offset + c;
                }

                std::array<std::vector<float>, width> expected;
                std::array<decltype (Case::finish (std::declval<typename Case::template State<float>&>())), width> expectedFinish {};

                for (size_t c = 0; c < (size_t) width; ++c)
                {
                    auto state = Case::template start<float> (seeds.data() + c);

                    for (auto i = 0; i < length; ++i)
                        expected[c].push_back (Case::step (state, channels[c][i]));

                    expectedFinish[c] = Case::finish (state);
                }

                auto state = Case::template start<Lane> (seeds.data());

                for (auto i = 0; i < length; ++i)
                {
                    const auto lanes = lanesOf (Case::step (state, gatherChannels (channels, i)));

                    for (size_t c = 0; c < (size_t) width; ++c)
                        EXPECT_SAME_BITS (expected[c][(size_t) i], lanes[c], name << ", length " << length << ", offset " << offset << ", channel " << c << ", sample " << i);
                }

                const auto finished = Case::finish (state);

                for (size_t v = 0; v < finished.size(); ++v)
                {
                    const auto lanes = lanesOf (finished[v]);

                    for (size_t c = 0; c < (size_t) width; ++c)
                        EXPECT_SAME_BITS (expectedFinish[c][v], lanes[c], name << " at the end, value " << v << ", length " << length << ", offset " << offset << ", channel " << c);
                }
            }
        }
    }

    //==============================================================================
    /** The loudness meter's weighting at 48 kHz: the framework's normalised coefficients. */
    template <typename V>
    Metering::WeightingCoefficients<V> weightingAt48k()
    {
        using Coefficients = juce::dsp::IIR::Coefficients<float>;
        const auto highPass = Coefficients::makeFirstOrderHighPass (48000.0, 60.0f);
        const auto shelf = Coefficients::makeHighShelf (48000.0, 1500.0f, 0.707f, 1.585f);
        const auto* h = highPass->getRawCoefficients();
        const auto* s = shelf->getRawCoefficients();
        const auto v = [] (float value)
        { return Lanes::broadcast<V> (value); };
        return { v (h[0]), v (h[1]), v (h[2]), v (s[0]), v (s[1]), v (s[2]), v (s[3]), v (s[4]) };
    }

    /** A channel's weighted slot sum, sample by sample; at the end the filter states after
        the framework's snap to zero. */
    struct Weighting
    {
        template <typename V>
        struct State
        {
            Metering::WeightingFilter<V> filter;
            V sum;
            Metering::WeightingCoefficients<V> w;
        };

        template <typename V>
        static State<V> start (const float* seeds)
        {
            const auto seed = perChannel<V> (seeds);
            return { { seed, seed * Lanes::broadcast<V> (0.5f), Lanes::broadcast<V> (0.0f) }, seed, weightingAt48k<V>() };
        }

        template <typename V>
        static V step (State<V>& state, V x)
        {
            state.filter.weigh (Metering::sanitise (x), state.w, state.sum);
            return state.sum;
        }

        template <typename V>
        static std::array<V, 3> finish (State<V>& state)
        {
            state.filter.snapStatesToZero();
            return { state.filter.highPass, state.filter.shelf1, state.filter.shelf2 };
        }
    };

    /** The level meter's slot sum of squares. */
    struct SumOfSquares
    {
        template <typename V>
        using State = V;

        template <typename V>
        static V start (const float* seeds)
        {
            return perChannel<V> (seeds);
        }

        template <typename V>
        static V step (V& sum, V x)
        {
            Metering::addSquare (x, sum);
            return sum;
        }

        template <typename V>
        static std::array<V, 1> finish (V& sum)
        {
            return { sum };
        }
    };

    /** A gain ramp: the samples gained, the gain growing by its own increment per channel. */
    struct GainRamp
    {
        template <typename V>
        struct State
        {
            V gain, increment;
        };

        template <typename V>
        static State<V> start (const float* seeds)
        {
            const auto seed = perChannel<V> (seeds);
            return { seed, seed * Lanes::broadcast<V> (1.0e-3f) };
        }

        template <typename V>
        static V step (State<V>& state, V x)
        {
            return GainKernels::ramp (x, state.gain, state.increment);
        }

        template <typename V>
        static std::array<V, 2> finish (State<V>& state)
        {
            return { state.gain, state.increment };
        }
    };
} // namespace

TEST (MeteringKernels, StatelessKernelsGiveEveryLaneTheFloatBits)
{
    expectSamplesSideBySideMatch ("sanitise", [] (auto x, auto, auto)
                                  { return Metering::sanitise (x); });
    expectSamplesSideBySideMatch ("snapToZero", [] (auto x, auto, auto)
                                  { return Metering::snapToZero (x); });
    expectSamplesSideBySideMatch ("fastTanh", [] (auto x, auto, auto)
                                  { return GainKernels::fastTanh (x); });

    expectSamplesSideBySideMatch ("softLimit", [] (auto step, auto, auto)
                                  { return GainKernels::softLimit (step, Lanes::broadcast<decltype (step)> (stepLimitDb)); });

    expectSamplesSideBySideMatch ("clampGain", [] (auto gain, auto, auto)
                                  {
                                      using V = decltype (gain);
                                      const auto scaled = gain * Lanes::broadcast<V> (20.0f);
                                      return GainKernels::clampGain (scaled, Lanes::broadcast<V> (minimumDb), Lanes::broadcast<V> (maximumDb)); });

    expectSamplesSideBySideMatch ("stepTowards", [] (auto input, auto output, auto previous)
                                  {
                                      using V = decltype (input);
                                      // Inputs spread around the silence level, so that both sides of the hold are taken.
                                      const auto inputDb = input * Lanes::broadcast<V> (150.0f);
                                      return GainKernels::stepTowards (inputDb, output, previous, Lanes::broadcast<V> (stepCoefficient), Lanes::broadcast<V> (silenceDb)); });

    // The whole level-mode update, its gain and its step, with a step limit above zero and
    // with one that is not (which takes no step).
    for (const auto limit : { stepLimitDb, 0.0f, -stepLimitDb })
    {
        for (const auto returnsStep : { false, true })
        {
            expectSamplesSideBySideMatch (returnsStep ? "updateGain's step" : "updateGain", [limit, returnsStep] (auto input, auto output, auto previous)
                                          {
                                              using V = decltype (input);
                                              const auto c = [] (float value) { return Lanes::broadcast<V> (value); };
                                              V step;
                                              const auto gain = GainKernels::updateGain (input * c (150.0f), output, previous * c (20.0f), c (stepCoefficient), c (limit), c (minimumDb), c (maximumDb), c (silenceDb), step);
                                              return returnsStep ? step : gain; });
        }
    }
}

TEST (MeteringKernels, KernelsWithStateGiveEveryChannelTheFloatBits)
{
    expectChannelsSideBySideMatch<Weighting> ("K-weighting and its slot sum");
    expectChannelsSideBySideMatch<SumOfSquares> ("sum of squares");
    expectChannelsSideBySideMatch<GainRamp> ("gain ramp");
}

#else
TEST (MeteringKernels, StatelessKernelsGiveEveryLaneTheFloatBits)
{
    GTEST_SKIP() << "built without lanes: only the float kernels exist";
}
#endif

TEST (MeteringKernels, HostileValuesTakeTheirDocumentedResults)
{
    // The float instantiation is the reference the lanes follow: pin what it gives the
    // values it treats specially.
    const auto clamp = Metering::maxSampleMagnitude;
    EXPECT_TRUE (BitCompare::sameBits (Metering::sanitise (std::numeric_limits<float>::quiet_NaN()), 0.0f));
    EXPECT_TRUE (BitCompare::sameBits (Metering::sanitise (-std::numeric_limits<float>::infinity()), 0.0f));
    EXPECT_TRUE (BitCompare::sameBits (Metering::sanitise (-0.0f), -0.0f));
    EXPECT_EQ (Metering::sanitise (std::nextafter (clamp, 2.0f * clamp)), clamp);
    EXPECT_EQ (Metering::sanitise (-std::numeric_limits<float>::max()), -clamp);
    EXPECT_EQ (Metering::sanitise (0.25f), 0.25f);

#if JUCE_DSP_ENABLE_SNAP_TO_ZERO
    EXPECT_TRUE (BitCompare::sameBits (Metering::snapToZero (-Metering::snapToZeroBelow), 0.0f));
    EXPECT_TRUE (BitCompare::sameBits (Metering::snapToZero (std::numeric_limits<float>::quiet_NaN()), 0.0f));
#endif
    const auto justAbove = std::nextafter (Metering::snapToZeroBelow, 1.0f);
    EXPECT_EQ (Metering::snapToZero (justAbove), justAbove);

    EXPECT_EQ (GainKernels::clampGain (std::numeric_limits<float>::quiet_NaN(), -5.0f, 5.0f), -5.0f);
    EXPECT_EQ (GainKernels::clampGain (7.0f, -5.0f, 5.0f), 5.0f);
    EXPECT_TRUE (BitCompare::sameBits (GainKernels::stepTowards (-130.0f, -140.0f, 2.0f, 0.5f, -120.0f), 0.0f)) << "held below silence";
    EXPECT_EQ (GainKernels::stepTowards (-130.0f, -120.0f, 2.0f, 0.5f, -120.0f), -5.0f) << "moving back towards 0 dB";

    for (const auto x : { -3.0f, -0.5f, 0.0f, 0.25f, 2.0f })
        EXPECT_TRUE (BitCompare::sameBits (GainKernels::fastTanh (x), juce::dsp::FastMathApproximations::tanh (x))) << x;
}
