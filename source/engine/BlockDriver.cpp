#include "BlockDriver.h"

#include "ChannelKernels.h"

#include <optional>

namespace
{
    /** The loudness matcher's settings: a 4 s loudness window keeps the output gain steady
        over phrases, within +-10 dB, moving at most 0.2 dB per second. */
    constexpr float matcherTimeConstantSeconds = 4.0f;
    constexpr float matcherMaxGainDb = 10.0f;
    constexpr float matcherMinGainDb = -10.0f;
    constexpr float matcherSlewDbPerSecond = 0.2f;

    /** Below 1 % wet the signal is taken as fully dry, which gets no automatic gain. */
    constexpr float dryMixFraction = 0.01f;
} // namespace

BlockDriver::BlockDriver (DynamicsEngine& engineToDrive, GainMatcher& loudnessMatcherToDrive) noexcept
    : engine (engineToDrive)
    , loudnessMatcher (loudnessMatcherToDrive)
{
}

void BlockDriver::prepare (double sampleRate, int newNumChannels, int newMaximumBlockSize)
{
    numChannels = newNumChannels;
    maximumBlockSize = newMaximumBlockSize;
    restingLength = 0;
    skippedSections = 0;

    const auto bufferLength = juce::jmax (1, newMaximumBlockSize);

    if (dryBuffer.getNumChannels() != newNumChannels || dryBuffer.getNumSamples() != bufferLength)
        dryBuffer.setSize (newNumChannels, bufferLength);

    engine.prepare (sampleRate, newNumChannels, bufferLength);
    loudnessMatcher.prepare (newNumChannels,
                             sampleRate,
                             newMaximumBlockSize,
                             matcherTimeConstantSeconds,
                             matcherMaxGainDb,
                             matcherMinGainDb,
                             matcherSlewDbPerSecond);
}

int BlockDriver::getSectionLength() const noexcept
{
    return juce::jmax (1, juce::jmin (maximumBlockSize, dryBuffer.getNumSamples()));
}

void BlockDriver::process (juce::AudioBuffer<float>& buffer, bool processingEnabled) noexcept
{
    // A host (or the processor) that has denormals off already gets nothing from setting
    // them off again and putting the same state back, which takes two writes of the status
    // register per block.
    std::optional<juce::ScopedNoDenormals> noDenormals;

    if (! juce::FloatVectorOperations::areDenormalsDisabled())
        noDenormals.emplace();

    processWithDenormalsOff (buffer, processingEnabled);
}

void BlockDriver::processWithDenormalsOff (juce::AudioBuffer<float>& buffer, bool processingEnabled) noexcept
{
    jassert (juce::FloatVectorOperations::areDenormalsDisabled());

    const auto numSamples = buffer.getNumSamples();
    const auto sectionLength = getSectionLength();

    if (numSamples <= sectionLength)
    {
        processSection (buffer, processingEnabled);
        return;
    }

    for (auto start = 0; start < numSamples; start += sectionLength)
    {
        // Refers to the caller's memory: no allocation for up to 32 channels.
        juce::AudioBuffer<float> section (buffer.getArrayOfWritePointers(),
                                          buffer.getNumChannels(),
                                          start,
                                          juce::jmin (sectionLength, numSamples - start));
        processSection (section, processingEnabled);
    }
}

void BlockDriver::processSection (juce::AudioBuffer<float>& section, bool processingEnabled) noexcept
{
    const auto numSamples = section.getNumSamples();
    const auto copiedChannels = juce::jmin (section.getNumChannels(), dryBuffer.getNumChannels());

    // Digital silence, in the layouts the engine and the matchers measure whole: every
    // channel of the section goes to each of them.
    const auto silent = skipsSilence && numChannels >= 1 && numChannels <= GainMatcher::maxChannels && section.getNumChannels() == numChannels
                        && copiedChannels == numChannels && numSamples > 0 && holdsOnlyPositiveZeros (section, numChannels);

    if (silent)
    {
        recordStates (statesBefore);

        if (numSamples == restingLength && statesBefore == restingStates)
        {
            skipSilentSection (section, copiedChannels);
            ++skippedSections;
            return;
        }
    }

    restingLength = 0;

    // The input is kept for the loudness measurement at the end, and for a bypassed block
    // to put back. Left and right are copied in the pass that encodes them.
    const auto midSide = numChannels >= 2 && section.getNumChannels() >= 2;
    const auto encodedChannels = midSide && copiedChannels >= 2 ? 2 : 0;

    for (auto channel = encodedChannels; channel < copiedChannels; ++channel)
        dryBuffer.copyFrom (channel, 0, section, channel, 0, numSamples);

    // Where the engine's channels are the two encoded, the encoding pass tells whether every
    // sample the engine gets is finite, and the engine need not look again.
    auto engineInputFinite = false;

    if (encodedChannels == 2)
        engineInputFinite = copyAndEncodeMidSide (section, dryBuffer) && numChannels == 2;
    else if (midSide)
        encodeMidSide (section);

    engine.process (section, numSamples, engineInputFinite);

    // The gain found in the previous section is ramped in, then the next one is found.
    // Input and output are measured in one pass: the two meters share their registers, and
    // the ramp runs in that pass, and so does the mid/side decode where it can. The input is
    // the copy itself where it has the section's shape, as when the host sends blocks of
    // the prepared size; otherwise a buffer that refers to the part of it that was copied.
    const auto decodeAndMeasure = [this, &section, midSide] (const juce::AudioBuffer<float>& input)
    {
        if (midSide && loudnessMatcher.decodeApplyGainAndMeasureLoudness (input, section))
            return;

        if (midSide)
            decodeMidSide (section);

        loudnessMatcher.applyGainAndMeasureLoudness (input, section);
    };

    if (copiedChannels == dryBuffer.getNumChannels() && numSamples == dryBuffer.getNumSamples())
        decodeAndMeasure (dryBuffer);
    else
        decodeAndMeasure (juce::AudioBuffer<float> (dryBuffer.getArrayOfWritePointers(), copiedChannels, numSamples));

    if (engine.getMix() < dryMixFraction)
        loudnessMatcher.reset();
    else
        loudnessMatcher.updateFromLoudness (numSamples, 1);

    // The output is tested before the bypass puts the input back, since a later section of
    // silence may run with processing on.
    if (silent && holdsOnlyPositiveZeros (section, numChannels))
    {
        recordStates (statesAfter);

        if (statesAfter == statesBefore && loudnessMatcher.loudnessRestsOnSilence() && engine.restsOnSilence (numSamples))
        {
            restingLength = numSamples;
            restingStates = statesAfter;
        }
    }

    if (! processingEnabled)
        for (auto channel = 0; channel < copiedChannels; ++channel)
            section.copyFrom (channel, 0, dryBuffer, channel, 0, numSamples);
}

