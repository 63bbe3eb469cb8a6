#include "LevelMeter.h"

#include "MeteringHelpers.h"

#include <algorithm>
#include <cmath>

//==============================================================================
void LevelMeter::prepare (int numChannelsToUse, double sampleRateToUse)
{
    numChannels = juce::jmax (0, numChannelsToUse);
    sampleRate = sampleRateToUse;
    // At least one sample per slot, so that a nonsensical rate still completes slots.
    samplesPerSlot = juce::jmax (1, static_cast<int> (sampleRate) / 200);

    ring.assign ((size_t) numChannels * numSlots, 0.0f);
    partialSums.assign ((size_t) numChannels * numSlots, 0.0f);
    channels.assign ((size_t) numChannels, Channel {});

    for (auto channel = 0; channel < numChannels;)
        channel += updateCompletedSums (channel, numChannels);

    prepared = true;
    stereoInStep = numChannels == 2;
}

// Inlined: it runs on every block of a stereo meter.
forcedinline void LevelMeter::measurePair (const juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto* inputA = buffer.getReadPointer (channel);
    const auto* inputB = buffer.getReadPointer (channel + 1);
    auto* slotsA = slotsOf (channel);
    auto* slotsB = slotsA + numSlots;
    auto& stateA = channels[(size_t) channel];
    auto& stateB = channels[(size_t) channel + 1];
    auto fill = stateA.fill;
    auto index = stateA.index;

    // Most blocks end inside the slot being filled: the first round of the loop below, alone.
    if (numSamples < samplesPerSlot - fill)
    {
        Metering::addSquares (inputA, inputB, numSamples, slotsA[index], slotsB[index]);
        stateA.fill = stateB.fill = fill + numSamples;
        return;
    }

    // Both channels' cached sums are up to date between calls, and the two complete the same
    // slots here: they share the first stale slot.
    auto stale = numSlots;
    auto i = 0;

    while (i < numSamples)
    {
        const auto count = juce::jmin (samplesPerSlot - fill, numSamples - i);
        Metering::addSquares (inputA + i, inputB + i, count, slotsA[index], slotsB[index]);
        i += count;
        fill += count;

        if (fill >= samplesPerSlot)
        {
            const auto next = index + 1 < numSlots ? index + 1 : 0;
            stale = juce::jmin (stale, index, next);
            slotsA[next] = 0.0f;
            slotsB[next] = 0.0f;
            index = next;
            fill = 0;
        }
    }

    stateA.fill = stateB.fill = fill;
    stateA.index = stateB.index = index;
    stateA.firstStaleSlot = stateB.firstStaleSlot = stale;
}

