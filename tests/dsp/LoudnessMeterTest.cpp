#include "metering/LoudnessMeter.h"
#include "MeteringTestSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <complex>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace MeteringTestSignals;

namespace
{
    constexpr auto pi = juce::MathConstants<double>::pi;

    /** Magnitude of a biquad or first-order section at a frequency, in double precision. */
    double magnitude (const std::vector<double>& b, const std::vector<double>& a, double frequency, double rate)
    {
        const auto z = std::polar (1.0, -2.0 * pi * frequency / rate);
        std::complex<double> numerator, denominator, power (1.0);

        for (size_t k = 0; k < std::max (b.size(), a.size()); ++k, power *= z)
        {
            if (k < b.size())
                numerator += b[k] * power;

            if (k < a.size())
                denominator += a[k] * power;
        }

        return std::abs (numerator / denominator);
    }

    /** The meter's weighting written out: n = tan (pi 60 / fs) high-pass, RBJ shelf. */
    double meterWeightingDb (double frequency, double rate)
    {
        const auto n = std::tan (pi * 60.0 / rate);
        const std::vector<double> hpB { 1.0, -1.0 }, hpA { n + 1.0, n - 1.0 };

        const auto A = std::sqrt (1.585), w = 2.0 * pi * 1500.0 / rate, c = std::cos (w);
        const auto beta = std::sin (w) * std::sqrt (A) / 0.707;
        const std::vector<double> shB { A * ((A + 1) + (A - 1) * c + beta), -2.0 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - beta) };
        const std::vector<double> shA { (A + 1) - (A - 1) * c + beta, 2.0 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - beta };

        return 20.0 * std::log10 (magnitude (hpB, hpA, frequency, rate) * magnitude (shB, shA, frequency, rate));
    }

    /** BS.1770's K-weighting (the shelf and the RLB high-pass) designed for any rate. */
    double kWeightingDb (double frequency, double rate)
    {
        auto K = std::tan (pi * 1681.974450955533 / rate);
        const auto Q = 0.7071752369554196;
        const auto Vh = std::pow (10.0, 3.999843853973347 / 20.0), Vb = std::pow (Vh, 0.4996667741545416);
        const auto a0 = 1.0 + K / Q + K * K;
        const std::vector<double> shB { (Vh + Vb * K / Q + K * K) / a0, 2.0 * (K * K - Vh) / a0, (Vh - Vb * K / Q + K * K) / a0 };
        const std::vector<double> shA { 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0 };

        K = std::tan (pi * 38.13547087602444 / rate);
        const auto Q2 = 0.5003270373238773, a02 = 1.0 + K / Q2 + K * K;
        const std::vector<double> hpB { 1.0, -2.0, 1.0 };
        const std::vector<double> hpA { 1.0, 2.0 * (K * K - 1.0) / a02, (1.0 - K / Q2 + K * K) / a02 };

        return 20.0 * std::log10 (magnitude (shB, shA, frequency, rate) * magnitude (hpB, hpA, frequency, rate));
    }

    /** Feeds `seconds` of a sine on the channels in `mask`, in blocks of `blockSize`. */
    void feedSine (LoudnessMeter& meter, int channels, unsigned mask, double frequency, double rate, double seconds, int blockSize = 512)
    {
        juce::AudioBuffer<float> buffer (channels, blockSize);

        for (long long position = 0; position < (long long) (seconds * rate); position += blockSize)
        {
            buffer.clear();

            for (auto c = 0; c < channels; ++c)
                if ((mask >> c) & 1u)
                    fillSine (buffer, c, frequency, rate, position);

            meter.process (buffer);
        }
    }

    /** The meter as literally defined: the same filters, slots filled sample by sample and
        every slot but the one being filled summed in index order on every reading. */
    class LiteralLoudnessMeter
    {
    public:
        LiteralLoudnessMeter (int channels, double rate, int maximumBlockSize)
            : highPass (new juce::dsp::IIR::Coefficients<float>())
            , highShelf (new juce::dsp::IIR::Coefficients<float>())
            , samplesPerSlot ((int) rate / 200)
            , ring ((size_t) channels, std::vector<float> (600, 0.0f))
            , fill ((size_t) channels, 0)
            , index ((size_t) channels, 0)
        {
            *highPass.state = LoudnessMeter::makeHighPassCoefficients (rate);
            *highShelf.state = LoudnessMeter::makeHighShelfCoefficients (rate);
            const juce::dsp::ProcessSpec spec { rate, (juce::uint32) maximumBlockSize, (juce::uint32) channels };
            highPass.prepare (spec);
            highShelf.prepare (spec);
        }

        void process (const juce::AudioBuffer<float>& buffer)
        {
            // JUCE's filters assert on an empty block; one changes nothing here anyway.
            if (buffer.getNumSamples() == 0)
                return;

            juce::AudioBuffer<float> filtered (buffer);
            juce::dsp::AudioBlock<float> block (filtered);
            highPass.process (juce::dsp::ProcessContextReplacing<float> (block));
            highShelf.process (juce::dsp::ProcessContextReplacing<float> (block));

            for (size_t c = 0; c < ring.size(); ++c)
            {
                for (auto i = 0; i < filtered.getNumSamples(); ++i)
                {
                    const auto x = filtered.getSample ((int) c, i);
                    ring[c][(size_t) index[c]] += x * x;

                    if (++fill[c] == samplesPerSlot)
                    {
                        index[c] = (index[c] + 1) % 600;
                        ring[c][(size_t) index[c]] = 0.0f;
                        fill[c] = 0;
                    }
                }
            }
        }

        float getLoudness() const
        {
            auto total = 0.0f;

            for (size_t c = 0; c < ring.size(); ++c)
            {
                auto sum = 0.0f;

                for (auto slot = 0; slot < 600; ++slot)
                    if (slot != index[c])
                        sum += ring[c][(size_t) slot];

                const auto meanSquare = std::max (sum * (1.0f / (float) (599 * samplesPerSlot)), 1.0e-21f);
                total += (c == 4 || c == 5 ? 1.4f : 1.0f) * meanSquare;
            }

            return std::max (10.0f * std::log10 (total) - 0.621f, -200.0f);
        }

    private:
        LoudnessMeter::WeightingStage highPass, highShelf;
        int samplesPerSlot;
        std::vector<std::vector<float>> ring;
        std::vector<int> fill, index;
    };
} // namespace

