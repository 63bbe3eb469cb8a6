/*
 * Holds the lane kernels to the results of their float instantiations, for single steps, stateful
 * filters and delays, and the block exponential. Except in the last two tests, a body handed to
 * forEveryCase builds seeded inputs with makeInputs, runs the float side on one copy and the lane
 * side on another, and passes both to expectSameBits. Filters, envelopes and rings carry state
 * from sample to sample, so both sides must start from equal copies, and the state left at the end
 * is compared like the samples. The last two tests instead walk through the pairs of hostileValues
 * and compare raw bits, NaNs included.
 */
#include "engine/BlockExp.h"
#include "engine/EnvelopeDelay.h"
#include "engine/KernelTable.h"
#include "engine/Lanes.h"
#include "engine/LevelTracker.h"
#include "engine/NonFiniteSamples.h"
#include "engine/SidechainFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// The engine's kernels are written once and instantiated for float (one channel) and for the
// lanes (two channels side by side, or four samples of one). Each test runs both over the same
// inputs and compares every output bit for bit; a plain build has only the float ones.
#if BRINDLEWAVE_SIMD

    #if defined(__GNUC__)
        #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    #elif defined(_MSC_VER)
        #pragma warning(disable : 4996)
    #endif

namespace
{
    using namespace EngineKernels;
    using Lanes::Lane;

    // With four samples to a lane, 0, 1 and 3 never fill one, 4, 8 and 4096 leave no rest, and 5,
    // 7 and 31 leave a rest of one or three for the float code. Only 4096 is long enough to meet
    // the level jumps of makeInputs.
    constexpr int blockLengths[] = { 0, 1, 3, 4, 5, 7, 8, 31, 4096 };
    // Four successive float offsets reach each position within a 16-byte lane, so loads and stores
    // meet aligned and unaligned addresses. Buffers are made this much longer than the block,
    // which keeps offset + length inside them.
    constexpr int numOffsets = 4;

    /** The values no stage may turn into anything else than what the float code makes of
        them: NaN, infinities, huge and tiny magnitudes, denormals and signed zeros. */
    const float hostileValues[] = { std::numeric_limits<float>::quiet_NaN(),
                                    -std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::max(),
                                    -3.0e30f,
                                    1.0e7f,
                                    std::numeric_limits<float>::denorm_min(),
                                    -1.0e-40f,
                                    std::numeric_limits<float>::min(),
                                    1.0e-9f,
                                    0.0f,
                                    -0.0f };

    enum class Inputs
    {
        audio,  // a programme: noise with level jumps, all finite
        hostile // the programme with one sample in six replaced by a hostile value
    };

    // Equal arguments give equal values within a run, so a test may build its inputs again instead
    // of passing them round. The distributions' exact output differs between standard libraries,
    // so expectations have to be computed from the inputs and not written down as numbers.
    std::vector<float> makeInputs (Inputs kind, int length, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        std::uniform_int_distribution<int> pick (0, (int) std::size (hostileValues) - 1);
        std::vector<float> values ((size_t) length);

        for (auto i = 0; i < length; ++i)
        {
            // The level changes every 500 samples: 0 to 499 are scaled by 0.7, 500 to 999 by 0.01,
            // and so on in turn.
            const auto level = (i / 500) % 2 == 0 ? 0.7f : 0.01f;
            values[(size_t) i] = level * noise (random);

            // The check of the kind comes first, so audio inputs draw nothing extra here. Hostile
            // inputs draw once more per sample, which means that their remaining noise is not the
            // audio noise of the same seed.
            if (kind == Inputs::hostile && random() % 6 == 0)
                values[(size_t) i] = hostileValues[pick (random)];
        }

        return values;
    }