void LevelMeter::process (const juce::AudioBuffer<float>& buffer, int decimation) noexcept
{
    if (! prepared || numChannels < 1)
        return;

    const auto channelsToRead = juce::jmin (numChannels, buffer.getNumChannels());

    // The usual block: a stereo pair in step, measured in one pass and its sums redone in
    // another; the same steps as the loops below take for it.
    if (decimation <= 1 && channelsToRead == 2 && stereoInStep)
    {
        measurePair (buffer, 0);

        if (channels[0].firstStaleSlot < numSlots)
            updateCompletedSums (0, 2);

        return;
    }

    decimation = juce::jmax (1, decimation);

    for (auto channel = 0; channel < channelsToRead;)
    {
        // Two channels whose rings stand at the same place, as they do when every block
        // carries them all, are measured together.
        const auto c = (size_t) channel;
        const auto paired = decimation == 1
                            && channel + 1 < channelsToRead
                            && channels[c].fill == channels[c + 1].fill
                            && channels[c].index == channels[c + 1].index;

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
    stereoInStep = numChannels == 2 && channels[0].fill == channels[1].fill && channels[0].index == channels[1].index;
}

void LevelMeter::finishBlock (int channelsRead) noexcept
{
    for (auto channel = 0; channel < channelsRead;)
    {
        if (channels[(size_t) channel].firstStaleSlot < numSlots)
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
    return &first != &second
           && first.stereoInStep && second.stereoInStep
           && firstBlock.getNumChannels() >= 2 && secondBlock.getNumChannels() >= 2
           && firstBlock.getNumSamples() == secondBlock.getNumSamples()
           && first.samplesPerSlot == second.samplesPerSlot
           && first.channels[0].fill == second.channels[0].fill && first.channels[0].index == second.channels[0].index;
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
    float* slots[4] = { first.slotsOf (0), first.slotsOf (1), second.slotsOf (0), second.slotsOf (1) };
    const auto samplesPerSlot = first.samplesPerSlot;
    auto fill = first.channels[0].fill;
    auto index = first.channels[0].index;

    // Most blocks end inside the slot being filled: the first round of the loop below, alone.
    if (numSamples < samplesPerSlot - fill)
    {
        Metering::addSquares (inputs, 0, numSamples, slots, index);

        for (auto* meter : { &first, &second })
            meter->channels[0].fill = meter->channels[1].fill = fill + numSamples;

        return true;
    }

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

    Channel* states[4] = { &first.channels[0], &first.channels[1], &second.channels[0], &second.channels[1] };

    for (auto* state : states)
    {
        state->fill = fill;
        state->index = index;
    }

    if (stale < numSlots)
    {
        // The four channels share the first stale slot and the slot left out, so their sums
        // are redone in the four lanes of one pass.
        const float* completed[4] = { slots[0], slots[1], slots[2], slots[3] };
        float* partials[4] = { first.partialSumsOf (0), first.partialSumsOf (1), second.partialSumsOf (0), second.partialSumsOf (1) };
        float totals[4];
        Metering::updatePartialSums (completed, partials, totals, stale, index, numSlots);

        for (size_t k = 0; k < 4; ++k)
        {
            states[k]->completedSum = totals[k];
            states[k]->levelDb = (k < 2 ? first : second).computeLevel (totals[k]);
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
    auto* slots = slotsOf (channel);
    auto& state = channels[(size_t) channel];
    auto fill = state.fill;
    auto index = state.index;
    auto stale = state.firstStaleSlot;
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

    state.fill = fill;
    state.index = index;
    state.firstStaleSlot = stale;
}

float LevelMeter::computeLevel (float completedSum) const noexcept
{
    auto meanSquare = completedSum / static_cast<float> ((numSlots - 1) * samplesPerSlot);
    meanSquare = std::max (meanSquare, 1.0e-21f);

    const auto level = 10.0f * std::log10 (meanSquare);
    return std::isnan (level) ? -200.0f : std::max (level, -200.0f);
}

//==============================================================================
int LevelMeter::updateCompletedSums (int channel, int lastChannel) noexcept
{
    // Two channels whose rings stand at the same slot, as they do when every block carries
    // them all, are summed together.
    auto& state = channels[(size_t) channel];
    const auto from = state.firstStaleSlot;
    const auto excluded = state.index;
    const auto paired = channel + 1 < lastChannel
                        && channels[(size_t) channel + 1].firstStaleSlot == from
                        && channels[(size_t) channel + 1].index == excluded;
    auto& next = channels[(size_t) (paired ? channel + 1 : channel)];

    Metering::updatePartialSums (slotsOf (channel),
                                 partialSumsOf (channel),
                                 state.completedSum,
                                 paired ? slotsOf (channel + 1) : nullptr,
                                 paired ? partialSumsOf (channel + 1) : nullptr,
                                 next.completedSum,
                                 from,
                                 excluded,
                                 numSlots);

    const auto count = paired ? 2 : 1;

    for (auto c = 0; c < count; ++c)
    {
        auto& done = channels[(size_t) (channel + c)];
        done.levelDb = computeLevel (done.completedSum);
        done.firstStaleSlot = numSlots;
    }

    return count;
}
