#pragma once

#include <cmath>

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
} // namespace Metering