    /** The same bits, or both NaN: a NaN's payload is no part of a result. */
    bool sameBits (float a, float b)
    {
        // A NaN against a number falls through to the comparison below and fails there, since
        // their bits differ.
        if (std::isnan (a) && std::isnan (b))
            return true;

        // Comparing the floats with == would take 0.0f and -0.0f for equal; as integers they are
        // 0x00000000 and 0x80000000. memcpy reads the bits without breaking the aliasing rules.
        std::uint32_t x, y;
        std::memcpy (&x, &a, sizeof (x));
        std::memcpy (&y, &b, sizeof (y));
        return x == y;
    }

    void expectSameBits (const float* expected, const float* actual, int length, const char* what)
    {
        // A failed ASSERT leaves this function only, at the first differing sample. The caller
        // carries on, which is why forEveryCase looks for a fatal failure after each body.
        for (auto i = 0; i < length; ++i)
            ASSERT_TRUE (sameBits (expected[i], actual[i])) << what << " at " << i << ": " << expected[i] << " (float) vs " << actual[i] << " (lanes)";
    }

    /** Every block length and buffer offset with both kinds of input. */
    template <typename Body>
    void forEveryCase (Body&& body)
    {
        // Two kinds, nine lengths and four offsets make 72 calls of the body. Audio comes first,
        // so a plain arithmetic difference is reported before one that needs hostile values.
        for (const auto kind : { Inputs::audio, Inputs::hostile })
            for (const auto length : blockLengths)
                for (auto offset = 0; offset < numOffsets; ++offset)
                {
                    SCOPED_TRACE (testing::Message() << (kind == Inputs::audio ? "audio" : "hostile") << " inputs, " << length << " samples at offset " << offset);
                    body (kind, length, offset);

                    // Without this a single broken kernel would report up to 72 cases. The flag
                    // belongs to the whole running test, so when a test calls forEveryCase again
                    // after a fatal failure, that call stops after its first case. EXPECT failures
                    // do not set it.
                    if (testing::Test::HasFatalFailure())
                        return;
                }
    }

    // Both filters are set for 48 kHz and a resonance of 0.7071, the maximally flat second-order
    // response, so the tests vary only type and cutoff.
    juce::dsp::StateVariableFilter::Parameters<float> filterParameters (bool lowPass, float frequencyHz)
    {
        using Parameters = juce::dsp::StateVariableFilter::Parameters<float>;
        Parameters p;
        p.type = lowPass ? Parameters::Type::lowPass : Parameters::Type::highPass;
        p.setCutOffFrequency (48000.0, frequencyHz, 0.7071f);
        return p;
    }

    StepSettings trackingSettings()
    {
        // The braces zero the members that are not set below, so no step reads an indeterminate
        // setting.
        StepSettings s {};
        s.envelopeDecayDb = 0.01f;
        s.compressionAmountDb = 14.4f;
        // The division is done in double and rounded once: 2 / 48000 is about 4.17e-5 per sample,
        // and the fast rate below is five times that, about 2.08e-4.
        s.thresholdFallDb = (float) (2.0 / 48000.0);
        s.fastThresholdFallDb = 5.0f * s.thresholdFallDb;
        return s;
    }
} // namespace

