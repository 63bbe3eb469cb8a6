/*
 * Turns blocks of samples into one dB reading per channel by adding squares into the slots of a
 * SlotRing and converting the sum of the completed slots. prepare has to come first, as the
 * measuring calls do nothing or return false until it has run. Each measuring path then takes the
 * same three steps: add squares to the slot being filled, move the ring on, and rework the sums
 * and readings only where the ring reports them stale. The paths differ in how many channels share
 * a pass, and stereoInStep, kept up to date wherever rings can drift apart, decides which path may
 * run. The shared passes can also ramp and mix the samples they measure.
 */
#include "LevelMeter.h"

#include "SquareSums.h"
#include "StateBits.h"

#include <algorithm>
#include <cmath>

//==============================================================================
void LevelMeter::prepare (int numChannelsToUse, double sampleRateToUse)
{
    // A negative count becomes 0. Such a meter can still be prepared, but process returns at once
    // for it.
    numChannels = juce::jmax (0, numChannelsToUse);
    sampleRate = sampleRateToUse;
    samplesPerSlot = SlotRing::samplesPerSlotAt (sampleRate);

    ring.prepare (numChannels, slotsInRing, samplesPerSlot);
    levels.assign ((size_t) numChannels, -200.0f);
    // finishBlock writes into levels and divides by samplesPerSlot, so both have to be set for the
    // new layout before this call.
    finishBlock (numChannels);

    prepared = true;
    // Both channels have just been prepared by one call and nothing has been added since, so two
    // channels are in step without comparing them.
    stereoInStep = numChannels == 2;
}

// Inlined: it runs on every block of a stereo meter.
template <typename AddSquares>
forcedinline void LevelMeter::measurePair (int numSamples, int channel, AddSquares&& addSquares) noexcept
{
    // The caller guarantees that both channels stand at the same slot and fill: index and room are
    // read from the first channel alone and used for both.
    auto* slotsA = ring.getSlots (channel);
    auto* slotsB = ring.getSlots (channel + 1);

    // Most blocks end inside the slot being filled: the first round of the loop below, alone.
    if (numSamples < ring.getRoom (channel))
    {
        const auto index = ring.getIndex (channel);
        addSquares (0, numSamples, slotsA[index], slotsB[index]);
        // The test above is strict because fillWithin is for a block that leaves room in the slot.
        // A block that fills it exactly goes to the loop, where fill completes the slot.
        ring.fillWithin (channel, numSamples);
        ring.fillWithin (channel + 1, numSamples);
        return;
    }

    // The two rings stand at the same slot and fill, and so complete the same slots.
    for (auto i = 0; i < numSamples;)
    {
        // Index and room are read again each round, since fill may have moved the ring to the next
        // slot. With 220 samples per slot and an empty slot, a block of 512 is split into runs of
        // 220, 220 and 72.
        const auto index = ring.getIndex (channel);
        const auto count = juce::jmin (ring.getRoom (channel), numSamples - i);
        addSquares (i, count, slotsA[index], slotsB[index]);
        i += count;
        ring.fill (channel, count);
        ring.fill (channel + 1, count);
    }
}

forcedinline void LevelMeter::measurePair (const juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    const auto* inputA = buffer.getReadPointer (channel);
    const auto* inputB = buffer.getReadPointer (channel + 1);
    measurePair (buffer.getNumSamples(), channel, [inputA, inputB] (int start, int count, float& sumA, float& sumB)
                 { Metering::addSquares (inputA + start, inputB + start, count, sumA, sumB); });
}