//==============================================================================
TEST (LoudnessMeter, UnpreparedAndSilentReadTheFloor)
{
    LoudnessMeter meter;
    juce::AudioBuffer<float> buffer (2, 512);
    fillSine (buffer, 0, 1000.0, 48000.0, 0);
    meter.process (buffer);
    EXPECT_EQ (meter.getLoudness(), -200.0f);

    meter.prepare (2, 48000.0, 512);
    EXPECT_EQ (meter.getLoudness(), -200.0f);

    buffer.clear();

    for (auto i = 0; i < 400; ++i)
        meter.process (buffer);

    EXPECT_EQ (meter.getLoudness(), -200.0f);
}

TEST (LoudnessMeter, SlotLengthFollowsTheSampleRate)
{
    struct Case
    {
        double rate;
        int samplesPerSlot;
    };

    for (const auto& c : { Case { 44100.0, 220 }, Case { 48000.0, 240 }, Case { 22050.0, 110 }, Case { 96000.0, 480 }, Case { 88200.5, 441 } })
    {
        LoudnessMeter meter;
        meter.prepare (2, c.rate, 512);
        EXPECT_EQ (meter.getSamplesPerSlot(), c.samplesPerSlot) << c.rate;
    }
}

TEST (LoudnessMeter, FullScaleSineReferenceValues)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        unsigned mask;
        double extraDb;
    };

    // A 1 kHz sine on one channel reads 10 log10 (0.5 |H (1 kHz)|^2) - 0.621, about -2.98;
    // two channels add 10 log10 (2), channel index 4 or 5 adds 10 log10 (1.4).
    const Case cases[] = {
        { "mono 44.1 kHz", 44100.0, 1, 0b1, 0.0 },
        { "mono 48 kHz", 48000.0, 1, 0b1, 0.0 },
        { "stereo 44.1 kHz", 44100.0, 2, 0b11, 3.0103 },
        { "stereo 48 kHz", 48000.0, 2, 0b11, 3.0103 },
        { "channel 1 of 6", 48000.0, 6, 0b10, 0.0 },
        { "channel 4 of 6", 48000.0, 6, 0b10000, 1.4613 },
        { "channel 5 of 6", 44100.0, 6, 0b100000, 1.4613 },
        { "channels 0 and 4", 48000.0, 6, 0b10001, 10.0 * std::log10 (2.4) },
    };

    for (const auto& c : cases)
    {
        LoudnessMeter meter;
        meter.prepare (c.channels, c.rate, 512);
        feedSine (meter, c.channels, c.mask, 1000.0, c.rate, 3.2);

        const auto expected = 10.0 * std::log10 (0.5) + meterWeightingDb (1000.0, c.rate) - 0.621 + c.extraDb;
        EXPECT_NEAR (expected - c.extraDb, -2.98, 0.005) << c.name;
        // Float sums over 3 s and slots of a non-whole number of periods at 44.1 kHz: 0.002 dB.
        EXPECT_NEAR (meter.getLoudness(), expected, 0.002) << c.name;
    }
}

