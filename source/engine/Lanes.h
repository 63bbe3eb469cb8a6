#pragma once

/*  The lane layer of the DSP kernels. A kernel is written once as a template on its value
    type V and instantiated for `float` (one channel, the reference) and for Lanes::Lane
    (SIMD lanes: channels, meters or samples side by side). Everything a kernel needs besides
    + - * / and the comparisons is here, with one overload for float and one for the lanes
    that give each lane exactly the float overload's bits, NaN included.

    BRINDLEWAVE_SIMD is 1 where the target has SSE2 (any x86-64) or arm64 NEON, and 0
    otherwise or when it is defined as 0; then only the float instantiations exist. The old
    switch BRINDLEWAVE_ENGINE_WITH_SSE=0 still turns the lanes off. The layout primitives
    (two channels side by side) use each architecture's intrinsics, here only.

    Three parts of xsimd 8.1 differ between architectures and stay out of the kernels:
    xsimd::max and min (three different NaN rules: use greaterOf and lesserOf), float
    division on arm64 (not correctly rounded: use divide) and bitwise_andnot (its operands
    swap between SSE2 and NEON). */

#ifndef BRINDLEWAVE_SIMD
    #if defined(BRINDLEWAVE_ENGINE_WITH_SSE) && ! BRINDLEWAVE_ENGINE_WITH_SSE
        #define BRINDLEWAVE_SIMD 0
    #elif defined(__SSE2__) || defined(_M_X64) || defined(__aarch64__) || defined(_M_ARM64)
        #define BRINDLEWAVE_SIMD 1
    #else
        #define BRINDLEWAVE_SIMD 0
    #endif
#endif

#if BRINDLEWAVE_SIMD && (defined(__SSE2__) || defined(_M_X64))
    #define BRINDLEWAVE_SIMD_SSE2 1
    #define BRINDLEWAVE_SIMD_NEON 0
#elif BRINDLEWAVE_SIMD && (defined(__aarch64__) || defined(_M_ARM64))
    #define BRINDLEWAVE_SIMD_SSE2 0
    #define BRINDLEWAVE_SIMD_NEON 1
#else
    #undef BRINDLEWAVE_SIMD
    #define BRINDLEWAVE_SIMD 0
    #define BRINDLEWAVE_SIMD_SSE2 0
    #define BRINDLEWAVE_SIMD_NEON 0
#endif

// The AVX2 kernels: the files compiled for AVX2 (KernelTableAvx2.cpp) see __AVX2__. There the
// four lanes are SSE4.1's (VEX-encoded, one-instruction selects) and Wide holds eight.
#if BRINDLEWAVE_SIMD_SSE2 && defined(__AVX2__)
    #define BRINDLEWAVE_SIMD_AVX2 1
#else
    #define BRINDLEWAVE_SIMD_AVX2 0
#endif

// Whether the build has the AVX2 kernels beside the baseline ones: the build system defines
// BRINDLEWAVE_HAS_AVX2_KERNELS where it compiles KernelTableAvx2.cpp for AVX2.
#if BRINDLEWAVE_SIMD_SSE2 && defined(BRINDLEWAVE_HAS_AVX2_KERNELS) && BRINDLEWAVE_HAS_AVX2_KERNELS
    #define BRINDLEWAVE_AVX2_KERNELS 1
#else
    #define BRINDLEWAVE_AVX2_KERNELS 0
#endif

// Everything in the lane layer and the kernels is declared in this inline namespace, one per
// instruction set the file is compiled for. The kernels' inline functions then have other
// names in the AVX2 objects than in the rest, so the linker never takes an AVX2 copy of one
// for code that must run on any x86-64.
#if BRINDLEWAVE_SIMD_AVX2
    #define BRINDLEWAVE_LANES_ABI avx2
#else
    #define BRINDLEWAVE_LANES_ABI baseline
#endif

