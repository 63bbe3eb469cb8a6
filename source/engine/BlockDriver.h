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

    /** process, for a caller that has turned denormals off for the whole block already (as
        a juce::ScopedNoDenormals does): the same, without reading the status register to
        find out, which takes time on every block. */
    void processWithDenormalsOff (juce::AudioBuffer<float>& buffer, bool processingEnabled) noexcept;

    /** The input of the last section, as the loudness measurement and the bypass use it. */
    const juce::AudioBuffer<float>& getDryCopy() const noexcept { return dryBuffer; }

    int getNumChannels() const noexcept { return numChannels; }

    /** Whether sections of digital silence that would leave every state as it is are
        skipped (on by default): the output, the states and the readings are the same bits
        either way, so this only trades speed, for comparisons and diagnostics. Set it
        between blocks. */
    void setSkipsSilence (bool shouldSkip) noexcept
    {
        skipsSilence = shouldSkip;
        restingLength = 0;
    }

    /** The sections skipped as digital silence since the last prepare. */
    juce::int64 getSkippedSections() const noexcept { return skippedSections; }

    /** The longest section that goes to the engine in one piece. */
    int getSectionLength() const noexcept;

private:
    /** Runs the path on a section no longer than the section length. */
    void processSection (juce::AudioBuffer<float>& section, bool processingEnabled) noexcept;

    /** Left/right to mid/side in place on the first two channels, and back. */
    static void encodeMidSide (juce::AudioBuffer<float>& section) noexcept;
    /** encodeMidSide, keeping the left and right input in `copy`. Returns whether every mid
        and side sample is finite. */
    static bool copyAndEncodeMidSide (juce::AudioBuffer<float>& section, juce::AudioBuffer<float>& copy) noexcept;
    static void decodeMidSide (juce::AudioBuffer<float>& section) noexcept;

    /** True when every sample of the first `channels` channels is +0, bit for bit. */
    static bool holdsOnlyPositiveZeros (const juce::AudioBuffer<float>& section, int channels) noexcept;

    /** The bits of every state and setting a section reads or changes, but the rings'. */
    void recordStates (StateBits& bits) const noexcept;

    /** What processSection does to a section of +0 after a section that rested on silence:
        the section stays +0, and the copy of the input and the rings move on. */
    void skipSilentSection (juce::AudioBuffer<float>& section, int copiedChannels) noexcept;

    DynamicsEngine& engine;
    GainMatcher& loudnessMatcher;

    /** After a section of +0 that left every state as it was and came out as +0, with every
        ring at rest: its length, and the states it left. A section of +0 of that length
        that finds the same states is that section again, and is skipped. 0: none. */
    int restingLength = 0;
    StateBits restingStates;

    /** A section's states before and after it; members, so that no section clears them. */
    StateBits statesBefore, statesAfter;
    bool skipsSilence = true;
    juce::int64 skippedSections = 0;

    /** Until the first prepare: stereo, and the largest block a host asks for. */
    int numChannels = 2;
    int maximumBlockSize = 4096;

    /** A copy of the section's input: the loudness matcher measures it at the end of the
        section, and a bypassed section puts it back. */
    juce::AudioBuffer<float> dryBuffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlockDriver)
};
