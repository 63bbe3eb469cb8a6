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

    // Blocks are weighted in pieces of at most the prepared length, as the framework's
    // filters would be given them, so that tiny filter states are rounded to zero at the
    // same moments whatever block length arrives.
    const auto workingLength = juce::jmax (1, maximumBlockSize);
    pieceLength = workingLength;
    weightingStates.assign (static_cast<size_t> (numChannels), {});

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
    const auto* highPassCoefficients = highPass.state->getRawCoefficients();
    const auto* highShelfCoefficients = highShelf.state->getRawCoefficients();
    const Weighting weighting { highPassCoefficients[0],
                                highPassCoefficients[1],
                                highPassCoefficients[2],
                                highShelfCoefficients[0],
                                highShelfCoefficients[1],
                                highShelfCoefficients[2],
                                highShelfCoefficients[3],
                                highShelfCoefficients[4] };

    for (auto channel = 0; channel < channelsToRead;)
    {
#if BRINDLEWAVE_METERING_WITH_SSE
        // Two channels whose rings stand at the same place, as they do when every block
        // carries them all, are weighted and summed together.
        const auto c = (size_t) channel;

        if (channel + 1 < channelsToRead && slotFill[c] == slotFill[c + 1] && slotIndex[c] == slotIndex[c + 1])
        {
            weighPair (buffer, startSample, numSamples, channel, weighting);
            channel += 2;
            continue;
        }
#endif

        weighChannel (buffer, startSample, numSamples, channel, weighting);
        ++channel;
    }
}

void LoudnessMeter::advanceSlot (int channel) noexcept
{
    const auto c = (size_t) channel;
    auto& index = slotIndex[c];
    auto& stale = firstStaleSlot[c];
    auto* slots = ring.getWritePointer (channel);

    stale = juce::jmin (stale, index);
    index = index + 1 < numSlots ? index + 1 : 0;
    slots[index] = 0.0f;
    slotFill[c] = 0;
    stale = juce::jmin (stale, index);
}

void LoudnessMeter::weighChannel (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int channel, const Weighting& w) noexcept
{
    const auto c = (size_t) channel;
    const auto* input = buffer.getReadPointer (channel, startSample);
    auto* slots = ring.getWritePointer (channel);
    auto& state = weightingStates[c];
    auto highPassState = state[0];
    auto shelfState1 = state[1];
    auto shelfState2 = state[2];
    auto i = 0;

    while (i < numSamples)
    {
        // The samples that fit into the slot being filled, added in order in a register.
        const auto count = juce::jmin (samplesPerSlot - slotFill[c], numSamples - i);
        auto slotSum = slots[slotIndex[c]];

        for (auto end = i + count; i < end; ++i)
        {
            // The framework's first- and second-order filter steps, in its order of operations.
            const auto x = Metering::sanitise (input[i]);
            const auto highPassed = x * w.highPassB0 + highPassState;
            highPassState = (x * w.highPassB1) - (highPassed * w.highPassA1);
            const auto weighted = (highPassed * w.shelfB0) + shelfState1;
            shelfState1 = (highPassed * w.shelfB1) - (weighted * w.shelfA1) + shelfState2;
            shelfState2 = (highPassed * w.shelfB2) - (weighted * w.shelfA2);
            slotSum += weighted * weighted;
        }

        slots[slotIndex[c]] = slotSum;
        slotFill[c] += count;

        if (slotFill[c] >= samplesPerSlot)
            advanceSlot (channel);
    }

    // The framework rounds tiny filter states to zero after each block it filters.
    juce::dsp::util::snapToZero (highPassState);
    juce::dsp::util::snapToZero (shelfState1);
    juce::dsp::util::snapToZero (shelfState2);
    state = { highPassState, shelfState1, shelfState2 };
}