TEST (LoudnessMeter, RisesInSlotStepsAfterPrepareThenHolds)
{
    // At 48 kHz a slot holds exactly five periods of 1 kHz.
    LoudnessMeter meter;
    meter.prepare (1, 48000.0, 240);
    juce::AudioBuffer<float> slot (1, 240);
    const auto steady = -2.9777f;
    auto previous = meter.getLoudness();

    for (auto completed = 1; completed <= 700; ++completed)
    {
        fillSine (slot, 0, 1000.0, 48000.0, (long long) (completed - 1) * 240);
        meter.process (slot);
        const auto reading = meter.getLoudness();

        if (completed < 599)
        {
            EXPECT_GT (reading, previous) << completed;
        }

        // The divisor always counts 599 slots; the first slots carry the filters' start.
        if (completed >= 10)
        {
            EXPECT_NEAR (reading, steady + 10.0f * std::log10 ((float) juce::jmin (completed, 599) / 599.0f), 0.01f) << completed;
        }

        if (completed > 600)
        {
            EXPECT_NEAR (reading, previous, 1.0e-4f) << completed;
        }

        previous = reading;
    }
}

TEST (LoudnessMeter, EveryPrepareClearsTheHistory)
{
    LoudnessMeter meter;
    meter.prepare (2, 48000.0, 512);
    feedSine (meter, 2, 0b11, 1000.0, 48000.0, 3.2);
    ASSERT_GT (meter.getLoudness(), 0.0f);

    meter.prepare (2, 48000.0, 512);
    EXPECT_EQ (meter.getLoudness(), -200.0f);

    // Fewer channels after more: the reading and the next blocks use only those.
    meter.prepare (1, 48000.0, 256);
    feedSine (meter, 1, 0b1, 1000.0, 48000.0, 3.2, 256);
    EXPECT_NEAR (meter.getLoudness(), -2.9777f, 0.002f);
}

TEST (LoudnessMeter, BlocksLongerThanPreparedAreMeasuredAsTheyWouldBeInPieces)
{
    LoudnessMeter whole, pieces;
    whole.prepare (2, 44100.0, 100);
    pieces.prepare (2, 44100.0, 100);
    std::mt19937 random (21);
    juce::AudioBuffer<float> buffer (2, 1000);

    for (auto block = 0; block < 200; ++block)
    {
        fillNoise (buffer, random, 0.5f);
        whole.process (buffer);

        for (auto start = 0; start < 1000; start += 100)
            pieces.process (juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), 2, start, 100));

        ASSERT_TRUE (sameBits (whole.getLoudness(), pieces.getLoudness())) << block;
    }
}

