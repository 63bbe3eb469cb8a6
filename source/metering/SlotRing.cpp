#include "SlotRing.h"

#include "MeteringKernels.h"
#include "StateBits.h"

#include <array>
#include <type_traits>

namespace
{
#if BRINDLEWAVE_SIMD
    namespace Layout = Metering::Layout;
#endif

    /** Redoes the running sums of a ring's slots in index order from slot `from` on, leaving
        out slot `excluded`; partial[i] is the sum up to and including slot i, kept up to
        slot `excluded` (the one being filled, where the next redo starts). Two channels
        that share `from` and `excluded` are summed in one pass, as two independent chains
        that the processor overlaps; each chain keeps its own order of additions, so the
        results are bit for bit those of two separate passes. Pass a null second channel
        to sum one. The sums over the whole ring go to totalA and totalB. */
    void updatePartialSums (const float* slotsA, float* partialA, float& totalA, const float* slotsB, float* partialB, float& totalB, int from, int excluded, int numSlots) noexcept
    {
        auto sumA = from > 0 ? partialA[from - 1] : 0.0f;
        auto sumB = (slotsB != nullptr && from > 0) ? partialB[from - 1] : 0.0f;

        const auto addRange = [&] (int begin, int end, auto keep)
        {
            constexpr bool keepPartials = decltype (keep)::value;
            if (slotsB != nullptr)
            {
                auto slot = begin;

#if BRINDLEWAVE_SIMD
                // Four slots per round, the two sums in lanes 0 and 1 of one register.
                auto sums = Lanes::makeFrame (sumA, sumB);

                for (; ! keepPartials && slot + 4 <= end; slot += 4)
                {
                    const auto a = Lanes::load<Lanes::Lane> (slotsA + slot);
                    const auto b = Lanes::load<Lanes::Lane> (slotsB + slot);
                    const auto early = Layout::interleaveLow (a, b); // a0 b0 a1 b1
                    const auto late = Layout::interleaveHigh (a, b); // a2 b2 a3 b3
                    sums = sums + early;
                    sums = sums + Lanes::laterFrame (early);
                    sums = sums + late;
                    sums = sums + Lanes::laterFrame (late);
                }

                for (; keepPartials && slot + 4 <= end; slot += 4)
                {
                    const auto a = Lanes::load<Lanes::Lane> (slotsA + slot);
                    const auto b = Lanes::load<Lanes::Lane> (slotsB + slot);
                    const auto early = Layout::interleaveLow (a, b); // a0 b0 a1 b1
                    const auto late = Layout::interleaveHigh (a, b); // a2 b2 a3 b3
                    const auto s0 = sums + early;
                    const auto s1 = s0 + Lanes::laterFrame (early);
                    const auto s2 = s1 + late;
                    sums = s2 + Lanes::laterFrame (late);

                    const auto first = Layout::interleaveLow (s0, s1);    // A0 A1 B0 B1
                    const auto second = Layout::interleaveLow (s2, sums); // A2 A3 B2 B3
                    Lanes::store (partialA + slot, Layout::lowHalves (first, second));
                    Lanes::store (partialB + slot, Layout::highHalves (first, second));
                }

                Lanes::storeFrame (&sumA, &sumB, sums);
#endif

                for (; slot < end; ++slot)
                {
                    sumA += slotsA[slot];
                    sumB += slotsB[slot];

                    if constexpr (keepPartials)
                    {
                        partialA[slot] = sumA;
                        partialB[slot] = sumB;
                    }
                }
            }
            else
            {
                for (auto slot = begin; slot < end; ++slot)
                {
                    sumA += slotsA[slot];

                    if constexpr (keepPartials)
                        partialA[slot] = sumA;
                }
            }
        };

        if (excluded >= from && excluded < numSlots)
        {
            addRange (from, excluded, std::true_type {});

            partialA[excluded] = sumA;

            if (slotsB != nullptr)
                partialB[excluded] = sumB;

            // Only the totals are carried on past the excluded slot: it is the one being
            // filled, so the next redo starts no later than there, and the running sums
            // after it are never read.
            addRange (excluded + 1, numSlots, std::false_type {});
        }
        else
        {
            addRange (from, numSlots, std::true_type {});
        }

        totalA = sumA;

        if (slotsB != nullptr)
            totalB = sumB;
    }

