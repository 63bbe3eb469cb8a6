#include "BlockExp.h"
#include "BlockExpKernels.h"

namespace BlockExp
{
    void multiplyByExp (float* destination, const float* source, const float* exponents, int numSamples) noexcept
    {
#if BRINDLEWAVE_SIMD
        multiplyByExpOf<Lanes::Lane> (destination, source, exponents, numSamples);
#else
        multiplyByExpOf<float> (destination, source, exponents, numSamples);
#endif
    }

    float exp (float x) noexcept
    {
        return expOfOne (x);
    }

    void multiplyByExp (float* samples, const float* exponents, int numSamples) noexcept
    {
        multiplyByExp (samples, samples, exponents, numSamples);
    }
} // namespace BlockExp
