#include "LoudnessMeter.h"

#include "MeteringKernels.h"
#include "StateBits.h"
#include "WeightingKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
    // The approximate K-weighting: a 60 Hz first-order high-pass, then a high shelf at
    // 1500 Hz with a Butterworth Q (about 1 / sqrt 2) and a gain of 1.585, +4 dB (10^(4/20)).
    constexpr auto highPassHz = 60.0f;
    constexpr auto shelfHz = 1500.0f;
    constexpr auto shelfQ = 0.707f;
    constexpr auto shelfGain = 1.585f;

    // Channels 4 and 5 (the surrounds in the 5.1 order L R C LFE Ls Rs) count 1.4 times,
    // about +1.5 dB, as in BS.1770.
    constexpr auto surroundWeight = 1.4f;

    // Subtracted from 10 log10 of the weighted mean square: the meter's calibration for
    // its approximate weighting (BS.1770's exact filters go with 0.691).
    constexpr auto calibrationDb = 0.621f;
} // namespace

//==============================================================================
LoudnessMeter::LoudnessMeter()
    : highPass (new juce::dsp::IIR::Coefficients<float>())
    , highShelf (new juce::dsp::IIR::Coefficients<float>())
{
}

std::array<float, 4> LoudnessMeter::makeHighPassCoefficients (double rate)
{
    return juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderHighPass (rate, highPassHz);
}

std::array<float, 6> LoudnessMeter::makeHighShelfCoefficients (double rate)
{
    return juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (rate, shelfHz, shelfQ, shelfGain);
}

void LoudnessMeter::prepare (int numChannelsToUse, double sampleRateToUse, int maximumBlockSize)
{
    // Numbers every prepare of any meter apart from every other.
    static std::atomic<juce::uint64> preparations { 0 };
    preparation = ++preparations;
    preparationAlike = 0;

    numChannels = juce::jmax (0, numChannelsToUse);
    sampleRate = sampleRateToUse;
    samplesPerSlot = SlotRing::samplesPerSlotAt (sampleRate);
    ring.prepare (numChannels, slotsInRing, samplesPerSlot);
    slotCompleted = true;
    ++ringWrites;
    slotsSideBySide.assign ((size_t) ring.getNumSlots(), {});
    sideBySidePartner = 0;

    // Every sum is stale: this works out the sums and the reading afresh.
    auto* self = this;
    finishBlocks (&self, 1, numChannels);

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

    const auto* highPassCoefficients = highPass.state->getRawCoefficients();
    const auto* highShelfCoefficients = highShelf.state->getRawCoefficients();
    weighting = { highPassCoefficients[0],
                  highPassCoefficients[1],
                  highPassCoefficients[2],
                  highShelfCoefficients[0],
                  highShelfCoefficients[1],
                  highShelfCoefficients[2],
                  highShelfCoefficients[3],
                  highShelfCoefficients[4] };

    const auto& w = weighting;
    const float coefficients[] = { w.highPassB0, w.highPassB1, w.highPassA1, w.shelfB0, w.shelfB1, w.shelfB2, w.shelfA1, w.shelfA2 };
    static_assert (std::size (coefficients) == std::tuple_size_v<decltype (weightingInLanes)>);

    for (size_t k = 0; k < weightingInLanes.size(); ++k)
        weightingInLanes[k].fill (coefficients[k]);

    prepared = true;
}

int LoudnessMeter::getChannelsToRead (const juce::AudioBuffer<float>& block) const noexcept
{
    return prepared ? juce::jmin (numChannels, block.getNumChannels()) : 0;
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (! prepared || numChannels < 1)
        return;

    const auto channelsToRead = getChannelsToRead (buffer);
    const auto numSamples = buffer.getNumSamples();
    ++ringWrites;

    for (auto start = 0; start < numSamples; start += pieceLength)
        processPiece (buffer, start, juce::jmin (pieceLength, numSamples - start), channelsToRead);

    auto* self = this;
    finishBlocks (&self, 1, channelsToRead);
}