    /** updatePartialSums for four channels that share `from` and `excluded`, each in its own
        lane of one register: every channel keeps its own order of additions, so the results
        are bit for bit those of four separate passes, and one serial chain of additions
        serves all four. With `sideBySide` (16-byte aligned; lanes only), the same slots laid
        out slot by slot, four floats each, from which the totals are summed. */
    void updatePartialSums (const float* const* slots, float* const* partials, float* totals, int from, int excluded, int numSlots, [[maybe_unused]] const float* sideBySide) noexcept
    {
#if BRINDLEWAVE_SIMD
        using Lanes::Lane;
        auto sums = from > 0 ? Layout::gather (partials, (size_t) (from - 1)) : Lane (0.0f);

        const auto addRange = [&] (int begin, int end, auto keep)
        {
            constexpr bool keepPartials = decltype (keep)::value;
            auto slot = begin;

            // The four channels' slots side by side: one slot of all four is one register.
            if (! keepPartials && sideBySide != nullptr)
            {
                const auto slotOfFour = [sideBySide] (int index)
                { return Lane::load_aligned (sideBySide + 4 * (size_t) index); };

                for (; slot + 4 <= end; slot += 4)
                {
                    sums = sums + slotOfFour (slot);
                    sums = sums + slotOfFour (slot + 1);
                    sums = sums + slotOfFour (slot + 2);
                    sums = sums + slotOfFour (slot + 3);
                }

                for (; slot < end; ++slot)
                    sums = sums + slotOfFour (slot);

                return;
            }

            for (; slot + 4 <= end; slot += 4)
            {
                const auto a = Lanes::load<Lanes::Lane> (slots[0] + slot);
                const auto b = Lanes::load<Lanes::Lane> (slots[1] + slot);
                const auto c = Lanes::load<Lanes::Lane> (slots[2] + slot);
                const auto d = Lanes::load<Lanes::Lane> (slots[3] + slot);
                const auto early = Layout::interleaveLow (a, b);     // a0 b0 a1 b1
                const auto earlyNext = Layout::interleaveLow (c, d); // c0 d0 c1 d1
                const auto late = Layout::interleaveHigh (a, b);     // a2 b2 a3 b3
                const auto lateNext = Layout::interleaveHigh (c, d); // c2 d2 c3 d3
                const auto s0 = sums + Layout::lowHalves (early, earlyNext);
                const auto s1 = s0 + Layout::highHalves (early, earlyNext);
                const auto s2 = s1 + Layout::lowHalves (late, lateNext);
                sums = s2 + Layout::highHalves (late, lateNext);

                if constexpr (keepPartials)
                {
                    const auto firstPair = Layout::interleaveLow (s0, s1);       // A0 A1 B0 B1
                    const auto firstPairNext = Layout::interleaveLow (s2, sums); // A2 A3 B2 B3
                    const auto lastPair = Layout::interleaveHigh (s0, s1);       // C0 C1 D0 D1
                    const auto lastPairNext = Layout::interleaveHigh (s2, sums); // C2 C3 D2 D3
                    Lanes::store (partials[0] + slot, Layout::lowHalves (firstPair, firstPairNext));
                    Lanes::store (partials[1] + slot, Layout::highHalves (firstPair, firstPairNext));
                    Lanes::store (partials[2] + slot, Layout::lowHalves (lastPair, lastPairNext));
                    Lanes::store (partials[3] + slot, Layout::highHalves (lastPair, lastPairNext));
                }
            }

            for (; slot < end; ++slot)
            {
                sums = sums + Layout::gather (slots, (size_t) slot);

                if constexpr (keepPartials)
                    Layout::scatter (partials, (size_t) slot, sums);
            }
        };

        if (excluded >= from && excluded < numSlots)
        {
            addRange (from, excluded, std::true_type {});
            Layout::scatter (partials, (size_t) excluded, sums);
            addRange (excluded + 1, numSlots, std::false_type {});
        }
        else
        {
            addRange (from, numSlots, std::true_type {});
        }

        Lanes::store (totals, sums);
#else
        updatePartialSums (slots[0], partials[0], totals[0], slots[1], partials[1], totals[1], from, excluded, numSlots);
        updatePartialSums (slots[2], partials[2], totals[2], slots[3], partials[3], totals[3], from, excluded, numSlots);
#endif
    }
} // namespace

