/*
 * Runs the engine's vector kernels for the exponential, the side chain and the gain computer on
 * two tables and compares what they leave behind. Inputs come from seeded generators, so the
 * baseline run and the run under test see identical data. PairRun and GainRun do their whole run
 * in the constructor: they own the buffers and states, hand pointers to them to one kernel, and
 * keep the results for expectSame. The tests walk the other paths, the kernel variants, the
 * lengths and the start offsets, building one run for each table each time.
 */
#include "engine/KernelTable.h"
#include "BitCompare.h"
#include "SimdPathCeiling.h"
#include "engine/BlockExp.h"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

// Each path's kernel table runs on the same inputs as the baseline one, which the kernel
// tests tie to the float code, and must give the same bits: every output and every state.
// The inputs mix programme-like values with NaN, infinities, huge values, denormals and
// signed zeros; lengths and offsets reach every loop's remainder.
#if BRINDLEWAVE_SIMD

    #if defined(__GNUC__)
        #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    #elif defined(_MSC_VER)
        #pragma warning(disable : 4996)
    #endif

namespace
{
    // The lengths sit on and beside multiples of 4, 8, 16 and 32, so loops of those widths are
    // entered with nothing, one element or nearly a full vector left over. Zero checks that an
    // empty block changes nothing differently from the baseline.
    constexpr int lengths[] = { 0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 4096 };
    // Offsets of 0 to 3 floats move the start of the buffers by 0, 4, 8 and 12 bytes, so a kernel
    // may not rely on 16-byte alignment.
    constexpr int numOffsets = 4;

    // The maximum and -3.0e30f overflow a float when squared, and -1.0e-40f lies below the
    // smallest normal float of about 1.18e-38. Both zeros are listed because they compare equal as
    // floats but differ in their sign bit.
    const float hostileValues[] = { std::numeric_limits<float>::quiet_NaN(),
                                    -std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::max(),
                                    -3.0e30f,
                                    std::numeric_limits<float>::denorm_min(),
                                    -1.0e-40f,
                                    0.0f,
                                    -0.0f };

    /** `length` values around `centre` spread by `spread`, one in eight hostile. */
    std::vector<float> makeValues (int length, unsigned seed, float centre, float spread)
    {
        // The generator is local and seeded by the caller, so equal arguments give equal values. A
        // longer length with the same seed only extends the same sequence.
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        // The upper bound of this distribution is inclusive, hence the size less one.
        std::uniform_int_distribution<size_t> pick (0, std::size (hostileValues) - 1);
        std::vector<float> values ((size_t) length);

        // One draw decides whether the value is hostile and a further draw makes the value. The
        // share of one in eight therefore holds on average, not in each group of eight, and a
        // short vector may hold no hostile value.
        for (auto& value : values)
            value = random() % 8 == 0 ? hostileValues[pick (random)] : centre + spread * uniform (random);

        return values;
    }

    /** The paths to compare with the baseline: every other path the processor runs. */
    std::vector<SimdPath> otherPaths()
    {
        std::vector<SimdPath> paths;

        // The first entry is the one baseline() uses, so it is left out here. Where it is the only
        // entry the list is empty and the comparing tests have nothing to loop over.
        for (const auto path : SimdPaths::available())
            if (path != SimdPaths::available().front())
                paths.push_back (path);

        return paths;
    }

    // Relies on available() having at least one entry, and must name the same entry that
    // otherPaths() skips.
    const KernelTable& baseline() { return KernelTable::forPath (SimdPaths::available().front()); }

    void expectSameBits (const std::vector<float>& expected, const std::vector<float>& actual, const char* what, SimdPath path, int length, int offset)
    {
        // A failed ASSERT returns from this helper only, not from the calling test. It has to come
        // first, because the next check reads both vectors up to the expected size.
        ASSERT_EQ (expected.size(), actual.size());
        // Comparing floats would reject two equal NaNs and accept 0 for -0, so the bits are
        // compared. The count covers the whole vectors, so the elements before the offset must
        // match as well and a write in front of the block shows up.
        EXPECT_EQ (BitCompare::countDifferences (expected.data(), actual.data(), expected.size()), 0u)
            << what << " on " << SimdPaths::getName (path) << ", length " << length << ", offset " << offset;
    }
} // namespace