#if BRINDLEWAVE_METERING_WITH_SSE
void LoudnessMeter::weighPair (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int channel, const Weighting& w) noexcept
{
    // Lane 0 carries the first channel, lane 1 the second; lanes 2 and 3 stay zero. Every
    // lane sees the same operations in the same order as weighChannel, so the same bits.
    const auto c = (size_t) channel;
    const auto* inputA = buffer.getReadPointer (channel, startSample);
    const auto* inputB = buffer.getReadPointer (channel + 1, startSample);
    auto* slotsA = ring.getWritePointer (channel);
    auto* slotsB = ring.getWritePointer (channel + 1);

    const auto highPassB0 = _mm_set1_ps (w.highPassB0), highPassB1 = _mm_set1_ps (w.highPassB1), highPassA1 = _mm_set1_ps (w.highPassA1);
    const auto shelfB0 = _mm_set1_ps (w.shelfB0), shelfB1 = _mm_set1_ps (w.shelfB1), shelfB2 = _mm_set1_ps (w.shelfB2);
    const auto shelfA1 = _mm_set1_ps (w.shelfA1), shelfA2 = _mm_set1_ps (w.shelfA2);
    const auto zero = _mm_setzero_ps();

    const auto& stateA = weightingStates[c];
    const auto& stateB = weightingStates[c + 1];
    auto highPassState = _mm_setr_ps (stateA[0], stateB[0], 0.0f, 0.0f);
    auto shelfState1 = _mm_setr_ps (stateA[1], stateB[1], 0.0f, 0.0f);
    auto shelfState2 = _mm_setr_ps (stateA[2], stateB[2], 0.0f, 0.0f);
    auto i = 0;

    while (i < numSamples)
    {
        const auto count = juce::jmin (samplesPerSlot - slotFill[c], numSamples - i);
        const auto index = slotIndex[c];
        auto sums = _mm_setr_ps (slotsA[index], slotsB[index], 0.0f, 0.0f);

        const auto step = [&] (__m128 x)
        {
            const auto highPassed = _mm_add_ps (_mm_mul_ps (x, highPassB0), highPassState);
            highPassState = _mm_sub_ps (_mm_mul_ps (x, highPassB1), _mm_mul_ps (highPassed, highPassA1));
            const auto weighted = _mm_add_ps (_mm_mul_ps (highPassed, shelfB0), shelfState1);
            shelfState1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (highPassed, shelfB1), _mm_mul_ps (weighted, shelfA1)), shelfState2);
            shelfState2 = _mm_sub_ps (_mm_mul_ps (highPassed, shelfB2), _mm_mul_ps (weighted, shelfA2));
            sums = _mm_add_ps (sums, _mm_mul_ps (weighted, weighted));
        };

        const auto end = i + count;

        for (; i + 4 <= end; i += 4)
        {
            const auto a = _mm_loadu_ps (inputA + i);
            const auto b = _mm_loadu_ps (inputB + i);
            const auto first = Metering::sanitise (_mm_unpacklo_ps (a, b));  // a0 b0 a1 b1
            const auto second = Metering::sanitise (_mm_unpackhi_ps (a, b)); // a2 b2 a3 b3
            step (_mm_movelh_ps (first, zero));
            step (_mm_movehl_ps (zero, first));
            step (_mm_movelh_ps (second, zero));
            step (_mm_movehl_ps (zero, second));
        }

        for (; i < end; ++i)
            step (Metering::sanitise (_mm_unpacklo_ps (_mm_load_ss (inputA + i), _mm_load_ss (inputB + i))));

        slotsA[index] = _mm_cvtss_f32 (sums);
        slotsB[index] = _mm_cvtss_f32 (_mm_shuffle_ps (sums, sums, _MM_SHUFFLE (1, 1, 1, 1)));
        slotFill[c] += count;
        slotFill[c + 1] += count;

        if (slotFill[c] >= samplesPerSlot)
        {
            advanceSlot (channel);
            advanceSlot (channel + 1);
        }
    }

    alignas (16) float highPassStates[4], shelfStates1[4], shelfStates2[4];
    _mm_store_ps (highPassStates, highPassState);
    _mm_store_ps (shelfStates1, shelfState1);
    _mm_store_ps (shelfStates2, shelfState2);

    for (size_t lane = 0; lane < 2; ++lane)
    {
        juce::dsp::util::snapToZero (highPassStates[lane]);
        juce::dsp::util::snapToZero (shelfStates1[lane]);
        juce::dsp::util::snapToZero (shelfStates2[lane]);
        weightingStates[c + lane] = { highPassStates[lane], shelfStates1[lane], shelfStates2[lane] };
    }
}
#endif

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