//==============================================================================
void SlotRing::prepare (int numChannelsToUse, int numSlotsToUse, int samplesPerSlotToUse)
{
    numChannels = juce::jmax (0, numChannelsToUse);
    numSlots = juce::jmax (1, numSlotsToUse);
    samplesPerSlot = juce::jmax (1, samplesPerSlotToUse);

    slots.assign ((size_t) numChannels * (size_t) numSlots, 0.0f);
    partialSums.assign ((size_t) numChannels * (size_t) numSlots, 0.0f);
    places.assign ((size_t) numChannels, Place {});
}

void SlotRing::updateCompletedSums (const Member* members, int numMembers) noexcept
{
    switch (numMembers)
    {
        case 1:
            updateGroup<1> (members, nullptr);
            break;
        case 2:
            updateGroup<2> (members, nullptr);
            break;
        case 3:
            updateGroup<3> (members, nullptr);
            break;
        default:
            jassert (numMembers == 4);
            updateGroup<4> (members, nullptr);
            break;
    }
}

template <int numMembers>
void SlotRing::updateGroup (const Member* members, [[maybe_unused]] const float* sideBySide) noexcept
{
    static_assert (numMembers >= 1 && numMembers <= 4, "a group has one to four members");

    const auto& leader = members[0].ring->places[(size_t) members[0].channel];
    const auto from = leader.firstStaleSlot;
    const auto excluded = leader.index;
    const auto numSlots = members[0].ring->numSlots;

    const float* slots[4] {};
    float* partials[4] {};

    for (auto k = 0; k < numMembers; ++k)
    {
        slots[k] = members[k].ring->getSlots (members[k].channel);
        partials[k] = members[k].ring->getPartialSums (members[k].channel);
    }

    const auto placeOf = [members] (int k) -> Place&
    { return members[k].ring->places[(size_t) members[k].channel]; };

    if constexpr (numMembers == 4)
    {
        float totals[4];
        updatePartialSums (slots, partials, totals, from, excluded, numSlots, sideBySide);

        for (auto k = 0; k < 4; ++k)
            placeOf (k).completedSum = totals[k];
    }
    else
    {
        // Two at a time, and a last one alone.
        for (auto k = 0; k < numMembers; k += 2)
        {
            const auto paired = k + 1 < numMembers;
            auto& totalA = placeOf (k).completedSum;
            auto& totalB = paired ? placeOf (k + 1).completedSum : totalA;
            updatePartialSums (slots[k], partials[k], totalA, slots[k + 1], partials[k + 1], totalB, from, excluded, numSlots);
        }
    }

    for (auto k = 0; k < numMembers; ++k)
        placeOf (k).firstStaleSlot = numSlots;
}

bool SlotRing::updatePairSums (SlotRing& first, SlotRing& second, const float* sideBySide) noexcept
{
    const Member members[] = { { &first, 0 }, { &first, 1 }, { &second, 0 }, { &second, 1 } };

    for (const auto& member : members)
        if (member.ring->numChannels < 2 || ! member.ring->isStale (member.channel) || ! member.ring->staleWith (member.channel, first, 0))
            return false;

    updateGroup<4> (members, sideBySide);
    return true;
}

void SlotRing::updateStaleSums (SlotRing* const* rings, int numRings, int channels) noexcept
{
    std::array<Member, 4> group {};
    auto groupSize = 0;

    const auto flush = [&]
    {
        if (groupSize > 0)
            updateCompletedSums (group.data(), groupSize);

        groupSize = 0;
    };

    for (auto r = 0; r < numRings; ++r)
    {
        auto& ring = *rings[r];

        for (auto channel = 0; channel < channels; ++channel)
        {
            if (! ring.isStale (channel))
                continue;

            if (groupSize == 4 || (groupSize > 0 && ! ring.staleWith (channel, *group[0].ring, group[0].channel)))
                flush();

            group[(size_t) groupSize++] = { &ring, channel };
        }
    }

    flush();
}

bool SlotRing::isEmpty (int channel) const noexcept
{
    const auto isPositiveZero = [] (float value)
    { return StateBits::bitsOf (value) == 0; };

    const auto& place = places[(size_t) channel];

    if (isStale (channel) || ! isPositiveZero (place.completedSum))
        return false;

    const auto* slotsOfChannel = getSlots (channel);
    const auto* partial = partialSums.data() + (size_t) channel * (size_t) numSlots;

    for (auto slot = 0; slot < numSlots; ++slot)
        if (! isPositiveZero (slotsOfChannel[slot]) || ! isPositiveZero (partial[slot]))
            return false;

    return true;
}