// The checks come before any write, so after false the caller can still do the mix, the ramps and
// the measurement separately. The wet signal may be longer than the block; the surplus is not
// read.
bool LevelMeter::mixRampAndProcess (juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& wet, float fraction, std::array<GainRamps::Ramp, 2> ramps) noexcept
{
    // process's way for the usual block.
    if (! prepared || ! stereoInStep || block.getNumChannels() != 2 || wet.getNumChannels() != 2 || wet.getNumSamples() < block.getNumSamples())
        return false;

    auto* const* samples = block.getArrayOfWritePointers();
    const auto* const* wetSamples = wet.getArrayOfReadPointers();
    // The lambda holds the ramps by reference, so when a slot boundary splits the block, each run
    // starts from the ramp state the run before it left. They are this call's own copy, and the
    // caller's ramps stay where they were.
    measurePair (block.getNumSamples(), 0, [samples, wetSamples, fraction, &ramps] (int start, int count, float& sumA, float& sumB)
                 { Metering::mixRampAndAddSquares (samples[0] + start, samples[1] + start, wetSamples[0] + start, wetSamples[1] + start, fraction, ramps.data(), count, sumA, sumB); });

    // Channel 0 answers for both channels here, because channels in step complete the same slots.
    if (ring.isStale (0))
        finishBlock (2);

    return true;
}

void LevelMeter::process (const juce::AudioBuffer<float>& buffer, int decimation) noexcept
{
    if (! prepared || numChannels < 1)
        return;

    // Meter channels that the buffer lacks are not measured and their rings do not move. A mono
    // block given to a stereo meter moves channel 0 on and leaves channel 1 behind, which is why
    // stereoInStep is worked out again at the end.
    const auto channelsToRead = juce::jmin (numChannels, buffer.getNumChannels());

    // The usual block: a stereo pair in step, measured in one pass and its sums redone in
    // another; the same steps as the loops below take for it.
    if (decimation <= 1 && channelsToRead == 2 && stereoInStep)
    {
        // Both rings move on by the same count, so stereoInStep stays true on this path and needs
        // no update.
        measurePair (buffer, 0);

        if (ring.isStale (0))
            finishBlock (2);

        return;
    }

    // Values below 1 count as 1. In measureChannel a decimation of 0 would divide by zero and
    // never advance through the input.
    decimation = juce::jmax (1, decimation);

    for (auto channel = 0; channel < channelsToRead;)
    {
        // Two channels whose rings stand at the same place, as they do when every block
        // carries them all, are measured together.
        const auto paired = decimation == 1
                            && channel + 1 < channelsToRead
                            && ring.standsWith (channel, ring, channel + 1);

        if (paired)
        {
            measurePair (buffer, channel);
            channel += 2;
        }
        else
        {
            // Any decimation above 1 comes here, as does a channel without a partner at the same
            // place. Only one channel is consumed, so the next one can still pair with the one
            // after it.
            measureChannel (buffer, channel, decimation);
            ++channel;
        }
    }

    finishBlock (channelsToRead);
    // Channels that drifted apart can come to stand together again, so the flag is compared afresh
    // instead of only being cleared.
    stereoInStep = numChannels == 2 && ring.standsWith (0, ring, 1);
}

void LevelMeter::finishBlock (int channelsRead) noexcept
{
    for (auto channel = 0; channel < channelsRead;)
    {
        if (! ring.isStale (channel))
        {
            ++channel;
            continue;
        }

        // Two channels whose rings stand at the same slot, as they do when every block
        // carries them all, are summed together.
        const auto paired = channel + 1 < channelsRead && ring.staleWith (channel + 1, ring, channel);
        // When the channel is not paired, the second entry may name a channel past the last one;
        // the count of 1 keeps it out of the update.
        const SlotRing::Member members[] = { { &ring, channel }, { &ring, channel + 1 } };
        const auto count = paired ? 2 : 1;
        SlotRing::updateCompletedSums (members, count);

        for (auto c = channel; c < channel + count; ++c)
            levels[(size_t) c] = computeLevel (ring.getCompletedSum (c));

        channel += count;
    }
}

bool LevelMeter::restsOnSilence() const noexcept
{
    if (! prepared)
        return false;

    // The reading of an empty window is computed by the same function that fills levels, so the
    // two can be compared bit for bit. A prepared meter with no channels has nothing to refuse and
    // gives true.
    const auto emptyLevel = computeLevel (0.0f);

    for (auto channel = 0; channel < numChannels; ++channel)
        if (! ring.isEmpty (channel) || StateBits::bitsOf (levels[(size_t) channel]) != StateBits::bitsOf (emptyLevel))
            return false;

    return true;
}