//==============================================================================
TEST (DynamicsEngineKernels, PerSampleStepsOfFourSamplesGiveTheFloatBits)
{
    // levelOf, the input guard and snapToZero work on four samples of one channel at once.
    struct Kernel
    {
        // Both functions work in place on n samples from x. They are plain function pointers,
        // which the lambdas below convert to because they capture nothing.
        const char* name;
        void (*runFloat) (float*, int);
        void (*runLanes) (float*, int);
    };

    // In the first two lane entries the Lane call returns the index where it stopped, and the
    // float call takes that as its start. The nested call therefore has to cover the front of the
    // block before the float code finishes the rest.
    const Kernel kernels[] = {
        { "levelOf",
          [] (float* x, int n)
          { convertLevelsOf<float> (x, x, 0, n); },
          [] (float* x, int n)
          { convertLevelsOf<float> (x, x, convertLevelsOf<Lane> (x, x, 0, n), n); } },
        { "replaceNonFinite",
          [] (float* x, int n)
          { replaceNonFinite<float> (x, 0, n); },
          [] (float* x, int n)
          { replaceNonFinite<float> (x, replaceNonFinite<Lane> (x, 0, n), n); } },
        { "snapToZero",
          [] (float* x, int n)
          {
              for (auto i = 0; i < n; ++i)
                  x[i] = snapToZero (x[i]);
          },
          [] (float* x, int n)
          {
              // The index outlives the first loop so that the second continues from it. For n = 7
              // the lanes take samples 0 to 3 and the float code 4 to 6; for n = 3 the float code
              // takes all three.
              auto i = 0;

              for (; i + Lanes::laneWidth <= n; i += Lanes::laneWidth)
                  Lanes::store (x + i, snapToZero (Lanes::load<Lane> (x + i)));

              for (; i < n; ++i)
                  x[i] = snapToZero (x[i]);
          } },
    };

    for (const auto& kernel : kernels)
    {
        SCOPED_TRACE (kernel.name);
        forEveryCase ([&] (Inputs kind, int length, int offset)
                      {
                          const auto inputs = makeInputs (kind, length + numOffsets, 11);
                          auto expected = inputs;
                          auto actual = inputs;
                          kernel.runFloat (expected.data() + offset, length);
                          kernel.runLanes (actual.data() + offset, length);
                          // The comparison covers the spare samples before and after the block
                          // too, so a lane store that runs past either end shows up as a
                          // difference.
                          expectSameBits (expected.data(), actual.data(), length + numOffsets, kernel.name); });
    }
}

