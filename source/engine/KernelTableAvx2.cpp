// The kernels for processors with AVX2: this file alone is compiled with AVX2 enabled, and
// everything it instantiates lives in the lane layer's avx2 namespace. Nothing here runs
// unless SimdPaths finds AVX2 on the processor.
#include "KernelTableEntries.h"

#if BRINDLEWAVE_SIMD_AVX2
const KernelTable& getAvx2KernelTable() noexcept;

const KernelTable& getAvx2KernelTable() noexcept
{
    static const auto table = KernelTableEntries::makeTable (SimdPath::avx2);
    return table;
}
#endif
