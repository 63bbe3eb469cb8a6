#include "SlotRing.h"

#include "MeteringHelpers.h"

#include <array>

namespace
{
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

        const auto addRange = [&] (int begin, int end, bool keepPartials)
        {
            if (slotsB != nullptr)
            {
                auto slot = begin;

#if BRINDLEWAVE_METERING_WITH_SSE
                // Four slots per round, the two sums in lanes 0 and 1 of one register.
                auto sums = _mm_setr_ps (sumA, sumB, 0.0f, 0.0f);

                for (; ! keepPartials && slot + 4 <= end; slot += 4)
                {
                    const auto a = _mm_loadu_ps (slotsA + slot);
                    const auto b = _mm_loadu_ps (slotsB + slot);
                    const auto early = _mm_unpacklo_ps (a, b); // a0 b0 a1 b1
                    const auto late = _mm_unpackhi_ps (a, b);  // a2 b2 a3 b3
                    sums = _mm_add_ps (sums, early);
                    sums = _mm_add_ps (sums, _mm_movehl_ps (early, early));
                    sums = _mm_add_ps (sums, late);
                    sums = _mm_add_ps (sums, _mm_movehl_ps (late, late));
                }

                for (; keepPartials && slot + 4 <= end; slot += 4)
                {
                    const auto a = _mm_loadu_ps (slotsA + slot);
                    const auto b = _mm_loadu_ps (slotsB + slot);
                    const auto early = _mm_unpacklo_ps (a, b); // a0 b0 a1 b1
                    const auto late = _mm_unpackhi_ps (a, b);  // a2 b2 a3 b3
                    const auto s0 = _mm_add_ps (sums, early);
                    const auto s1 = _mm_add_ps (s0, _mm_movehl_ps (early, early));
                    const auto s2 = _mm_add_ps (s1, late);
                    sums = _mm_add_ps (s2, _mm_movehl_ps (late, late));

                    const auto first = _mm_unpacklo_ps (s0, s1);    // A0 A1 B0 B1
                    const auto second = _mm_unpacklo_ps (s2, sums); // A2 A3 B2 B3
                    _mm_storeu_ps (partialA + slot, _mm_movelh_ps (first, second));
                    _mm_storeu_ps (partialB + slot, _mm_movehl_ps (second, first));
                }

                alignas (16) float lanes[4];
                _mm_store_ps (lanes, sums);
                sumA = lanes[0];
                sumB = lanes[1];
#endif

                for (; slot < end; ++slot)
                {
                    sumA += slotsA[slot];
                    sumB += slotsB[slot];

                    if (keepPartials)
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

                    if (keepPartials)
                        partialA[slot] = sumA;
                }
            }
        };

        if (excluded >= from && excluded < numSlots)
        {
            addRange (from, excluded, true);

            partialA[excluded] = sumA;

            if (slotsB != nullptr)
                partialB[excluded] = sumB;

            // Only the totals are carried on past the excluded slot: it is the one being
            // filled, so the next redo starts no later than there, and the running sums
            // after it are never read.
            addRange (excluded + 1, numSlots, false);
        }
        else
        {
            addRange (from, numSlots, true);
        }

        totalA = sumA;

        if (slotsB != nullptr)
            totalB = sumB;
    }

    /** updatePartialSums for four channels that share `from` and `excluded`, each in its own
        lane of one register: every channel keeps its own order of additions, so the results
        are bit for bit those of four separate passes, and one serial chain of additions
        serves all four. */
    void updatePartialSums (const float* const* slots, float* const* partials, float* totals, int from, int excluded, int numSlots) noexcept
    {
#if BRINDLEWAVE_METERING_WITH_SSE
        auto sums = from > 0 ? _mm_setr_ps (partials[0][from - 1], partials[1][from - 1], partials[2][from - 1], partials[3][from - 1])
                             : _mm_setzero_ps();

        const auto storeLanes = [&] (int slot, __m128 values)
        {
            alignas (16) float lanes[4];
            _mm_store_ps (lanes, values);

            for (size_t k = 0; k < 4; ++k)
                partials[k][slot] = lanes[k];
        };

        const auto addRange = [&] (int begin, int end, bool keepPartials)
        {
            auto slot = begin;

            for (; slot + 4 <= end; slot += 4)
            {
                const auto a = _mm_loadu_ps (slots[0] + slot);
                const auto b = _mm_loadu_ps (slots[1] + slot);
                const auto c = _mm_loadu_ps (slots[2] + slot);
                const auto d = _mm_loadu_ps (slots[3] + slot);
                const auto early = _mm_unpacklo_ps (a, b);     // a0 b0 a1 b1
                const auto earlyNext = _mm_unpacklo_ps (c, d); // c0 d0 c1 d1
                const auto late = _mm_unpackhi_ps (a, b);      // a2 b2 a3 b3
                const auto lateNext = _mm_unpackhi_ps (c, d);  // c2 d2 c3 d3
                const auto s0 = _mm_add_ps (sums, _mm_movelh_ps (early, earlyNext));
                const auto s1 = _mm_add_ps (s0, _mm_movehl_ps (earlyNext, early));
                const auto s2 = _mm_add_ps (s1, _mm_movelh_ps (late, lateNext));
                sums = _mm_add_ps (s2, _mm_movehl_ps (lateNext, late));

                if (keepPartials)
                {
                    const auto firstPair = _mm_unpacklo_ps (s0, s1);       // A0 A1 B0 B1
                    const auto firstPairNext = _mm_unpacklo_ps (s2, sums); // A2 A3 B2 B3
                    const auto lastPair = _mm_unpackhi_ps (s0, s1);        // C0 C1 D0 D1
                    const auto lastPairNext = _mm_unpackhi_ps (s2, sums);  // C2 C3 D2 D3
                    _mm_storeu_ps (partials[0] + slot, _mm_movelh_ps (firstPair, firstPairNext));
                    _mm_storeu_ps (partials[1] + slot, _mm_movehl_ps (firstPairNext, firstPair));
                    _mm_storeu_ps (partials[2] + slot, _mm_movelh_ps (lastPair, lastPairNext));
                    _mm_storeu_ps (partials[3] + slot, _mm_movehl_ps (lastPairNext, lastPair));
                }
            }

            for (; slot < end; ++slot)
            {
                sums = _mm_add_ps (sums, _mm_setr_ps (slots[0][slot], slots[1][slot], slots[2][slot], slots[3][slot]));

                if (keepPartials)
                    storeLanes (slot, sums);
            }
        };

        if (excluded >= from && excluded < numSlots)
        {
            addRange (from, excluded, true);
            storeLanes (excluded, sums);
            addRange (excluded + 1, numSlots, false);
        }
        else
        {
            addRange (from, numSlots, true);
        }

        _mm_storeu_ps (totals, sums);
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

void SlotRing::moveOn (int channel) noexcept
{
    auto& place = places[(size_t) channel];
    place.firstStaleSlot = juce::jmin (place.firstStaleSlot, place.index);
    place.index = place.index + 1 < numSlots ? place.index + 1 : 0;
    getSlots (channel)[place.index] = 0.0f;
    place.fill = 0;
    place.firstStaleSlot = juce::jmin (place.firstStaleSlot, place.index);
}

void SlotRing::updateCompletedSums (const Member* members, int numMembers) noexcept
{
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

    if (numMembers == 4)
    {
        float totals[4];
        updatePartialSums (slots, partials, totals, from, excluded, numSlots);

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