// The expected side is put together from separate steps, filter, level, tracking and then delay,
// one channel after the other. The table's entry has to reach the same outputs, states and ring
// contents in a single call.
TEST (DynamicsEngineKernels, PairedSidechainAnalysisGivesEachChannelTheFloatBits)
{
    // The fused pass (both filters, levels, peak envelopes, raw thresholds and the envelope
    // delay) of two channels against each channel alone through the float steps and the
    // envelope ring, with the filters in every combination the engine runs, whole and
    // fractional delays, and a short ring whose write position wraps round inside blocks.
    const auto lowParameters = filterParameters (true, 9000.0f);
    const auto highParameters = filterParameters (false, 100.0f);
    const auto settings = trackingSettings();
    // The two channels get different limits here, and different inputs and start values below, so
    // that an entry mixing up its lanes cannot pass by coincidence.
    const float fastFallAbove[2] = { 10.0f, -10.0f };
    const float thresholdFloor[2] = { -75.0f, -95.0f };
    // The entries come from the first available path, so available() must not return an empty
    // list.
    const auto& table = KernelTable::forPath (SimdPaths::available().front());

    struct FilterCase
    {
        // The flags choose the table entry, while runChannel carries the same choice as template
        // arguments. Both must name the same combination, low before high, or the two sides would
        // run different filters.
        bool low, high;
        void (*runChannel) (float*, int, StoredFilterState&, const FilterCoefficients<float>&, const FilterCoefficients<float>&);
    };

    const FilterCase filterCases[] = { { true, true, filterChannel<true, true> },
                                       { true, false, filterChannel<true, false> },
                                       { false, true, filterChannel<false, true> },
                                       { false, false, filterChannel<false, false> } };

    // Delays as the engine splits them: none, whole samples alone, and fractions, one of them
    // with no whole sample.
    const ThiranDelay delays[] = { { 0, 0.0f, 1.0f }, { 5, 0.0f, 1.0f }, { 2, 0.75f, (1.0f - 0.75f) / 1.75f }, { 0, 1.25f, (1.0f - 1.25f) / 2.25f } };
    constexpr int ringLength = 64;
    // Starting three places before the end, a block of three fills 61, 62 and 63, and a block of
    // four already goes on at 0. Blocks longer than 64 pass round the ring more than once.
    constexpr int startWrite = ringLength - 3;

    for (const auto& filterCase : filterCases)
    {
        for (const auto& delay : delays)
        {
            // The combination's number is its distance from the start of the array, which works
            // only because the loop variable is a reference to the element and not a copy.
            SCOPED_TRACE (testing::Message() << "filter combination " << (&filterCase - filterCases) << ", delay " << delay.wholeSamples << " + " << delay.fraction);
            // The exact comparison holds because the whole delays are written with a literal 0.0f.
            // A fraction d comes with the coefficient (1 - d) / (1 + d): about 0.143 for 0.75 and
            // about -0.111 for 1.25.
            const auto fractional = delay.fraction != 0.0f;

            forEveryCase ([&] (Inputs kind, int length, int offset)
                          {
                              const std::vector<float> inputs[2] = { makeInputs (kind, length + numOffsets, 3), makeInputs (kind, length + numOffsets, 4) };
                              // The block starts in the middle of a signal, with integrators that
                              // are not at rest, so an entry that ignored the state handed in
                              // would differ from the first samples on. The 1.0e-9f puts a tiny
                              // value among them.
                              const StoredFilterState startStates[2] = { { 0.01f, -0.02f, 0.003f, 0.0f }, { -0.5f, 0.25f, 0.0f, 1.0e-9f } };
                              const float startEnvelopes[2] = { -20.0f, -200.0f };
                              // The second channel starts exactly at its thresholdFloor of -95,
                              // the first well above its own of -75.
                              const float startThresholds[2] = { -30.0f, -95.0f };
                              const float startLastOutputs[2] = { -21.0f, -150.0f };
                              // The rings start with noise and not silence, so reading a wrong
                              // place gives a wrong value. The table's entry writes into these
                              // vectors, so the float side has to take its copy before that call.
                              std::vector<float> startRings[2] = { makeInputs (Inputs::audio, ringLength, 5), makeInputs (Inputs::audio, ringLength, 6) };

                              // Float: each channel alone, then the delay through a ring of its own.
                              std::vector<float> expectedLevels[2], expectedEnvelopes[2], expectedThresholds[2], expectedRings[2];
                              StoredFilterState expectedStates[2];
                              float expectedEnvelope[2], expectedThreshold[2], expectedLastOutputs[2];
                              auto expectedOverflow = false;
                              auto expectedWrite = 0;

                              for (auto c = 0; c < 2; ++c)
                              {
                                  auto filtered = inputs[c];
                                  expectedStates[c] = startStates[c];
                                  filterCase.runChannel (filtered.data() + offset, length, expectedStates[c], FilterCoefficients<float> (lowParameters), FilterCoefficients<float> (highParameters));
                                  // Only the last filtered sample of a block decides, and either
                                  // channel is enough. The length is tested first because an empty
                                  // block has no last sample, and at offset 0 the index would wrap
                                  // round below zero.
                                  expectedOverflow = expectedOverflow || (length > 0 && ! Lanes::isFinite (filtered[(size_t) offset + (size_t) length - 1]));

                                  const TrackSettings<float> track (settings, fastFallAbove[c], thresholdFloor[c]);
                                  auto envelope = startEnvelopes[c];
                                  auto threshold = startThresholds[c];

                                  for (auto i = 0; i < length; ++i)
                                  {
                                      const auto level = levelOf (filtered[(size_t) offset + (size_t) i]);
                                      // trackLevel updates envelope and threshold through
                                      // references, so the values stored below are those after
                                      // this sample, and the next sample starts from them.
                                      trackLevel (envelope, threshold, level, track);
                                      expectedLevels[c].push_back (level);
                                      expectedEnvelopes[c].push_back (envelope);
                                      expectedThresholds[c].push_back (threshold);
                                  }

                                  // The final envelope is kept before the delay runs. It is the
                                  // tracker's own state for the next block, not the last delayed
                                  // value, which is compared separately as the last delay output.
                                  expectedEnvelope[c] = envelope;
                                  expectedThreshold[c] = threshold;

                                  juce::AudioBuffer<float> ring (1, ringLength);
                                  ring.copyFrom (0, 0, startRings[c].data(), ringLength);
                                  std::vector<float> lastOutput { startLastOutputs[c] };
                                  auto write = startWrite;

                                  // An empty block leaves the ring, the last output and the write
                                  // position at their start values, and the table's entry is held
                                  // to the same.
                                  if (length > 0)
                                  {
                                      float* channels[] = { expectedEnvelopes[c].data() };
                                      // This buffer refers to the vector's memory and owns none,
                                      // so the delay replaces expectedEnvelopes in place. Levels
                                      // and raw thresholds stay undelayed.
                                      juce::AudioBuffer<float> envelopes (channels, 1, length);

                                      if (fractional)
                                          delayThroughRing<true> (envelopes, ring, lastOutput, write, 1, length, delay);
                                      else
                                          delayThroughRing<false> (envelopes, ring, lastOutput, write, 1, length, delay);
                                  }

                                  expectedLastOutputs[c] = lastOutput[0];
                                  expectedRings[c].assign (ring.getReadPointer (0), ring.getReadPointer (0) + ringLength);
                                  // Both channels move on by the same length from the same start,
                                  // so the second pass stores the same position again.
                                  expectedWrite = write;
                              }

                              // The table's entry: both channels side by side.
                              std::vector<float> levels[2], envelopes[2], thresholds[2];

                              for (auto c = 0; c < 2; ++c)
                              {
                                  // The spare samples keep the pointers below within the vectors
                                  // at offset 3, even when the block is empty.
                                  levels[c].assign ((size_t) length + numOffsets, 0.0f);
                                  envelopes[c].assign ((size_t) length + numOffsets, 0.0f);
                                  thresholds[c].assign ((size_t) length + numOffsets, 0.0f);
                              }

                              StoredFilterState states[2] = { startStates[0], startStates[1] };
                              float envelope[2] = { startEnvelopes[0], startEnvelopes[1] };
                              float threshold[2] = { startThresholds[0], startThresholds[1] };
                              float lastOutputs[2] = { startLastOutputs[0], startLastOutputs[1] };
                              // No ring position is negative, so an entry that never stores its
                              // end position fails the check below, for an empty block as well.
                              auto endWrite = -1;
                              // The members are filled by position. The outputs are grouped by
                              // quantity and then by channel: both levels, both envelopes, both
                              // thresholds. Several neighbours share a type, so the compiler would
                              // accept two of them swapped.
                              const KernelTable::PairAnalysis pair { inputs[0].data() + offset,
                                                                     inputs[1].data() + offset,
                                                                     { levels[0].data() + offset, levels[1].data() + offset, envelopes[0].data() + offset, envelopes[1].data() + offset, thresholds[0].data() + offset, thresholds[1].data() + offset },
                                                                     length,
                                                                     &states[0],
                                                                     &states[1],
                                                                     &lowParameters,
                                                                     &highParameters,
                                                                     &settings,
                                                                     fastFallAbove,
                                                                     thresholdFloor,
                                                                     envelope,
                                                                     threshold,
                                                                     startRings[0].data(),
                                                                     startRings[1].data(),
                                                                     ringLength,
                                                                     startWrite,
                                                                     delay,
                                                                     lastOutputs,
                                                                     &endWrite };
                              // The indices are low, high and fractional in that order: the
                              // low-pass alone with the delay 2 + 0.75 takes analysePair[1][0][1].
                              const auto overflow = table.analysePair[filterCase.low ? 1 : 0][filterCase.high ? 1 : 0][fractional ? 1 : 0](pair);

                              EXPECT_EQ (overflow, expectedOverflow);
                              EXPECT_EQ (endWrite, length > 0 ? expectedWrite : startWrite);

                              for (auto c = 0; c < 2; ++c)
                              {
                                  SCOPED_TRACE (testing::Message() << "channel " << c);
                                  expectSameBits (expectedLevels[c].data(), levels[c].data() + offset, length, "level");
                                  expectSameBits (expectedEnvelopes[c].data(), envelopes[c].data() + offset, length, "delayed envelope");
                                  expectSameBits (expectedThresholds[c].data(), thresholds[c].data() + offset, length, "raw threshold");
                                  expectSameBits (expectedStates[c].data(), states[c].data(), 4, "integrator");
                                  expectSameBits (&expectedEnvelope[c], &envelope[c], 1, "final envelope");
                                  expectSameBits (&expectedThreshold[c], &threshold[c], 1, "final raw threshold");
                                  expectSameBits (&expectedLastOutputs[c], &lastOutputs[c], 1, "last delay output");
                                  // All 64 places are compared, those the block did not reach
                                  // included, so a stray write into the ring is found even when no
                                  // output has read it yet.
                                  expectSameBits (expectedRings[c].data(), startRings[c].data(), ringLength, "ring");
                              } });
        }
    }
}

