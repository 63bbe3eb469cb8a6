#include "LoudnessMeter.h"

#include "MeteringHelpers.h"

#include <algorithm>
#include <cmath>

//==============================================================================
LoudnessMeter::LoudnessMeter()
    : highPass (new juce::dsp::IIR::Coefficients<float>())
    , highShelf (new juce::dsp::IIR::Coefficients<float>())
{
}

std::array<float, 4> LoudnessMeter::makeHighPassCoefficients (double rate)
{
    return juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderHighPass (rate, 60.0f);
}

std::array<float, 6> LoudnessMeter::makeHighShelfCoefficients (double rate)
{
    return juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (rate, 1500.0f, 0.707f, 1.585f);
}

void LoudnessMeter::prepare (int numChannelsToUse, double sampleRateToUse, int maximumBlockSize)
{
    numChannels = juce::jmax (0, numChannelsToUse);
    sampleRate = sampleRateToUse;
    numSlots = slotsInRing;
    // At least one sample per slot, so that a nonsensical rate still completes slots.
    samplesPerSlot = juce::jmax (1, static_cast<int> (sampleRate) / 200);

    if (ring.getNumChannels() != numChannels || ring.getNumSamples() != numSlots)
        ring.setSize (numChannels, numSlots);

    if (! ring.hasBeenCleared())
        ring.clear();

    if (partialSums.getNumChannels() != numChannels || partialSums.getNumSamples() != numSlots)
        partialSums.setSize (numChannels, numSlots);

    slotFill.assign (static_cast<size_t> (numChannels), 0);
    slotIndex.assign (static_cast<size_t> (numChannels), 0);
    firstStaleSlot.assign (static_cast<size_t> (numChannels), 0);
    completedSum.assign (static_cast<size_t> (numChannels), 0.0f);

    for (auto channel = 0; channel < numChannels;)
        channel += updateCompletedSums (channel, numChannels);

    reading = computeLoudness();

    // A fixed working copy: process never resizes it, whatever block length arrives.
    const auto workingLength = juce::jmax (1, maximumBlockSize);

    if (filtered.getNumChannels() != numChannels || filtered.getNumSamples() != workingLength)
        filtered.setSize (numChannels, workingLength);

    *highPass.state = makeHighPassCoefficients (sampleRate);
    *highShelf.state = makeHighShelfCoefficients (sampleRate);

    const juce::dsp::ProcessSpec spec { sampleRate,
                                        static_cast<juce::uint32> (workingLength),
                                        static_cast<juce::uint32> (numChannels) };
    highPass.prepare (spec);
    highShelf.prepare (spec);

    prepared = true;
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (! prepared || numChannels < 1)
        return;

    const auto channelsToRead = juce::jmin (numChannels, buffer.getNumChannels());
    const auto numSamples = buffer.getNumSamples();
    const auto pieceLength = filtered.getNumSamples();

    for (auto start = 0; start < numSamples; start += pieceLength)
        processPiece (buffer, start, juce::jmin (pieceLength, numSamples - start), channelsToRead);

    auto anySlotCompleted = false;

    for (auto channel = 0; channel < channelsToRead;)
    {
        if (firstStaleSlot[(size_t) channel] < numSlots)
        {
            channel += updateCompletedSums (channel, channelsToRead);
            anySlotCompleted = true;
        }
        else
        {
            ++channel;
        }
    }

    if (anySlotCompleted)
        reading = computeLoudness();
}

void LoudnessMeter::processPiece (const juce::AudioBuffer<float>& buffer,
                                  int startSample,
                                  int numSamples,
                                  int channelsToRead) noexcept
{
    for (auto channel = 0; channel < channelsToRead; ++channel)
    {
        const auto* input = buffer.getReadPointer (channel, startSample);
        auto* output = filtered.getWritePointer (channel);

        for (auto i = 0; i < numSamples; ++i)
            output[i] = Metering::sanitise (input[i]);
    }

    juce::dsp::AudioBlock<float> block (filtered.getArrayOfWritePointers(),
                                        static_cast<size_t> (channelsToRead),
                                        static_cast<size_t> (numSamples));
    const juce::dsp::ProcessContextReplacing<float> context (block);
    highPass.process (context);
    highShelf.process (context);

    for (auto channel = 0; channel < channelsToRead; ++channel)
    {
        const auto* weighted = filtered.getReadPointer (channel);
        auto* slots = ring.getWritePointer (channel);
        auto& fill = slotFill[(size_t) channel];
        auto& index = slotIndex[(size_t) channel];
        auto& stale = firstStaleSlot[(size_t) channel];
        auto i = 0;

        while (i < numSamples)
        {
            // The samples that fit into the slot being filled, added in order in a register.
            const auto count = juce::jmin (samplesPerSlot - fill, numSamples - i);
            auto slotSum = slots[index];

            for (auto k = 0; k < count; ++k)
                slotSum += weighted[i + k] * weighted[i + k];

            slots[index] = slotSum;
            i += count;
            fill += count;

            if (fill >= samplesPerSlot)
            {
                stale = juce::jmin (stale, index);
                index = index + 1 < numSlots ? index + 1 : 0;
                slots[index] = 0.0f;
                fill = 0;
                stale = juce::jmin (stale, index);
            }
        }
    }
}

float LoudnessMeter::getLoudness() const noexcept
{
    return prepared ? reading : -200.0f;
}

float LoudnessMeter::computeLoudness() const noexcept
{
    const auto reciprocal = 1.0f / static_cast<float> ((numSlots - 1) * samplesPerSlot);
    auto sum = 0.0f;

    for (auto channel = 0; channel < numChannels; ++channel)
    {
        const auto meanSquare = std::max (completedSum[(size_t) channel] * reciprocal, 1.0e-21f);
        const auto weight = (channel == 4 || channel == 5) ? 1.4f : 1.0f;
        sum += weight * meanSquare;
    }

    const auto loudness = 10.0f * std::log10 (sum) - 0.621f;
    return std::isnan (loudness) ? -200.0f : std::max (loudness, -200.0f);
}

//==============================================================================
int LoudnessMeter::updateCompletedSums (int channel, int lastChannel) noexcept
{
    // Two channels whose rings stand at the same slot, as they do when every block carries
    // them all, are summed together.
    const auto from = firstStaleSlot[(size_t) channel];
    const auto excluded = slotIndex[(size_t) channel];
    const auto paired = channel + 1 < lastChannel
                        && firstStaleSlot[(size_t) channel + 1] == from
                        && slotIndex[(size_t) channel + 1] == excluded;
    const auto count = paired ? 2 : 1;

    Metering::updatePartialSums (ring.getReadPointer (channel),
                                 partialSums.getWritePointer (channel),
                                 completedSum[(size_t) channel],
                                 paired ? ring.getReadPointer (channel + 1) : nullptr,
                                 paired ? partialSums.getWritePointer (channel + 1) : nullptr,
                                 completedSum[(size_t) (paired ? channel + 1 : channel)],
                                 from,
                                 excluded,
                                 numSlots);

    for (auto c = channel; c < channel + count; ++c)
        firstStaleSlot[(size_t) c] = numSlots;

    return count;
}