void BlockDriver::encodeMidSide (juce::AudioBuffer<float>& section) noexcept
{
    auto* left = section.getWritePointer (0);
    auto* right = section.getWritePointer (1);
    const auto numSamples = section.getNumSamples();
    auto i = 0;

#if BRINDLEWAVE_SIMD
    i = EngineKernels::encodeMidSide<Lanes::Lane> (left, right, nullptr, nullptr, i, numSamples);
#endif

    EngineKernels::encodeMidSide<float> (left, right, nullptr, nullptr, i, numSamples);
}

bool BlockDriver::copyAndEncodeMidSide (juce::AudioBuffer<float>& section, juce::AudioBuffer<float>& copy) noexcept
{
    auto* left = section.getWritePointer (0);
    auto* right = section.getWritePointer (1);
    auto* copiedLeft = copy.getWritePointer (0);
    auto* copiedRight = copy.getWritePointer (1);
    const auto numSamples = section.getNumSamples();
    auto finite = true;
    auto i = 0;

#if BRINDLEWAVE_SIMD
    i = EngineKernels::encodeMidSide<Lanes::Lane> (left, right, copiedLeft, copiedRight, i, numSamples, &finite);
#endif

    EngineKernels::encodeMidSide<float> (left, right, copiedLeft, copiedRight, i, numSamples, &finite);
    return finite;
}

void BlockDriver::decodeMidSide (juce::AudioBuffer<float>& section) noexcept
{
    auto* left = section.getWritePointer (0);
    auto* right = section.getWritePointer (1);
    const auto numSamples = section.getNumSamples();
    auto i = 0;

#if BRINDLEWAVE_SIMD
    i = EngineKernels::decodeMidSide<Lanes::Lane> (left, right, i, numSamples);
#endif

    EngineKernels::decodeMidSide<float> (left, right, i, numSamples);
}

bool BlockDriver::holdsOnlyPositiveZeros (const juce::AudioBuffer<float>& section, int channels) noexcept
{
    const auto numSamples = (size_t) section.getNumSamples();

    for (auto channel = 0; channel < channels; ++channel)
    {
        const auto* samples = section.getReadPointer (channel);

        // Most blocks that are not silent say so at once.
        auto anyBits = StateBits::bitsOf (samples[0]);

        if (anyBits != 0)
            return false;

        for (size_t i = 1; i < numSamples; ++i)
            anyBits |= StateBits::bitsOf (samples[i]);

        if (anyBits != 0)
            return false;
    }

    return true;
}

void BlockDriver::recordStates (StateBits& bits) const noexcept
{
    bits.clear();
    engine.appendStateBits (bits);
    loudnessMatcher.appendStateBits (bits);
}

void BlockDriver::skipSilentSection (juce::AudioBuffer<float>& section, int copiedChannels) noexcept
{
    const auto numSamples = section.getNumSamples();

    // The copy of the input is +0, and the section is written as the full path writes it
    // (which marks it as not cleared), with the +0 it holds.
    for (auto channel = 0; channel < copiedChannels; ++channel)
    {
        juce::FloatVectorOperations::clear (dryBuffer.getWritePointer (channel), numSamples);
        section.getWritePointer (channel);
    }

    engine.skipSilentBlock (numSamples);
    loudnessMatcher.skipSilentLoudness (numSamples);
}