// Readings and sums are not reworked here, so the result is right only while restsOnSilence holds.
// Unlike process, which stops at the buffer's channels, this moves every channel of the meter.
void LevelMeter::skipSilence (int numSamples) noexcept
{
    if (! prepared || numSamples <= 0)
        return;

    // The readings stay those of the empty window, as finishBlock would work them out.
    for (auto channel = 0; channel < numChannels; ++channel)
        ring.fillEmpty (channel, numSamples);

    stereoInStep = numChannels == 2 && ring.standsWith (0, ring, 1);
}

//==============================================================================
bool LevelMeter::standTogether (const LevelMeter& first,
                                const juce::AudioBuffer<float>& firstBlock,
                                const LevelMeter& second,
                                const juce::AudioBuffer<float>& secondBlock) noexcept
{
    // One meter given both blocks must take them one after the other, not into the same slots.
    // stereoInStep also implies that a meter is prepared and has two channels. Since it ties
    // channel 1 to channel 0 within each meter, comparing the two channels 0 covers all four, and
    // equal slot lengths make them complete slots at the same samples.
    return &first != &second
           && first.stereoInStep && second.stereoInStep
           && firstBlock.getNumChannels() >= 2 && secondBlock.getNumChannels() >= 2
           && firstBlock.getNumSamples() == secondBlock.getNumSamples()
           && first.samplesPerSlot == second.samplesPerSlot
           && first.ring.standsWith (0, second.ring, 0);
}

bool LevelMeter::processTogether (LevelMeter& first,
                                  const juce::AudioBuffer<float>& firstBlock,
                                  LevelMeter& second,
                                  const juce::AudioBuffer<float>& secondBlock) noexcept
{
    if (! standTogether (first, firstBlock, second, secondBlock))
    {
        // The order matters when both references name the same meter: the second block has to
        // follow the first in its window.
        first.process (firstBlock, 1);
        second.process (secondBlock, 1);
        return false;
    }

    measureTogether (first, firstBlock, second, secondBlock, [] (const float* const* inputs, int start, int count, float* const* slots, int slot)
                     { Metering::addSquares (inputs, start, count, slots, slot); });
    return true;
}

bool LevelMeter::processTogether (LevelMeter& first,
                                  const juce::AudioBuffer<float>& firstBlock,
                                  LevelMeter& second,
                                  juce::AudioBuffer<float>& secondBlock,
                                  std::array<GainRamps::Ramp, 2> ramps) noexcept
{
    jassert (secondBlock.getNumChannels() >= 2);
    auto* const* samples = secondBlock.getArrayOfWritePointers();

    if (standTogether (first, firstBlock, second, secondBlock))
    {
        // The same memory as the second block's read pointers, but writable, so the pass can store
        // the ramped samples while it measures them.
        float* const ramped[] = { samples[0], samples[1] };
        measureTogether (first, firstBlock, second, secondBlock, [&ramped, &ramps] (const float* const* inputs, int start, int count, float* const* slots, int slot)
                         { Metering::addSquaresRamped (inputs, ramped, ramps.data(), start, count, slots, slot); });
        return true;
    }

    // Without a shared pass the ramps have to be finished first, because second must measure the
    // ramped samples. Both channels are ramped even if second measures fewer. The call at the end
    // repeats the standTogether test, fails it again and measures the meters one after the other.
    const auto numSamples = secondBlock.getNumSamples();

    for (size_t channel = 0; channel < 2; ++channel)
    {
#if BRINDLEWAVE_SIMD
        GainRamps::applyRamp<Lanes::Lane> (samples[channel], numSamples, ramps[channel]);
#else
        GainRamps::applyRamp<float> (samples[channel], numSamples, ramps[channel]);
#endif
    }

    return processTogether (first, firstBlock, second, secondBlock);
}

