#pragma once

// SSE2 where the target has it; defining the switch as 0 builds the scalar code everywhere,
// which gives the same results.
#ifndef BRINDLEWAVE_ENGINE_WITH_SSE
    #if defined(__SSE2__) || defined(_M_X64)
        #define BRINDLEWAVE_ENGINE_WITH_SSE 1
    #else
        #define BRINDLEWAVE_ENGINE_WITH_SSE 0
    #endif
#endif

#if BRINDLEWAVE_ENGINE_WITH_SSE
    #include <emmintrin.h>
#endif

// Branch hints for the per-sample loops: the rare cases go out of line.
#if defined(__GNUC__)
    #define BRINDLEWAVE_LIKELY(condition) __builtin_expect (! ! (condition), 1)
    #define BRINDLEWAVE_UNLIKELY(condition) __builtin_expect (! ! (condition), 0)
#else
    #define BRINDLEWAVE_LIKELY(condition) (condition)
    #define BRINDLEWAVE_UNLIKELY(condition) (condition)
#endif
