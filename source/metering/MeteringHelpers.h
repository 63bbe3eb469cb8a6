#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <limits>

// SSE where the framework uses it; defining the switch as 0 builds the scalar code, which
// gives the same results.
#ifndef BRINDLEWAVE_METERING_WITH_SSE
    #if JUCE_USE_SSE_INTRINSICS
        #define BRINDLEWAVE_METERING_WITH_SSE 1
    #else
        #define BRINDLEWAVE_METERING_WITH_SSE 0
    #endif
#endif

#if BRINDLEWAVE_METERING_WITH_SSE
    #include <emmintrin.h>
#endif

/** Helpers shared by the level and loudness meters. */
namespace Metering
{
    /** Largest sample magnitude that the meters take as it is: 120 dB above full scale.
        Squares and slot sums of samples clamped to it stay far inside float range at any
        sample rate, so no meter state can overflow. */
    inline constexpr float maxSampleMagnitude = 1.0e6f;

    /** What a meter accumulates or filters for one sample: a non-finite sample counts as
        silence, a huge one as the largest magnitude taken. */
    inline float sanitise (float sample) noexcept
    {
        if (! std::isfinite (sample))
            return 0.0f;

        return sample > maxSampleMagnitude ? maxSampleMagnitude
                                           : (sample < -maxSampleMagnitude ? -maxSampleMagnitude : sample);
    }

#if BRINDLEWAVE_METERING_WITH_SSE
    /** The samples with their sign bits cleared. An and with a mask, which the compiler can
        take from memory, where an and-not would first copy the sign mask into a register. */
    inline __m128 magnitudes (__m128 samples) noexcept
    {
        return _mm_and_ps (samples, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
    }

    /** sanitise for four samples at once, with the same results: clamped to the largest
        magnitude, and zero where not finite (maxps gives -max for NaN, which the mask clears). */
    inline __m128 sanitise (__m128 samples) noexcept
    {
        const auto magnitude = magnitudes (samples);
        const auto finite = _mm_cmplt_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::infinity()));
        const auto clamped = _mm_min_ps (_mm_max_ps (samples, _mm_set1_ps (-maxSampleMagnitude)), _mm_set1_ps (maxSampleMagnitude));
        return _mm_and_ps (clamped, finite);
    }

    /** False only when sanitise leaves every sample of the registers as it is: all finite
        and no larger than the largest magnitude taken. The magnitudes' bits are or-ed
        together, which as an integer is at least each one's and, for positive floats,
        integers order as the floats do; so a sample that needs sanitising always gives
        true, and some samples of 2 or more that do not may give true as well. */
    inline bool mayNeedSanitising (__m128 a, __m128 b, __m128 c, __m128 d) noexcept
    {
        const auto combined = magnitudes (_mm_or_ps (_mm_or_ps (a, b), _mm_or_ps (c, d)));
        const auto limit = _mm_castps_si128 (_mm_set1_ps (maxSampleMagnitude));
        return _mm_movemask_epi8 (_mm_cmpgt_epi32 (_mm_castps_si128 (combined), limit)) != 0;
    }
