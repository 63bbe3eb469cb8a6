#include "core/BrindlewaveAudioProcessor.h"
#include "core/ParameterIDs.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

// Golden renders of the whole processor: fixed input, fixed parameters, and a digest of every
// output sample and every published reading, compared bit for bit (tolerance: none). They
// guard rewrites of the audio path that must not change a single bit of its output.
//
// The digests were made on x86-64 Linux with GCC and glibc. Other platforms round some
// library functions (expf, log10f, exp2f) differently, so they skip the comparison.
//
// After an intended change of the output, run the test with BRINDLEWAVE_PRINT_RENDER_DIGESTS=1
// in the environment: it prints the new digests in the form of the table below.

namespace
{
    struct Settings
    {
        float compression, ratio, attackMs, releaseMs, gatingDb, mix;
    };

    constexpr Settings defaults { 80.0f, 2.8f, 55.0f, 62.0f, 1.5f, 33.0f };

    struct Render
    {
        const char* name;
        double sampleRate;
        int channels;
        int preparedBlockSize;
        Settings settings;

        /** Host block lengths, used in turn; they may be 0 or longer than prepared. */
        std::vector<int> hostBlocks;

        /** Moves attack and mix every few blocks, so the envelope delay changes as it plays. */
        bool automate;

        /** Puts NaN, infinities and huge values into the input now and then. */
        bool badSamples;

        std::uint64_t expectedDigest;
    };

    /** Plain integer noise: the same numbers from every standard library. */
    struct Noise
    {
        std::uint32_t state;

        float next() noexcept
        {
            state = state * 1664525u + 1013904223u;
            return (float) (std::int32_t) state * (1.0f / 2147483648.0f);
        }
    };