void LoudnessMeter::finishBlocks (LoudnessMeter* const* meters, int numMeters, int channels, const float* sideBySide) noexcept
{
    auto anySlotCompleted = false;

    for (auto m = 0; m < numMeters; ++m)
        anySlotCompleted = anySlotCompleted || meters[m]->slotCompleted;

    if (! anySlotCompleted)
        return;

    // Channels stale from the same slot and filling the same one, as they are when every
    // block carries them all, are summed together, up to four at a time and across meters.
    jassert (numMeters <= 2);
    std::array<SlotRing*, 2> rings {};
    auto numRings = 0;

    for (auto m = 0; m < numMeters; ++m)
        if (meters[m]->slotCompleted)
            rings[(size_t) numRings++] = &meters[m]->ring;

    // Two stereo meters' four channels, stale together as every block leaves them, are
    // summed from their side-by-side slots.
    if (sideBySide == nullptr || numRings != 2 || channels != 2 || ! SlotRing::updatePairSums (*rings[0], *rings[1], sideBySide))
        SlotRing::updateStaleSums (rings.data(), numRings, channels);

    for (size_t m = 0; m < (size_t) numMeters; ++m)
    {
        auto& meter = *meters[m];

        if (meter.slotCompleted)
        {
            meter.reading = meter.computeLoudness();
            meter.slotCompleted = false;
        }
    }
}

namespace
{
    /** A weighting's coefficients as their bit patterns, which tell apart what compares equal
        as floats (+0 and -0). */
    std::array<std::uint32_t, sizeof (LoudnessMeter::Weighting) / sizeof (float)> bitsOf (const LoudnessMeter::Weighting& weighting) noexcept
    {
        static_assert (sizeof (LoudnessMeter::Weighting) == sizeof (std::uint32_t) * 8);
        std::array<std::uint32_t, 8> bits {};
        std::memcpy (bits.data(), &weighting, sizeof (bits));
        return bits;
    }
} // namespace

bool LoudnessMeter::standTogether (LoudnessMeter& first,
                                   const LoudnessMeter& second,
                                   int channels,
                                   const juce::AudioBuffer<float>& firstBlock,
                                   const juce::AudioBuffer<float>& secondBlock) noexcept
{
    // One meter given twice would have each block's samples land in the same slots at once.
    if (&first == &second
        || channels < 1
        || channels != second.getChannelsToRead (secondBlock)
        || firstBlock.getNumSamples() != secondBlock.getNumSamples())
        return false;

    // What prepare sets is compared once for each pair of prepares of the two (both are
    // prepared here: an unprepared meter reads no channels).
    if (second.preparation != first.preparationAlike)
    {
        // The same bits, not merely equal values: a lane must run exactly its own meter's
        // arithmetic.
        if (first.pieceLength != second.pieceLength
            || first.samplesPerSlot != second.samplesPerSlot
            || first.ring.getNumSlots() != second.ring.getNumSlots()
            || bitsOf (first.weighting) != bitsOf (second.weighting))
            return false;

        first.preparationAlike = second.preparation;
    }

    // Every channel read, of both meters, at the same slot and fill.
    const auto standsThere = [&] (const LoudnessMeter& meter, int from)
    {
        for (auto channel = from; channel < channels; ++channel)
            if (! meter.ring.standsWith (channel, first.ring, 0))
                return false;

        return true;
    };

    return standsThere (first, 1) && standsThere (second, 0);
}

bool LoudnessMeter::processTogether (LoudnessMeter& first,
                                     const juce::AudioBuffer<float>& firstBlock,
                                     LoudnessMeter& second,
                                     const juce::AudioBuffer<float>& secondBlock) noexcept
{
    const auto channels = first.getChannelsToRead (firstBlock);

    if (! standTogether (first, second, channels, firstBlock, secondBlock))
    {
        first.process (firstBlock);
        second.process (secondBlock);
        return false;
    }

    weighTogether (first, firstBlock, second, secondBlock, channels);
    return true;
}