TEST (KernelTable, EveryPathThisProcessorRunsHasItsTable)
{
    for (const auto path : SimdPaths::available())
    {
        // The ceiling lasts for one turn of the loop. While it stands, chosen() has to settle on
        // this very path, whereas forPath() is asked for the path by name.
        const SimdPathCeiling ceiling (path);
        EXPECT_EQ (KernelTable::chosen().path, path);
        EXPECT_EQ (KernelTable::forPath (path).path, path);
    }
}

TEST (KernelTable, TheExponentialGivesTheBaselineBitsOnEveryPath)
{
    for (const auto path : otherPaths())
    {
        for (const auto length : lengths)
        {
            for (auto offset = 0; offset < numOffsets; ++offset)
            {
                const auto total = length + offset;
                // The seed follows the length but not the offset, so a larger offset starts the
                // kernel further along the same sequence.
                const auto source = makeValues (total, 1u + (unsigned) length, 0.0f, 2.0f);
                // Ordinary exponents run from -130 to 110. That passes about 88.7, above which e^x
                // exceeds the largest float, and about -103, below which it is smaller than the
                // smallest denormal.
                const auto exponents = makeValues (total, 7u + (unsigned) length, -10.0f, 120.0f);
                // Both outputs start at 0.5, so elements the kernel does not write stay equal and
                // a stray write by one path alone stands out.
                std::vector<float> expected ((size_t) total, 0.5f), actual ((size_t) total, 0.5f);

                baseline().multiplyByExp (expected.data() + offset, source.data() + offset, exponents.data() + offset, length);
                KernelTable::forPath (path).multiplyByExp (actual.data() + offset, source.data() + offset, exponents.data() + offset, length);
                expectSameBits (expected, actual, "e^x", path, length, offset);
            }
        }
    }
}

namespace
{
    /** Everything one run of analysePair reads and writes, for two channels. */
    struct PairRun
    {
        std::vector<float> levels[2], envelopes[2], thresholds[2];
        // The states start away from zero and differ between the channels, so mixing the channels
        // up changes the results. The -1.0e-38f is already a denormal.
        EngineKernels::StoredFilterState filters[2] { { 0.01f, -0.02f, 0.0f, 1.0e-9f }, { -0.3f, 0.0f, 0.2f, -1.0e-38f } };
        float envelopeDb[2] { -40.0f, -200.0f };
        float thresholdRawDb[2] { -30.0f, -75.0f };
        std::vector<float> rings[2];
        float lastDelayOutputs[2] { -41.0f, -190.0f };
        // Starts at -1, which is no index into the ring, so a path that fails to store the
        // position differs from a baseline that does.
        int endWritePosition = -1;
        bool overflowed = false;

