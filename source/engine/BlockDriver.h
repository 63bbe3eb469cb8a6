#pragma once

#include "engine/DynamicsEngine.h"
#include "metering/GainMatcher.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Runs the audio path of a host block around the engine: left/right to mid/side and back,
    a copy of the input, the automatic output gain of the loudness matcher, and the bypass
    that puts the input back. A host block longer than the prepared size is worked through
    in sections of the prepared size, so that no working buffer is ever overrun.

    It drives an engine and a loudness matcher that its owner keeps and sets up; prepare and
    process must never overlap, and the engine's setters run between blocks only. */
class BlockDriver
{
public:
    BlockDriver (DynamicsEngine& engineToDrive, GainMatcher& loudnessMatcherToDrive) noexcept;

    /** Sizes the input copy and prepares the engine and the loudness matcher. The engine's
        setters that depend on the sample rate must be called again afterwards. */
    void prepare (double sampleRate, int numChannels, int maximumBlockSize);

    /** Processes the block in place, of any length. While processing is off, the block
        comes out as it went in, and the matcher and engine still follow the signal. */
    void process (juce::AudioBuffer<float>& buffer, bool processingEnabled) noexcept;

    /** The input of the last section, as the loudness measurement and the bypass use it. */
    const juce::AudioBuffer<float>& getDryCopy() const noexcept { return dryBuffer; }

    int getNumChannels() const noexcept { return numChannels; }

    /** The longest section that goes to the engine in one piece. */
    int getSectionLength() const noexcept;

private:
    /** Runs the path on a section no longer than the section length. */
    void processSection (juce::AudioBuffer<float>& section, bool processingEnabled) noexcept;

    /** Left/right to mid/side in place on the first two channels, and back. */
    static void encodeMidSide (juce::AudioBuffer<float>& section) noexcept;
    /** encodeMidSide, keeping the left and right input in `copy`. */
    static void copyAndEncodeMidSide (juce::AudioBuffer<float>& section, juce::AudioBuffer<float>& copy) noexcept;
    static void decodeMidSide (juce::AudioBuffer<float>& section) noexcept;

    DynamicsEngine& engine;
    GainMatcher& loudnessMatcher;

    /** Until the first prepare: stereo, and the largest block a host asks for. */
    int numChannels = 2;
    int maximumBlockSize = 4096;

    /** A copy of the section's input: the loudness matcher measures it at the end of the
        section, and a bypassed section puts it back. */
    juce::AudioBuffer<float> dryBuffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlockDriver)
};