TEST (LoudnessMeter, CachedSumIsBitIdenticalToSummingTheRing)
{
    struct Case
    {
        double rate;
        int channels;
    };

    for (const auto& c : { Case { 48000.0, 2 }, Case { 44100.0, 1 }, Case { 22050.0, 6 } })
    {
        constexpr auto maximumBlockSize = 1024;
        LoudnessMeter meter;
        meter.prepare (c.channels, c.rate, maximumBlockSize);
        LiteralLoudnessMeter literal (c.channels, c.rate, maximumBlockSize);
        std::mt19937 random (22);
        std::uniform_int_distribution<int> lengths (0, maximumBlockSize);
        juce::AudioBuffer<float> buffer (c.channels, maximumBlockSize);
        long long processed = 0;

        // 20 s: several laps of the 3 s ring, slots completing anywhere within a block.
        while (processed < (long long) (20.0 * c.rate))
        {
            const auto length = lengths (random);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), c.channels, length);
            fillNoise (block, random, 0.6f);
            meter.process (block);
            literal.process (block);
            processed += length;

            ASSERT_TRUE (sameBits (meter.getLoudness(), literal.getLoudness()))
                << c.rate << " Hz, " << c.channels << " channels, after " << processed << " samples: "
                << meter.getLoudness() << " vs " << literal.getLoudness();
        }
    }
}

TEST (LoudnessMeter, NonFiniteOrHugeSamplesNeverLeaveTheStateNonFinite)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        float bad;
        float countsAs;
    };

    // Non-finite samples count as silence, huge ones as 1e6 (120 dB over full scale).
    const Case cases[] = { { "NaN", nan, 0.0f }, { "+Inf", inf, 0.0f }, { "-Inf", -inf, 0.0f }, { "1e30", 1.0e30f, 1.0e6f }, { "-3e38", -3.0e38f, -1.0e6f } };

    for (const auto& c : cases)
    {
        LoudnessMeter meter, reference, clean;
        meter.prepare (2, 48000.0, 256);
        reference.prepare (2, 48000.0, 256);
        clean.prepare (2, 48000.0, 256);
        std::mt19937 random (23);
        juce::AudioBuffer<float> block (2, 256);

        // 5 s: the bad block at 0.5 s leaves the 3 s window before the end.
        for (auto b = 0; b < 940; ++b)
        {
            fillNoise (block, random, 0.5f);
            clean.process (block);
            juce::AudioBuffer<float> replaced (block);

            if (b == 94)
            {
                for (auto i = 3; i < 256; i += 50)
                {
                    block.setSample (i % 2, i, c.bad);
                    replaced.setSample (i % 2, i, c.countsAs);
                }
            }

            meter.process (block);
            reference.process (replaced);

            ASSERT_TRUE (std::isfinite (meter.getLoudness())) << c.name << " block " << b;
            ASSERT_TRUE (sameBits (meter.getLoudness(), reference.getLoudness())) << c.name << " block " << b;
        }

        // The bad block has left the window and the filters have settled: the reading is
        // that of the signal alone, up to float rounding in the filters' decay.
        EXPECT_NEAR (meter.getLoudness(), clean.getLoudness(), 0.001f) << c.name;
    }
}

