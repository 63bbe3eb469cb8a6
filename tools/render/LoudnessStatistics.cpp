/*
 * Feeds float frames to one libebur128 state and asks it for the totals on demand. Frames are
 * added first and the getters read what has accumulated. If the state could not be created, adding
 * does nothing and the getters return their starting values: -infinity, or 0 for the range.
 */
#include "LoudnessStatistics.h"

#include <cmath>
#include <ebur128.h>
#include <limits>

void LoudnessStatistics::Deleter::operator() (ebur128_state* s) const noexcept
{
    // The library takes the pointer's address and nulls it, which here changes only the local
    // copy.
    ebur128_destroy (&s);
}

LoudnessStatistics::LoudnessStatistics (int numChannelsToUse, double sampleRate)
    : state (ebur128_init ((unsigned) numChannelsToUse,
                           (unsigned long) sampleRate,
                           EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM))
    , numChannels (numChannelsToUse)
{
}

LoudnessStatistics::~LoudnessStatistics() = default;

void LoudnessStatistics::addFrames (const float* interleaved, int numFrames) noexcept
{
    if (state != nullptr && numFrames > 0)
        ebur128_add_frames_float (state.get(), interleaved, (size_t) numFrames);
}

double LoudnessStatistics::getIntegratedLoudness() const
{
    double loudness = -std::numeric_limits<double>::infinity();

    if (state != nullptr)
        ebur128_loudness_global (state.get(), &loudness);

    return loudness;
}

double LoudnessStatistics::getLoudnessRange() const
{
    double range = 0.0;

    if (state != nullptr)
        ebur128_loudness_range (state.get(), &range);

    return range;
}

double LoudnessStatistics::getTruePeakDb() const
{
    auto largest = 0.0;

    for (auto channel = 0; state != nullptr && channel < numChannels; ++channel)
    {
        double peak = 0.0;

        if (ebur128_true_peak (state.get(), (unsigned) channel, &peak) == EBUR128_SUCCESS)
            largest = std::max (largest, peak);
    }

    // The peak is a linear amplitude, so 0.5 gives about -6.02 dB; zero is kept away from log10.
    return largest > 0.0 ? 20.0 * std::log10 (largest) : -std::numeric_limits<double>::infinity();
}