bool LevelMeter::processTogetherAndMix (LevelMeter& first,
                                        juce::AudioBuffer<float>& firstBlock,
                                        LevelMeter& second,
                                        juce::AudioBuffer<float>& secondBlock,
                                        std::array<GainRamps::Ramp, 2> ramps,
                                        LevelMeter& third,
                                        float fraction,
                                        std::array<GainRamps::Ramp, 2> thirdRamps) noexcept
{
    // processTogether's one pass, and mixRampAndProcess's, with the third meter's ring where
    // the other two stand, so that the three complete the same slots.
    if (! standTogether (first, firstBlock, second, secondBlock)
        || &third == &first || &third == &second || ! third.prepared || ! third.stereoInStep
        || firstBlock.getNumChannels() != 2 || secondBlock.getNumChannels() != 2
        || third.samplesPerSlot != first.samplesPerSlot || ! third.ring.standsWith (0, first.ring, 0))
        return false;

    const auto numSamples = firstBlock.getNumSamples();
    auto* const* mixed = firstBlock.getArrayOfWritePointers();
    auto* const* ramped = secondBlock.getArrayOfWritePointers();
    // The first two inputs are the same memory as mixed, and the last two the same as ramped. For
    // each sample, first needs the value from before the mix, while the mix and second need the
    // ramped one, so the kernel's order of reads and writes matters.
    const float* inputs[4] = { mixed[0], mixed[1], ramped[0], ramped[1] };
    float* slots[4] = { first.ring.getSlots (0), first.ring.getSlots (1), second.ring.getSlots (0), second.ring.getSlots (1) };
    auto* mixSlotsA = third.ring.getSlots (0);
    auto* mixSlotsB = third.ring.getSlots (1);

    // Most blocks end inside the slot being filled: the first round of the loop below, alone.
    if (numSamples < first.ring.getRoom (0))
    {
        const auto index = first.ring.getIndex (0);
        Metering::addSquaresRampedAndMixed (inputs, ramped, ramps.data(), mixed, fraction, thirdRamps.data(), 0, numSamples, slots, index, mixSlotsA[index], mixSlotsB[index]);

        // Every ring moves by the same count, third's included, so that the three meters still
        // stand together for the next block.
        for (auto* meter : { &first, &second, &third })
        {
            meter->ring.fillWithin (0, numSamples);
            meter->ring.fillWithin (1, numSamples);
        }

        if (third.ring.isStale (0))
            third.finishBlock (2);

        return true;
    }

    const SlotRing::Member members[4] = { { &first.ring, 0 }, { &first.ring, 1 }, { &second.ring, 0 }, { &second.ring, 1 } };

    for (auto i = 0; i < numSamples;)
    {
        const auto index = first.ring.getIndex (0);
        const auto count = juce::jmin (first.ring.getRoom (0), numSamples - i);
        Metering::addSquaresRampedAndMixed (inputs, ramped, ramps.data(), mixed, fraction, thirdRamps.data(), i, count, slots, index, mixSlotsA[index], mixSlotsB[index]);
        i += count;

        for (const auto& member : members)
            member.ring->fill (member.channel, count);

        third.ring.fill (0, count);
        third.ring.fill (1, count);
    }

    // processTogether's update of the four channels' sums, then mixRampAndProcess's.
    finishFourChannels (first, second, members);

    // The third meter's sums are redone separately, as updateCompletedSums takes the other four
    // channels as one group. Its channel 0 answers for both.
    if (third.ring.isStale (0))
        third.finishBlock (2);

    return true;
}

