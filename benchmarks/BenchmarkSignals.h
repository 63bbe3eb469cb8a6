#pragma once

#include "ProgrammeSignals.h"

#include <benchmark/benchmark.h>

namespace BenchmarkSignals
{
    using ProgrammeSignals::makePinkNoise;
    using ProgrammeSignals::makeSteppedProgramme;

    /** Reports the time per stereo frame; Google Benchmark shows it in seconds with a prefix (ns). */
    inline void setTimePerFrame (benchmark::State& state, int framesPerIteration)
    {
        state.counters["time_per_frame"] = benchmark::Counter ((double) framesPerIteration,
                                                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        state.SetItemsProcessed (state.iterations() * framesPerIteration);
    }
} // namespace BenchmarkSignals