bool LoudnessMeter::processTogether (LoudnessMeter& first,
                                     const juce::AudioBuffer<float>& firstBlock,
                                     LoudnessMeter& second,
                                     juce::AudioBuffer<float>& secondBlock,
                                     GainRamps::Ramp ramp) noexcept
{
    jassert (secondBlock.getNumChannels() >= 2);
    auto* const* samples = secondBlock.getArrayOfWritePointers();
    const auto numSamples = secondBlock.getNumSamples();

#if BRINDLEWAVE_SIMD
    // Two stereo meters: the ramped channels are the register's lanes 2 and 3.
    const auto channels = first.getChannelsToRead (firstBlock);

    if (channels == 2 && standTogether (first, second, channels, firstBlock, secondBlock))
    {
        RampedPair ramped { { samples[0], samples[1] }, ramp };
        const auto* const* firstInputs = firstBlock.getArrayOfReadPointers();
        weighPairTogether<true> (first, second, { firstInputs[0], firstInputs[1], samples[0], samples[1] }, numSamples, &ramped);
        return true;
    }

    GainRamps::applyRampToBoth<Lanes::Lane> (samples[0], samples[1], numSamples, ramp);
#else
    GainRamps::applyRampToBoth<float> (samples[0], samples[1], numSamples, ramp);
#endif

    return processTogether (first, firstBlock, second, secondBlock);
}

bool LoudnessMeter::decodeAndProcessTogether (LoudnessMeter& first,
                                              const juce::AudioBuffer<float>& firstBlock,
                                              LoudnessMeter& second,
                                              juce::AudioBuffer<float>& secondBlock,
                                              GainRamps::Ramp ramp) noexcept
{
#if BRINDLEWAVE_SIMD
    if (secondBlock.getNumChannels() >= 2 && first.getChannelsToRead (firstBlock) == 2 && standTogether (first, second, 2, firstBlock, secondBlock))
    {
        auto* const* samples = secondBlock.getArrayOfWritePointers();
        RampedPair ramped { { samples[0], samples[1] }, ramp };
        const auto* const* firstInputs = firstBlock.getArrayOfReadPointers();
        weighPairTogether<true, true> (first, second, { firstInputs[0], firstInputs[1], samples[0], samples[1] }, secondBlock.getNumSamples(), &ramped);
        return true;
    }
#else
    juce::ignoreUnused (first, firstBlock, second, secondBlock, ramp);
#endif

    return false;
}

void LoudnessMeter::weighTogether (LoudnessMeter& first,
                                   const juce::AudioBuffer<float>& firstBlock,
                                   LoudnessMeter& second,
                                   const juce::AudioBuffer<float>& secondBlock,
                                   int channels) noexcept
{
    // The lanes are the first meter's channels, then the second's, taken four at a time.
    // All stand at the same place, and each group moves only its own lanes on, so every
    // group starts where the block does.
    const auto numLanes = 2 * channels;
    const auto numSamples = firstBlock.getNumSamples();
    const auto pieceLength = first.pieceLength;
    const auto* const* firstInputs = firstBlock.getArrayOfReadPointers();
    const auto* const* secondInputs = secondBlock.getArrayOfReadPointers();

#if BRINDLEWAVE_SIMD
    if (channels == 2)
    {
        weighPairTogether<false> (first, second, { firstInputs[0], firstInputs[1], secondInputs[0], secondInputs[1] }, numSamples, nullptr);
        return;
    }
#endif

    {
        ++first.ringWrites;
        ++second.ringWrites;

        for (auto groupStart = 0; groupStart < numLanes && numSamples > 0; groupStart += 4)
        {
            const auto groupSize = juce::jmin (4, numLanes - groupStart);
            std::array<Lane, 4> group;
            auto k = 0;

            for (auto channel = groupStart; channel < channels && k < groupSize; ++channel)
                group[(size_t) k++] = { &first, channel, firstInputs[channel] };

            for (auto channel = juce::jmax (0, groupStart - channels); k < groupSize; ++channel)
                group[(size_t) k++] = { &second, channel, secondInputs[channel] };

            // Each piece's lanes start where the one before ended.
            for (auto start = 0;;)
            {
                const auto length = juce::jmin (pieceLength, numSamples - start);
                weighLanes (group.data(), groupSize, length, first.weighting);

                if ((start += length) >= numSamples)
                    break;

                for (k = 0; k < groupSize; ++k)
                    group[(size_t) k].input += length;
            }
        }
    }

    LoudnessMeter* const meters[] = { &first, &second };
    finishBlocks (meters, 2, channels);
}

