#pragma once

#include "GainRamps.h"
#include "MeteringKernels.h"

/** The loudness meter's weighting of four lanes side by side over one run of samples, as a
    free function of raw pointers, for each architecture's lanes. */
namespace Metering
{
#if BRINDLEWAVE_SIMD
    /** Weighs samples `start` to `end` of four lanes (inputs[k] is lane k's samples), one
        lane per register lane, with the weighting kernel, and adds each lane's squares to
        its lane of `sums` in order: every lane gets the bits of the kernel on its samples
        alone. With `ramped`, lanes 2 and 3 are rampedSamples[0] and [1], which are first
        ramped by the ramp that they share (GainRamps::applyRampToBoth) and stored back;
        the ramp moves on past `end`, its running sum restarted here from its gain. With
        `decoded` as well, those two hold mid and side, which are first decoded to left and
        right (side + mid, mid - side) as a pass of their own would store them. */
    template <bool ramped, bool decoded = false>
    inline void weighFourLanes (const float* const* inputs,
                                float* const* rampedSamples,
                                GainRamps::Ramp* ramp,
                                int start,
                                int end,
                                const WeightingCoefficients<Lanes::Lane>& w,
                                WeightingFilter<Lanes::Lane>& filter,
                                Lanes::Lane& sums) noexcept
    {
        using Lanes::Lane;
        static_assert (ramped || ! decoded, "only ramped lanes are decoded");
        jassert (! ramped || (inputs[2] == rampedSamples[0] && inputs[3] == rampedSamples[1]));

        // The ramp's gains for the next four samples of both ramped lanes.
        [[maybe_unused]] Lane gains, increment;

        if constexpr (ramped)
        {
            gains = GainRamps::gainsAhead<Lane> (*ramp);
            increment = Lane (ramp->increment);
        }

        auto i = start;

        for (; i + 4 <= end; i += 4)
        {
            auto a = Lanes::load<Lane> (inputs[0] + i);
            auto b = Lanes::load<Lane> (inputs[1] + i);
            Lane c, d;

            if constexpr (ramped)
            {
                c = Lanes::load<Lane> (rampedSamples[0] + i);
                d = Lanes::load<Lane> (rampedSamples[1] + i);

                if constexpr (decoded)
                {
                    const auto mid = c;
                    c = d + mid;
                    d = mid - d;
                }

                c = c * gains;
                d = d * gains;
                Lanes::store (rampedSamples[0] + i, c);
                Lanes::store (rampedSamples[1] + i, d);
                gains = GainRamps::gainsFurtherOn (gains, increment);
            }
            else
            {
                c = Lanes::load<Lane> (inputs[2] + i);
                d = Lanes::load<Lane> (inputs[3] + i);
            }

            // Samples that sanitise leaves as they are, as nearly all are, skip it.
            if (Layout::mayNeedSanitising (a, b, c, d))
            {
                a = sanitise (a);
                b = sanitise (b);
                c = sanitise (c);
                d = sanitise (d);
            }

            Layout::transpose (a, b, c, d); // one sample of every lane per register
            filter.weigh (a, w, sums);
            filter.weigh (b, w, sums);
            filter.weigh (c, w, sums);
            filter.weigh (d, w, sums);
        }

        if constexpr (ramped)
        {
            const auto rampIncrement = ramp->increment;
            auto gain = Lanes::firstLane (gains);

            for (; i < end; ++i)
            {
                if constexpr (decoded)
                {
                    const auto mid = rampedSamples[0][i];
                    const auto side = rampedSamples[1][i];
                    rampedSamples[0][i] = side + mid;
                    rampedSamples[1][i] = mid - side;
                }

                rampedSamples[0][i] *= gain;
                rampedSamples[1][i] *= gain;
                gain += rampIncrement;
                filter.weigh (sanitise (Layout::gather (inputs, (size_t) i)), w, sums);
            }

            ramp->gain = gain;
        }
        else
        {
            for (; i < end; ++i)
                filter.weigh (sanitise (Layout::gather (inputs, (size_t) i)), w, sums);
        }
    }
#endif
} // namespace Metering