#define BRINDLEWAVE_BEGIN_LANES_ABI        \
    inline namespace BRINDLEWAVE_LANES_ABI \
    {
#define BRINDLEWAVE_END_LANES_ABI }

// For the block loops that must be inlined into their one caller, where the caller's locals
// stay in registers instead of being passed through memory.
#if defined(__GNUC__)
    #define BRINDLEWAVE_ALWAYS_INLINE inline __attribute__ ((always_inline))
#elif defined(_MSC_VER)
    #define BRINDLEWAVE_ALWAYS_INLINE __forceinline
#else
    #define BRINDLEWAVE_ALWAYS_INLINE inline
#endif

// For the rare paths of a function called every block, so that its common path saves no
// registers for them.
#if defined(__GNUC__)
    #define BRINDLEWAVE_NEVER_INLINE __attribute__ ((noinline))
#elif defined(_MSC_VER)
    #define BRINDLEWAVE_NEVER_INLINE __declspec(noinline)
#else
    #define BRINDLEWAVE_NEVER_INLINE
#endif

// The same for the lambdas that hold a block loop's body: called from more than one place,
// they would otherwise go out of line, and the locals they capture into memory.
#if defined(__GNUC__)
    #define BRINDLEWAVE_INLINE_LAMBDA __attribute__ ((always_inline))
#else
    #define BRINDLEWAVE_INLINE_LAMBDA
#endif

// Branch hints for the per-sample loops: the rare cases go out of line.
#if defined(__GNUC__)
    #define BRINDLEWAVE_LIKELY(condition) __builtin_expect (! ! (condition), 1)
    #define BRINDLEWAVE_UNLIKELY(condition) __builtin_expect (! ! (condition), 0)
#else
    #define BRINDLEWAVE_LIKELY(condition) (condition)
    #define BRINDLEWAVE_UNLIKELY(condition) (condition)
#endif

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if BRINDLEWAVE_SIMD
    #include <xsimd/xsimd.hpp>
#endif

#if BRINDLEWAVE_SIMD_AVX2
    #include <immintrin.h>
#elif BRINDLEWAVE_SIMD_SSE2
    #include <emmintrin.h>
#elif BRINDLEWAVE_SIMD_NEON
    #include <arm_neon.h>
#endif

namespace Lanes
{
    BRINDLEWAVE_BEGIN_LANES_ABI
    //==============================================================================
    // float: one channel. Each function is the reference its lane overload matches.

    /** The value in every lane (for float, the value). */
    template <typename V>
    inline V broadcast (float value) noexcept
    {
        return V (value);
    }

    /** mask ? a : b. */
    inline float select (bool mask, float a, float b) noexcept { return mask ? a : b; }

    /** a > b ? a : b, what x86's maxps (a, b) gives: b when either is NaN. */
    inline float greaterOf (float a, float b) noexcept { return a > b ? a : b; }

    /** a < b ? a : b, what x86's minps (a, b) gives: b when either is NaN. */
    inline float lesserOf (float a, float b) noexcept { return a < b ? a : b; }

    /** The magnitude: the sign bit cleared, NaN stays NaN. */
    inline float abs (float value) noexcept { return std::abs (value); }

    /** a / b, correctly rounded. Kernels divide through this, never with / on lanes. */
    inline float divide (float a, float b) noexcept { return a / b; }

    /** a + b, with a's NaN where both are NaN. x86 and arm64 give the first operand's NaN
        then, but a compiler may swap the operands of +, which it takes to commute; where a
        recurrence adds to its state, the state's NaN must win whatever the code around it
        (GCC's and Clang's inline assembly pins the order; elsewhere +). */
    inline float addInOrder (float a, float b) noexcept
    {
#if defined(__GNUC__) && defined(__SSE2__) && defined(__AVX__)
        float sum;
        asm("vaddss %2, %1, %0"
            : "=x"(sum)
            : "x"(a), "x"(b));
        return sum;
#elif defined(__GNUC__) && defined(__SSE2__) && defined(__x86_64__)
        asm("addss %1, %0"
            : "+x"(a)
            : "x"(b));
        return a;
#elif defined(__GNUC__) && defined(__aarch64__)
        float sum;
        asm("fadd %s0, %s1, %s2"
            : "=w"(sum)
            : "w"(a), "w"(b));
        return sum;
#else
        return a + b;
#endif
    }

    /** Neither NaN nor infinite. */
    inline bool isFinite (float value) noexcept { return abs (value) < std::numeric_limits<float>::infinity(); }

    /** value where mask is set, +0 elsewhere. */
    inline float keepWhere (bool mask, float value) noexcept { return mask ? value : 0.0f; }

    inline bool maskOr (bool a, bool b) noexcept { return a || b; }
    inline bool maskAnd (bool a, bool b) noexcept { return a && b; }

    /** Whether every lane, or any lane, of a mask is set (for a bool, whether it is). */
    inline bool allSet (bool mask) noexcept { return mask; }
    inline bool anySet (bool mask) noexcept { return mask; }

    /** Doubles by their bits: table[bits (x) & mask] as a double. */
    inline double lookUpByLowBits (const std::uint64_t* table, unsigned mask, double x) noexcept
    {
        std::uint64_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        const auto entry = table[bits & mask];
        double result;
        std::memcpy (&result, &entry, sizeof (result));
        return result;
    }

    /** The double whose bits are bits (entry) + (bits (x) << shift), wrapping round. */
    template <int shift>
    inline double addShiftedBits (double entry, double x) noexcept
    {
        std::uint64_t entryBits, xBits;
        std::memcpy (&entryBits, &entry, sizeof (entryBits));
        std::memcpy (&xBits, &x, sizeof (xBits));
        const auto sum = entryBits + (xBits << shift);
        double result;
        std::memcpy (&result, &sum, sizeof (result));
        return result;
    }

    /** The number of floats in a value: 1 for float, laneWidth for the lanes. */
    template <typename V>
    inline constexpr int widthOf = 1;

    /** widthOf<V> floats from unaligned memory, and back. */
    template <typename V>
    inline V load (const float* values) noexcept
    {
        return *values;
    }

    inline void store (float* values, float value) noexcept { *values = value; }

#if BRINDLEWAVE_SIMD
    //==============================================================================
    // The lanes: four floats in one register, SSE2 on x86-64 and NEON on arm64. Room is left
    // for wider architectures picked at run time: kernels name only Lane and these functions.
    #if BRINDLEWAVE_SIMD_AVX2
    using Architecture = xsimd::sse4_1;
    #elif BRINDLEWAVE_SIMD_SSE2
    using Architecture = xsimd::sse2;
    #else
    using Architecture = xsimd::neon64;
    #endif

    using Lane = xsimd::batch<float, Architecture>;
    using Mask = Lane::batch_bool_type;

    /** The number of floats in a Lane. */
    constexpr int laneWidth = (int) Lane::size;
    static_assert (laneWidth == 4, "the two-channel layout below assumes four lanes");

    template <>
    inline Lane broadcast<Lane> (float value) noexcept
    {
        return Lane (value);
    }

    template <>
    inline constexpr int widthOf<Lane> = laneWidth;

    template <>
    inline Lane load<Lane> (const float* values) noexcept
    {
        return Lane::load_unaligned (values);
    }

    inline void store (float* values, const Lane& lanes) noexcept { lanes.store_unaligned (values); }

    inline Lane select (const Mask& mask, const Lane& a, const Lane& b) noexcept { return xsimd::select (mask, a, b); }

    inline Lane greaterOf (const Lane& a, const Lane& b) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_max_ps (a, b);
    #else
        // vmaxq propagates NaN, which maxps does not: a compare and a select instead.
        return vbslq_f32 (vcgtq_f32 (a, b), a, b);
    #endif
    }

    inline Lane lesserOf (const Lane& a, const Lane& b) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_min_ps (a, b);
    #else
        return vbslq_f32 (vcltq_f32 (a, b), a, b);
    #endif
    }

    /** The value with its sign bit cleared. On SSE2 an and with the magnitude mask, which
        leaves the value's register as the destination, where xsimd's and-not with the sign
        mask first copies the mask into a register of its own: the same bits, fewer moves. */
    inline Lane abs (const Lane& value) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_and_ps (value, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
    #else
        return xsimd::abs (value);
    #endif
    }

    /** a / b in every lane, correctly rounded as the float overload. xsimd 8.1 divides floats
        on arm64 by a reciprocal estimate and two Newton steps, which is not IEEE division. */
    inline Lane divide (const Lane& a, const Lane& b) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_div_ps (a, b);
    #else
        return vdivq_f32 (a, b);
    #endif
    }

    /** a + b in every lane, with a's NaN where both are NaN, as the float overload. */
    inline Lane addInOrder (const Lane& a, const Lane& b) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2 && defined(__GNUC__)
        __m128 sum = a;
        #if defined(__AVX__)
        asm("vaddps %2, %1, %0"
            : "=x"(sum)
            : "x"((__m128) a), "x"((__m128) b));
        #else
        asm("addps %1, %0"
            : "+x"(sum)
            : "x"((__m128) b));
        #endif
        return sum;
    #elif BRINDLEWAVE_SIMD_NEON && defined(__GNUC__)
        float32x4_t sum;
        asm("fadd %0.4s, %1.4s, %2.4s"
            : "=w"(sum)
            : "w"((float32x4_t) a), "w"((float32x4_t) b));
        return sum;
    #else
        return a + b;
    #endif
    }

    inline Mask isFinite (const Lane& value) noexcept { return abs (value) < Lane (std::numeric_limits<float>::infinity()); }

    inline Lane keepWhere (const Mask& mask, const Lane& value) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_and_ps (value, mask);
    #else
        return vreinterpretq_f32_u32 (vandq_u32 (vreinterpretq_u32_f32 (value), mask));
    #endif
    }

    inline Mask maskOr (const Mask& a, const Mask& b) noexcept { return a | b; }
    inline Mask maskAnd (const Mask& a, const Mask& b) noexcept { return a & b; }

    inline bool allSet (const Mask& mask) noexcept { return xsimd::all (mask); }
    inline bool anySet (const Mask& mask) noexcept { return xsimd::any (mask); }

    //==============================================================================
    // Two channels side by side: lane 0 holds the first, lane 1 the second, lanes 2 and 3
    // zeros. A "frame" is one sample of both channels.

    /** Whether lanes 0 and 1 of a mask are both set, or either is. */
    inline bool bothSet (const Mask& mask) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return (_mm_movemask_ps (mask) & 3) == 3;
    #else
        const auto low = vget_low_u32 (mask);
        return (vget_lane_u32 (low, 0) & vget_lane_u32 (low, 1)) != 0;
    #endif
    }

    inline bool eitherSet (const Mask& mask) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return (_mm_movemask_ps (mask) & 3) != 0;
    #else
        const auto low = vget_low_u32 (mask);
        return (vget_lane_u32 (low, 0) | vget_lane_u32 (low, 1)) != 0;
    #endif
    }

    /** Four frames of two channels, one frame per register. */
    struct FourFrames
    {
        Lane frame[4];
    };

    /** first[0..3] and second[0..3] as four frames. */
    inline FourFrames loadFourFrames (const float* first, const float* second) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        const auto zero = _mm_setzero_ps();
        const auto a = _mm_loadu_ps (first);
        const auto b = _mm_loadu_ps (second);
        const auto early = _mm_unpacklo_ps (a, b); // a0 b0 a1 b1
        const auto late = _mm_unpackhi_ps (a, b);  // a2 b2 a3 b3
        #if BRINDLEWAVE_SIMD_AVX2
        // Lanes 2 and 3 cleared by an insert: a move of the low half over zeros compiles to a
        // register form of vmovq that valgrind 3.19 cannot run.
        return { { _mm_insert_ps (early, early, 0x0c), _mm_movehl_ps (zero, early), _mm_insert_ps (late, late, 0x0c), _mm_movehl_ps (zero, late) } };
        #else
        return { { _mm_movelh_ps (early, zero), _mm_movehl_ps (zero, early), _mm_movelh_ps (late, zero), _mm_movehl_ps (zero, late) } };
        #endif
    #else
        const auto zero = vdup_n_f32 (0.0f);
        const auto pairs = vzipq_f32 (vld1q_f32 (first), vld1q_f32 (second)); // a0 b0 a1 b1, a2 b2 a3 b3
        return { { vcombine_f32 (vget_low_f32 (pairs.val[0]), zero),
                   vcombine_f32 (vget_high_f32 (pairs.val[0]), zero),
                   vcombine_f32 (vget_low_f32 (pairs.val[1]), zero),
                   vcombine_f32 (vget_high_f32 (pairs.val[1]), zero) } };
    #endif
    }

    /** Four frames back to first[0..3] and second[0..3]. */
    inline void storeFourFrames (float* first, float* second, const Lane& y0, const Lane& y1, const Lane& y2, const Lane& y3) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        const auto early = _mm_unpacklo_ps (y0, y1); // a0 a1 b0 b1
        const auto late = _mm_unpacklo_ps (y2, y3);  // a2 a3 b2 b3
        _mm_storeu_ps (first, _mm_movelh_ps (early, late));
        _mm_storeu_ps (second, _mm_movehl_ps (late, early));
    #else
        const auto early = vzip_f32 (vget_low_f32 (y0), vget_low_f32 (y1)); // a0 a1, b0 b1
        const auto late = vzip_f32 (vget_low_f32 (y2), vget_low_f32 (y3));  // a2 a3, b2 b3
        vst1q_f32 (first, vcombine_f32 (early.val[0], late.val[0]));
        vst1q_f32 (second, vcombine_f32 (early.val[1], late.val[1]));
    #endif
    }

    inline void storeFourFrames (float* first, float* second, const FourFrames& frames) noexcept
    {
        storeFourFrames (first, second, frames.frame[0], frames.frame[1], frames.frame[2], frames.frame[3]);
    }

    /** *first and *second as one frame. */
    inline Lane loadFrame (const float* first, const float* second) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_unpacklo_ps (_mm_load_ss (first), _mm_load_ss (second));
    #else
        return vcombine_f32 (vset_lane_f32 (*second, vld1_dup_f32 (first), 1), vdup_n_f32 (0.0f));
    #endif
    }

    /** Lanes 0 and 1 of a frame to *first and *second. */
    inline void storeFrame (float* first, float* second, const Lane& y) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        _mm_store_ss (first, y);
        _mm_store_ss (second, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
    #else
        vst1q_lane_f32 (first, y, 0);
        vst1q_lane_f32 (second, y, 1);
    #endif
    }

    /** Two neighbouring floats (two channels' values of one state) in lanes 0 and 1, zeros
        above, with one load. */
    inline Lane loadPair (const float* values) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        double bits;
        std::memcpy (&bits, values, sizeof (bits));
        return _mm_castpd_ps (_mm_set_sd (bits));
    #else
        return vcombine_f32 (vld1_f32 (values), vdup_n_f32 (0.0f));
    #endif
    }

    /** Lanes 0 and 1 back to two neighbouring floats, with one store. */
    inline void storePair (float* values, const Lane& lanes) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        const auto bits = _mm_cvtsd_f64 (_mm_castps_pd (lanes));
        std::memcpy (values, &bits, sizeof (bits));
    #else
        vst1_f32 (values, vget_low_f32 (lanes));
    #endif
    }

    /** A frame of two values: first in lane 0, second in lane 1, zeros above. */
    inline Lane makeFrame (float first, float second) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_setr_ps (first, second, 0.0f, 0.0f);
    #else
        const float values[4] = { first, second, 0.0f, 0.0f };
        return vld1q_f32 (values);
    #endif
    }

    /** Lane 0 of a register. */
    inline float firstLane (const Lane& lanes) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_cvtss_f32 (lanes);
    #else
        return vgetq_lane_f32 (lanes, 0);
    #endif
    }

    /** Lane 1 of a register. */
    inline float secondLane (const Lane& lanes) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_cvtss_f32 (_mm_shuffle_ps (lanes, lanes, _MM_SHUFFLE (1, 1, 1, 1)));
    #else
        return vgetq_lane_f32 (lanes, 1);
    #endif
    }

    /** Two frames in one register, for work that is the same for every lane: lanes 0 and 1
        of `early`, then lanes 0 and 1 of `late` (a0 b0 a1 b1). */
    inline Lane joinFrames (const Lane& early, const Lane& late) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_movelh_ps (early, late);
    #else
        return vcombine_f32 (vget_low_f32 (early), vget_low_f32 (late));
    #endif
    }

    /** The later frame of a joined register in lanes 0 and 1; lanes 2 and 3 keep it too. */
    inline Lane laterFrame (const Lane& joined) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_movehl_ps (joined, joined);
    #else
        const auto high = vget_high_f32 (joined);
        return vcombine_f32 (high, high);
    #endif
    }

    /** Two joined registers (a0 b0 a1 b1, a2 b2 a3 b3) to first[0..3] and second[0..3]. */
    inline void storeJoinedFrames (float* first, float* second, const Lane& early, const Lane& late) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        _mm_storeu_ps (first, _mm_shuffle_ps (early, late, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (second, _mm_shuffle_ps (early, late, _MM_SHUFFLE (3, 1, 3, 1)));
    #else
        vst1q_f32 (first, vuzp1q_f32 (early, late));
        vst1q_f32 (second, vuzp2q_f32 (early, late));
    #endif
    }

    //==============================================================================
    // Doubles: two per register, for the float work that runs in double.
    using DoubleLane = xsimd::batch<double, Architecture>;

    /** Lanes 0 and 1, or 2 and 3, of a Lane as doubles. */
    inline DoubleLane widenLow (const Lane& x) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_cvtps_pd (x);
    #else
        return vcvt_f64_f32 (vget_low_f32 (x));
    #endif
    }

    inline DoubleLane widenHigh (const Lane& x) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_cvtps_pd (_mm_movehl_ps (x, x));
    #else
        return vcvt_high_f64_f32 (x);
    #endif
    }

    /** Two pairs of doubles rounded to floats: low's in lanes 0 and 1, high's in 2 and 3. */
    inline Lane narrow (const DoubleLane& low, const DoubleLane& high) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high));
    #else
        return vcvt_high_f32_f64 (vcvt_f32_f64 (low), high);
    #endif
    }

    /** lookUpByLowBits in each lane. */
    inline DoubleLane lookUpByLowBits (const std::uint64_t* table, unsigned mask, const DoubleLane& x) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        const auto bits = _mm_castpd_si128 (x);
        const auto first = (unsigned) _mm_cvtsi128_si32 (bits) & mask;
        const auto second = (unsigned) _mm_cvtsi128_si32 (_mm_unpackhi_epi64 (bits, bits)) & mask;
        return _mm_castsi128_pd (_mm_unpacklo_epi64 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (table + first)),
                                                     _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (table + second))));
    #else
        const auto bits = vreinterpretq_u64_f64 (x);
        const auto first = vgetq_lane_u64 (bits, 0) & mask;
        const auto second = vgetq_lane_u64 (bits, 1) & mask;
        return vreinterpretq_f64_u64 (vcombine_u64 (vld1_u64 (table + first), vld1_u64 (table + second)));
    #endif
    }

    /** addShiftedBits in each lane. */
    template <int shift>
    inline DoubleLane addShiftedBits (const DoubleLane& entry, const DoubleLane& x) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_castsi128_pd (_mm_add_epi64 (_mm_castpd_si128 (entry), _mm_slli_epi64 (_mm_castpd_si128 (x), shift)));
    #else
        return vreinterpretq_f64_u64 (vaddq_u64 (vreinterpretq_u64_f64 (entry), vshlq_n_u64 (vreinterpretq_u64_f64 (x), shift)));
    #endif
    }

    //==============================================================================
    // Halves and alternate lanes of two registers, for the meters' layouts.

    /** The low halves of two registers, then the high ones: a0 a1 b0 b1, and a2 a3 b2 b3. */
    inline Lane lowHalves (const Lane& a, const Lane& b) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_movelh_ps (a, b);
    #else
        return vcombine_f32 (vget_low_f32 (a), vget_low_f32 (b));
    #endif
    }

    inline Lane highHalves (const Lane& a, const Lane& b) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_movehl_ps (b, a);
    #else
        return vcombine_f32 (vget_high_f32 (a), vget_high_f32 (b));
    #endif
    }

    /** Lanes 0 and 1 of `low`, then lanes 2 and 3 of `high`: a0 a1 b2 b3. */
    inline Lane halvesOf (const Lane& low, const Lane& high) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 2, 1, 0));
    #else
        return vcombine_f32 (vget_low_f32 (low), vget_high_f32 (high));
    #endif
    }

    /** The even lanes of two registers, then the odd ones: a0 a2 b0 b2, and a1 a3 b1 b3. */
    inline Lane evenLanes (const Lane& a, const Lane& b) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
    #else
        return vuzp1q_f32 (a, b);
    #endif
    }

    inline Lane oddLanes (const Lane& a, const Lane& b) noexcept
    {
    #if BRINDLEWAVE_SIMD_SSE2
        return _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
    #else
        return vuzp2q_f32 (a, b);
    #endif
    }