#endif

    /** Adds the squares of `count` sanitised samples to sum, one after the other in order.
        The squares are found four at a time; the sum keeps its order of additions, so its
        bits are those of adding one square at a time. */
    inline void addSquares (const float* samples, int count, float& sum) noexcept
    {
        auto total = sum;
        auto i = 0;

#if BRINDLEWAVE_METERING_WITH_SSE
        for (; i + 4 <= count; i += 4)
        {
            const auto x = sanitise (_mm_loadu_ps (samples + i));
            alignas (16) float squares[4];
            _mm_store_ps (squares, _mm_mul_ps (x, x));
            total += squares[0];
            total += squares[1];
            total += squares[2];
            total += squares[3];
        }
#endif

        for (; i < count; ++i)
        {
            const auto x = sanitise (samples[i]);
            total += x * x;
        }

        sum = total;
    }

    /** addSquares for two channels at once, each into its own sum with its own order of
        additions kept: the same bits as two separate calls, with the two serial chains of
        additions overlapping in the processor. */
    inline void addSquares (const float* samplesA, const float* samplesB, int count, float& sumA, float& sumB) noexcept
    {
        auto i = 0;

#if BRINDLEWAVE_METERING_WITH_SSE
        // Lanes 0 and 1 carry the two sums; lanes 2 and 3 pick up bounded values that are
        // never read.
        auto sums = _mm_setr_ps (sumA, sumB, 0.0f, 0.0f);

        for (; i + 4 <= count; i += 4)
        {
            const auto a = sanitise (_mm_loadu_ps (samplesA + i));
            const auto b = sanitise (_mm_loadu_ps (samplesB + i));
            const auto squaresA = _mm_mul_ps (a, a);
            const auto squaresB = _mm_mul_ps (b, b);
            const auto first = _mm_unpacklo_ps (squaresA, squaresB);  // a0 b0 a1 b1
            const auto second = _mm_unpackhi_ps (squaresA, squaresB); // a2 b2 a3 b3
            sums = _mm_add_ps (sums, first);
            sums = _mm_add_ps (sums, _mm_movehl_ps (first, first));
            sums = _mm_add_ps (sums, second);
            sums = _mm_add_ps (sums, _mm_movehl_ps (second, second));
        }

        sumA = _mm_cvtss_f32 (sums);
        sumB = _mm_cvtss_f32 (_mm_shuffle_ps (sums, sums, _MM_SHUFFLE (1, 1, 1, 1)));
#endif

        for (; i < count; ++i)
        {
            const auto a = sanitise (samplesA[i]);
            const auto b = sanitise (samplesB[i]);
            sumA += a * a;
            sumB += b * b;
        }
    }

    /** addSquares for four channels at once, samples `start` to `start + count` of each into
        its slot `slot`: each lane of one register keeps its channel's order of additions, so
        the sums are bit for bit those of four separate calls, with one serial chain of
        additions for all four. */
    inline void addSquares (const float* const* samples, int start, int count, float* const* slots, int slot) noexcept
    {
#if BRINDLEWAVE_METERING_WITH_SSE
        auto sums = _mm_setr_ps (slots[0][slot], slots[1][slot], slots[2][slot], slots[3][slot]);
        auto i = start;
        const auto end = start + count;

        for (; i + 4 <= end; i += 4)
        {
            const auto a = sanitise (_mm_loadu_ps (samples[0] + i));
            const auto b = sanitise (_mm_loadu_ps (samples[1] + i));
            const auto c = sanitise (_mm_loadu_ps (samples[2] + i));
            const auto d = sanitise (_mm_loadu_ps (samples[3] + i));
            auto first = _mm_mul_ps (a, a);
            auto second = _mm_mul_ps (b, b);
            auto third = _mm_mul_ps (c, c);
            auto fourth = _mm_mul_ps (d, d);
            _MM_TRANSPOSE4_PS (first, second, third, fourth); // one sample of all four per register
            sums = _mm_add_ps (sums, first);
            sums = _mm_add_ps (sums, second);
            sums = _mm_add_ps (sums, third);
            sums = _mm_add_ps (sums, fourth);
        }

        for (; i < end; ++i)
        {
            const auto x = sanitise (_mm_setr_ps (samples[0][i], samples[1][i], samples[2][i], samples[3][i]));
            sums = _mm_add_ps (sums, _mm_mul_ps (x, x));
        }

        alignas (16) float lanes[4];
        _mm_store_ps (lanes, sums);

        for (size_t k = 0; k < 4; ++k)
            slots[k][slot] = lanes[k];
#else
        addSquares (samples[0] + start, samples[1] + start, count, slots[0][slot], slots[1][slot]);
        addSquares (samples[2] + start, samples[3] + start, count, slots[2][slot], slots[3][slot]);
#endif
    }
} // namespace Metering