TEST (DynamicsEngineKernels, PairedFilteringGivesEachChannelTheFloatBits)
{
    const auto lowParameters = filterParameters (true, 9000.0f);
    const auto highParameters = filterParameters (false, 100.0f);

    forEveryCase ([&] (Inputs kind, int length, int offset)
                  {
                      std::vector<float> expected[2] = { makeInputs (kind, length + numOffsets, 7), makeInputs (kind, length + numOffsets, 8) };
                      // These copies, and those of the states below, must be taken before the
                      // float loop, which filters expected and updates expectedStates in place.
                      std::vector<float> actual[2] = { expected[0], expected[1] };
                      // One channel starts in mid-signal and the other at rest, so the two lanes
                      // carry unlike states from the first sample.
                      StoredFilterState expectedStates[2] = { { 0.1f, 0.2f, -0.3f, 0.0f }, { 0.0f, 0.0f, 0.0f, 0.0f } };
                      StoredFilterState states[2] = { expectedStates[0], expectedStates[1] };

                      for (auto c = 0; c < 2; ++c)
                          filterChannel<true, true> (expected[c].data() + offset, length, expectedStates[c], FilterCoefficients<float> (lowParameters), FilterCoefficients<float> (highParameters));

                      filterPair<true, true> (actual[0].data() + offset, actual[1].data() + offset, length, states[0], states[1], FilterCoefficients<Lane> (lowParameters), FilterCoefficients<Lane> (highParameters));

                      for (auto c = 0; c < 2; ++c)
                      {
                          expectSameBits (expected[c].data(), actual[c].data(), length + numOffsets, "filtered sample");
                          expectSameBits (expectedStates[c].data(), states[c].data(), 4, "integrator");
                      } });
}

