/*
 * Steers an output's level or loudness towards its input's with a gain in decibels per channel.
 * Measuring calls store the meters' readings in state, an update turns them into a new gain, and
 * an apply call ramps the audio from state.previousGainDb to state.gainDb. updateFromLevels works
 * per channel, updateFromLoudness gives the channels one gain, and both rely on startUpdate's
 * block constants. The combined calls do gain, mix or metering in one pass; where the blocks or
 * gains do not suit that, they return false or fall back to separate calls. Until prepare has run,
 * measuring, applying and updating do nothing.
 */
#include "GainMatcher.h"

#include "GainRamps.h"
#include "MeteringKernels.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <limits>

namespace
{
#if BRINDLEWAVE_SIMD
    using Lanes::Lane;
    namespace Layout = Metering::Layout;
#endif

    // No other data is ordered by these atomics. A reader on another thread gets whole floats, but
    // two values read one after the other may come from different updates.
    constexpr auto relaxed = std::memory_order_relaxed;

    // Below this input level the gain may only move back towards 0 dB.
    constexpr auto silenceDb = -120.0f;

    // Loudness differences of this size or more are closed at the pace of the time
    // constant; smaller ones at no more than the slew rate.
    constexpr auto slewLimitedBelowDb = 2.0f;
} // namespace

//==============================================================================
void GainMatcher::prepare (int numChannelsToUse,
                           double sampleRateToUse,
                           int maximumBlockSizeToUse,
                           float timeConstantSeconds,
                           float maxGainDbToUse,
                           float minGainDbToUse,
                           float slewDbPerSecondToUse)
{
    // The loops below index the per-channel state up to numChannels without a check, so the count
    // is held within bounds here; a negative request becomes 0.
    const auto channels = juce::jlimit (0, maxChannels, numChannelsToUse);
    // appendStateBits includes this count, so bits taken before and after a prepare differ even
    // when the settings are the same.
    ++preparations;

    // A prepare that changes nothing but the time constant or the gain limits does not raise the
    // flag here, so gains and readings carry on from where they were. The rate is stored as a
    // float, which holds rates such as 44100 and 48000 exactly.
    if (channels != numChannels
        || static_cast<double> (sampleRate) != sampleRateToUse
        || maximumBlockSizeToUse != maximumBlockSize)
        needsReinit = true;

    numChannels = channels;
    sampleRate = static_cast<float> (sampleRateToUse);
    maximumBlockSize = maximumBlockSizeToUse;

    // The share of a difference that is closed per sample: 1 second at 48000 Hz gives about
    // 0.0000208. A time constant of 0 gives 1 - exp (-infinity) = 1.
    const auto coefficient = 1.0f - std::exp (-1.0f / (timeConstantSeconds * sampleRate));
    // NaN is tested on its own because jlimit's comparisons are false for it and would let it
    // through.
    smoothingCoefficient = std::isnan (coefficient) ? 1.0f : juce::jlimit (0.0f, 1.0f, coefficient);
    maxGainDb = maxGainDbToUse;
    minGainDb = minGainDbToUse;
    slewDbPerSecond = slewDbPerSecondToUse;

    if (! prepared || needsReinit)
    {
        // -200 lies below silenceDb and is the same on both sides, so an update before the first
        // reading sees no difference and leaves the gain at 0 dB.
        state.inputLevelDb.fill (-200.0f);
        state.outputLevelDb.fill (-200.0f);
        state.previousGainDb.fill (0.0f);

        for (auto& gain : state.gainDb)
            gain.store (0.0f, relaxed);

        inputLoudnessMeter.prepare (numChannels, sampleRate, maximumBlockSize);
        outputLoudnessMeter.prepare (numChannels, sampleRate, maximumBlockSize);
        inputLevelMeter.prepare (numChannels, sampleRate);
        outputLevelMeter.prepare (numChannels, sampleRate);
    }

    // The two arrays are a key and its result and have to agree: the first rampGain call for 0 dB
    // then finds the right gain here.
    rememberedGainDb.fill (0.0f);
    rememberedGain.fill (decibelsToGain (0.0f));
    // Makes the next startUpdate work out its constants again; otherwise a block of the remembered
    // length would keep those of the former rate and limits.
    updateSamples = 0;

    needsReinit = false;
    prepared = true;
}

//==============================================================================
void GainMatcher::measureInputLoudness (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (! prepared)
        return;

    inputLoudnessMeter.process (buffer);
    state.inputLoudness.store (inputLoudnessMeter.getLoudness(), relaxed);
}

void GainMatcher::measureOutputLoudness (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (! prepared)
        return;

    outputLoudnessMeter.process (buffer);
    state.outputLoudness.store (outputLoudnessMeter.getLoudness(), relaxed);
}

