#include "GoldenRenders.h"
#include "ProcessorTestSupport.h"
#include "RenderSignals.h"
#include "core/BrindlewaveAudioProcessor.h"
#include "core/ParameterIDs.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Golden renders of the whole processor (the table is GoldenRenders'), compared bit for bit
// (tolerance: none). They guard rewrites of the audio path that must not change a single bit
// of its output. BlockDriverRenderTest plays the same table without the processor.
//
// The digests were made on x86-64 Linux with GCC and glibc. Other platforms round some
// library functions (expf, log10f, exp2f) differently, so they skip the comparison here.

namespace
{
    using ProcessorTestSupport::setMono;
    using ProcessorTestSupport::setParameter;

    std::uint64_t render (const GoldenRenders::Render& r)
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

        const auto input = RenderSignals::makeInput (r.channels, GoldenRenders::renderSeconds * (int) r.sampleRate, r.sampleRate, r.badSamples);
        juce::MidiBuffer midi;
        RenderSignals::Digest digest;
        auto start = 0;

        for (auto block = 0; start < input.getNumSamples(); ++block)
        {
            if (r.automate)
            {
                const auto automation = GoldenRenders::automationBefore (block);

                if (automation.setsAttack)
                    setParameter (processor, ParameterIDs::attack, automation.attackMs);

                if (automation.setsMix)
                    setParameter (processor, ParameterIDs::compressionMix, automation.mix);
            }

            const auto length = GoldenRenders::blockLength (r, block, start, input.getNumSamples());
            juce::AudioBuffer<float> buffer (r.channels, length);

            for (auto channel = 0; channel < r.channels; ++channel)
                buffer.copyFrom (channel, 0, input, channel, start, length);

            processor.processBlock (buffer, midi);
            start += length;
            digest.addBlock (buffer);

            // The readings as the editor gets them.
            const auto readings = processor.getReadings();
            RenderSignals::Digest::Readings published {};

            for (size_t channel = 0; channel < readings.channels.size(); ++channel)
            {
                published.channels[channel][0] = readings.channels[channel].gainReductionDb;
                published.channels[channel][1] = readings.channels[channel].gateReductionDb;
                published.channels[channel][2] = readings.channels[channel].wetGainDb;
            }

            published.envelopeDb = readings.envelopeDb;
            published.inputLoudness = readings.inputLoudness;
            published.outputLoudness = readings.outputLoudness;
            published.loudnessGainDb = readings.loudnessGainDb;
            digest.addReadings (published);
        }

        return digest.value;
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

    for (const auto& r : GoldenRenders::all())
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
    const auto& r = GoldenRenders::all()[2];
    EXPECT_EQ (render (r), render (r));
}
