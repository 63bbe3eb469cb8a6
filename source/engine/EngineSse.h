#pragma once

#include "Lanes.h"

// The engine's SSE2 code paths, on where the lane layer has SSE2 (BRINDLEWAVE_SIMD); defining
// either switch as 0 builds the scalar code, which gives the same results.
#ifndef BRINDLEWAVE_ENGINE_WITH_SSE
    #define BRINDLEWAVE_ENGINE_WITH_SSE BRINDLEWAVE_SIMD_SSE2
#endif

#if BRINDLEWAVE_ENGINE_WITH_SSE
    #include <emmintrin.h>

    #include <cstring>

namespace EngineKernels
{
    //==============================================================================
    // Two channels side by side: lane 0 holds the first, lane 1 the second, lanes 2 and 3 zeros.

    /** Four frames of two channels, one frame per register. */
    struct FourFrames
    {
        __m128 frame[4];
    };

    inline FourFrames loadFourFrames (const float* first, const float* second) noexcept
    {
        const auto zero = _mm_setzero_ps();
        const auto a = _mm_loadu_ps (first);
        const auto b = _mm_loadu_ps (second);
        const auto early = _mm_unpacklo_ps (a, b); // a0 b0 a1 b1
        const auto late = _mm_unpackhi_ps (a, b);  // a2 b2 a3 b3
        return { { _mm_movelh_ps (early, zero), _mm_movehl_ps (zero, early), _mm_movelh_ps (late, zero), _mm_movehl_ps (zero, late) } };
    }

    inline void storeFourFrames (float* first, float* second, __m128 y0, __m128 y1, __m128 y2, __m128 y3) noexcept
    {
        const auto early = _mm_unpacklo_ps (y0, y1); // a0 a1 b0 b1
        const auto late = _mm_unpacklo_ps (y2, y3);  // a2 a3 b2 b3
        _mm_storeu_ps (first, _mm_movelh_ps (early, late));
        _mm_storeu_ps (second, _mm_movehl_ps (late, early));
    }

    inline __m128 loadFrame (const float* first, const float* second) noexcept
    {
        return _mm_unpacklo_ps (_mm_load_ss (first), _mm_load_ss (second));
    }

    inline void storeFrame (float* first, float* second, __m128 y) noexcept
    {
        _mm_store_ss (first, y);
        _mm_store_ss (second, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    /** Two neighbouring floats (two channels' values of one state) in lanes 0 and 1, zeros
        above, with one load. */
    inline __m128 loadPair (const float* values) noexcept
    {
        double bits;
        std::memcpy (&bits, values, sizeof (bits));
        return _mm_castpd_ps (_mm_set_sd (bits));
    }

    /** Lanes 0 and 1 back to two neighbouring floats, with one store. */
    inline void storePair (float* values, __m128 lanes) noexcept
    {
        const auto bits = _mm_cvtsd_f64 (_mm_castps_pd (lanes));
        std::memcpy (values, &bits, sizeof (bits));
    }

    /** mask ? a : b, lane by lane. */
    inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
    }
} // namespace EngineKernels
#endif
