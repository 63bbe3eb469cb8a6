#include "engine/SimdPath.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <cstring>

// JUCE's message manager and GUI services exist for the whole run, as they do in a host.
// BRINDLEWAVE_SIMD_PATH=sse2 limits the kernels to SSE2 on processors that have more.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (const auto* requested = std::getenv ("BRINDLEWAVE_SIMD_PATH"))
    {
        for (const auto path : { SimdPath::plain, SimdPath::sse2, SimdPath::avx2, SimdPath::neon })
            if (std::strcmp (requested, SimdPaths::getName (path)) == 0)
                SimdPaths::setCeiling (path);
    }

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::AddCustomContext ("kernels", SimdPaths::getName (SimdPaths::chosen()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