void LoudnessMeter::arrangeSlotsSideBySide (const LoudnessMeter& second) noexcept
{
    jassert (ring.getNumSlots() == second.ring.getNumSlots() && numChannels >= 2 && second.numChannels >= 2);
    const float* const slots[] = { ring.getSlots (0), ring.getSlots (1), second.ring.getSlots (0), second.ring.getSlots (1) };

    for (size_t slot = 0; slot < slotsSideBySide.size(); ++slot)
        for (size_t k = 0; k < 4; ++k)
            slotsSideBySide[slot].lanes[k] = slots[k][slot];

    sideBySidePartner = second.preparation;
    sideBySideOwnWrites = ringWrites;
    sideBySidePartnerWrites = second.ringWrites;
}

void LoudnessMeter::processPiece (const juce::AudioBuffer<float>& buffer,
                                  int startSample,
                                  int numSamples,
                                  int channelsToRead) noexcept
{
    for (auto channel = 0; channel < channelsToRead;)
    {
        // Up to four neighbouring channels whose rings stand at the same place, as they do
        // when every block carries them all, are weighted together.
        std::array<Lane, 4> group;
        auto groupSize = 0;

        do
        {
            const auto c = channel + groupSize;
            group[(size_t) groupSize++] = { this, c, buffer.getReadPointer (c, startSample) };
        } while (groupSize < 4
                 && channel + groupSize < channelsToRead
                 && ring.standsWith (channel + groupSize, ring, channel));

        weighLanes (group.data(), groupSize, numSamples, weighting);
        channel += groupSize;
    }
}

namespace
{
    /** A meter's coefficients as the weighting kernel's operands. */
    template <typename V, typename Coefficient>
    Metering::WeightingCoefficients<V> operandsOf (Coefficient&& coefficient) noexcept
    {
        return { coefficient (0), coefficient (1), coefficient (2), coefficient (3), coefficient (4), coefficient (5), coefficient (6), coefficient (7) };
    }
} // namespace

void LoudnessMeter::weighChannel (const float* input, int numSamples, int channel, const Weighting& weights) noexcept
{
    const float raw[] = { weights.highPassB0, weights.highPassB1, weights.highPassA1, weights.shelfB0, weights.shelfB1, weights.shelfB2, weights.shelfA1, weights.shelfA2 };
    const auto w = operandsOf<float> ([&raw] (size_t k)
                                      { return raw[k]; });
    auto* slots = ring.getSlots (channel);
    auto& state = weightingStates[(size_t) channel];
    Metering::WeightingFilter<float> filter { state[0], state[1], state[2] };
    auto i = 0;

    while (i < numSamples)
    {
        // The samples that fit into the slot being filled, added in order in a register.
        const auto count = juce::jmin (ring.getRoom (channel), numSamples - i);
        const auto index = ring.getIndex (channel);
        auto slotSum = slots[index];

        for (auto end = i + count; i < end; ++i)
            filter.weigh (Metering::sanitise (input[i]), w, slotSum);

        slots[index] = slotSum;

        if (ring.fill (channel, count))
            slotCompleted = true;
    }

    filter.snapStatesToZero();
    state = { filter.highPass, filter.shelf1, filter.shelf2 };
}

void LoudnessMeter::weighLanes (const Lane* lanes, int numLanes, int numSamples, const Weighting& w) noexcept
{
#if BRINDLEWAVE_SIMD
    if (numLanes == 2)
    {
        weighLanesInRegisters<2> (lanes, numLanes, numSamples);
        return;
    }

    if (numLanes > 2)
    {
        weighLanesInRegisters<4> (lanes, numLanes, numSamples);
        return;
    }
#endif

    for (auto lane = 0; lane < numLanes; ++lane)
        lanes[lane].meter->weighChannel (lanes[lane].input, numSamples, lanes[lane].channel, w);
}