// The float side gives each channel a ring, a last output and a write position of its own; the
// other side shares one ring and one position between the channels. Equal results show that
// neither channel leaks into the other.
TEST (DynamicsEngineKernels, PairedThiranDelayGivesEachChannelTheFloatBits)
{
    // Two blocks in a row through a short ring, so that the positions wrap and the all-pass
    // state carries over; whole and fractional delays.
    constexpr int ringLength = 64;

    for (const auto delaySamples : { 0.0f, 1.0f, 2.3f, 7.75f, 40.5f })
    {
        SCOPED_TRACE (testing::Message() << "delay " << delaySamples);
        // The limit passed is 62, two less than the ring length, and the five delays lie below it.
        const auto delay = splitThiranDelay (delaySamples, (float) (ringLength - 2));

        forEveryCase ([&] (Inputs kind, int length, int offset)
                      {
                          // Each channel holds two regions, one per block, with spare samples of
                          // their own. For length 5 and offset 2 a region has 9 samples: the first
                          // block covers 2 to 6 and the second 11 to 15.
                          const std::vector<float> inputs[2] = { makeInputs (kind, 2 * (length + numOffsets), 21), makeInputs (kind, 2 * (length + numOffsets), 22) };

                          // Float: each channel through its own one-channel ring.
                          std::vector<float> expected[2] = { inputs[0], inputs[1] };

                          for (auto c = 0; c < 2; ++c)
                          {
                              juce::AudioBuffer<float> ring (1, ringLength);
                              // A newly allocated AudioBuffer has undefined contents, and the
                              // first delayed samples are read from places not yet written, so the
                              // ring has to be cleared before use.
                              ring.clear();
                              // The last output and the write position are declared outside the
                              // block loop, so the second block goes on where the first ended.
                              // Declared inside, they would start afresh and the carry-over would
                              // go untested.
                              std::vector<float> lastOutputs { 0.0f };
                              auto write = 0;

                              for (auto block = 0; block < 2; ++block)
                              {
                                  float* channel[] = { expected[c].data() + block * (length + numOffsets) };
                                  juce::AudioBuffer<float> samples (channel, 1, offset, length);

                                  if (delay.fraction == 0.0f)
                                      delayThroughRing<false> (samples, ring, lastOutputs, write, 1, length, delay);
                                  else
                                      delayThroughRing<true> (samples, ring, lastOutputs, write, 1, length, delay);
                              }
                          }

                          // Lanes: both channels in one ring.
                          std::vector<float> actual[2] = { inputs[0], inputs[1] };
                          // One write position serves both channels here, but each has a row of
                          // the ring and an entry in lastOutputs.
                          juce::AudioBuffer<float> ring (2, ringLength);
                          ring.clear();
                          std::vector<float> lastOutputs { 0.0f, 0.0f };
                          auto write = 0;

                          for (auto block = 0; block < 2; ++block)
                          {
                              float* channels[] = { actual[0].data() + block * (length + numOffsets), actual[1].data() + block * (length + numOffsets) };
                              juce::AudioBuffer<float> samples (channels, 2, offset, length);

                              if (delay.fraction == 0.0f)
                                  delayThroughRing<false> (samples, ring, lastOutputs, write, 2, length, delay);
                              else
                                  delayThroughRing<true> (samples, ring, lastOutputs, write, 2, length, delay);
                          }

                          // The whole vectors are compared, so the gaps round the two blocks must
                          // still hold the inputs.
                          for (auto c = 0; c < 2; ++c)
                              expectSameBits (expected[c].data(), actual[c].data(), (int) expected[c].size(), "delayed sample"); });
    }
}

