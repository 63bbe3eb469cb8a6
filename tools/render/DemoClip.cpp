#include "DemoClip.h"

#include <cmath>
#include <cstdint>

namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double beatSeconds = 0.5;

    /** Noise from the sample position alone, so any frame can be made on its own. */
    float noiseAt (std::uint32_t position, std::uint32_t stream) noexcept
    {
        auto x = position * 0x9E3779B1u + stream * 0x85EBCA77u;
        x ^= x >> 15;
        x *= 0x2C1B3C6Du;
        x ^= x >> 12;
        x *= 0x297A2D39u;
        x ^= x >> 15;
        return (float) x * (2.0f / 4294967296.0f) - 1.0f;
    }

    /** The bass line's notes, one per beat (Hz): A, A, C, D over two bars. */
    double bassFrequency (int beat) noexcept
    {
        const double notes[] = { 55.0, 55.0, 65.41, 73.42, 55.0, 55.0, 49.0, 49.0 };
        return notes[beat % 8];
    }
} // namespace

void DemoClip::frameAt (int position, float& left, float& right) noexcept
{
    const auto t = (double) position / sampleRate;
    const auto beat = (int) (t / beatSeconds);
    const auto inBeat = t - beat * beatSeconds;
    const auto loud = t >= 4.5;

    // Kick on every beat: a falling sine; snare on two and four: noise with a tone.
    const auto kickPhase = twoPi * (50.0 * inBeat + 90.0 * (1.0 - std::exp (-inBeat * 30.0)) / 30.0);
    const auto kick = (float) (std::sin (kickPhase) * std::exp (-inBeat * 9.0));

    const auto snareOn = beat % 2 == 1;
    const auto snareEnvelope = snareOn ? (float) std::exp (-inBeat * 22.0) : 0.0f;
    const auto snare = snareEnvelope * (0.7f * noiseAt ((std::uint32_t) position, 1) + 0.3f * (float) std::sin (twoPi * 190.0 * inBeat));

    // Hi-hat on the off-beats: differenced noise, so mostly high frequencies, panned a little.
    const auto inHalfBeat = std::fmod (t, beatSeconds * 0.5);
    const auto hatEnvelope = (float) std::exp (-inHalfBeat * 60.0);
    const auto hat = hatEnvelope * (noiseAt ((std::uint32_t) position, 2) - noiseAt ((std::uint32_t) position - 1, 2)) * 0.25f;

    // Bass: a sine with its second and third harmonics, plucked on every beat.
    const auto bassPhase = twoPi * bassFrequency (beat) * inBeat;
    const auto bass = (float) ((std::sin (bassPhase) + 0.4 * std::sin (2.0 * bassPhase) + 0.2 * std::sin (3.0 * bassPhase))
                               * (0.35 + 0.65 * std::exp (-inBeat * 4.0)));

    // Pad: an A minor chord of slightly detuned sines, different in each channel, with a slow swell.
    const double chord[] = { 220.0, 261.63, 329.63, 440.0 };
    auto padLeft = 0.0, padRight = 0.0;

    for (auto i = 0; i < 4; ++i)
    {
        padLeft += std::sin (twoPi * chord[i] * 1.002 * t + i);
        padRight += std::sin (twoPi * chord[i] * 0.998 * t + 2 * i);
    }

    const auto swell = 0.6 + 0.4 * std::sin (twoPi * 0.25 * t);

    // The loud half hits harder and louder; a short fade at each end avoids clicks.
    const auto drums = loud ? 1.0f : 0.35f;
    const auto level = loud ? 0.4f : 0.09f;
    const auto fade = (float) juce::jmin (1.0, t / 0.01, ((double) clipFrames / sampleRate - t) / 0.05);

    const auto centre = drums * (0.9f * kick + 0.45f * snare) + 0.35f * bass;
    left = fade * level * (centre + drums * hat * 1.2f + (float) (0.05 * swell * padLeft));
    right = fade * level * (centre + drums * hat * 0.6f + (float) (0.05 * swell * padRight));
}

DemoClip::DemoClip (double seconds)
    : lengthInFrames (juce::jmax ((juce::int64) 1, (juce::int64) std::llround (seconds * sampleRate)))
{
}

int DemoClip::read (float* interleaved, int numFrames)
{
    const auto count = (int) juce::jmin ((juce::int64) numFrames, lengthInFrames - position);

    for (auto i = 0; i < count; ++i)
        frameAt ((int) ((position + i) % clipFrames), interleaved[2 * i], interleaved[2 * i + 1]);

    position += count;
    return count;
}