    /** Programme-like material from basic float operations only: low-passed noise whose level
        steps through loud, quiet, very quiet and silent passages, a side channel that goes
        nearly mono in some of them, and a few peaks above full scale. */
    juce::AudioBuffer<float> makeInput (int channels, int numSamples, double sampleRate, bool badSamples)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);
        Noise noise { 12345u };
        const auto segmentLength = (int) sampleRate / 5;
        float lowA = 0.0f, lowB = 0.0f;

        for (auto i = 0; i < numSamples; ++i)
        {
            const auto segment = i / segmentLength;
            const float levels[] = { 0.9f, 0.25f, 0.02f, 0.6f, 0.0003f, 0.0f, 1.0f };
            const auto level = levels[segment % 7];
            const auto width = segment % 3 == 1 ? 0.05f : 0.8f;

            lowA += (noise.next() - lowA) * 0.3f;
            lowB += (noise.next() - lowB) * 0.05f;
            const auto common = level * (lowA + 2.0f * lowB);
            auto left = common + width * level * noise.next();
            auto right = common - width * level * noise.next();

            if (i % 9001 == 4000)
                left *= 3.0f;

            buffer.setSample (0, i, left);

            if (channels > 1)
                buffer.setSample (1, i, right);
        }

        if (badSamples)
        {
            const float bad[] = { std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  1.0e30f,
                                  -3.0e7f };

            for (auto k = 0; k < 5; ++k)
                buffer.setSample (k % channels, (k + 1) * numSamples / 7, bad[k]);
        }

        return buffer;
    }

    void setParameter (BrindlewaveAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void setMono (BrindlewaveAudioProcessor& processor)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        ASSERT_TRUE (processor.setBusesLayout (layout));
    }

    /** FNV-1a over the bits of floats. */
    struct Digest
    {
        std::uint64_t value = 14695981039346656037ull;

        void add (float x) noexcept
        {
            std::uint32_t bits;
            std::memcpy (&bits, &x, sizeof (bits));

            for (auto byte = 0; byte < 4; ++byte)
            {
                value ^= (bits >> (8 * byte)) & 0xffu;
                value *= 1099511628211ull;
            }
        }
    };

    std::uint64_t render (const Render& r)
    {
        BrindlewaveAudioProcessor processor;

        if (r.channels == 1)
            setMono (processor);

        setParameter (processor, ParameterIDs::compression, r.settings.compression);
        setParameter (processor, ParameterIDs::ratio, r.settings.ratio);
        setParameter (processor, ParameterIDs::attack, r.settings.attackMs);
        setParameter (processor, ParameterIDs::release, r.settings.releaseMs);
        setParameter (processor, ParameterIDs::gating, r.settings.gatingDb);
        setParameter (processor, ParameterIDs::compressionMix, r.settings.mix);
        processor.prepareToPlay (r.sampleRate, r.preparedBlockSize);

        // Four seconds: the loudness meter's window fills and the gains have time to move.
        const auto input = makeInput (r.channels, 4 * (int) r.sampleRate, r.sampleRate, r.badSamples);
        juce::MidiBuffer midi;
        Digest digest;
        auto start = 0;

        for (auto block = 0; start < input.getNumSamples(); ++block)
        {
            if (r.automate && block % 40 == 20)
            {
                const float attacks[] = { 13.7f, 0.1f, 75.0f, 31.3f };
                const float mixes[] = { 50.0f, 20.0f, 90.0f, 61.0f, 100.0f };
                setParameter (processor, ParameterIDs::attack, attacks[(block / 40) % 4]);

                if (block % 80 == 20)
                    setParameter (processor, ParameterIDs::compressionMix, mixes[(block / 80) % 5]);
            }

            const auto length = juce::jmin (r.hostBlocks[(size_t) block % r.hostBlocks.size()], input.getNumSamples() - start);
            juce::AudioBuffer<float> buffer (r.channels, length);

            for (auto channel = 0; channel < r.channels; ++channel)
                buffer.copyFrom (channel, 0, input, channel, start, length);

            processor.processBlock (buffer, midi);
            start += length;

            for (auto channel = 0; channel < r.channels; ++channel)
                for (auto i = 0; i < length; ++i)
                    digest.add (buffer.getSample (channel, i));

            for (auto channel = 0; channel < DynamicsEngine::numPublishedChannels; ++channel)
            {
                digest.add (processor.engine.getPublishedGainReductionDb (channel));
                digest.add (processor.engine.getPublishedGateReductionDb (channel));
                digest.add (processor.engine.getPublishedWetGainDb (channel));
            }

            digest.add (processor.engine.getPublishedEnvelopeDb());
            digest.add (processor.loudnessMatcher.getInputLoudness());
            digest.add (processor.loudnessMatcher.getOutputLoudness());
            digest.add (processor.loudnessMatcher.getGainDb (0));
        }

        return digest.value;
    }

    const std::vector<Render>& renders()
    {
        static const std::vector<Render> all {
            { "stereo 44.1 kHz, defaults", 44100.0, 2, 512, defaults, { 512 }, false, false, 0x32eebcca36b9e263ull },
            { "stereo 48 kHz, defaults, short blocks", 48000.0, 2, 32, defaults, { 32, 32, 17, 32 }, false, false, 0xf0832115b0599c02ull },
            { "stereo 48 kHz, firm, varying blocks and automation", 48000.0, 2, 256, { 100.0f, 4.0f, 13.7f, 180.0f, 4.5f, 50.0f }, { 256, 37, 1, 200, 0, 256, 255 }, true, false, 0x08ddf4f431c90a60ull },
            { "stereo 44.1 kHz, no gate or delay, long host blocks, bad samples", 44100.0, 2, 300, { 60.0f, 2.0f, 75.0f, 300.0f, 0.0f, 80.0f }, { 1000, 300, 77 }, false, true, 0x1103680b1b4454d9ull },
            { "mono 44.1 kHz, defaults", 44100.0, 1, 512, defaults, { 512 }, false, false, 0x4faac1459dcf0af4ull },
            { "mono 48 kHz, light, automation", 48000.0, 1, 64, { 30.0f, 1.5f, 0.1f, 10.0f, 0.0f, 100.0f }, { 64, 63, 5 }, true, false, 0xb08f460bb966f9caull },
            { "mono 48 kHz, firm, bad samples", 48000.0, 1, 4096, { 100.0f, 4.0f, 41.9f, 95.0f, 6.0f, 10.0f }, { 4096, 1500 }, false, true, 0x572edd081ec3d678ull },
        };

        return all;
    }
} // namespace

//==============================================================================
TEST (ProcessorRender, GoldenRendersAreBitIdentical)
{
    const auto print = std::getenv ("BRINDLEWAVE_PRINT_RENDER_DIGESTS") != nullptr;

#if ! (defined(__x86_64__) && defined(__linux__) && defined(__GNUC__))
    if (! print)
        GTEST_SKIP() << "the digests belong to x86-64 Linux builds";
#endif

    for (const auto& r : renders())
    {
        const auto digest = render (r);

        if (print)
            std::printf ("%s: 0x%016" PRIx64 "ull\n", r.name, digest);
        else
            EXPECT_EQ (digest, r.expectedDigest) << r.name;
    }
}

TEST (ProcessorRender, RenderingTwiceGivesTheSameBits)
{
    // The digests mean something only if a render depends on nothing but its input.
    const auto& r = renders()[2];
    EXPECT_EQ (render (r), render (r));
}