TEST (DynamicsEngineKernels, BlockExponentialGivesTheFloatBitsForEveryExponent)
{
    // The block runs four exponents at a time in the lanes and the rest one at a time; every
    // sample must be the samples times BlockExp::exp, the one-value instantiation. Exponents
    // span the whole clamped range (and beyond), with the hostile values among them.
    forEveryCase ([] (Inputs kind, int length, int offset)
                  {
                      auto exponents = makeInputs (kind, length + numOffsets, 31);
                      const auto samples = makeInputs (kind, length + numOffsets, 32);

                      // Audio values lie within 0.7 of zero and spread from -99 to 69: 0.7 * 120 -
                      // 15 = 69. Zeros, denormals and the other tiny hostile values all land on
                      // -15, while NaN, infinities and the huge values stay as they are and test
                      // the exponents far outside the range.
                      for (auto& e : exponents)
                          e = std::isfinite (e) && std::abs (e) < 1.0f ? e * 120.0f - 15.0f : e;

                      auto expected = samples;
                      auto actual = samples;

                      for (auto i = 0; i < length; ++i)
                          expected[(size_t) offset + (size_t) i] = samples[(size_t) offset + (size_t) i] * BlockExp::exp (exponents[(size_t) offset + (size_t) i]);

                      // The result goes to a buffer other than its two sources. It began as a copy
                      // of the samples, so outside the block it must still equal them.
                      BlockExp::multiplyByExp (actual.data() + offset, samples.data() + offset, exponents.data() + offset, length);
                      expectSameBits (expected.data(), actual.data(), (int) expected.size(), "e^x times the sample"); });
}