//==============================================================================
TEST (LoudnessMeter, AgreesWithBs1770ShortTermLoudnessWithinTheWeightingDifference)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        unsigned mask;
        double frequency; // 0 for white noise
    };

    const Case cases[] = {
        { "100 Hz mono 48 kHz", 48000.0, 1, 0b1, 100.0 },
        { "1 kHz mono 48 kHz", 48000.0, 1, 0b1, 1000.0 },
        { "5 kHz stereo 48 kHz", 48000.0, 2, 0b11, 5000.0 },
        { "1 kHz stereo 44.1 kHz", 44100.0, 2, 0b11, 1000.0 },
        { "300 Hz stereo 96 kHz", 96000.0, 2, 0b11, 300.0 },
        { "1 kHz on the left surround of 6", 48000.0, 6, 0b10000, 1000.0 },
        { "white noise stereo 48 kHz", 48000.0, 2, 0b11, 0.0 },
    };

    for (const auto& c : cases)
    {
        std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> reference (
            ebur128_init ((unsigned) c.channels, (unsigned long) c.rate, EBUR128_MODE_S),
            [] (ebur128_state* s)
            { ebur128_destroy (&s); });
        ASSERT_NE (reference, nullptr);

        LoudnessMeter meter;
        meter.prepare (c.channels, c.rate, 480);
        juce::AudioBuffer<float> buffer (c.channels, 480);
        std::vector<float> interleaved ((size_t) (c.channels * 480));
        std::mt19937 random (24);

        for (long long position = 0; position < (long long) (4.0 * c.rate); position += 480)
        {
            buffer.clear();

            for (auto ch = 0; ch < c.channels; ++ch)
            {
                if (((c.mask >> ch) & 1u) == 0)
                    continue;

                if (c.frequency > 0.0)
                {
                    fillSine (buffer, ch, c.frequency, c.rate, position, 0.5f);
                }
                else
                {
                    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

                    for (auto i = 0; i < 480; ++i)
                        buffer.setSample (ch, i, noise (random));
                }
            }

            for (auto i = 0; i < 480; ++i)
                for (auto ch = 0; ch < c.channels; ++ch)
                    interleaved[(size_t) i * (size_t) c.channels + (size_t) ch] = buffer.getSample (ch, i);

            meter.process (buffer);
            ASSERT_EQ (ebur128_add_frames_float (reference.get(), interleaved.data(), 480), EBUR128_SUCCESS);
        }

        double shortTerm = 0.0;
        ASSERT_EQ (ebur128_loudness_shortterm (reference.get(), &shortTerm), EBUR128_SUCCESS);

        // The tolerance is the two weightings' difference on this signal, not a fit: the
        // meter's first-order 60 Hz high-pass and 1500 Hz shelf against BS.1770's filters,
        // plus its -0.621 offset against -0.691 and, on a surround channel, 1.4 against 1.41.
        // For a sine that is the difference at its frequency. White noise carries its
        // weighted power above 40 Hz almost entirely, where the filters differ by at most
        // 0.45 dB; the weighted power difference is an average of those differences.
        // 0.05 dB more covers float sums and the 2.995 s against 3 s window. A wrong log
        // base, a lost factor or a channel counted twice is off by 3 dB or more.
        auto weightingDifferenceDb = 0.0;

        if (c.frequency > 0.0)
            weightingDifferenceDb = std::abs (meterWeightingDb (c.frequency, c.rate) - kWeightingDb (c.frequency, c.rate));
        else
            for (auto f = 40.0; f < c.rate / 2.0; f *= 1.01)
                weightingDifferenceDb = std::max (weightingDifferenceDb, std::abs (meterWeightingDb (f, c.rate) - kWeightingDb (f, c.rate)));

        const auto surroundDb = (c.mask & 0b110000u) != 0 ? std::abs (10.0 * std::log10 (1.4 / 1.41)) : 0.0;
        const auto toleranceDb = weightingDifferenceDb + (0.691 - 0.621) + surroundDb + 0.05;

        EXPECT_NEAR (meter.getLoudness(), shortTerm, toleranceDb) << c.name << ", tolerance " << toleranceDb << " dB";
    }
}

TEST (LoudnessMeter, WeightingMatchesTheFrameworkFiltersDownToSilence)
{
    // The meter runs the framework filters' arithmetic itself, two channels at a time where
    // it can. Passages near and at silence, longer than the window, make the reading show
    // the tiny filter states, which the framework rounds to zero after every block. It does so
    // on Intel processors only, while the meter does so on every processor (so that it gives
    // the same bits everywhere): elsewhere the framework is a reference for the loud passage.
#if JUCE_INTEL
    constexpr long long length = 16 * 48000;
#else
    constexpr long long length = 4 * 48000;
#endif

    for (const auto channels : { 1, 2, 3 })
    {
        constexpr auto maximumBlockSize = 512;
        LoudnessMeter meter;
        meter.prepare (channels, 48000.0, maximumBlockSize);
        LiteralLoudnessMeter literal (channels, 48000.0, maximumBlockSize);
        std::mt19937 random (23);
        std::uniform_int_distribution<int> lengths (0, maximumBlockSize);
        juce::AudioBuffer<float> buffer (channels, maximumBlockSize);
        long long processed = 0;

        while (processed < length)
        {
            const auto blockLength = lengths (random);
            const auto passage = processed / (4 * 48000);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, blockLength);
            fillNoise (block, random, passage == 1 ? 1.0e-9f : 0.6f);

            if (passage == 2)
                block.clear();

            meter.process (block);
            literal.process (block);
            processed += blockLength;

            ASSERT_TRUE (sameBits (meter.getLoudness(), literal.getLoudness()))
                << channels << " channels, after " << processed << " samples: "
                << meter.getLoudness() << " vs " << literal.getLoudness();
        }
    }
}

