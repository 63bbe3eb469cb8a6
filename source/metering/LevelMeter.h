#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "GainRamps.h"
#include "SlotRing.h"

#include <array>

#include <vector>

/** Per-channel mean-square level over a sliding one-second window, in dB (0 dB for a
    full-scale square wave). The window is a ring of 200 slots of 5 ms; the slot being
    filled is left out of the reading, and the divisor always counts 199 slots, so the
    reading under-reads for the first second after a prepare.

    Audio thread only. */
class LevelMeter
{
public:
    LevelMeter() = default;

    /** Restarts the measurement with an empty window. Allocates. */
    void prepare (int numChannelsToUse, double sampleRateToUse);

    /** Measures channels 0 .. numChannels - 1 of a block. Each step of `decimation`
        samples makes one contribution, their summed squares divided by `decimation`. */
    void process (const juce::AudioBuffer<float>& buffer, int decimation) noexcept;

    /** Measures a block into each of two meters without decimation, with the readings, bit
        for bit, of first.process (firstBlock, 1) followed by second.process (secondBlock, 1).
        Two stereo meters whose rings stand at the same place (prepared alike and given
        blocks of the same length ever since) are measured in one pass, their four channels
        in the lanes of one register; any others one after the other. Returns true when
        they were measured in one pass. */
    static bool processTogether (LevelMeter& first,
                                 const juce::AudioBuffer<float>& firstBlock,
                                 LevelMeter& second,
                                 const juce::AudioBuffer<float>& secondBlock) noexcept;

    /** processTogether after ramping each of the second block's first two channels by its
        own ramp (GainRamps::applyRamp over the whole block, from ramps[0] and ramps[1]): the
        same samples and readings, bit for bit. Where the two meters are measured in one
        pass, the ramps run in that pass. The second block has two channels or more. */
    static bool processTogether (LevelMeter& first,
                                 const juce::AudioBuffer<float>& firstBlock,
                                 LevelMeter& second,
                                 juce::AudioBuffer<float>& secondBlock,
                                 std::array<GainRamps::Ramp, 2> ramps) noexcept;

    /** processTogether (first, firstBlock, second, secondBlock, ramps), then
        third.mixRampAndProcess (firstBlock, secondBlock, fraction, thirdRamps): the same
        samples and readings, bit for bit, in one pass over the blocks, where all three
        meters are stereo and stand at the same place, and both blocks have two channels.
        Returns false, having done nothing, otherwise. */
    static bool processTogetherAndMix (LevelMeter& first,
                                       juce::AudioBuffer<float>& firstBlock,
                                       LevelMeter& second,
                                       juce::AudioBuffer<float>& secondBlock,
                                       std::array<GainRamps::Ramp, 2> ramps,
                                       LevelMeter& third,
                                       float fraction,
                                       std::array<GainRamps::Ramp, 2> thirdRamps) noexcept;

    /** process (block, 1) of a stereo meter whose channels stand at the same place, after
        mixing `wet` into the block's two channels by `fraction` (EngineKernels::mixSample)
        and ramping each by its own ramp (GainRamps::applyRamp): the same samples and
        readings, bit for bit, in one pass. Returns false, having done nothing, for any
        other meter, or a block or wet signal of other than two channels. */
    bool mixRampAndProcess (juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& wet, float fraction, std::array<GainRamps::Ramp, 2> ramps) noexcept;

    /** True when the window holds nothing but +0 and the readings are what an empty window
        reads: a block of +0 then changes nothing but where the ring stands. */
    bool restsOnSilence() const noexcept;

    /** What process (block, 1) does with a block of numSamples samples of +0 in every
        channel, for a meter that restsOnSilence: the ring moves on as far, completing the
        same slots, and the readings stay what they are. */
    void skipSilence (int numSamples) noexcept;

    /** Current level of one channel in dB, never below -200. */
    float getLevel (int channel) const noexcept
    {
        if (! prepared || ! juce::isPositiveAndBelow (channel, numChannels))
            return -200.0f;

        return levels[(size_t) channel];
    }

    /** getLevel for a channel below getNumChannels() of a prepared meter, without the checks. */
    float getMeasuredLevel (int channel) const noexcept { return levels[(size_t) channel]; }

    int getNumChannels() const noexcept { return numChannels; }
    int getSamplesPerSlot() const noexcept { return samplesPerSlot; }

    static constexpr int slotsInRing = 200;

private:
    /** Adds one channel's block to its ring. */
    void measureChannel (const juce::AudioBuffer<float>& buffer, int channel, int decimation) noexcept;

    /** Adds the blocks of two channels whose rings stand at the same slot and fill, without
        decimation; the same results as measuring each alone. */
    void measurePair (const juce::AudioBuffer<float>& buffer, int channel) noexcept;

    /** measurePair with the slot sums of each run of samples added by
        addSquares (start, count, sumA, sumB). */
    template <typename AddSquares>
    void measurePair (int numSamples, int channel, AddSquares&& addSquares) noexcept;

    /** True when processTogether can measure the two meters in one pass. */
    static bool standTogether (const LevelMeter& first,
                               const juce::AudioBuffer<float>& firstBlock,
                               const LevelMeter& second,
                               const juce::AudioBuffer<float>& secondBlock) noexcept;

    /** processTogether for two meters that stand together, the slot sums of each run of
        samples added by addSquares (inputs, start, count, slots, slot). */
    template <typename AddSquares>
    static void measureTogether (LevelMeter& first,
                                 const juce::AudioBuffer<float>& firstBlock,
                                 LevelMeter& second,
                                 const juce::AudioBuffer<float>& secondBlock,
                                 AddSquares&& addSquares) noexcept;

    /** finishBlock for the two channels of each of two meters that stand together, their
        channels given in members in the order first 0, first 1, second 0, second 1. */
    static void finishFourChannels (LevelMeter& first, LevelMeter& second, const SlotRing::Member (&members)[4]) noexcept;

    /** Brings the cached sums of the completed slots of the first `channelsRead` channels
        up to date where they are stale, and the readings that they change. */
    void finishBlock (int channelsRead) noexcept;

    /** The reading from a channel's completed slots' sum. */
    float computeLevel (float completedSum) const noexcept;

    int numChannels = 1;
    double sampleRate = 44100.0;
    bool prepared = false;
    bool stereoInStep = false; // prepared, two channels, and their rings stand at the same place
    int samplesPerSlot = 220;

    // The squares, summed into 5 ms slots; a reading sums every slot but the one being filled.
    SlotRing ring;

    // Readings change only with the ring's sums, so they are worked out when the sums change.
    std::vector<float> levels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
