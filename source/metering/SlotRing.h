#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The sliding window of the level and loudness meters: per channel, a ring of slots, each
    the sum of a fixed number of contributions (5 ms of squared samples). The slot being
    filled is left out of the window's sum, which counts every other slot in index order.

    That sum only changes when a slot completes, so the running partial sums of that order
    are kept and redone from the first slot that changed: the same additions in the same
    order, hence the same bits as summing the whole ring on every reading. Between updates
    a channel is stale from the first slot that changed, and fresh when no slot is.

    Audio thread only. */
class SlotRing
{
public:
    SlotRing() = default;

    /** Slots of 5 ms: 200 to the second. */
    static constexpr int slotsPerSecond = 200;

    /** The samples in a slot at a sample rate: at least one, so that a nonsensical rate
        still completes slots. */
    static int samplesPerSlotAt (double sampleRate) noexcept { return juce::jmax (1, static_cast<int> (sampleRate) / slotsPerSecond); }

    /** Empties every slot of numChannels channels, numSlots slots of samplesPerSlot
        contributions each; every channel is stale from its first slot on. Allocates. */
    void prepare (int numChannels, int numSlots, int samplesPerSlot);

    int getNumChannels() const noexcept { return numChannels; }
    int getNumSlots() const noexcept { return numSlots; }
    int getSamplesPerSlot() const noexcept { return samplesPerSlot; }

    /** A channel's slots, numSlots of them. */
    float* getSlots (int channel) noexcept { return slots.data() + (size_t) channel * (size_t) numSlots; }
    const float* getSlots (int channel) const noexcept { return slots.data() + (size_t) channel * (size_t) numSlots; }

    /** The slot a channel is filling, and the contributions in it so far. */
    int getIndex (int channel) const noexcept { return places[(size_t) channel].index; }
    int getFill (int channel) const noexcept { return places[(size_t) channel].fill; }

    /** The contributions that still fit into the slot a channel is filling. */
    int getRoom (int channel) const noexcept { return samplesPerSlot - places[(size_t) channel].fill; }

    /** True when a channel's ring stands where another's does: filling the same slot, as far. */
    bool standsWith (int channel, const SlotRing& other, int otherChannel) const noexcept
    {
        const auto& a = places[(size_t) channel];
        const auto& b = other.places[(size_t) otherChannel];
        return a.fill == b.fill && a.index == b.index;
    }

    /** Counts `count` more contributions, already added to the slot being filled, of a
        channel, where they leave room in that slot: no slot completes. */
    void fillWithin (int channel, int count) noexcept
    {
        auto& place = places[(size_t) channel];
        jassert (place.fill + count < samplesPerSlot);
        place.fill += count;
    }

    /** Counts `count` more contributions, already added to the slot being filled, of a
        channel. A slot that is full completes: the channel moves on to the next slot, which
        it empties, and is stale from the earlier of the two. True when a slot completed. */
    bool fill (int channel, int count) noexcept
    {
        auto& place = places[(size_t) channel];
        place.fill += count;

        if (place.fill < samplesPerSlot)
            return false;

        place.firstStaleSlot = juce::jmin (place.firstStaleSlot, place.index);
        place.index = place.index + 1 < numSlots ? place.index + 1 : 0;
        getSlots (channel)[place.index] = 0.0f;
        place.fill = 0;
        place.firstStaleSlot = juce::jmin (place.firstStaleSlot, place.index);
        return true;
    }

    /** True when every slot of a channel, its partial sums and its completed sum hold +0
        (the bits, not merely the value) and the sum is up to date: squares of +0 added to
        such a ring, and the slots it empties, leave every one of them +0. */
    bool isEmpty (int channel) const noexcept;

    /** Counts `count` contributions of +0 to a channel whose ring isEmpty, slot by slot as
        fill counts them. The slots stay +0 (+0 + +0 is +0), and so would every partial sum
        and the completed sum that an update redoes from any slot: the channel stays up to
        date, with the bits an update would give it. */
    void fillEmpty (int channel, int count) noexcept
    {
        jassert (isEmpty (channel));

        for (auto left = count; left > 0;)
        {
            const auto step = juce::jmin (getRoom (channel), left);
            fill (channel, step);
            left -= step;
        }

        places[(size_t) channel].firstStaleSlot = numSlots;
    }

    /** True when a channel's sum of the completed slots is out of date. */
    bool isStale (int channel) const noexcept { return places[(size_t) channel].firstStaleSlot < numSlots; }

    /** True when two stale channels can be updated together: stale from the same slot and
        filling the same one, in rings of the same number of slots. */
    bool staleWith (int channel, const SlotRing& other, int otherChannel) const noexcept
    {
        const auto& a = places[(size_t) channel];
        const auto& b = other.places[(size_t) otherChannel];
        return a.firstStaleSlot == b.firstStaleSlot && a.index == b.index && numSlots == other.numSlots;
    }

    /** The sum of a channel's completed slots (every slot but the one being filled), as of
        the latest update. */
    float getCompletedSum (int channel) const noexcept { return places[(size_t) channel].completedSum; }

    /** One channel of a ring. */
    struct Member
    {
        SlotRing* ring;
        int channel;
    };

    /** Brings the completed sums of up to four stale channels up to date, of one ring or
        several, all stale from the same slot, filling the same one and of the same number
        of slots: side by side in registers where there are several. */
    static void updateCompletedSums (const Member* members, int numMembers) noexcept;

    /** Brings every stale sum among the first `channels` channels of the rings up to date.
        Channels stale from the same slot and filling the same one, as they are when every
        block carries them all, are summed together, up to four at a time and across rings. */
    static void updateStaleSums (SlotRing* const* rings, int numRings, int channels) noexcept;

    /** updateCompletedSums for the first two channels of two rings (the first's, then the
        second's) where all four are stale together, their slots also laid out side by side
        in `sideBySide`: slot s of the four at 4 * s, 16-byte aligned. The same sums, bit for
        bit. False, having changed nothing, where the four are not stale together. */
    static bool updatePairSums (SlotRing& first, SlotRing& second, const float* sideBySide) noexcept;

private:
    struct Place
    {
        int fill = 0;           // contributions in the slot being filled
        int index = 0;          // the slot being filled
        int firstStaleSlot = 0; // numSlots when the completed sum is up to date
        float completedSum = 0.0f;
    };

    /** updateCompletedSums for a number of members known when compiling. */
    template <int numMembers>
    static void updateGroup (const Member* members, const float* sideBySide) noexcept;

    float* getPartialSums (int channel) noexcept { return partialSums.data() + (size_t) channel * (size_t) numSlots; }

    int numChannels = 0;
    int numSlots = 1;
    int samplesPerSlot = 1;
    std::vector<Place> places;
    std::vector<float> slots;       // numSlots per channel, one channel after the other
    std::vector<float> partialSums; // partialSums[i]: the sum of slots 0 to i, laid out as the slots

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlotRing)
};