void GainMatcher::measureLoudness (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output) noexcept
{
    if (! prepared)
        return;

    // One call takes both meters through their blocks, in place of the two single measurements
    // above.
    LoudnessMeter::processTogether (inputLoudnessMeter, input, outputLoudnessMeter, output);
    state.inputLoudness.store (inputLoudnessMeter.getLoudness(), relaxed);
    state.outputLoudness.store (outputLoudnessMeter.getLoudness(), relaxed);
}

// The output is measured after the gain, so the next updateFromLoudness works on the difference
// that is still left.
void GainMatcher::applyGainAndMeasureLoudness (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept
{
    const auto numSamples = output.getNumSamples();

    // applyGain's ramp of both channels at once: two ramps with the same ends.
    if (prepared && numChannels == 2 && output.getNumChannels() >= 2 && numSamples > 0 && ! output.hasBeenCleared())
    {
        // Channel 0 goes first, because rampGain lets channel 1 take over the gain that channel 0
        // has just worked out.
        const auto startGain = rampGain (0, state.previousGainDb[0]);
        const auto endGain = rampGain (0, state.gainDb[0].load (relaxed));
        const auto nextStartGain = rampGain (1, state.previousGainDb[1]);
        const auto nextEndGain = rampGain (1, state.gainDb[1].load (relaxed));

        // A moving gain passes the first test, a constant one passes if multipliesAsRamp accepts
        // it. A NaN gain equals nothing, so it fails the comparison between the channels and takes
        // the separate calls below.
        if ((startGain != endGain || multipliesAsRamp (startGain)) && startGain == nextStartGain && endGain == nextEndGain)
        {
            LoudnessMeter::processTogether (inputLoudnessMeter, input, outputLoudnessMeter, output, GainRamps::makeRamp (startGain, endGain, numSamples));
            state.inputLoudness.store (inputLoudnessMeter.getLoudness(), relaxed);
            state.outputLoudness.store (outputLoudnessMeter.getLoudness(), relaxed);
            return;
        }
    }

    // The gain has to be on the output before the measurement, as it is in the joint pass.
    applyGain (output);
    measureLoudness (input, output);
}

// Unlike applyGainAndMeasureLoudness this has no fallback of its own: on false the stored loudness
// readings are unchanged and the caller has to go another way.
bool GainMatcher::decodeApplyGainAndMeasureLoudness (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept
{
    const auto numSamples = output.getNumSamples();

    // applyGainAndMeasureLoudness's one pass, with its ramp.
    if (! prepared || numChannels != 2 || output.getNumChannels() < 2 || numSamples <= 0 || output.hasBeenCleared())
        return false;

    const auto startGain = rampGain (0, state.previousGainDb[0]);
    const auto endGain = rampGain (0, state.gainDb[0].load (relaxed));
    const auto nextStartGain = rampGain (1, state.previousGainDb[1]);
    const auto nextEndGain = rampGain (1, state.gainDb[1].load (relaxed));

    // The decoding call stands last, so it runs once both channels are known to share one usable
    // ramp. The tests before it touch no audio.
    if ((startGain == endGain && ! multipliesAsRamp (startGain)) || startGain != nextStartGain || endGain != nextEndGain
        || ! LoudnessMeter::decodeAndProcessTogether (inputLoudnessMeter, input, outputLoudnessMeter, output, GainRamps::makeRamp (startGain, endGain, numSamples)))
        return false;

    state.inputLoudness.store (inputLoudnessMeter.getLoudness(), relaxed);
    state.outputLoudness.store (outputLoudnessMeter.getLoudness(), relaxed);
    return true;
}

void GainMatcher::measureInputLevels (const juce::AudioBuffer<float>& buffer, int decimation) noexcept
{
    if (! prepared)
        return;

    // The meter runs before its readings are copied. A block with fewer channels than were
    // prepared leaves the stored levels of the remaining channels as they were.
    inputLevelMeter.process (buffer, decimation);

    // The meter was prepared with this matcher's channels.
    for (auto channel = 0; channel < juce::jmin (numChannels, buffer.getNumChannels()); ++channel)
        state.inputLevelDb[(size_t) channel] = inputLevelMeter.getMeasuredLevel (channel);
}

void GainMatcher::measureOutputLevels (const juce::AudioBuffer<float>& buffer, int decimation) noexcept
{
    if (! prepared)
        return;

    outputLevelMeter.process (buffer, decimation);

    // The meter was prepared with this matcher's channels.
    for (auto channel = 0; channel < juce::jmin (numChannels, buffer.getNumChannels()); ++channel)
        state.outputLevelDb[(size_t) channel] = outputLevelMeter.getMeasuredLevel (channel);
}

void GainMatcher::measureLevelsTogether (GainMatcher& inputSide,
                                         const juce::AudioBuffer<float>& input,
                                         GainMatcher& outputSide,
                                         const juce::AudioBuffer<float>& output) noexcept
{
    // Each single call checks its own matcher, so a prepared one still gets its reading when the
    // other is not prepared.
    if (! inputSide.prepared || ! outputSide.prepared)
    {
        inputSide.measureInputLevels (input, 1);
        outputSide.measureOutputLevels (output, 1);
        return;
    }

    // The measurement is an argument of this call, so it is complete before takeMeasuredLevels
    // reads the meters; its result says which way of copying applies.
    takeMeasuredLevels (inputSide, input, outputSide, output, LevelMeter::processTogether (inputSide.inputLevelMeter, input, outputSide.outputLevelMeter, output));
}

void GainMatcher::applyGainAndMeasureLevelsTogether (GainMatcher& inputSide,
                                                     const juce::AudioBuffer<float>& input,
                                                     GainMatcher& outputSide,
                                                     juce::AudioBuffer<float>& output) noexcept
{
    std::array<GainRamps::Ramp, 2> ramps;

    // The ramps belong to the output side: the input block is measured as it is, and its own
    // matcher's gain plays no part here.
    if (inputSide.prepared && outputSide.getRampsSideBySide (output, ramps))
    {
        takeMeasuredLevels (inputSide, input, outputSide, output, LevelMeter::processTogether (inputSide.inputLevelMeter, input, outputSide.outputLevelMeter, output, ramps));
        return;
    }

    // Same order as in the one pass: gain first, then the measurement that has to include it.
    outputSide.applyGain (output);
    measureLevelsTogether (inputSide, input, outputSide, output);
}

bool GainMatcher::mixApplyGainAndMeasureOutputLevels (juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& wet, float fraction) noexcept
{
    std::array<GainRamps::Ramp, 2> ramps;

    // The ramps are settled before the meter is called, so a refusal by getRampsSideBySide leaves
    // both blocks and the meter untouched. The stored levels change on success alone.
    if (! getRampsSideBySide (block, ramps) || ! outputLevelMeter.mixRampAndProcess (block, wet, fraction, ramps))
        return false;

    state.outputLevelDb[0] = outputLevelMeter.getMeasuredLevel (0);
    state.outputLevelDb[1] = outputLevelMeter.getMeasuredLevel (1);
    return true;
}

bool GainMatcher::applyGainsMixAndMeasureLevels (GainMatcher& inputSide, juce::AudioBuffer<float>& block, GainMatcher& wetSide, juce::AudioBuffer<float>& wet, float fraction) noexcept
{
    std::array<GainRamps::Ramp, 2> wetRamps, ramps;

    // One matcher cannot play both parts, since its single output meter would have to measure the
    // wet signal and the final output. Here inputSide meters the block before and after, and
    // wetSide meters the wet signal with its own gain ramps.
    if (! inputSide.prepared || &inputSide == &wetSide || ! wetSide.getRampsSideBySide (wet, wetRamps) || ! inputSide.getRampsSideBySide (block, ramps)
        || ! LevelMeter::processTogetherAndMix (inputSide.inputLevelMeter, block, wetSide.outputLevelMeter, wet, wetRamps, inputSide.outputLevelMeter, fraction, ramps))
        return false;

    // All three meters and both blocks are stereo.
    for (size_t channel = 0; channel < 2; ++channel)
    {
        inputSide.state.inputLevelDb[channel] = inputSide.inputLevelMeter.getMeasuredLevel ((int) channel);
        wetSide.state.outputLevelDb[channel] = wetSide.outputLevelMeter.getMeasuredLevel ((int) channel);
        inputSide.state.outputLevelDb[channel] = inputSide.outputLevelMeter.getMeasuredLevel ((int) channel);
    }

    return true;
}

// Copies the meters' readings into the two states, where the updates look for them. When the
// meters did not run as a stereo pair, each side is limited separately to the channels that its
// matcher and its block share.
void GainMatcher::takeMeasuredLevels (GainMatcher& inputSide,
                                      const juce::AudioBuffer<float>& input,
                                      GainMatcher& outputSide,
                                      const juce::AudioBuffer<float>& output,
                                      bool together) noexcept
{
    // The meters were prepared with their matchers' channels.
    if (together)
    {
        // Both meters and both blocks are stereo.
        inputSide.state.inputLevelDb[0] = inputSide.inputLevelMeter.getMeasuredLevel (0);
        inputSide.state.inputLevelDb[1] = inputSide.inputLevelMeter.getMeasuredLevel (1);
        outputSide.state.outputLevelDb[0] = outputSide.outputLevelMeter.getMeasuredLevel (0);
        outputSide.state.outputLevelDb[1] = outputSide.outputLevelMeter.getMeasuredLevel (1);
        return;
    }

    for (auto channel = 0; channel < juce::jmin (inputSide.numChannels, input.getNumChannels()); ++channel)
        inputSide.state.inputLevelDb[(size_t) channel] = inputSide.inputLevelMeter.getMeasuredLevel (channel);

    for (auto channel = 0; channel < juce::jmin (outputSide.numChannels, output.getNumChannels()); ++channel)
        outputSide.state.outputLevelDb[(size_t) channel] = outputSide.outputLevelMeter.getMeasuredLevel (channel);
}

//==============================================================================
float GainMatcher::decibelsToGain (float decibels) noexcept
{
    // log2 (10) / 20: 10^(dB / 20) = 2^(dB * log2 (10) / 20).
    constexpr auto log2Of10Over20 = 0.1660964f;
    // 6 dB gives 2^(6 * 0.1660964) = 2^0.99658, about 1.995; 0 dB gives exactly 1.
    return std::exp2 (decibels * log2Of10Over20);
}

// One gain is remembered per channel. Callers ask for the ramp's start before its end, so the
// start is often the end of the block before: after a ramp from 0 to 1 dB, one from 1 to 1.5 dB
// has just the 1.5 to convert.
float GainMatcher::rampGain (size_t channel, float decibels) noexcept
{
    // The same argument gives the same bits, so a remembered gain stands in for the call:
    // the channel's own, or the one the channel before has just worked out (loudness mode
    // gives all channels one gain).
    if (decibels == rememberedGainDb[channel])
        return rememberedGain[channel];

    // NaN equals nothing, so it is converted afresh at each call and not taken from a remembered
    // gain.
    const auto shared = channel > 0 && decibels == rememberedGainDb[channel - 1];
    rememberedGainDb[channel] = decibels;
    rememberedGain[channel] = shared ? rememberedGain[channel - 1] : decibelsToGain (decibels);
    return rememberedGain[channel];
}

bool GainMatcher::multipliesAsRamp (float constantGain) noexcept
{
    // True for a positive, finite gain other than 1. A gain of 1 needs no multiplication, and NaN
    // fails the first comparison.
    return constantGain > 0.0f && constantGain != 1.0f && constantGain <= std::numeric_limits<float>::max();
}

bool GainMatcher::rampsSideBySide (float startGain, float endGain, float nextStartGain, float nextEndGain) noexcept
{
    // A NaN gain counts as a ramp.
    const auto ramps = startGain != endGain;
    const auto nextRamps = nextStartGain != nextEndGain;

    // Both channels have to qualify. With channel 0 going from 1.0 to 1.2 and channel 1 held at
    // 1.0, the result is false and applyGain treats the channels one by one.
    return (ramps || multipliesAsRamp (startGain)) && (nextRamps || multipliesAsRamp (nextStartGain));
}

// Writes the ramps just when it returns true, so callers may read them only then. The format is
// tested first, so rampGain's memory stays as it was for a block that cannot take this way.
bool GainMatcher::getRampsSideBySide (const juce::AudioBuffer<float>& buffer, std::array<GainRamps::Ramp, 2>& ramps) noexcept
{
    const auto numSamples = buffer.getNumSamples();

    if (! prepared || numChannels != 2 || buffer.getNumChannels() < 2 || numSamples <= 0 || buffer.hasBeenCleared())
        return false;

    // applyGain's calls, in its order.
    const auto startGain = rampGain (0, state.previousGainDb[0]);
    const auto endGain = rampGain (0, state.gainDb[0].load (relaxed));
    const auto nextStartGain = rampGain (1, state.previousGainDb[1]);
    const auto nextEndGain = rampGain (1, state.gainDb[1].load (relaxed));

    if (! rampsSideBySide (startGain, endGain, nextStartGain, nextEndGain))
        return false;

    ramps = { GainRamps::makeRamp (startGain, endGain, numSamples), GainRamps::makeRamp (nextStartGain, nextEndGain, numSamples) };
    return true;
}

// Neither end of the ramp moves here: a second call without an update in between repeats the same
// ramp. For one block to run on smoothly into the next, one update has to fall between the two
// calls, since it makes the old end the new start.
void GainMatcher::applyGain (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto channels = juce::jmin (numChannels, buffer.getNumChannels());

    // A buffer marked as cleared holds silence, which juce::AudioBuffer::applyGainRamp leaves alone.
    if (! prepared || numSamples <= 0 || channels <= 0 || buffer.hasBeenCleared())
        return;

    const auto startGain = rampGain (0, state.previousGainDb[0]);
    const auto endGain = rampGain (0, state.gainDb[0].load (relaxed));
    auto* const* samples = buffer.getArrayOfWritePointers();

    if (channels < 2)
    {
        // With a single channel there is nothing to pair, so the side-by-side ramps are passed
        // over.
        GainRamps::applyGainRamp (samples[0], numSamples, startGain, endGain);
        return;
    }

    const auto nextStartGain = rampGain (1, state.previousGainDb[1]);
    const auto nextEndGain = rampGain (1, state.gainDb[1].load (relaxed));

#if BRINDLEWAVE_SIMD
    // Other constant gains go the framework's way.
    if (rampsSideBySide (startGain, endGain, nextStartGain, nextEndGain))
    {
        auto ramp = GainRamps::makeRamp (startGain, endGain, numSamples);
        auto nextRamp = GainRamps::makeRamp (nextStartGain, nextEndGain, numSamples);

        // Both channels on one ramp, as in loudness mode: one running sum serves both.
        if (startGain == nextStartGain && endGain == nextEndGain)
            GainRamps::applyRampToBoth<Lane> (samples[0], samples[1], numSamples, ramp);
        else
            GainRamps::applyRamps<Lane> (samples[0], samples[1], numSamples, ramp, nextRamp);

        return;
    }
#endif

    // Reached without SIMD, or when at least one channel has a constant gain that multipliesAsRamp
    // turns down.
    GainRamps::applyGainRamp (samples[0], numSamples, startGain, endGain);
    GainRamps::applyGainRamp (samples[1], numSamples, nextStartGain, nextEndGain);
}

//==============================================================================
bool GainMatcher::startUpdate (int numSamples, int rateDivisor) noexcept
{
    // Hosts mostly send blocks of one length: the block's constants are worked out anew only
    // when the length changes (or a prepare changed what they come from). A remembered length
    // is never 0 (that means none), so it was set after the checks below.
    if (numSamples == updateSamples && rateDivisor == updateRateDivisor)
        return numSamples > 0;

    // An update over no samples (hosts send empty blocks to deliver parameter changes)
    // would divide 0 by 0 in the soft limit and snap every gain to its minimum: it leaves
    // everything as it was instead.
    if (! prepared || numSamples <= 0)
        return false;

    // A divisor of 0 or less counts as 1, which keeps the division below defined.
    const auto divisor = static_cast<float> (juce::jmax (1, rateDivisor));
    const auto samples = static_cast<float> (numSamples);

    // For 480 samples at 48000 Hz and divisor 1, blockRate is 100 updates per second. A
    // coefficient of 0.0000208 then gives a step coefficient of about 0.01, and a slew of 6 dB per
    // second a step limit of 0.06 dB. Divisor 2 halves both, as for an update that covers half the
    // samples.
    blockRate = sampleRate * divisor / samples;
    stepCoefficient = samples * smoothingCoefficient / divisor;
    stepLimit = slewDbPerSecond / blockRate;

    // Each constant is repeated over four lanes so that the SIMD updates can load it as a whole
    // vector. The row order is fixed: their constant (0) to constant (3) rely on it.
    for (size_t lane = 0; lane < 4; ++lane)
    {
        updateConstants[0][lane] = stepCoefficient;
        updateConstants[1][lane] = stepLimit;
        updateConstants[2][lane] = minGainDb;
        updateConstants[3][lane] = maxGainDb;
    }

    // These two are the key of the early return above, so they may be set only once the constants
    // are in place. The divisor is kept as it was passed, because that is what the next call
    // compares.
    updateSamples = numSamples;
    updateRateDivisor = rateDivisor;
    return true;
}

float GainMatcher::softLimit (float step) const noexcept
{
    // Negating the comparison also catches a NaN limit; a limit of 0 would be a divisor below.
    if (! (stepLimit > 0.0f))
        return 0.0f;

    // Small steps pass nearly unchanged: one of a tenth of the limit comes out as about 0.0997 of
    // the limit.
    return GainKernels::softLimit (step, stepLimit);
}

float GainMatcher::clampGain (float gain) const noexcept
{
    return GainKernels::clampGain (gain, minGainDb, maxGainDb);
}

void GainMatcher::updateFromLevels (int numSamples, int rateDivisor) noexcept
{
    // False covers an unprepared matcher and an empty block; gains and previous gains then stay as
    // they are.
    if (! startUpdate (numSamples, rateDivisor))
        return;

#if BRINDLEWAVE_SIMD
    if (numChannels == 2)
    {
        // The two channels side by side in lanes 0 and 1, each lane with the kernel of the
        // loop below.
        const auto previous = Lanes::makeFrame (state.gainDb[0].load (relaxed), state.gainDb[1].load (relaxed));
        const auto constant = [this] (size_t k)
        { return Lane::load_aligned (updateConstants[k].data()); };
        Lane step;
        const auto gain = GainKernels::updateGain (Lanes::loadPair (state.inputLevelDb.data()),
                                                   Lanes::loadPair (state.outputLevelDb.data()),
                                                   previous,
                                                   constant (0),
                                                   constant (1),
                                                   constant (2),
                                                   constant (3),
                                                   Lane (silenceDb),
                                                   step);

        Lanes::storePair (state.previousGainDb.data(), previous);
        // The atomics take one value at a time, so the lanes go through plain arrays first.
        float gains[2], steps[2];
        Lanes::storeFrame (gains, gains + 1, gain);
        Lanes::storeFrame (steps, steps + 1, step);
        state.gainDb[0].store (gains[0], relaxed);
        state.gainDb[1].store (gains[1], relaxed);
        // The loop below ends with the last channel's step in lastStep; lane 1 is that channel
        // here.
        lastStep = steps[1];
        return;
    }
#endif

    for (size_t channel = 0; channel < (size_t) numChannels; ++channel)
    {
        const auto previous = state.gainDb[channel].load (relaxed);
        // The gain about to be replaced becomes the start of the next ramp.
        state.previousGainDb[channel] = previous;

        // With input -20, output -23, a previous gain of 1 dB, step coefficient 0.01 and step
        // limit 0.06, the step is 0.03, limited to 0.06 * tanh (0.5), about 0.028, and the gain
        // becomes 1.028 dB. With input -130 and output -133 the step would raise the gain further,
        // so it is held at 0.
        const auto gain = GainKernels::updateGain (state.inputLevelDb[channel], state.outputLevelDb[channel], previous, stepCoefficient, stepLimit, minGainDb, maxGainDb, silenceDb, lastStep);
        state.gainDb[channel].store (gain, relaxed);
    }
}

void GainMatcher::updateFromLevelsTogether (GainMatcher& first, GainMatcher& second, int numSamples, int rateDivisor) noexcept
{
#if BRINDLEWAVE_SIMD
    // A start that found constants keeps them, so the updates below start where these did.
    if (&first != &second && first.numChannels == 2 && second.numChannels == 2
        && first.startUpdate (numSamples, rateDivisor) && second.startUpdate (numSamples, rateDivisor))
    {
        // Lanes 0 and 1 carry the first matcher's channels, lanes 2 and 3 the second's, each
        // lane with the kernels of updateFromLevels.
        const auto pairs = [&first, &second] (auto&& pairOf)
        { return Layout::lowHalves (pairOf (first), pairOf (second)); };
        // Each matcher brings its own constants: the two share the block length and divisor but
        // may differ in coefficient, slew rate and limits.
        const auto constant = [&pairs] (size_t k)
        { return pairs ([k] (const GainMatcher& m)
                        { return Lane::load_aligned (m.updateConstants[k].data()); }); };

        const auto previous = pairs ([] (const GainMatcher& m)
                                     { return Lanes::makeFrame (m.state.gainDb[0].load (relaxed), m.state.gainDb[1].load (relaxed)); });
        // The levels one at a time: the measurement has just stored them one at a time, and
        // a load of two would have to wait until those stores are done.
        const auto inputs = pairs ([] (const GainMatcher& m)
                                   { return Lanes::makeFrame (m.state.inputLevelDb[0], m.state.inputLevelDb[1]); });
        const auto outputs = pairs ([] (const GainMatcher& m)
                                    { return Lanes::makeFrame (m.state.outputLevelDb[0], m.state.outputLevelDb[1]); });
        const auto stepLimits = constant (1);
        const auto towards = GainKernels::stepTowards (inputs, outputs, previous, constant (0), Lane (silenceDb));

        // The step towards the levels stays the same while they do (until a slot of either
        // meter completes), and the limit with it: the limited step of the last update stands
        // in for the soft limit's two divisions then.
        auto& cache = first.limitedSteps;
        Lane step;

        // Rows 0 and 1 are the key and row 2 is the result. Comparing bits keeps +0 and -0 apart
        // and lets a NaN match itself. The cache sits in the first matcher, but another partner
        // for it does no harm, since the result depends on the two keys alone.
        if (Layout::sameBits (towards, Lane::load_aligned (cache[0].data())) && Layout::sameBits (stepLimits, Lane::load_aligned (cache[1].data())))
        {
            step = Lane::load_aligned (cache[2].data());
        }
        else
        {
            step = GainKernels::limitStep (towards, stepLimits);
            // The three rows have to be written together, or a later match would return the step
            // of other inputs.
            towards.store_aligned (cache[0].data());
            stepLimits.store_aligned (cache[1].data());
            step.store_aligned (cache[2].data());
        }

        // The clamp runs at each update: the previous gain moves on even while the step stays the
        // same.
        const auto gain = GainKernels::clampGain (previous + step, constant (2), constant (3));

        alignas (16) float previousDb[4], gains[4], steps[4];
        previous.store_aligned (previousDb);
        gain.store_aligned (gains);
        step.store_aligned (steps);

        for (auto* matcher : { &first, &second })
        {
            // The offset of the matcher's first lane: channels 0 and 1 are in lanes 0 and 1 for
            // the first matcher, 2 and 3 for the second.
            const auto lane = matcher == &first ? 0 : 2;
            matcher->state.previousGainDb = { previousDb[lane], previousDb[lane + 1] };
            matcher->state.gainDb[0].store (gains[lane], relaxed);
            matcher->state.gainDb[1].store (gains[lane + 1], relaxed);
            matcher->lastStep = steps[lane + 1];
        }

        return;
    }
#endif

    // One matcher passed as both also ends up here and is updated twice, the second step starting
    // from the gain the first has just set.
    first.updateFromLevels (numSamples, rateDivisor);
    second.updateFromLevels (numSamples, rateDivisor);
}

void GainMatcher::updateFromLoudness (int numSamples, int rateDivisor) noexcept
{
    if (! startUpdate (numSamples, rateDivisor) || numChannels < 1)
        return;

    // Channel 0's gain stands for the whole matcher: the other channels' own gains are not read
    // but overwritten below.
    const auto previous = state.gainDb[0].load (relaxed);
    state.previousGainDb[0] = previous;

    const auto input = state.inputLoudness.load (relaxed);
    const auto difference = input - state.outputLoudness.load (relaxed);
    // With a step coefficient of 0.01, a difference of 3 dB gives a step of 0.03 that is taken as
    // it is. A difference of 1 dB gives 0.01, which goes through the soft limit; at a limit of
    // 0.06 it comes out as about 0.0099.
    auto step = stepCoefficient * difference;

    // A positive product means that gain and step have the same sign, so the gain would move away
    // from 0 dB. At -2 dB a step of -0.03 is dropped, while one of +0.03 is kept.
    if (input < silenceDb && previous * step > 0.0f)
        step = 0.0f;

    // The loudness readings stay the same until a slot of either meter completes, and the
    // step with them: the last limited step stands in for the soft limit's two divisions then.
    if (std::abs (difference) < slewLimitedBelowDb)
    {
        // Entries 0 and 1 are the inputs that entry 2 was worked out from. The step limit belongs
        // to the key because it changes with the block length and the slew rate.
        if (StateBits::bitsOf (step) != StateBits::bitsOf (limitedLoudnessStep[0]) || StateBits::bitsOf (stepLimit) != StateBits::bitsOf (limitedLoudnessStep[1]))
            limitedLoudnessStep = { step, stepLimit, softLimit (step) };

        step = limitedLoudnessStep[2];
    }

    lastStep = step;
    // If a reading is NaN, the sum is NaN too, and clampGain turns it into the minimum gain, so
    // the NaN does not stay in the gain.
    const auto gain = clampGain (previous + step);
    state.gainDb[0].store (gain, relaxed);

    // The channel count is read once: the stores to the atomics would make it read anew.
    for (size_t channel = 1, channels = (size_t) numChannels; channel < channels; ++channel)
    {
        // Equal starts and ends on the channels are what lets the apply calls run them on one
        // shared ramp.
        state.gainDb[channel].store (gain, relaxed);
        state.previousGainDb[channel] = previous;
    }
}

void GainMatcher::reset() noexcept
{
    if (! prepared)
        return;

    // Both ends of the ramp go to 0 dB, so the next one is a constant gain of 1. The meters, their
    // readings and the remembered gains are kept; the latter stay valid because they depend on
    // their decibel value alone.
    for (size_t channel = 0; channel < (size_t) numChannels; ++channel)
    {
        state.gainDb[channel].store (0.0f, relaxed);
        state.previousGainDb[channel] = 0.0f;
    }
}

//==============================================================================
void GainMatcher::rescaleGain (int channel, float scale) noexcept
{
    // The scale works on decibels: 6 dB times 0.5 gives 3 dB. previousGainDb is left alone, so an
    // applyGain before the next update ramps to the new value. The load and the store are separate
    // steps, so a gain update must not run between them on another thread.
    auto& gain = state.gainDb[checked (channel)];
    gain.store (gain.load (relaxed) * scale, relaxed);
}

void GainMatcher::rescaleAndShiftGain (int channel, float scale, float shiftDb) noexcept
{
    auto& gain = state.gainDb[checked (channel)];
    // 6 dB with scale 0.5 and shift 1 gives 4 dB; neither this nor rescaleGain clamps the result.
    gain.store (gain.load (relaxed) * scale + shiftDb, relaxed);
}

void GainMatcher::resetGainIfNotFinite (int channel) noexcept
{
    const auto c = checked (channel);

    // One test covers both values: an infinity or a NaN in either makes the sum non-finite, and
    // opposite infinities add up to NaN.
    if (! std::isfinite (state.gainDb[c].load (relaxed) + state.previousGainDb[c]))
    {
        state.gainDb[c].store (0.0f, relaxed);
        state.previousGainDb[c] = 0.0f;
    }
}

void GainMatcher::setGains (int channel, float previousDb, float currentDb) noexcept
{
    const auto c = checked (channel);
    // Both values are taken unclamped; the gain limits apply again from the next update.
    state.previousGainDb[c] = previousDb;
    state.gainDb[c].store (currentDb, relaxed);
}

void GainMatcher::setLoudness (float inputDb, float outputDb) noexcept
{
    // These stand in for a measurement: the next updateFromLoudness uses them unless a meter
    // reading replaces them first.
    state.inputLoudness.store (inputDb, relaxed);
    state.outputLoudness.store (outputDb, relaxed);
}

void GainMatcher::setLevels (int channel, float inputDb, float outputDb) noexcept
{
    const auto c = checked (channel);
    // updateFromLevels takes these as it would the meters' readings, until the next level
    // measurement of this channel overwrites them.
    state.inputLevelDb[c] = inputDb;
    state.outputLevelDb[c] = outputDb;
}

//==============================================================================
void GainMatcher::appendStateBits (StateBits& bits) const noexcept
{
    // The remembered gains and limited steps are left out, because they merely stand in for
    // results that the same inputs give again. The channel count goes in ahead of the per-channel
    // values, so states with different counts already differ there.
    bits.add (preparations);
    bits.add (prepared);
    bits.add (numChannels);
    bits.add (sampleRate);
    bits.add (smoothingCoefficient);
    bits.add (slewDbPerSecond);
    bits.add (maxGainDb);
    bits.add (minGainDb);

    for (size_t channel = 0; channel < (size_t) numChannels; ++channel)
    {
        bits.add (state.gainDb[channel].load (relaxed));
        bits.add (state.previousGainDb[channel]);
        bits.add (state.inputLevelDb[channel]);
        bits.add (state.outputLevelDb[channel]);
    }

    bits.add (state.inputLoudness.load (relaxed));
    bits.add (state.outputLoudness.load (relaxed));
}

bool GainMatcher::loudnessRestsOnSilence() const noexcept
{
    // Both meters have to be at rest, because skipSilentLoudness moves the two on together.
    return prepared && inputLoudnessMeter.restsOnSilence() && outputLoudnessMeter.restsOnSilence();
}

void GainMatcher::skipSilentInputLevels (int numSamples) noexcept
{
    // Nothing is checked here: whether the meters rest on silence has to be settled before, as
    // DynamicsEngine::restsOnSilence does. No buffer is involved, so the levels of all prepared
    // channels are taken over.
    inputLevelMeter.skipSilence (numSamples);

    for (auto channel = 0; channel < numChannels; ++channel)
        state.inputLevelDb[(size_t) channel] = inputLevelMeter.getMeasuredLevel (channel);
}

void GainMatcher::skipSilentOutputLevels (int numSamples) noexcept
{
    // The meter moves on first, so that the levels stored below are those after the skipped
    // samples.
    outputLevelMeter.skipSilence (numSamples);

    for (auto channel = 0; channel < numChannels; ++channel)
        state.outputLevelDb[(size_t) channel] = outputLevelMeter.getMeasuredLevel (channel);
}

void GainMatcher::skipSilentLoudness (int numSamples) noexcept
{
    // loudnessRestsOnSilence is the test that belongs before this call. The loudness is stored
    // again afterwards, as after a measured block, so that updateFromLoudness finds current
    // readings.
    LoudnessMeter::skipSilenceTogether (inputLoudnessMeter, outputLoudnessMeter, numSamples);
    state.inputLoudness.store (inputLoudnessMeter.getLoudness(), relaxed);
    state.outputLoudness.store (outputLoudnessMeter.getLoudness(), relaxed);
}