#endif

    //==============================================================================
    // Wide: as many floats as the instruction set holds in one register, for the stages that
    // run along the samples of one channel. Eight with AVX2; elsewhere Wide is the Lane.
#if BRINDLEWAVE_SIMD_AVX2
    using Wide = xsimd::batch<float, xsimd::avx2>;
    using WideMask = Wide::batch_bool_type;

    template <>
    inline Wide broadcast<Wide> (float value) noexcept
    {
        return Wide (value);
    }

    template <>
    inline constexpr int widthOf<Wide> = (int) Wide::size;

    template <>
    inline Wide load<Wide> (const float* values) noexcept
    {
        return Wide::load_unaligned (values);
    }

    inline void store (float* values, const Wide& lanes) noexcept { lanes.store_unaligned (values); }

    inline Wide select (const WideMask& mask, const Wide& a, const Wide& b) noexcept { return xsimd::select (mask, a, b); }

    inline Wide greaterOf (const Wide& a, const Wide& b) noexcept { return _mm256_max_ps (a, b); }

    inline Wide lesserOf (const Wide& a, const Wide& b) noexcept { return _mm256_min_ps (a, b); }

    inline Wide abs (const Wide& value) noexcept { return _mm256_and_ps (value, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff))); }

    inline Wide divide (const Wide& a, const Wide& b) noexcept { return _mm256_div_ps (a, b); }

    inline WideMask isFinite (const Wide& value) noexcept { return abs (value) < Wide (std::numeric_limits<float>::infinity()); }

    inline Wide keepWhere (const WideMask& mask, const Wide& value) noexcept { return _mm256_and_ps (value, mask); }

    inline WideMask maskOr (const WideMask& a, const WideMask& b) noexcept { return a | b; }
    inline WideMask maskAnd (const WideMask& a, const WideMask& b) noexcept { return a & b; }

    inline bool allSet (const WideMask& mask) noexcept { return xsimd::all (mask); }
    inline bool anySet (const WideMask& mask) noexcept { return xsimd::any (mask); }

    /** Doubles, four per register, for the float work that runs in double. */
    using WideDoubles = xsimd::batch<double, xsimd::avx2>;

    /** Lanes 0-3, or 4-7, of a Wide as doubles. */
    inline WideDoubles widenLow (const Wide& x) noexcept { return _mm256_cvtps_pd (_mm256_castps256_ps128 (x)); }
    inline WideDoubles widenHigh (const Wide& x) noexcept { return _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)); }

    /** Two sets of four doubles rounded to floats: low's in lanes 0-3, high's in 4-7. */
    inline Wide narrow (const WideDoubles& low, const WideDoubles& high) noexcept
    {
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm256_cvtpd_ps (low)), _mm256_cvtpd_ps (high), 1);
    }

    /** lookUpByLowBits in each lane. */
    inline WideDoubles lookUpByLowBits (const std::uint64_t* table, unsigned mask, const WideDoubles& x) noexcept
    {
        const auto indices = _mm256_and_si256 (_mm256_castpd_si256 (x), _mm256_set1_epi64x ((long long) mask));
        return _mm256_castsi256_pd (_mm256_i64gather_epi64 (reinterpret_cast<const long long*> (table), indices, 8));
    }

    /** addShiftedBits in each lane. */
    template <int shift>
    inline WideDoubles addShiftedBits (const WideDoubles& entry, const WideDoubles& x) noexcept
    {
        return _mm256_castsi256_pd (_mm256_add_epi64 (_mm256_castpd_si256 (entry), _mm256_slli_epi64 (_mm256_castpd_si256 (x), shift)));
    }
#elif BRINDLEWAVE_SIMD
    using Wide = Lane;
    using WideMask = Mask;
    using WideDoubles = DoubleLane;
#else
    using Wide = float;
    using WideMask = bool;
    using WideDoubles = double;
#endif
    BRINDLEWAVE_END_LANES_ABI
} // namespace Lanes