template <typename AddSquares>
void LevelMeter::measureTogether (LevelMeter& first,
                                  const juce::AudioBuffer<float>& firstBlock,
                                  LevelMeter& second,
                                  const juce::AudioBuffer<float>& secondBlock,
                                  AddSquares&& addSquares) noexcept
{
    const auto numSamples = firstBlock.getNumSamples();
    const float* inputs[4] = { firstBlock.getReadPointer (0), firstBlock.getReadPointer (1), secondBlock.getReadPointer (0), secondBlock.getReadPointer (1) };
    float* slots[4] = { first.ring.getSlots (0), first.ring.getSlots (1), second.ring.getSlots (0), second.ring.getSlots (1) };

    // Most blocks end inside the slot being filled: the first round of the loop below, alone.
    if (numSamples < first.ring.getRoom (0))
    {
        // No slot completes on this path, so the completed sums and the readings still hold and
        // finishFourChannels is not needed.
        addSquares (inputs, 0, numSamples, slots, first.ring.getIndex (0));

        for (auto* meter : { &first, &second })
        {
            meter->ring.fillWithin (0, numSamples);
            meter->ring.fillWithin (1, numSamples);
        }

        return;
    }

    const SlotRing::Member members[4] = { { &first.ring, 0 }, { &first.ring, 1 }, { &second.ring, 0 }, { &second.ring, 1 } };

    // All four rings stand at the same slot and fill, and so complete the same slots.
    for (auto i = 0; i < numSamples;)
    {
        // Taken before the fills below, which may move all four rings to the next slot. The first
        // ring's index and room serve for all of them.
        const auto index = first.ring.getIndex (0);
        const auto count = juce::jmin (first.ring.getRoom (0), numSamples - i);
        addSquares (inputs, i, count, slots, index);
        i += count;

        for (const auto& member : members)
            member.ring->fill (member.channel, count);
    }

    finishFourChannels (first, second, members);
}

void LevelMeter::finishFourChannels (LevelMeter& first, LevelMeter& second, const SlotRing::Member (&members)[4]) noexcept
{
    if (! first.ring.isStale (0))
        return;

    // The four channels share the first stale slot and the slot left out, so their sums are
    // redone in the four lanes of one pass.
    SlotRing::updateCompletedSums (members, 4);

    for (size_t k = 0; k < 4; ++k)
    {
        // Members 0 and 1 belong to first, 2 and 3 to second: k = 2 gives channel 0 of second.
        auto& meter = k < 2 ? first : second;
        const auto channel = members[k].channel;
        meter.levels[(size_t) channel] = meter.computeLevel (meter.ring.getCompletedSum (channel));
    }
}

//==============================================================================
void LevelMeter::measureChannel (const juce::AudioBuffer<float>& buffer, int channel, int decimation) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto divisor = static_cast<float> (decimation);
    const auto* input = buffer.getReadPointer (channel);
    auto* slots = ring.getSlots (channel);
    auto i = 0;

    while (i < numSamples)
    {
        // Contributions that fit into the slot being filled, added in order.
        const auto index = ring.getIndex (channel);
        // Room is counted in contributions, not samples: with a decimation of 4, a slot with room
        // for 220 takes up to 880 samples.
        const auto contributionsLeft = ring.getRoom (channel);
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
                // Groups start afresh with each block, and the last may be short. Ten samples at a
                // decimation of 4 give groups of 4, 4 and 2; the last still counts as one
                // contribution and is divided by 4.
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

        // fill can complete the slot and open the next, so the sum has to be stored under the old
        // index before this call.
        ring.fill (channel, contributions);
    }
}

float LevelMeter::computeLevel (float completedSum) const noexcept
{
    // With 220 samples per slot the divisor is 199 * 220 = 43780, so a sum of 43780 gives 0 dB and
    // 4378 gives -10 dB. Slots not yet filled count as silence: 100 full-scale slots read about -3
    // dB.
    auto meanSquare = completedSum / static_cast<float> ((slotsInRing - 1) * samplesPerSlot);
    // Keeps log10 away from 0, where it would give minus infinity. A NaN passes through, because
    // std::max returns its first argument when the comparison is false; hence the isnan test
    // below, which turns it into the floor reading.
    meanSquare = std::max (meanSquare, Metering::minimumMeanSquare);

    const auto level = 10.0f * std::log10 (meanSquare);
    return std::isnan (level) ? Metering::readingFloorDb : std::max (level, Metering::readingFloorDb);
}
