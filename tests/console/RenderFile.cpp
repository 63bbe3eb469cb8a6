/*
 * Stores multichannel float audio in a small binary file, loads it back and measures how far two
 * buffers differ. The writer and the reader share one layout, so a change to either needs the same
 * change in the other. The comparison walks both buffers channel by channel and measures pairs
 * that are finite and unequal by their bit patterns.
 */
#include "RenderFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace RenderFile
{
    namespace
    {
        constexpr const char magic[8] = { 'B', 'W', 'R', 'E', 'N', 'D', 'E', 'R' };
        constexpr int maxUlps = 8;
        constexpr float fullScaleRounding = 1.0f / 2097152.0f;

        /** Maps a float's bits onto integers that count up with the value, through zero. */
        int64_t orderedBits (float value) noexcept
        {
            int32_t bits;
            std::memcpy (&bits, &value, sizeof (bits));
            // Negative floats have descending bit patterns, so they are mirrored below zero: -0.0f
            // gives 0 like +0.0f, and the smallest negative subnormal gives -1.
            return bits < 0 ? (int64_t) std::numeric_limits<int32_t>::min() - bits : (int64_t) bits;
        }
    } // namespace

    bool write (const juce::File& file, const Audio& audio)
    {
        // JUCE opens an existing file for appending, so an old render would otherwise stay in
        // front of the new one.
        file.deleteFile();
        juce::FileOutputStream stream (file);

        if (! stream.openedOk() || audio.empty())
            return false;

        // The first channel's length stands for all channels, so they must be equally long.
        auto ok = stream.write (magic, sizeof (magic))
                  && stream.writeInt ((int) audio.size())
                  && stream.writeInt ((int) audio[0].size());

        for (const auto& channel : audio)
            for (const auto sample : channel)
                ok = ok && stream.writeFloat (sample);

        // Samples may still sit in the stream's buffer; flushing first lets the status include
        // their write errors.
        stream.flush();
        return ok && stream.getStatus().wasOk();
    }

    Audio read (const juce::File& file)
    {
        juce::FileInputStream stream (file);

        if (! stream.openedOk())
            return {};

        char header[sizeof (magic)] = {};

        if (stream.read (header, sizeof (header)) != (int) sizeof (header) || std::memcmp (header, magic, sizeof (magic)) != 0)
            return {};

        const auto channels = stream.readInt();
        const auto samples = stream.readInt();

        // Two channels of 100 samples need exactly 8 + 8 + 800 = 816 bytes. The check precedes the
        // allocation, so the counts can't request more samples than the file holds.
        if (channels <= 0 || channels > 64 || samples <= 0
            || stream.getTotalLength() != (juce::int64) sizeof (magic) + 8 + (juce::int64) channels * samples * 4)
            return {};

        Audio audio ((size_t) channels, std::vector<float> ((size_t) samples));

        for (auto& channel : audio)
            for (auto& sample : channel)
                sample = stream.readFloat();

        return audio;
    }

    int64_t ulpDistance (float a, float b) noexcept
    {
        const auto distance = orderedBits (a) - orderedBits (b);
        return distance < 0 ? -distance : distance;
    }

    Difference compare (const Audio& actual, const Audio& reference)
    {
        Difference result;
        int64_t index = 0;

        for (size_t channel = 0; channel < actual.size(); ++channel)
        {
            // The index runs on across channels: sample 5 of channel 1 is 105 when channels hold
            // 100 samples.
            for (size_t i = 0; i < actual[channel].size(); ++i, ++index)
            {
                const auto a = actual[channel][i];
                const auto b = reference[channel][i];

                if (! std::isfinite (b))
                    result.referenceFinite = false;

                auto outside = ! std::isfinite (a) || ! std::isfinite (b);

                if (! outside && a != b)
                {
                    const auto absolute = std::abs (a - b);
                    const auto ulps = ulpDistance (a, b);
                    result.largestAbsolute = std::max (result.largestAbsolute, absolute);
                    result.largestUlps = std::max (result.largestUlps, ulps);
                    outside = ulps > maxUlps && absolute > fullScaleRounding;
                }

                // Two equal infinities compare equal but are outside, so the second condition
                // counts them.
                if (a != b || outside)
                    ++result.samplesDiffering;

                if (outside)
                {
                    ++result.samplesOutside;

                    if (result.firstOutside < 0)
                        result.firstOutside = index;
                }
            }
        }

        return result;
    }
} // namespace RenderFile