        // The inputs are only read, so the same vectors serve both runs. Their size is length plus
        // offset, and the output vectors take the same size.
        PairRun (const KernelTable& table, const std::vector<float> (&inputs)[2], int offset, int length, bool low, bool high, const EngineKernels::ThiranDelay& delay, const EngineKernels::StepSettings& settings)
        {
            // A short ring, so that blocks wrap round it.
            constexpr int ringLength = 40;
            // Fixed seeds give both runs the same ring contents, hostile values among them. The
            // kernel changes the rings, so each run needs its own.
            rings[0] = makeValues (ringLength, 21u, -30.0f, 10.0f);
            rings[1] = makeValues (ringLength, 22u, -60.0f, 10.0f);

            for (auto c = 0; c < 2; ++c)
            {
                // The same fill in both runs keeps untouched elements equal, as the comparison
                // covers the whole vectors.
                levels[c].assign (inputs[c].size(), 0.25f);
                envelopes[c].assign (inputs[c].size(), 0.25f);
                thresholds[c].assign (inputs[c].size(), 0.25f);
            }

            // Both filters are set up and passed in every case. Whether they are applied is
            // decided by the table entry called below, not by these pointers.
            juce::dsp::StateVariableFilter::Parameters<float> lowPass, highPass;
            lowPass.type = juce::dsp::StateVariableFilter::Parameters<float>::Type::lowPass;
            highPass.type = juce::dsp::StateVariableFilter::Parameters<float>::Type::highPass;
            lowPass.setCutOffFrequency (48000.0, 9000.0f, 0.7071f);
            highPass.setCutOffFrequency (48000.0, 100.0f, 0.7071f);

            // These arrays and the filter parameters live only until the constructor returns,
            // which is enough because the kernel is called before that.
            const float fastFallAboveDb[2] { 10.0f, -10.0f };
            const float thresholdFloorDb[2] { -75.0f, -95.0f };
            const auto o = (size_t) offset;
            // The position given is ringLength - 7 = 33, leaving 7 places before the end of the
            // ring. A block of 8 already wraps, and one of 4096 goes round more than a hundred
            // times.
            const KernelTable::PairAnalysis pair { inputs[0].data() + o,
                                                   inputs[1].data() + o,
                                                   { levels[0].data() + o, levels[1].data() + o, envelopes[0].data() + o, envelopes[1].data() + o, thresholds[0].data() + o, thresholds[1].data() + o },
                                                   length,
                                                   &filters[0],
                                                   &filters[1],
                                                   &lowPass,
                                                   &highPass,
                                                   &settings,
                                                   fastFallAboveDb,
                                                   thresholdFloorDb,
                                                   envelopeDb,
                                                   thresholdRawDb,
                                                   rings[0].data(),
                                                   rings[1].data(),
                                                   ringLength,
                                                   ringLength - 7,
                                                   delay,
                                                   lastDelayOutputs,
                                                   &endWritePosition };

            // The flags pick one of eight variants. Without the low pass, with the high pass and
            // with a fraction of 0.8 the entry is [0][1][1]. The last index must follow the
            // fraction, since the delay itself is passed in the pair.
            overflowed = table.analysePair[low ? 1 : 0][high ? 1 : 0][delay.fraction != 0.0f ? 1 : 0](pair);
        }

        void expectSame (const PairRun& other, SimdPath path, int length, int offset) const
        {
            for (auto c = 0; c < 2; ++c)
            {
                expectSameBits (levels[c], other.levels[c], "levels", path, length, offset);
                expectSameBits (envelopes[c], other.envelopes[c], "envelopes", path, length, offset);
                expectSameBits (thresholds[c], other.thresholds[c], "raw thresholds", path, length, offset);
                expectSameBits (rings[c], other.rings[c], "envelope ring", path, length, offset);
                // The carried states are compared as well as the outputs, since a difference left
                // here would only be heard in the next block.
                EXPECT_EQ (BitCompare::countDifferences (filters[c].data(), other.filters[c].data(), filters[c].size()), 0u) << SimdPaths::getName (path) << ", length " << length;
            }

            EXPECT_EQ (BitCompare::countDifferences (envelopeDb, other.envelopeDb, std::size (envelopeDb)), 0u) << SimdPaths::getName (path) << ", length " << length;
            EXPECT_EQ (BitCompare::countDifferences (thresholdRawDb, other.thresholdRawDb, std::size (thresholdRawDb)), 0u) << SimdPaths::getName (path) << ", length " << length;
            EXPECT_EQ (BitCompare::countDifferences (lastDelayOutputs, other.lastDelayOutputs, std::size (lastDelayOutputs)), 0u) << SimdPaths::getName (path) << ", length " << length;
            EXPECT_EQ (endWritePosition, other.endWritePosition) << SimdPaths::getName (path) << ", length " << length;
            EXPECT_EQ (overflowed, other.overflowed) << SimdPaths::getName (path) << ", length " << length;
        }
    };