TEST (DynamicsEngineKernels, GreaterAndLesserOfFollowMaxpsAndMinpsForEveryPair)
{
    // Every pair of the hostile values, in every lane: the lane overloads give the float ones'
    // bits, which are a > b ? a : b and a < b ? a : b, the second operand for NaN.
    for (const auto a : hostileValues)
    {
        for (const auto b : hostileValues)
        {
            SCOPED_TRACE (testing::Message() << a << ", " << b);
            float greater[4], lesser[4];
            // Lane (a) puts the same value in all four places, so the four results must agree with
            // one float result.
            Lanes::store (greater, Lanes::greaterOf (Lane (a), Lane (b)));
            Lanes::store (lesser, Lanes::lesserOf (Lane (a), Lane (b)));

            for (auto lane = 0; lane < 4; ++lane)
            {
                // For 0.0f and -0.0f neither is greater or less, so both functions give the second
                // operand, -0.0f. That is why this test compares raw bits: the sign of a zero and
                // the whole pattern of a NaN count.
                const auto expectedGreater = Lanes::greaterOf (a, b);
                const auto expectedLesser = Lanes::lesserOf (a, b);
                std::uint32_t x, y, bitsOfB;
                std::memcpy (&bitsOfB, &b, sizeof (bitsOfB));

                std::memcpy (&x, &expectedGreater, sizeof (x));
                std::memcpy (&y, &greater[lane], sizeof (y));
                EXPECT_EQ (x, y) << "greaterOf, lane " << lane;

                std::memcpy (&x, &expectedLesser, sizeof (x));
                std::memcpy (&y, &lesser[lane], sizeof (y));
                EXPECT_EQ (x, y) << "lesserOf, lane " << lane;

                if (std::isnan (a) || std::isnan (b))
                {
                    // The comparison for lesserOf has overwritten y, so the greater result is read
                    // into it again.
                    std::memcpy (&y, &greater[lane], sizeof (y));
                    EXPECT_EQ (y, bitsOfB) << "greaterOf with NaN gives the second operand";
                }
            }
        }
    }
}

TEST (DynamicsEngineKernels, AdditionInOrderKeepsTheFirstOperandsNaNForEveryPair)
{
    // Every pair of the hostile values, in every lane and for float: a NaN first operand's
    // bits (quieted), else a NaN second operand's, else the sum's, whichever order the
    // compiler would have given a commutative addition.
    constexpr std::uint32_t quietBit = 0x00400000u;
    const auto bitsOf = [] (float value)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    };

    for (const auto a : hostileValues)
    {
        for (const auto b : hostileValues)
        {
            SCOPED_TRACE (testing::Message() << a << ", " << b);
            // Reading a volatile makes the addition below happen at run time. For infinity plus
            // minus infinity the NaN then comes from the processor, as in the lanes; one folded by
            // the compiler could have another sign.
            volatile auto first = a;
            // The order of the tests is the rule itself: with both operands NaN, the first one's
            // bits win. For a negative NaN plus a positive one the result keeps the sign bit, and
            // with the operands exchanged it does not. The plain sum is reached only when neither
            // is NaN, where operand order cannot matter.
            const auto expected = std::isnan (a) ? bitsOf (a) | quietBit : (std::isnan (b) ? bitsOf (b) | quietBit : bitsOf (first + b));
            float sums[4];
            Lanes::store (sums, Lanes::addInOrder (Lane (a), Lane (b)));

            EXPECT_EQ (bitsOf (Lanes::addInOrder (a, b)), expected) << "float";

            for (auto lane = 0; lane < 4; ++lane)
                EXPECT_EQ (bitsOf (sums[lane]), expected) << "lane " << lane;
        }
    }
}

#endif
