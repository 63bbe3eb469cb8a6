// The DSP chain alone, as the processor runs it at its default parameters: the block driver
// with the engine and the loudness matcher, over the benchmarks' programme. It needs neither the
// plug-in nor a benchmark library, so it runs wherever the DSP library builds, and serves to
// count instructions per frame where valgrind does not run (arm64 under qemu):
//   BrindlewaveDspWorkload BLOCK_SIZE SECONDS
// Two runs of different lengths give the chain's instructions per frame from their difference,
// which leaves out the start-up and the programme's generation.
#include "ProgrammeSignals.h"
#include "core/ParameterTable.h"
#include "engine/BlockDriver.h"
#include "engine/DynamicsEngine.h"
#include "engine/SimdPath.h"
#include "metering/GainMatcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int channels = 2;
    constexpr int programmeSeconds = 4;

    int usage()
    {
        std::fprintf (stderr, "usage: BrindlewaveDspWorkload BLOCK_SIZE SECONDS   (block size 1-4096, seconds 0-600)\n");
        return 2;
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
        return usage();

    const auto blockSize = std::atoi (argv[1]);
    const auto seconds = std::atoi (argv[2]);

    if (blockSize < 1 || blockSize > 4096 || seconds < 0 || seconds > 600)
        return usage();

    if (const auto* requested = std::getenv ("BRINDLEWAVE_SIMD_PATH"))
        for (const auto path : { SimdPath::plain, SimdPath::sse2, SimdPath::avx2, SimdPath::neon })
            if (std::strcmp (requested, SimdPaths::getName (path)) == 0)
                SimdPaths::setCeiling (path);

    const auto programme = ProgrammeSignals::makeSteppedProgramme (channels, programmeSeconds * (int) sampleRate, (int) sampleRate);

    DynamicsEngine engine;
    GainMatcher loudnessMatcher;
    BlockDriver driver (engine, loudnessMatcher);
    driver.prepare (sampleRate, channels, blockSize);

    // The processor's full sync, with every parameter at its default.
    for (const auto& step : ParameterTable::fullSyncOrder)
    {
        if (step.fixed != nullptr)
            step.fixed (engine);
        else
            ParameterTable::entryFor (step.parameter).toEngine (engine, ParameterTable::entryFor (step.parameter).defaultValue);
    }

    juce::AudioBuffer<float> block (channels, blockSize);
    const auto blocks = (long long) seconds * (long long) sampleRate / blockSize;
    auto start = 0;

    for (long long b = 0; b < blocks; ++b)
    {
        if (start + blockSize > programme.getNumSamples())
            start = 0;

        for (auto channel = 0; channel < channels; ++channel)
            block.copyFrom (channel, 0, programme, channel, start, blockSize);

        driver.process (block, true);
        start += blockSize;
    }

    std::printf ("%lld blocks of %d frames on the %s kernels; last sample %g\n", blocks, blockSize, SimdPaths::getName (engine.getSimdPath()), (double) block.getSample (0, blockSize - 1));
    return 0;
}
