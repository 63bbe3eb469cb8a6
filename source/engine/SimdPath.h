#pragma once

#include <vector>

/** The instruction sets the DSP kernels are built for. An engine or meter picks its kernels
    once, when it is prepared: the fastest path this processor runs, at most the ceiling. Every
    path gives the same bits. */
enum class SimdPath
{
    plain, ///< the float code alone (builds without SIMD)
    sse2,  ///< four lanes, any x86-64
    avx2,  ///< eight lanes where the processor and the system have AVX2
    neon   ///< four lanes, arm64
};

namespace SimdPaths
{
    /** The paths this build has and this processor runs, slowest first. */
    std::vector<SimdPath> available();

    /** The fastest available path not above the ceiling (a ceiling below every available
        path gives the slowest). */
    SimdPath chosen() noexcept;

    /** Limits the paths that engines and meters prepared from now on may take, for the whole
        process: for the tests and benchmarks that run each path. Not for the audio thread. */
    void setCeiling (SimdPath highest) noexcept;
    SimdPath getCeiling() noexcept;

    /** The path's name: "plain", "sse2", "avx2" or "neon". */
    const char* getName (SimdPath path) noexcept;
} // namespace SimdPaths
