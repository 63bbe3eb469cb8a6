#pragma once

#include "GainRamps.h"
#include "LevelMeter.h"
#include "LoudnessMeter.h"
#include "StateBits.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

/** An automatic gain stage that keeps the output of some processing at the level of its
    input. It measures the signal before the processing and after its own gain, and once
    per block moves a gain in dB so that the output measurement approaches the input one;
    the gain is applied as a linear ramp over each block from the previous to the current
    value. Loudness mode keeps one gain for all channels (from a LoudnessMeter pair), level
    mode one gain per channel (from a LevelMeter pair).

    A block runs: measure the input; process; applyGain; measure the output; update (or
    reset). The gain found in one block is ramped in during the next. An owner that keeps
    a copy of the input may measure both at once after applyGain instead (measureLoudness).

    All operations run on the audio thread. The editor may call getInputLoudness,
    getOutputLoudness and getGainDb from another thread at any time: they read relaxed
    atomics in storage of a fixed capacity, so a read stays valid whatever a prepare does. */
class GainMatcher
{
public:
    /** Mono and stereo are the only layouts; further channels are neither measured nor gained. */
    static constexpr int maxChannels = 2;

    GainMatcher() = default;

    /** Re-initialises meters, levels and gains only when the channel count, the sample rate
        or the block size changed; the time constant, clamp and slew are taken every time. */
    void prepare (int numChannelsToUse,
                  double sampleRateToUse,
                  int maximumBlockSizeToUse,
                  float timeConstantSeconds,
                  float maxGainDbToUse,
                  float minGainDbToUse,
                  float slewDbPerSecondToUse);

    void measureInputLoudness (const juce::AudioBuffer<float>& buffer) noexcept;
    void measureOutputLoudness (const juce::AudioBuffer<float>& buffer) noexcept;

