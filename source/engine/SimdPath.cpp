/*
 * Chooses the instruction set for the DSP kernels from what the build contains, what the processor
 * and system can run, and a process-wide ceiling. On x86 builds with SIMD, available() and
 * chosen() both ask processorRunsAvx2, but only chosen() applies the ceiling. Plain and NEON
 * builds have a single path, so there the ceiling is stored and read back without changing the
 * choice.
 */
#include "SimdPath.h"
#include "Lanes.h"

#include <atomic>

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    #include <immintrin.h>
    #include <intrin.h>
#endif

namespace SimdPaths
{
    namespace
    {
        // Starts at the highest x86 path, so nothing is held back until setCeiling is called.
        std::atomic<SimdPath> ceiling { SimdPath::avx2 };

#if BRINDLEWAVE_SIMD_SSE2
        /** Whether AVX2 code may run: the processor has it and the system saves the wide
            registers (XCR0's SSE and AVX state bits). */
        bool processorRunsAvx2() noexcept
        {
    #if ! BRINDLEWAVE_AVX2_KERNELS
            return false;
    #elif defined(__GNUC__)
            // GCC's and Clang's test includes the system's support for the wide registers.
            return __builtin_cpu_supports ("avx2") != 0;
    #elif defined(_MSC_VER)
            int registers[4] {};
            __cpuid (registers, 1);
            // The array holds EAX, EBX, ECX and EDX in that order; in leaf 1, bit 27 of ECX is
            // OSXSAVE and bit 28 is AVX.
            const auto osSavesWideRegisters = (registers[2] & (1 << 27)) != 0 && (registers[2] & (1 << 28)) != 0;

            // The OSXSAVE test has to come first: _xgetbv is an invalid instruction where the
            // system has not enabled it.
            if (! osSavesWideRegisters || (_xgetbv (0) & 6) != 6)
                return false;

            __cpuidex (registers, 7, 0);
            return (registers[1] & (1 << 5)) != 0;
    #else
            return false;
    #endif
        }
#endif
    } // namespace

    std::vector<SimdPath> available()
    {
#if ! BRINDLEWAVE_SIMD
        return { SimdPath::plain };
#elif BRINDLEWAVE_SIMD_NEON
        return { SimdPath::neon };
#else
        if (processorRunsAvx2())
            return { SimdPath::sse2, SimdPath::avx2 };

        return { SimdPath::sse2 };
#endif
    }

    SimdPath chosen() noexcept
    {
#if ! BRINDLEWAVE_SIMD
        return SimdPath::plain;
#elif BRINDLEWAVE_SIMD_NEON
        return SimdPath::neon;
#else
        // The processor is asked once, at the first call; the ceiling is read at each call, so a
        // later setCeiling still counts.
        static const auto hasAvx2 = processorRunsAvx2();
        const auto highest = ceiling.load (std::memory_order_relaxed);
        return hasAvx2 && highest == SimdPath::avx2 ? SimdPath::avx2 : SimdPath::sse2;
#endif
    }

    void setCeiling (SimdPath highest) noexcept
    {
        ceiling.store (highest, std::memory_order_relaxed);
    }

    SimdPath getCeiling() noexcept
    {
        return ceiling.load (std::memory_order_relaxed);
    }

    const char* getName (SimdPath path) noexcept
    {
        switch (path)
        {
            case SimdPath::plain:
                return "plain";
            case SimdPath::sse2:
                return "sse2";
            case SimdPath::avx2:
                return "avx2";
            case SimdPath::neon:
                return "neon";
        }

        // Reached by a value outside the enumerators, such as one cast from an integer.
        return "unknown";
    }
} // namespace SimdPaths