#if BRINDLEWAVE_SIMD
template <int width>
void LoudnessMeter::weighLanesInRegisters (const Lane* lanes, int numLanes, int numSamples) noexcept
{
    static_assert (width == 2 || width == 4, "a register holds two or four lanes");
    using Register = Lanes::Lane;
    namespace Layout = Metering::Layout;

    // Lane k of every register carries lanes[k]. Every lane runs the weighting kernel that
    // weighChannel runs, so the same bits. A lane of a 4-wide register beyond numLanes
    // repeats the last lane's samples and states, and so writes back no other bits than the
    // last lane does; with 2 lanes, the upper half of every register stays zero.
    std::array<const float*, 4> inputs {};
    std::array<float*, 4> slots {};
    std::array<float*, 4> states {};

    for (size_t k = 0; k < 4; ++k)
    {
        const auto& lane = lanes[juce::jmin ((int) k, numLanes - 1)];
        inputs[k] = lane.input;
        slots[k] = lane.meter->ring.getSlots (lane.channel);
        states[k] = lane.meter->weightingStates[(size_t) lane.channel].data();
    }

    // Every lane's ring stands where the first one's does.
    const auto& leader = *lanes[0].meter;
    const auto leaderChannel = lanes[0].channel;

    // The coefficients in registers, from the leader: every lane's are the same bits.
    const auto w = operandsOf<Register> ([&leader] (size_t k)
                                         { return Register::load_aligned (leader.weightingInLanes[k].data()); });

    // Item `item` of each lane's array, in a register.
    const auto gather = [] (const auto& arrays, size_t item)
    {
        if constexpr (width == 4)
            return Layout::gather (arrays, item);
        else
            return Lanes::makeFrame (arrays[0][item], arrays[1][item]);
    };

    // Each lane's states fill one register; transposed, each register holds one state of
    // every lane.
    const auto zero = Register (0.0f);
    Metering::WeightingFilter<Register> filter;

    if constexpr (width == 4)
    {
        auto a = Lanes::load<Lanes::Lane> (states[0]);
        auto b = Lanes::load<Lanes::Lane> (states[1]);
        auto c = Lanes::load<Lanes::Lane> (states[2]);
        auto padding = Lanes::load<Lanes::Lane> (states[3]);
        Layout::transpose (a, b, c, padding);
        filter = { a, b, c };
    }
    else
    {
        const auto a = Lanes::load<Lanes::Lane> (states[0]);
        const auto b = Lanes::load<Lanes::Lane> (states[1]);
        const auto early = Layout::interleaveLow (a, b); // a0 b0 a1 b1
        const auto late = Layout::interleaveHigh (a, b); // a2 b2 a3 b3
        filter = { Layout::lowHalves (early, zero), Layout::highHalves (early, zero), Layout::lowHalves (late, zero) };
    }

    auto i = 0;

    while (i < numSamples)
    {
        const auto room = leader.ring.getRoom (leaderChannel);
        const auto count = juce::jmin (room, numSamples - i);
        const auto index = (size_t) leader.ring.getIndex (leaderChannel);
        auto sums = gather (slots, index);
        const auto end = i + count;

        if constexpr (width == 4)
        {
            Metering::weighFourLanes<false> (inputs.data(), nullptr, nullptr, i, end, w, filter, sums);
            i = end;
        }
        else
        {
            for (; i + 4 <= end; i += 4)
            {
                // Every sample is sanitised here: with the test that lets four lanes skip
                // it, this loop runs slower, the compiler then keeping filter states in
                // memory.
                const auto a = Lanes::load<Lanes::Lane> (inputs[0] + i);
                const auto b = Lanes::load<Lanes::Lane> (inputs[1] + i);
                const auto early = Metering::sanitise (Layout::interleaveLow (a, b)); // a0 b0 a1 b1
                const auto late = Metering::sanitise (Layout::interleaveHigh (a, b)); // a2 b2 a3 b3
                filter.weigh (Layout::lowHalves (early, zero), w, sums);
                filter.weigh (Layout::highHalves (early, zero), w, sums);
                filter.weigh (Layout::lowHalves (late, zero), w, sums);
                filter.weigh (Layout::highHalves (late, zero), w, sums);
            }

            for (; i < end; ++i)
                filter.weigh (Metering::sanitise (Lanes::makeFrame (inputs[0][i], inputs[1][i])), w, sums);
        }

        alignas (16) float laneSums[4];
        sums.store_aligned (laneSums);

        // The lanes stand together, so they complete their slots together: when the
        // leader's does.
        const auto completes = count == room;

        for (auto k = 0; k < numLanes; ++k)
        {
            auto& meter = *lanes[k].meter;
            const auto channel = lanes[k].channel;
            slots[(size_t) k][index] = laneSums[k];

            if (! completes)
                meter.ring.fillWithin (channel, count);
            else if (meter.ring.fill (channel, count))
                meter.slotCompleted = true;
        }
    }

    filter.snapStatesToZero();

    if constexpr (width == 4)
    {
        // A lane beyond numLanes ran the last lane's arithmetic on its samples and states,
        // so it stores the very bits that the last lane stores, in the same place.
        auto a = filter.highPass, b = filter.shelf1, c = filter.shelf2, d = zero;
        Layout::transpose (a, b, c, d);
        Lanes::store (states[0], a);
        Lanes::store (states[1], b);
        Lanes::store (states[2], c);
        Lanes::store (states[3], d);
    }
    else
    {
        const auto early = Layout::interleaveLow (filter.highPass, filter.shelf1); // h0 s0 h1 s1
        const auto late = Layout::interleaveLow (filter.shelf2, zero);             // t0 0 t1 0
        Lanes::store (states[0], Layout::lowHalves (early, late));
        Lanes::store (states[1], Layout::highHalves (early, late));
    }
}

