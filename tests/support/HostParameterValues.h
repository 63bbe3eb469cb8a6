#pragma once

#include "GoldenRenders.h"

#include <juce_core/juce_core.h>

/** The values the plug-in's parameters hand on when a host sets them, worked out with the
    framework's NormalisableRange alone (no juce_audio_processors), for the DSP-level tests
    that feed the engine what the parameters would. ParameterLayoutTest checks the ranges
    and the derivation against the real parameters. */
namespace HostParameterValues
{
    /** The ranges of the six continuous parameters: start, end, interval, skew. */
    struct Ranges
    {
        juce::NormalisableRange<float> compression { 0.0f, 100.0f, 1.0f, 1.0f };
        juce::NormalisableRange<float> ratio { 1.0f, 4.0f, 0.01f, 0.5f };
        juce::NormalisableRange<float> attack { 0.1f, 75.0f, 0.1f, 0.6f };
        juce::NormalisableRange<float> release { 10.0f, 300.0f, 0.1f, 0.6f };
        juce::NormalisableRange<float> gating { 0.0f, 6.0f, 0.1f, 1.0f };
        juce::NormalisableRange<float> compressionMix { 0.0f, 100.0f, 1.0f, 1.0f };
    };

    /** A host sets a plain value as the parameter's convertTo0to1 (snap, then normalise); the
        parameter stores convertFrom0to1 of that (denormalise, then snap). The value tree then
        reads the parameter back the same way, normalised and denormalised once more, and that
        value is what the plug-in sees. With a skew or an interval the round trips need not
        give the plain number back (e.g. an attack of 13.7 ms comes back as the nearest float
        the 0.1 ms grid and the 0.6 skew produce), so the same steps are taken here. */
    inline float delivered (const juce::NormalisableRange<float>& range, float plain) noexcept
    {
        const auto normalise = [&range] (float value)
        { return range.convertTo0to1 (range.snapToLegalValue (value)); };
        const auto denormalise = [&range] (float normalised)
        { return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised))); };

        const auto stored = denormalise (normalise (plain));
        return denormalise (normalise (stored));
    }

    /** A render's settings as the parameters hand them on. */
    inline GoldenRenders::Settings delivered (const GoldenRenders::Settings& plain)
    {
        const Ranges ranges;
        return { delivered (ranges.compression, plain.compression),
                 delivered (ranges.ratio, plain.ratio),
                 delivered (ranges.attack, plain.attackMs),
                 delivered (ranges.release, plain.releaseMs),
                 delivered (ranges.gating, plain.gatingDb),
                 delivered (ranges.compressionMix, plain.mix) };
    }
} // namespace HostParameterValues
