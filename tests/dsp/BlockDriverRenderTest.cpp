#include "GoldenRenders.h"
#include "HostParameterValues.h"
#include "RenderSignals.h"
#include "SimdPathCeiling.h"
#include "engine/BlockDriver.h"
#include "engine/DynamicsEngine.h"
#include "engine/SimdPath.h"
#include "metering/GainMatcher.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The golden renders of ProcessorRenderTest, played through the block driver, the engine and
// the loudness matcher alone: no processor, no parameters, no GUI. The engine gets the calls
// the processor makes, with the values its parameters hand on, at the points where the
// processor makes them; the digests must be the processor's, bit for bit. This is the form
// of the renders that runs wherever the DSP code runs, also on other processors: the
// comparison is made on every platform.

namespace
{
    static_assert (std::size (RenderSignals::Digest::Readings {}.channels) == (size_t) DynamicsEngine::numPublishedChannels,
                   "The digest takes every published channel");

    /** The processor's fixed engine settings: a 4 dB knee, 5 % of the attack as a pure
        envelope delay, a 100 Hz-9 kHz side chain; compression 0-100 % spans 0-18 dB, and
        the percent parameters reach the engine times 0.01. */
    constexpr float kneeWidthDb = 4.0f;
    constexpr float envelopeDelayShare = 0.05f;
    constexpr float sidechainHighPassHz = 100.0f;
    constexpr float sidechainLowPassHz = 9000.0f;
    constexpr float compressionMaxDb = 18.0f;
    constexpr float percentToFraction = 0.01f;

    /** The engine, its loudness matcher and the driver, set up as the processor sets them. */
    struct DspChain
    {
        DynamicsEngine engine;
        GainMatcher loudnessMatcher;
        BlockDriver driver { engine, loudnessMatcher };
        GoldenRenders::Settings values;

        explicit DspChain (const GoldenRenders::Settings& settings)
            : values (HostParameterValues::delivered (settings))
        {
            // The character the processor gives its engine on construction.
            engine.setKneeWidth (kneeWidthDb);
            engine.setEnvelopeDelayShare (envelopeDelayShare);
        }

        /** The processor's full sync, in its order: amount, ratio, the side chain's band,
            attack, release, mix with the delay share it tapers, gating, the threshold's time
            constants. */
        void syncAll() noexcept
        {
            engine.setCompressionAmount (0.0f, compressionMaxDb, values.compression * percentToFraction);
            engine.setRatio (values.ratio);
            engine.setSidechainHighPass (sidechainHighPassHz);
            engine.setSidechainLowPass (sidechainLowPassHz);
            engine.setAttack (values.attackMs);
            engine.setRelease (values.releaseMs);
            setMix (values.mix);
            engine.setGating (values.gatingDb);
            engine.updateTimeConstants();
        }

        void setMix (float percent) noexcept
        {
            const auto mix = percent * percentToFraction;
            engine.setMix (mix);
        }

        /** A host's automation reaches the engine only as a change of the delivered value:
            a parameter set to the value it has calls no listener. */
        void automate (const GoldenRenders::Automation& automation) noexcept
        {
            const HostParameterValues::Ranges ranges;

            if (automation.setsAttack)
            {
                const auto attack = HostParameterValues::delivered (ranges.attack, automation.attackMs);

                if (attack != values.attackMs)
                {
                    values.attackMs = attack;
                    engine.setAttack (attack);
                }
            }

            if (automation.setsMix)
            {
                const auto mix = HostParameterValues::delivered (ranges.compressionMix, automation.mix);

                if (mix != values.mix)
                {
                    values.mix = mix;
                    setMix (mix);
                }
            }
        }

        RenderSignals::Digest::Readings published() const noexcept
        {
            RenderSignals::Digest::Readings readings {};

            for (auto channel = 0; channel < DynamicsEngine::numPublishedChannels; ++channel)
            {
                readings.channels[channel][0] = engine.getPublishedGainReductionDb (channel);
                readings.channels[channel][1] = engine.getPublishedGateReductionDb (channel);
                readings.channels[channel][2] = engine.getPublishedWetGainDb (channel);
            }

            readings.envelopeDb = engine.getPublishedEnvelopeDb();
            readings.inputLoudness = loudnessMatcher.getInputLoudness();
            readings.outputLoudness = loudnessMatcher.getOutputLoudness();
            readings.loudnessGainDb = loudnessMatcher.getGainDb (0);
            return readings;
        }
    };

    /** Renders through the path the engine picks at prepare, which is stored in ranPath. */
    std::uint64_t render (const GoldenRenders::Render& r, SimdPath* ranPath = nullptr)
    {
        DspChain chain (r.settings);
        chain.driver.prepare (r.sampleRate, r.channels, r.preparedBlockSize);
        chain.syncAll();

        if (ranPath != nullptr)
            *ranPath = chain.engine.getSimdPath();

        const auto input = RenderSignals::makeInput (r.channels, GoldenRenders::renderSeconds * (int) r.sampleRate, r.sampleRate, r.badSamples);
        RenderSignals::Digest digest;
        auto start = 0;

        for (auto block = 0; start < input.getNumSamples(); ++block)
        {
            const auto length = GoldenRenders::blockLength (r, block, start, input.getNumSamples());
            juce::AudioBuffer<float> buffer (r.channels, length);

            for (auto channel = 0; channel < r.channels; ++channel)
                buffer.copyFrom (channel, 0, input, channel, start, length);

            {
                // The processor hands the changes over inside its block, where denormals are
                // flushed, and syncs once more before its first block.
                juce::ScopedNoDenormals noDenormals;

                if (r.automate)
                    chain.automate (GoldenRenders::automationBefore (block));

                if (block == 0)
                    chain.syncAll();

                chain.driver.process (buffer, true);
            }

            start += length;
            digest.addBlock (buffer);
            digest.addReadings (chain.published());
        }

        return digest.value;
    }
} // namespace

//==============================================================================
TEST (BlockDriverRender, GoldenRendersGiveTheProcessorsDigests)
{
    const auto print = std::getenv ("BRINDLEWAVE_PRINT_RENDER_DIGESTS") != nullptr;

    for (const auto& r : GoldenRenders::all())
    {
        const auto digest = render (r);

        if (print)
            std::printf ("%s: 0x%016" PRIx64 "ull\n", r.name, digest);
        else
            EXPECT_EQ (digest, r.expectedDigest) << r.name;
    }
}

TEST (BlockDriverRender, EveryInstructionSetThisProcessorRunsGivesTheDigests)
{
    for (const auto path : SimdPaths::available())
    {
        const SimdPathCeiling ceiling (path);

        for (const auto& r : GoldenRenders::all())
        {
            auto ran = SimdPath::plain;
            EXPECT_EQ (render (r, &ran), r.expectedDigest) << r.name << " on " << SimdPaths::getName (path);
            EXPECT_EQ (ran, path) << r.name;
        }
    }
}

TEST (BlockDriverRender, RenderingTwiceGivesTheSameBits)
{
    const auto& r = GoldenRenders::all()[5];
    EXPECT_EQ (render (r), render (r));
}