template <bool ramped, bool decoded>
void LoudnessMeter::weighPairTogether (LoudnessMeter& first, LoudnessMeter& second, std::array<const float*, 4> inputs, int numSamples, RampedPair* ramp) noexcept
{
    jassert (! ramped || (ramp != nullptr && inputs[2] == ramp->samples[0] && inputs[3] == ramp->samples[1]));
    using Register = Lanes::Lane;
    namespace Layout = Metering::Layout;

    // The kernel of weighLanesInRegisters, with the lanes' meters and channels known: every
    // lane gets the bits of weighChannel on its samples alone. The side-by-side slots are
    // kept up to date with every sum written to the rings.
    auto& firstRing = first.ring;
    auto& secondRing = second.ring;
    const std::array<float*, 4> slots { firstRing.getSlots (0), firstRing.getSlots (1), secondRing.getSlots (0), secondRing.getSlots (1) };
    auto* const firstStates = first.weightingStates.data();
    auto* const secondStates = second.weightingStates.data();
    auto* const sideBySide = first.getSlotsSideBySide (second);
    first.sideBySideOwnWrites = ++first.ringWrites;
    first.sideBySidePartnerWrites = ++second.ringWrites;

    // The coefficients in registers, from the first meter: the second's are the same bits.
    const auto w = operandsOf<Register> ([&first] (size_t k)
                                         { return Register::load_aligned (first.weightingInLanes[k].data()); });

    // Pieces of at most the prepared length, each starting where the one before ended, with
    // the states snapped to zero after each.
    for (auto start = 0; start < numSamples;)
    {
        const auto length = juce::jmin (first.pieceLength, numSamples - start);

        auto a = Lanes::load<Register> (firstStates[0].data());
        auto b = Lanes::load<Register> (firstStates[1].data());
        auto c = Lanes::load<Register> (secondStates[0].data());
        auto padding = Lanes::load<Register> (secondStates[1].data());
        Layout::transpose (a, b, c, padding);
        Metering::WeightingFilter<Register> filter { a, b, c };

        for (auto i = start, pieceEnd = start + length; i < pieceEnd;)
        {
            // The four lanes stand together: where the first one stands, and completing
            // their slots when it does. The side-by-side slots hold the rings' sums, of the
            // slot being filled as well.
            const auto room = firstRing.getRoom (0);
            const auto count = juce::jmin (room, pieceEnd - i);
            const auto index = (size_t) firstRing.getIndex (0);
            auto sums = Register::load_aligned (sideBySide[index].lanes);
            const auto end = i + count;

            if constexpr (ramped)
                Metering::weighFourLanes<true, decoded> (inputs.data(), ramp->samples.data(), &ramp->ramp, i, end, w, filter, sums);
            else
                Metering::weighFourLanes<false> (inputs.data(), nullptr, nullptr, i, end, w, filter, sums);

            i = end;
            Layout::scatter (slots, index, sums);
            sums.store_aligned (sideBySide[index].lanes);

            if (count < room)
            {
                firstRing.fillWithin (0, count);
                firstRing.fillWithin (1, count);
                secondRing.fillWithin (0, count);
                secondRing.fillWithin (1, count);
            }
            else
            {
                firstRing.fill (0, count);
                firstRing.fill (1, count);
                secondRing.fill (0, count);
                secondRing.fill (1, count);
                first.slotCompleted = true;
                second.slotCompleted = true;

                // The slot that the rings have emptied.
                Register (0.0f).store_aligned (sideBySide[(size_t) firstRing.getIndex (0)].lanes);
            }
        }

        filter.snapStatesToZero();
        a = filter.highPass;
        b = filter.shelf1;
        c = filter.shelf2;
        auto d = Register (0.0f);
        Layout::transpose (a, b, c, d);
        Lanes::store (firstStates[0].data(), a);
        Lanes::store (firstStates[1].data(), b);
        Lanes::store (secondStates[0].data(), c);
        Lanes::store (secondStates[1].data(), d);
        start += length;
    }

    // Most blocks complete no slot, and leave the sums as they are.
    if (first.slotCompleted || second.slotCompleted)
    {
        LoudnessMeter* const meters[] = { &first, &second };
        finishBlocks (meters, 2, 2, sideBySide->lanes);
    }
}
#endif