    /** measureInputLoudness (input) and measureOutputLoudness (output) in one pass, with
        the same results bit for bit: for an owner that keeps a copy of the block's input
        and measures both after applyGain. The two meters are prepared and fed together, so
        their channels are weighted side by side, four to a register for stereo. */
    void measureLoudness (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output) noexcept;
    /** applyGain (output), then measureLoudness (input, output), with the same samples and
        readings bit for bit. Where both channels of a stereo block share one ramp (as in
        loudness mode), the ramp runs in the pass that weighs the block. */
    void applyGainAndMeasureLoudness (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept;

    /** Where the output's first two channels hold mid and side: decodes them to left and
        right (side + mid, mid - side), then applyGainAndMeasureLoudness (input, output), with
        the same samples and readings bit for bit, in the pass that weighs the block, where
        both channels share a ramp. Returns false, having changed neither samples nor
        readings, otherwise. */
    bool decodeApplyGainAndMeasureLoudness (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept;

    void measureInputLevels (const juce::AudioBuffer<float>& buffer, int decimation) noexcept;
    void measureOutputLevels (const juce::AudioBuffer<float>& buffer, int decimation) noexcept;

    /** inputSide.measureInputLevels (input, 1) and outputSide.measureOutputLevels (output, 1)
        in one pass where the two meters stand together (see LevelMeter::processTogether),
        with the same results. */
    static void measureLevelsTogether (GainMatcher& inputSide,
                                       const juce::AudioBuffer<float>& input,
                                       GainMatcher& outputSide,
                                       const juce::AudioBuffer<float>& output) noexcept;

    /** outputSide.applyGain (output), then measureLevelsTogether (inputSide, input,
        outputSide, output), with the same samples and readings bit for bit. Where the two
        meters stand together and the two ramps run side by side, they run in the pass that
        measures the block. */
    static void applyGainAndMeasureLevelsTogether (GainMatcher& inputSide,
                                                   const juce::AudioBuffer<float>& input,
                                                   GainMatcher& outputSide,
                                                   juce::AudioBuffer<float>& output) noexcept;

    /** applyGainAndMeasureLevelsTogether (inputSide, block, wetSide, wet), then
        inputSide.mixApplyGainAndMeasureOutputLevels (block, wet, fraction): the same samples
        and readings, bit for bit, in one pass, where both of those would run their one pass
        and the three meters stand together. Returns false, having changed neither samples
        nor readings, otherwise. */
    static bool applyGainsMixAndMeasureLevels (GainMatcher& inputSide, juce::AudioBuffer<float>& block, GainMatcher& wetSide, juce::AudioBuffer<float>& wet, float fraction) noexcept;

    /** Mixes `wet` into a stereo block by `fraction` (EngineKernels::mixSample), then
        applyGain (block) and measureOutputLevels (block, 1): the same samples and readings,
        bit for bit, in one pass, where the two ramps run side by side and the output meter
        is stereo with its channels in step. Returns false, having changed neither samples
        nor readings, otherwise. */
    bool mixApplyGainAndMeasureOutputLevels (juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& wet, float fraction) noexcept;

    /** Ramps each channel from its previous to its current gain over the whole block. */
    void applyGain (juce::AudioBuffer<float>& buffer) noexcept;

    /** Moves each channel's gain towards matching its input and output levels. */
    void updateFromLevels (int numSamples, int rateDivisor) noexcept;

    /** first.updateFromLevels (numSamples, rateDivisor), then second's, with the same
        results bit for bit: for two stereo matchers, their four channels side by side in
        one register, so that the two updates' latencies overlap. */
    static void updateFromLevelsTogether (GainMatcher& first, GainMatcher& second, int numSamples, int rateDivisor) noexcept;

    /** Moves the one gain of all channels towards matching input and output loudness. */
    void updateFromLoudness (int numSamples, int rateDivisor) noexcept;

    /** Sets the current and previous gains to 0 dB; the meters keep their history. */
    void reset() noexcept;

    int getNumChannels() const noexcept { return numChannels; }
    float getStepCoefficient() const noexcept { return stepCoefficient; }
    float getStepLimit() const noexcept { return stepLimit; }
    float getBlockRate() const noexcept { return blockRate; }
    float getLastStep() const noexcept { return lastStep; }

    /** 10^(dB / 20), computed as 2^(dB * 0.1660964). */
    static float decibelsToGain (float decibels) noexcept;

    //==============================================================================
    // Readings, for any thread: relaxed loads of single values.

    /** The input's and the output's loudness, as of the latest measurement. */
    float getInputLoudness() const noexcept { return state.inputLoudness.load (std::memory_order_relaxed); }
    float getOutputLoudness() const noexcept { return state.outputLoudness.load (std::memory_order_relaxed); }

    /** A channel's current gain, where its ramp in the next block ends. */
    float getGainDb (int channel) const noexcept { return state.gainDb[checked (channel)].load (std::memory_order_relaxed); }

    /** A channel's previous gain, where its ramp in the next block starts. Audio thread. */
    float getPreviousGainDb (int channel) const noexcept { return state.previousGainDb[checked (channel)]; }

    //==============================================================================
    // What an owner changes between calls, on the audio thread.

    /** Takes the first channels' input levels from a matcher that measured the same input,
        for an owner that matches two stages to one input measurement. */
    void takeInputLevelsFrom (const GainMatcher& other, int numChannelsToTake) noexcept
    {
        for (auto channel = 0; channel < juce::jmin (numChannelsToTake, maxChannels); ++channel)
            state.inputLevelDb[(size_t) channel] = other.state.inputLevelDb[(size_t) channel];
    }

    /** Scales a channel's current gain, as a change of the processing that the gain makes
        up for scales what it has to make up. */
    void rescaleGain (int channel, float scale) noexcept;

    /** rescaleGain, then shifts the gain by shiftDb: current * scale + shiftDb. */
    void rescaleAndShiftGain (int channel, float scale, float shiftDb) noexcept;

    /** Sets a channel's gains to 0 dB when the two of them do not add up to a finite sum. */
    void resetGainIfNotFinite (int channel) noexcept;

    /** Sets where a channel's next ramp starts (previousDb) and ends (currentDb). */
    void setGains (int channel, float previousDb, float currentDb) noexcept;

    /** Sets the loudness readings the next updateFromLoudness matches, in place of measuring. */
    void setLoudness (float inputDb, float outputDb) noexcept;

    /** Sets a channel's level readings the next updateFromLevels matches, in place of measuring. */
    void setLevels (int channel, float inputDb, float outputDb) noexcept;

    //==============================================================================
    // Digital silence: an owner that has found a block of +0 to leave everything as it was
    // skips the meters' work on the next such blocks and moves their rings on alone.

    /** Adds the gains, levels, loudness readings and settings that a block could read or
        change, all but where the meters' rings stand. */
    void appendStateBits (StateBits& bits) const noexcept;

    /** True when the meter that measureInputLevels (or measureOutputLevels, or both loudness
        meters) feeds would change nothing but where its ring stands on a block of +0. */
    bool inputLevelsRestOnSilence() const noexcept { return prepared && inputLevelMeter.restsOnSilence(); }
    bool outputLevelsRestOnSilence() const noexcept { return prepared && outputLevelMeter.restsOnSilence(); }
    bool loudnessRestsOnSilence() const noexcept;

    /** measureInputLevels (block, 1), measureOutputLevels (block, 1) and measureLoudness (block,
        block) for blocks of numSamples samples of +0 in every channel, where the meters rest
        on silence: the same rings, sums and readings afterwards. */
    void skipSilentInputLevels (int numSamples) noexcept;
    void skipSilentOutputLevels (int numSamples) noexcept;
    void skipSilentLoudness (int numSamples) noexcept;

    //==============================================================================
    /** Everything an update reads and writes, one entry per channel below getNumChannels(). */
    struct State
    {
        std::array<std::atomic<float>, maxChannels> gainDb {};
        std::array<float, maxChannels> previousGainDb {};
        std::array<float, maxChannels> inputLevelDb {};
        std::array<float, maxChannels> outputLevelDb {};
        std::atomic<float> inputLoudness { -200.0f };
        std::atomic<float> outputLoudness { -200.0f };
    };

    /** The state as it stands, for tests and diagnostics on the audio thread. */
    const State& getState() const noexcept { return state; }

private:
    static size_t checked (int channel) noexcept
    {
        jassert (juce::isPositiveAndBelow (channel, maxChannels));
        return (size_t) channel;
    }

    /** stepLimit * tanh (step / stepLimit), with the fast rational tanh. */
    float softLimit (float step) const noexcept;

    /** The values every update starts from; false for an update over no samples. */
    bool startUpdate (int numSamples, int rateDivisor) noexcept;

    float clampGain (float gain) const noexcept;

    /** Whether a constant gain multiplies the samples as a ramp that stays would: a finite
        gain other than 0 (which clears) and 1 (which leaves the samples alone). Its products
        are then those of the ramp, whose gain adds only +0 to itself. */
    static bool multipliesAsRamp (float constantGain) noexcept;

    /** Whether applyGain runs two channels' gains side by side: each a ramp, or a constant
        gain that multipliesAsRamp. */
    static bool rampsSideBySide (float startGain, float endGain, float nextStartGain, float nextEndGain) noexcept;

    /** For a prepared stereo matcher and a block of two channels or more, not marked as
        cleared, whose ramps applyGain runs side by side: the two ramps, from the same
        remembered gains as applyGain. False otherwise. */
    bool getRampsSideBySide (const juce::AudioBuffer<float>& buffer, std::array<GainRamps::Ramp, 2>& ramps) noexcept;

    /** Copies the level meters' readings of the channels measured to the matchers. */
    static void takeMeasuredLevels (GainMatcher& inputSide, const juce::AudioBuffer<float>& input, GainMatcher& outputSide, const juce::AudioBuffer<float>& output, bool together) noexcept;

    /** decibelsToGain for a channel's ramp, remembering the last value it worked out: a
        block's start gain is the end gain of the block before, and a settled gain repeats.
        A channel whose gain is the one the channel before remembers takes that value. */
    float rampGain (size_t channel, float decibels) noexcept;

    State state;
    int numChannels = 2;
    int maximumBlockSize = 4096;
    bool prepared = false;
    float sampleRate = 44100.0f;
    float smoothingCoefficient = 0.0f;
    float slewDbPerSecond = 0.0f;
    float maxGainDb = 0.0f;
    float minGainDb = 0.0f;
    LoudnessMeter inputLoudnessMeter;
    LoudnessMeter outputLoudnessMeter;
    LevelMeter inputLevelMeter;
    LevelMeter outputLevelMeter;
    bool needsReinit = true;
    float stepCoefficient = 0.0f;
    float lastStep = 0.0f;
    float blockRate = 0.0f;
    float stepLimit = 0.0f;
    int preparations = 0;  // counts the prepares, so that states compared across one never match
    int updateSamples = 0; // the block length and divisor the step constants are for; 0: none
    int updateRateDivisor = 1;

    // stepCoefficient, stepLimit, minGainDb and maxGainDb four times each, set with them by
    // startUpdate: operands of the update of two channels side by side.
    alignas (16) std::array<std::array<float, 4>, 4> updateConstants {};
    // updateFromLevelsTogether's last limited steps, of this matcher as the first and its
    // partner side by side: the steps towards the levels and the step limits they were
    // limited by, then the result (GainKernels::limitStep of the two, which +0s give).
    alignas (16) std::array<std::array<float, 4>, 3> limitedSteps {};
    // updateFromLoudness's last soft-limited step: the step, the step limit, then softLimit of
    // the step with that limit (which +0s give).
    std::array<float, 3> limitedLoudnessStep {};
    std::array<float, maxChannels> rememberedGainDb {};
    std::array<float, maxChannels> rememberedGain {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainMatcher)
};
