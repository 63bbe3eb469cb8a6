#pragma once

/** e^x for whole blocks, four samples at a time in the lanes (SSE2 or NEON).

    It runs the C library's own expf algorithm (glibc's: x / ln 2 split into k / 32 and a
    remainder, 2^(k/32) from a 32-entry table, a cubic for the remainder, all in double,
    rounded to float once), so its results are the library's, which is correctly rounded
    in all but rare cases. Against the library compiled with fused multiply-adds (what
    glibc picks on processors that have them) 2 of the 2.2e9 floats in [-110, 95] differ,
    by one unit in the last place. Inputs below -104 give 0, above 89 infinity; NaN gives 0.

    The algorithm is written once, for one value and for the lanes, so a plain build
    (BRINDLEWAVE_SIMD defined as 0) gives the same bits as the lanes. */
namespace BlockExp
{
    /** samples[i] *= e^exponents[i] for i below numSamples. */
    void multiplyByExp (float* samples, const float* exponents, int numSamples) noexcept;

    /** destination[i] = source[i] * e^exponents[i] for i below numSamples; destination may
        be source. */
    void multiplyByExp (float* destination, const float* source, const float* exponents, int numSamples) noexcept;

    /** e^x for one value, the same result as a block gives. */
    float exp (float x) noexcept;
} // namespace BlockExp
