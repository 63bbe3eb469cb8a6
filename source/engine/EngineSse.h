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
