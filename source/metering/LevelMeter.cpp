#include "LevelMeter.h"

#include "MeteringHelpers.h"

#include <algorithm>
#include <cmath>

//==============================================================================
void LevelMeter::prepare (int numChannelsToUse, double sampleRateToUse)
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
    levelDb.assign (static_cast<size_t> (numChannels), -200.0f);

    for (auto channel = 0; channel < numChannels;)
        channel += updateCompletedSums (channel, numChannels);

    prepared = true;
}

void LevelMeter::process (const juce::AudioBuffer<float>& buffer, int decimation) noexcept
{
    if (! prepared || numChannels < 1)
        return;

    decimation = juce::jmax (1, decimation);
    const auto channelsToRead = juce::jmin (numChannels, buffer.getNumChannels());

    for (auto channel = 0; channel < channelsToRead;)
    {
        // Two channels whose rings stand at the same place, as they do when every block
        // carries them all, are measured together.
        const auto c = (size_t) channel;
        const auto paired = decimation == 1
                            && channel + 1 < channelsToRead
                            && slotFill[c] == slotFill[c + 1]
                            && slotIndex[c] == slotIndex[c + 1];

        if (paired)
        {
            measurePair (buffer, channel);
            channel += 2;
        }
        else
        {
            measureChannel (buffer, channel, decimation);
            ++channel;
        }
    }

    finishBlock (channelsToRead);
}

void LevelMeter::finishBlock (int channelsRead) noexcept
{
    for (auto channel = 0; channel < channelsRead;)
    {
        if (firstStaleSlot[(size_t) channel] < numSlots)
            channel += updateCompletedSums (channel, channelsRead);
        else
            ++channel;
    }
}

//==============================================================================
bool LevelMeter::standTogether (const LevelMeter& first,
                                const juce::AudioBuffer<float>& firstBlock,
                                const LevelMeter& second,
                                const juce::AudioBuffer<float>& secondBlock) noexcept
{
    const auto stereo = [] (const LevelMeter& meter, const juce::AudioBuffer<float>& block)
    {
        return meter.prepared && meter.numChannels == 2 && block.getNumChannels() >= 2
               && meter.slotFill[0] == meter.slotFill[1] && meter.slotIndex[0] == meter.slotIndex[1];
    };

    return &first != &second
           && stereo (first, firstBlock) && stereo (second, secondBlock)
           && firstBlock.getNumSamples() == secondBlock.getNumSamples()
           && first.samplesPerSlot == second.samplesPerSlot && first.numSlots == second.numSlots
           && first.slotFill[0] == second.slotFill[0] && first.slotIndex[0] == second.slotIndex[0];
}

bool LevelMeter::processTogether (LevelMeter& first,
                                  const juce::AudioBuffer<float>& firstBlock,
                                  LevelMeter& second,
                                  const juce::AudioBuffer<float>& secondBlock) noexcept
{
    if (! standTogether (first, firstBlock, second, secondBlock))
    {
        first.process (firstBlock, 1);
        second.process (secondBlock, 1);
        return false;
    }

    const auto numSamples = firstBlock.getNumSamples();
    const float* inputs[4] = { firstBlock.getReadPointer (0), firstBlock.getReadPointer (1), secondBlock.getReadPointer (0), secondBlock.getReadPointer (1) };
    float* slots[4] = { first.ring.getWritePointer (0), first.ring.getWritePointer (1), second.ring.getWritePointer (0), second.ring.getWritePointer (1) };
    const auto samplesPerSlot = first.samplesPerSlot;
    const auto numSlots = first.numSlots;
    auto fill = first.slotFill[0];
    auto index = first.slotIndex[0];

    // Every channel's cached sums are up to date between calls, and all four complete the
    // same slots here: they share the first stale slot.
    auto stale = numSlots;
    auto i = 0;

    while (i < numSamples)
    {
        const auto count = juce::jmin (samplesPerSlot - fill, numSamples - i);
        Metering::addSquares (inputs, i, count, slots, index);
        i += count;
        fill += count;

        if (fill >= samplesPerSlot)
        {
            const auto next = index + 1 < numSlots ? index + 1 : 0;
            stale = juce::jmin (stale, index, next);

            for (size_t k = 0; k < 4; ++k)
                slots[k][next] = 0.0f;

            index = next;
            fill = 0;
        }
    }

    for (auto* meter : { &first, &second })
    {
        meter->slotFill[0] = meter->slotFill[1] = fill;
        meter->slotIndex[0] = meter->slotIndex[1] = index;
    }

    if (stale < numSlots)
    {
        // The four channels share the first stale slot and the slot left out, so their sums
        // are redone in the four lanes of one pass.
        const float* completed[4] = { slots[0], slots[1], slots[2], slots[3] };
        float* partials[4] = { first.partialSums.getWritePointer (0), first.partialSums.getWritePointer (1), second.partialSums.getWritePointer (0), second.partialSums.getWritePointer (1) };
        float totals[4];
        Metering::updatePartialSums (completed, partials, totals, stale, index, numSlots);

        for (size_t k = 0; k < 4; ++k)
        {
            auto& meter = k < 2 ? first : second;
            const auto c = k % 2;
            meter.completedSum[c] = totals[k];
            meter.levelDb[c] = meter.computeLevel ((int) c);
        }
    }

    return true;
}

