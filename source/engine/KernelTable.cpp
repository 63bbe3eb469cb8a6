/*
 * Picks the kernel table for a path: the AVX2 one where it is built in and the processor runs it,
 * otherwise the build's own, made once on first use.
 */
#include "KernelTable.h"
#include "KernelTableEntries.h"

#if BRINDLEWAVE_AVX2_KERNELS
/** The AVX2 table, in KernelTableAvx2.cpp: the only file compiled for AVX2. */
const KernelTable& getAvx2KernelTable() noexcept;
#endif

const KernelTable& KernelTable::forPath (SimdPath path) noexcept
{
    static const auto own = KernelTableEntries::makeTable (SimdPaths::available().front());

#if BRINDLEWAVE_AVX2_KERNELS
    static const auto runsAvx2 = SimdPaths::available().back() == SimdPath::avx2;

    if (path == SimdPath::avx2 && runsAvx2)
        return getAvx2KernelTable();
#else
    juce::ignoreUnused (path);
#endif

    // Also reached for avx2 when the processor lacks it.
    return own;
}

const KernelTable& KernelTable::chosen() noexcept
{
    return forPath (SimdPaths::chosen());
}