    EngineKernels::StepSettings makeSettings (bool gateEnabled)
    {
        // The empty braces zero the structure first, so a setting not assigned below is zero and
        // not indeterminate, and both runs read the same value.
        EngineKernels::StepSettings s {};
        s.envelopeDecayDb = 0.01f;
        s.compressionAmountDb = 9.0f;
        s.thresholdFallDb = 4.0e-5f;
        s.fastThresholdFallDb = 2.0e-4f;
        s.thresholdSmoothCoeff = 5.0e-6f;
        s.gateEnabled = gateEnabled;
        s.gateOffsetDb = 40.0f;
        s.gateFloorDb = 6.0f;
        s.gateReleaseCoeff = 0.02f;
        s.slope = 0.75f;
        s.kneeWidthDb = 4.0f;
        // The knee values depend on each other: with a width of 4 the half is 2 and the double is
        // 8. Change them together.
        s.halfKneeDb = 2.0f;
        s.doubleKneeWidthDb = 8.0f;
        s.stage2OffsetDb = 3.6f;
        s.stage3OffsetDb = 6.3f;
        s.attackCoeff = 0.05f;
        s.releaseCoeff = 0.001f;
        // Equals the slope times the compression amount, 0.75 * 9 = 6.75.
        s.maxReductionDb = 6.75f;
        s.thresholdFollowRate = 0.046f;
        return s;
    }
} // namespace

TEST (KernelTable, TheSideChainGivesTheBaselineBitsOnEveryPath)
{
    const auto settings = makeSettings (true);

    for (const auto path : otherPaths())
    {
        for (const auto low : { false, true })
        {
            for (const auto high : { false, true })
            {
                // One delay is whole and one has a fraction, which selects the two variants of the
                // last table index. The third number is the coefficient (1 - d) / (1 + d) for
                // fraction d: 1 for 0, and 0.2 / 1.8 = 0.111 for 0.8.
                for (const auto& delay : { EngineKernels::ThiranDelay { 3, 0.0f, 1.0f }, EngineKernels::ThiranDelay { 1, 0.8f, (1.0f - 0.8f) / 1.8f } })
                {
                    for (const auto length : lengths)
                    {
                        for (auto offset = 0; offset < numOffsets; ++offset)
                        {
                            // The channels differ in seed and in size, 0.9 against 0.05, so
                            // swapped channels cannot give matching results by chance.
                            const std::vector<float> inputs[2] { makeValues (length + offset, 3u + (unsigned) length, 0.0f, 0.9f), makeValues (length + offset, 5u + (unsigned) length, 0.0f, 0.05f) };
                            const PairRun expected (baseline(), inputs, offset, length, low, high, delay, settings);
                            const PairRun actual (KernelTable::forPath (path), inputs, offset, length, low, high, delay, settings);
                            expected.expectSame (actual, path, length, offset);
                        }
                    }
                }
            }
        }
    }
}

namespace
{
    /** Everything one run of applyGainsOfPair reads and writes, for two channels. */
    struct GainRun
    {
        std::vector<float> exponents[2], outputs[2];
        // One element for each channel. The kernel updates these through the pointers in
        // GainStateArrays, so they belong to the run and begin equal in both runs.
        std::array<float, 2> threshold { -20.0f, -60.0f }, gate { 0.0f, 3.0f }, staticReduction { 0.0f, 1.0f }, reduction { 2.0f, 0.0f }, shift { 0.0f, 0.0f };

