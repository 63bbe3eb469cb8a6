#pragma once

#include <cmath>

/** Helpers shared by the level and loudness meters. */
namespace Metering
{
    /** Largest sample magnitude that the meters take as it is: 120 dB above full scale.
        Squares and slot sums of samples clamped to it stay far inside float range at any
        sample rate, so no meter state can overflow. */
    inline constexpr float maxSampleMagnitude = 1.0e6f;

    /** What a meter accumulates or filters for one sample: a non-finite sample counts as
        silence, a huge one as the largest magnitude taken. */
    inline float sanitise (float sample) noexcept
    {
        if (! std::isfinite (sample))
            return 0.0f;

        return sample > maxSampleMagnitude ? maxSampleMagnitude
                                           : (sample < -maxSampleMagnitude ? -maxSampleMagnitude : sample);
    }

    /** Redoes the running sums of a ring's slots in index order from slot `from` on, leaving
        out slot `excluded`; partial[i] is the sum up to and including slot i. Two channels
        that share `from` and `excluded` are summed in one pass, as two independent chains
        that the processor overlaps; each chain keeps its own order of additions, so the
        results are bit for bit those of two separate passes. Pass a null second channel
        to sum one. The sums over the whole ring go to totalA and totalB. */
    inline void updatePartialSums (const float* slotsA, float* partialA, float& totalA,
                                   const float* slotsB, float* partialB, float& totalB,
                                   int from, int excluded, int numSlots) noexcept
    {
        auto sumA = from > 0 ? partialA[from - 1] : 0.0f;
        auto sumB = (slotsB != nullptr && from > 0) ? partialB[from - 1] : 0.0f;

        const auto addRange = [&] (int begin, int end)
        {
            if (slotsB != nullptr)
            {
                for (auto slot = begin; slot < end; ++slot)
                {
                    sumA += slotsA[slot];
                    sumB += slotsB[slot];
                    partialA[slot] = sumA;
                    partialB[slot] = sumB;
                }
            }
            else
            {
                for (auto slot = begin; slot < end; ++slot)
                {
                    sumA += slotsA[slot];
                    partialA[slot] = sumA;
                }
            }
        };

        if (excluded >= from && excluded < numSlots)
        {
            addRange (from, excluded);

            partialA[excluded] = sumA;

            if (slotsB != nullptr)
                partialB[excluded] = sumB;

            addRange (excluded + 1, numSlots);
        }
        else
        {
            addRange (from, numSlots);
        }

        totalA = sumA;

        if (slotsB != nullptr)
            totalB = sumB;
    }
} // namespace Metering
