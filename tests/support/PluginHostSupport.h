#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

/** What the project's own hosts share (the GoogleTest host tests and the console host, which
    is also cross-built for Windows and so uses nothing but JUCE): loading the built plug-in as
    a DAW does, reading it back, and what a DAW must see of it. */
namespace PluginHostSupport
{
    /** The rate and the block size the hosts run the plug-in at. */
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    /** An instance of the one plug-in that `format` finds in the file (or under the URI, for
        LV2); null when there is not exactly one or it cannot be created, with the reason in
        `error`. */
    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormat& format,
                                                           const juce::String& fileOrIdentifier,
                                                           juce::String& error);

    /** The first parameter of that name, or null. */
    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name);

    /** The plug-in's own state block: a VST3 host keeps it inside the component state. Empty
        when the host state holds none. */
    juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin);

    /** How a DAW lists the plug-in. */
    struct ExpectedIdentity
    {
        const char* name;
        const char* manufacturer;
        const char* version;
        const char* categoryPart;
    };

    inline constexpr ExpectedIdentity expectedIdentity { "Brindlewave", "Quillmoor Sonics", "1.0.1", "Dynamics" };

    /** A continuous parameter as a DAW lists it: its name and its texts at the default and at
        the normalised values 0, 0.5 and 1. */
    struct ExpectedParameter
    {
        const char* name;
        const char* defaultText;
        const char* textAtZero;
        const char* textAtHalf;
        const char* textAtOne;
    };

    /** The first six parameters, in order; the plug-in's Bypass and the wrapper's follow. */
    inline constexpr ExpectedParameter expectedParameters[] = {
        { "Compression", "80%", "0%", "50%", "100%" },
        { "Ratio", "2.80x", "1.00x", "1.75x", "4.00x" },
        { "Attack", "55.0ms", "0.1ms", "23.7ms", "75.0ms" },
        { "Release", "62.0ms", "10.0ms", "101.3ms", "300.0ms" },
        { "Gating", "1.5dB", "0.0dB", "3.0dB", "6.0dB" },
        { "Compression Mix", "33%", "0%", "50%", "100%" },
    };

    /** The plug-in's seven parameters, its Bypass included, and the wrapper's bypass. */
    constexpr int pluginParameterCount = 7;
    constexpr int hostedParameterCount = pluginParameterCount + 1;

    /** A bus layout and whether the plug-in takes it: matching mono and stereo only. */
    struct LayoutCase
    {
        juce::AudioChannelSet input, output;
        bool accepted;
    };

    std::vector<LayoutCase> layoutCases();
} // namespace PluginHostSupport
