#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/** The golden renders: fixed input, fixed parameters, host block patterns and automation,
    and the digest of every output sample and every published reading. The processor-level
    and the DSP-level renders play the same table and must give the same digests, bit for bit.

    The digests were made on x86-64 Linux with GCC and glibc. After an intended change of the
    output, run a render test with BRINDLEWAVE_PRINT_RENDER_DIGESTS=1 in the environment: it
    prints the new digests in the form of the table below. */
namespace GoldenRenders
{
    /** Parameter values as a host sets them (plain values, before the parameters' snapping). */
    struct Settings
    {
        float compression, ratio, attackMs, releaseMs, gatingDb, mix;
    };

    inline constexpr Settings defaults { 80.0f, 2.8f, 55.0f, 62.0f, 1.5f, 33.0f };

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

    /** Four seconds: the loudness meter's window fills and the gains have time to move. */
    inline constexpr int renderSeconds = 4;

    inline const std::vector<Render>& all()
    {
        static const std::vector<Render> renders {
            { "stereo 44.1 kHz, defaults", 44100.0, 2, 512, defaults, { 512 }, false, false, 0x32eebcca36b9e263ull },
            { "stereo 48 kHz, defaults, short blocks", 48000.0, 2, 32, defaults, { 32, 32, 17, 32 }, false, false, 0xf0832115b0599c02ull },
            { "stereo 48 kHz, firm, varying blocks and automation", 48000.0, 2, 256, { 100.0f, 4.0f, 13.7f, 180.0f, 4.5f, 50.0f }, { 256, 37, 1, 200, 0, 256, 255 }, true, false, 0x08ddf4f431c90a60ull },
            { "stereo 44.1 kHz, no gate or delay, long host blocks, bad samples", 44100.0, 2, 300, { 60.0f, 2.0f, 75.0f, 300.0f, 0.0f, 80.0f }, { 1000, 300, 77 }, false, true, 0x1103680b1b4454d9ull },
            { "mono 44.1 kHz, defaults", 44100.0, 1, 512, defaults, { 512 }, false, false, 0x4faac1459dcf0af4ull },
            { "mono 48 kHz, light, automation", 48000.0, 1, 64, { 30.0f, 1.5f, 0.1f, 10.0f, 0.0f, 100.0f }, { 64, 63, 5 }, true, false, 0xb08f460bb966f9caull },
            { "mono 48 kHz, firm, bad samples", 48000.0, 1, 4096, { 100.0f, 4.0f, 41.9f, 95.0f, 6.0f, 10.0f }, { 4096, 1500 }, false, true, 0x572edd081ec3d678ull },
        };

        return renders;
    }

    /** What the host sets before a block of an automated render. */
    struct Automation
    {
        bool setsAttack = false;
        float attackMs = 0.0f;
        bool setsMix = false;
        float mix = 0.0f;
    };

    /** The attack every 40 blocks from block 20, and the mix with every other attack. */
    inline Automation automationBefore (int block) noexcept
    {
        constexpr float attacks[] = { 13.7f, 0.1f, 75.0f, 31.3f };
        constexpr float mixes[] = { 50.0f, 20.0f, 90.0f, 61.0f, 100.0f };
        Automation automation;

        if (block % 40 == 20)
        {
            automation.setsAttack = true;
            automation.attackMs = attacks[(block / 40) % 4];

            if (block % 80 == 20)
            {
                automation.setsMix = true;
                automation.mix = mixes[(block / 80) % 5];
            }
        }

        return automation;
    }

    /** The length of the block that starts at `start`. */
    inline int blockLength (const Render& render, int block, int start, int totalSamples) noexcept
    {
        const auto length = render.hostBlocks[(std::size_t) block % render.hostBlocks.size()];
        return length < totalSamples - start ? length : totalSamples - start;
    }
} // namespace GoldenRenders