        GainRun (const KernelTable& table, const std::vector<float> (&levels)[2], const std::vector<float> (&raw)[2], const std::vector<float> (&envelopes)[2], const std::vector<float> (&inputs)[2], int offset, int length, const EngineKernels::StepSettings& settings)
        {
            for (auto c = 0; c < 2; ++c)
            {
                // The kernel gets this buffer as both the levels to read and the place for its
                // exponents. Copying keeps the caller's levels intact for the second run.
                exponents[c] = levels[c];
                outputs[c].assign (levels[c].size(), 0.5f);
            }

            const EngineKernels::GainStateArrays state { threshold.data(), gate.data(), staticReduction.data(), reduction.data(), shift.data() };
            const auto o = (size_t) offset;
            const EngineKernels::GainChannelBuffers first { exponents[0].data() + o, raw[0].data() + o, envelopes[0].data() + o };
            const EngineKernels::GainChannelBuffers second { exponents[1].data() + o, raw[1].data() + o, envelopes[1].data() + o };
            const KernelTable::GainPairRun run { state, 0, first, second, inputs[0].data() + o, inputs[1].data() + o, outputs[0].data() + o, outputs[1].data() + o, length, &settings };
            // The variant is chosen from the same settings that are passed in the run, so the two
            // cannot disagree about the gate.
            table.applyGainsOfPair[settings.gateEnabled ? 1 : 0](run);
        }

        void expectSame (const GainRun& other, SimdPath path, int length, int offset) const
        {
            for (auto c = 0; c < 2; ++c)
            {
                expectSameBits (exponents[c], other.exponents[c], "gain exponents", path, length, offset);
                expectSameBits (outputs[c], other.outputs[c], "gained outputs", path, length, offset);
            }

            // Both objects are const here, so the five pairs have one type, which the braced list
            // needs in order to be looped over.
            for (const auto& [a, b] : { std::pair (&threshold, &other.threshold), std::pair (&gate, &other.gate), std::pair (&staticReduction, &other.staticReduction), std::pair (&reduction, &other.reduction), std::pair (&shift, &other.shift) })
                EXPECT_EQ (BitCompare::countDifferences (a->data(), b->data(), a->size()), 0u) << SimdPaths::getName (path) << ", length " << length << ", offset " << offset;
        }
    };
} // namespace

TEST (KernelTable, TheGainComputerGivesTheBaselineBitsOnEveryPath)
{
    for (const auto path : otherPaths())
    {
        for (const auto gateEnabled : { false, true })
        {
            const auto settings = makeSettings (gateEnabled);

            for (const auto length : lengths)
            {
                for (auto offset = 0; offset < numOffsets; ++offset)
                {
                    const auto total = length + offset;
                    // As offsets stay below 4, each combination of length and offset gets its own
                    // seed. Length 5 at offset 2 gives 11 + 20 + 2 = 33, and the eight vectors use
                    // 33 to 40.
                    const auto seed = 11u + (unsigned) length * 4u + (unsigned) offset;

                    // Levels, raw thresholds and envelopes that cross the knee, the gate and the
                    // largest reduction back and forth.
                    const std::vector<float> levels[2] { makeValues (total, seed, -30.0f, 30.0f), makeValues (total, seed + 1, -50.0f, 40.0f) };
                    // For the first channel the raw thresholds span -35 to -15 while the levels
                    // span -60 to 0, so neighbouring samples fall on both sides of the threshold.
                    const std::vector<float> raw[2] { makeValues (total, seed + 2, -25.0f, 10.0f), makeValues (total, seed + 3, -60.0f, 20.0f) };
                    const std::vector<float> envelopes[2] { makeValues (total, seed + 4, -15.0f, 15.0f), makeValues (total, seed + 5, -40.0f, 30.0f) };
                    const std::vector<float> inputs[2] { makeValues (total, seed + 6, 0.0f, 0.9f), makeValues (total, seed + 7, 0.0f, 0.2f) };
                    const GainRun expected (baseline(), levels, raw, envelopes, inputs, offset, length, settings);
                    const GainRun actual (KernelTable::forPath (path), levels, raw, envelopes, inputs, offset, length, settings);
                    expected.expectSame (actual, path, length, offset);
                }
            }
        }
    }
}
#endif