TEST (LoudnessMeter, ProcessingTwoTogetherGivesTheReadingsOfSeparateMeters)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        int channels;
        double secondRate;       // the first meter runs at 48 kHz
        int secondMaximumBlock;  // the first is prepared for 512
        int secondLead;          // samples that the second meter alone gets before the pairs
        int secondLengthOffset;  // added to each block length for the second meter
        int secondBlockChannels; // channels of the second meter's blocks; 0 for all
        bool oneMeter;           // the first meter given twice
        bool together;           // whether the two are weighted in one pass
        int apartEvery;          // every so many blocks, each meter measures its block alone; 0: never
    };

    // Stereo meters weighed together keep their slots side by side as well; blocks that
    // either measures alone in between must leave no stale copy behind.
    const Case cases[] = {
        { "mono", 1, 48000.0, 512, 0, 0, 0, false, true, 0 },
        { "stereo", 2, 48000.0, 512, 0, 0, 0, false, true, 0 },
        { "stereo, now and then apart", 2, 48000.0, 512, 0, 0, 0, false, true, 5 },
        { "three channels", 3, 48000.0, 512, 0, 0, 0, false, true, 0 },
        { "six channels", 6, 48000.0, 512, 0, 0, 0, false, true, 0 },
        { "mono out of phase", 1, 48000.0, 512, 3, 0, 0, false, false, 0 },
        { "stereo out of phase", 2, 48000.0, 512, 37, 0, 0, false, false, 0 },
        { "a rate with the same slot length", 2, 48100.0, 512, 0, 0, 0, false, false, 0 },
        { "another maximum block size", 2, 48000.0, 256, 0, 0, 0, false, false, 0 },
        { "blocks of other lengths", 2, 48000.0, 512, 0, 1, 0, false, false, 0 },
        { "second blocks with fewer channels", 2, 48000.0, 512, 0, 0, 1, false, false, 0 },
        { "one meter given twice", 2, 48000.0, 512, 0, 0, 0, true, false, 0 },
    };

    for (const auto& c : cases)
    {
        LoudnessMeter first, second, separateFirst, separateSecond;
        first.prepare (c.channels, 48000.0, 512);
        separateFirst.prepare (c.channels, 48000.0, 512);
        second.prepare (c.channels, c.secondRate, c.secondMaximumBlock);
        separateSecond.prepare (c.channels, c.secondRate, c.secondMaximumBlock);

        auto& pairedSecond = c.oneMeter ? first : second;
        auto& unpairedSecond = c.oneMeter ? separateFirst : separateSecond;
        const auto secondChannels = c.secondBlockChannels > 0 ? c.secondBlockChannels : c.channels;

        std::mt19937 random (25);
        juce::AudioBuffer<float> firstSource (c.channels, 1200), secondSource (secondChannels, 1201);

        if (c.secondLead > 0)
        {
            const juce::AudioBuffer<float> lead (secondSource.getArrayOfWritePointers(), secondChannels, c.secondLead);
            fillNoise (secondSource, random, 0.5f);
            pairedSecond.process (lead);
            unpairedSecond.process (lead);
        }

        // Lengths from 0 to over twice the prepared maximum, most of them not a multiple of 4.
        std::uniform_int_distribution<int> lengths (0, 1200);
        long long processed = 0;

        // Passages longer than the window: loud, with stretches above 2 (which the quick
        // sanitising test cannot clear); near silence, where the reading shows the tiny
        // filter states that are rounded to zero after each piece; silence; loud again.
        for (auto block = 0; processed < 16 * 48000; ++block)
        {
            const auto length = lengths (random);
            juce::AudioBuffer<float> firstBlock (firstSource.getArrayOfWritePointers(), c.channels, length);
            juce::AudioBuffer<float> secondBlock (secondSource.getArrayOfWritePointers(), secondChannels, length + c.secondLengthOffset);

            const auto passage = processed / (4 * 48000);
            const auto loud = passage == 0 || passage == 3;
            const float levels[] = { (processed / 12000) % 2 == 0 ? 0.6f : 3.0f, 1.0e-9f, 0.0f, 0.3f };
            fillNoise (firstBlock, random, levels[passage]);
            fillNoise (secondBlock, random, levels[passage] * 0.5f);

            // Now and then a sample that must be sanitised, in either meter's block.
            if (loud && block % 23 == 5 && length > 0)
            {
                const float bad[] = { nan, inf, -inf, 1.0e30f, -3.0e38f };
                auto& target = block % 2 == 0 ? firstBlock : secondBlock;
                target.setSample (block % target.getNumChannels(), length / 2, bad[(block / 23) % 5]);
            }

            if (c.apartEvery > 0 && block % c.apartEvery == 2)
            {
                // Either one alone first, by turns.
                if (block % 2 == 0)
                {
                    first.process (firstBlock);
                    pairedSecond.process (secondBlock);
                }
                else
                {
                    pairedSecond.process (secondBlock);
                    first.process (firstBlock);
                }
            }
            else
            {
                const auto together = LoudnessMeter::processTogether (first, firstBlock, pairedSecond, secondBlock);
                ASSERT_EQ (together, c.together) << c.name << ", block " << block;
            }

            separateFirst.process (firstBlock);
            unpairedSecond.process (secondBlock);
            processed += length;

            ASSERT_TRUE (sameBits (first.getLoudness(), separateFirst.getLoudness()))
                << c.name << ", block " << block << ": " << first.getLoudness() << " vs " << separateFirst.getLoudness();
            ASSERT_TRUE (sameBits (pairedSecond.getLoudness(), unpairedSecond.getLoudness()))
                << c.name << ", block " << block << ": " << pairedSecond.getLoudness() << " vs " << unpairedSecond.getLoudness();
        }

        // The last passage is loud: the readings compared at the end are real ones.
        EXPECT_GT (first.getLoudness(), -30.0f) << c.name;
        EXPECT_GT (pairedSecond.getLoudness(), -30.0f) << c.name;
    }
}