//==============================================================================
void LevelMeter::measureChannel (const juce::AudioBuffer<float>& buffer, int channel, int decimation) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto divisor = static_cast<float> (decimation);
    const auto* input = buffer.getReadPointer (channel);
    auto* slots = ring.getWritePointer (channel);
    auto& fill = slotFill[(size_t) channel];
    auto& index = slotIndex[(size_t) channel];
    auto& stale = firstStaleSlot[(size_t) channel];
    auto i = 0;

    while (i < numSamples)
    {
        // Contributions that fit into the slot being filled, added in order.
        const auto contributionsLeft = samplesPerSlot - fill;
        auto contributions = 0;

        if (decimation == 1)
        {
            const auto count = juce::jmin (contributionsLeft, numSamples - i);
            Metering::addSquares (input + i, count, slots[index]);
            i += count;
            contributions = count;
        }
        else
        {
            auto slotSum = slots[index];

            while (contributions < contributionsLeft && i < numSamples)
            {
                const auto end = juce::jmin (i + decimation, numSamples);
                auto s = 0.0f;

                for (; i < end; ++i)
                {
                    const auto x = Metering::sanitise (input[i]);
                    s += x * x;
                }

                slotSum += s / divisor;
                ++contributions;
            }

            slots[index] = slotSum;
        }

        fill += contributions;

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

void LevelMeter::measurePair (const juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto c = (size_t) channel;
    const auto* inputA = buffer.getReadPointer (channel);
    const auto* inputB = buffer.getReadPointer (channel + 1);
    auto* slotsA = ring.getWritePointer (channel);
    auto* slotsB = ring.getWritePointer (channel + 1);
    auto fill = slotFill[c];
    auto index = slotIndex[c];
    auto staleA = firstStaleSlot[c];
    auto staleB = firstStaleSlot[c + 1];
    auto i = 0;

    while (i < numSamples)
    {
        const auto count = juce::jmin (samplesPerSlot - fill, numSamples - i);
        Metering::addSquares (inputA + i, inputB + i, count, slotsA[index], slotsB[index]);
        i += count;
        fill += count;

        if (fill >= samplesPerSlot)
        {
            staleA = juce::jmin (staleA, index);
            staleB = juce::jmin (staleB, index);
            index = index + 1 < numSlots ? index + 1 : 0;
            slotsA[index] = 0.0f;
            slotsB[index] = 0.0f;
            fill = 0;
            staleA = juce::jmin (staleA, index);
            staleB = juce::jmin (staleB, index);
        }
    }

    slotFill[c] = slotFill[c + 1] = fill;
    slotIndex[c] = slotIndex[c + 1] = index;
    firstStaleSlot[c] = staleA;
    firstStaleSlot[c + 1] = staleB;
}

float LevelMeter::getLevel (int channel) const noexcept
{
    if (! prepared || ! juce::isPositiveAndBelow (channel, numChannels))
        return -200.0f;

    return levelDb[(size_t) channel];
}

float LevelMeter::computeLevel (int channel) const noexcept
{
    auto meanSquare = completedSum[(size_t) channel] / static_cast<float> ((numSlots - 1) * samplesPerSlot);
    meanSquare = std::max (meanSquare, 1.0e-21f);

    const auto level = 10.0f * std::log10 (meanSquare);
    return std::isnan (level) ? -200.0f : std::max (level, -200.0f);
}

//==============================================================================
int LevelMeter::updateCompletedSums (int channel, int lastChannel) noexcept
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
    {
        levelDb[(size_t) c] = computeLevel (c);
        firstStaleSlot[(size_t) c] = numSlots;
    }

    return count;
}