bool LoudnessMeter::restsOnSilence() const noexcept
{
    if (! prepared || slotCompleted)
        return false;

    const auto isPositiveZero = [] (float value)
    { return StateBits::bitsOf (value) == 0; };
    const auto& w = weighting;

    for (const auto coefficient : { w.highPassB0, w.highPassB1, w.highPassA1, w.shelfB0, w.shelfB1, w.shelfB2, w.shelfA1, w.shelfA2 })
        if (! std::isfinite (coefficient))
            return false;

    for (auto channel = 0; channel < numChannels; ++channel)
    {
        const auto& states = weightingStates[(size_t) channel];

        if (! ring.isEmpty (channel) || ! std::all_of (states.begin(), states.end(), isPositiveZero))
            return false;
    }

    // The reading of the empty window: every completed sum is +0 (ring.isEmpty).
    const auto emptyReading = computeLoudness();
    return StateBits::bitsOf (reading) == StateBits::bitsOf (emptyReading);
}

void LoudnessMeter::skipSilenceTogether (LoudnessMeter& first, LoudnessMeter& second, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // The sums stay up to date and +0, so the readings stay those of the empty window, as
    // finishBlocks would work them out.
    for (auto* meter : { &first, &second })
    {
        ++meter->ringWrites;

        for (auto channel = 0; channel < meter->numChannels; ++channel)
            meter->ring.fillEmpty (channel, numSamples);
    }
}

float LoudnessMeter::computeLoudness() const noexcept
{
    const auto reciprocal = 1.0f / static_cast<float> ((ring.getNumSlots() - 1) * samplesPerSlot);
    auto sum = 0.0f;

    for (auto channel = 0; channel < numChannels; ++channel)
    {
        const auto meanSquare = std::max (ring.getCompletedSum (channel) * reciprocal, Metering::minimumMeanSquare);
        const auto weight = (channel == 4 || channel == 5) ? surroundWeight : 1.0f;
        sum += weight * meanSquare;
    }

    const auto loudness = 10.0f * std::log10 (sum) - calibrationDb;
    return std::isnan (loudness) ? Metering::readingFloorDb : std::max (loudness, Metering::readingFloorDb);
}