TEST (LoudnessMeter, ProcessingTwoTogetherFollowsEveryPrepare)
{
    // Whether two meters were prepared alike is worked out once for each pair of prepares, so
    // a new prepare of either one must be looked at again. Empty blocks leave both meters
    // at the start of their rings, so their places alone never keep them apart.
    struct Case
    {
        const char* name;
        bool prepareFirst; // which meter is prepared again: the first or the second
        double rate;       // its new rate; the other stays at 48 kHz
        int maximumBlock;  // its new maximum block size; the other stays at 512
        bool together;
    };

    const Case cases[] = {
        { "the second prepared alike again", false, 48000.0, 512, true },
        { "the second at a rate with the same slot length", false, 48100.0, 512, false },
        { "the second for another maximum block size", false, 48000.0, 256, false },
        { "the first at a rate with the same slot length", true, 48100.0, 512, false },
        { "the first prepared alike again", true, 48000.0, 512, true },
    };

    for (const auto& c : cases)
    {
        LoudnessMeter first, second, separateFirst, separateSecond;

        for (auto* meter : { &first, &second, &separateFirst, &separateSecond })
            meter->prepare (2, 48000.0, 512);

        const juce::AudioBuffer<float> empty (2, 0);
        ASSERT_TRUE (LoudnessMeter::processTogether (first, empty, second, empty)) << c.name;

        auto& preparedAgain = c.prepareFirst ? first : second;
        auto& separatePreparedAgain = c.prepareFirst ? separateFirst : separateSecond;
        preparedAgain.prepare (2, c.rate, c.maximumBlock);
        separatePreparedAgain.prepare (2, c.rate, c.maximumBlock);

        std::mt19937 random (27);
        juce::AudioBuffer<float> firstBlock (2, 200), secondBlock (2, 200);

        for (auto block = 0; block < 100; ++block)
        {
            fillNoise (firstBlock, random, 0.5f);
            fillNoise (secondBlock, random, 0.25f);

            ASSERT_EQ (LoudnessMeter::processTogether (first, firstBlock, second, secondBlock), c.together)
                << c.name << ", block " << block;
            separateFirst.process (firstBlock);
            separateSecond.process (secondBlock);

            ASSERT_TRUE (sameBits (first.getLoudness(), separateFirst.getLoudness())) << c.name << ", block " << block;
            ASSERT_TRUE (sameBits (second.getLoudness(), separateSecond.getLoudness())) << c.name << ", block " << block;
        }

        EXPECT_GT (first.getLoudness(), -40.0f) << c.name;
        EXPECT_GT (second.getLoudness(), -40.0f) << c.name;
    }
}
