#include "BlockExp.h"
#include "Lanes.h"

#include <cmath>
#include <cstdint>

namespace BlockExp
{
#if BRINDLEWAVE_SIMD_SSE2
    namespace
    {
        /** 2^(i/32) correctly rounded to double, less i << 47: adding k << 47 to entry k % 32
            then gives 2^(k/32) for any k the clamped inputs produce. */
        alignas (16) constexpr std::uint64_t powersOfTwo[32] = {
            0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13, 0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540
        };

        /** e^x for two doubles that came from floats in [-104, 89]. */
        inline __m128d expOfPair (__m128d x) noexcept
        {
            // x * 32 / ln 2 = k + r, k whole (ties to even, by adding and taking away 1.5 * 2^52),
            // |r| <= 1/2; e^x = 2^(k/32) * 2^(r/32).
            const auto scaled = _mm_mul_pd (_mm_set1_pd (0x1.71547652b82fep+0 * 32), x);
            const auto shift = _mm_set1_pd (0x1.8p+52);
            const auto shifted = _mm_add_pd (scaled, shift);
            const auto k = _mm_castpd_si128 (shifted);
            const auto r = _mm_sub_pd (scaled, _mm_sub_pd (shifted, shift));

            const auto first = _mm_cvtsi128_si32 (k) & 31;
            const auto second = _mm_cvtsi128_si32 (_mm_unpackhi_epi64 (k, k)) & 31;
            const auto entries = _mm_unpacklo_epi64 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (powersOfTwo + first)),
                                                     _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (powersOfTwo + second)));
            const auto scale = _mm_castsi128_pd (_mm_add_epi64 (entries, _mm_slli_epi64 (k, 47)));

            // 2^(r/32) ~ 1 + c2 r + c1 r^2 + c0 r^3, evaluated as the library does.
            const auto c0 = _mm_set1_pd (0x1.c6af84b912394p-5 / 32 / 32 / 32);
            const auto c1 = _mm_set1_pd (0x1.ebfce50fac4f3p-3 / 32 / 32);
            const auto c2 = _mm_set1_pd (0x1.62e42ff0c52d6p-1 / 32);
            const auto z = _mm_add_pd (_mm_mul_pd (c0, r), c1);
            const auto r2 = _mm_mul_pd (r, r);
            auto y = _mm_add_pd (_mm_mul_pd (c2, r), _mm_set1_pd (1.0));
            y = _mm_add_pd (_mm_mul_pd (z, r2), y);
            return _mm_mul_pd (y, scale);
        }

        inline __m128 expOfFour (__m128 x) noexcept
        {
            // maxps gives its second operand for NaN, so NaN becomes the lower bound.
            x = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-104.0f)), _mm_set1_ps (89.0f));
            const auto low = _mm_cvtpd_ps (expOfPair (_mm_cvtps_pd (x)));
            const auto high = _mm_cvtpd_ps (expOfPair (_mm_cvtps_pd (_mm_movehl_ps (x, x))));
            return _mm_movelh_ps (low, high);
        }
    } // namespace

    void multiplyByExp (float* destination, const float* source, const float* exponents, int numSamples) noexcept
    {
        auto i = 0;

        for (; i + 4 <= numSamples; i += 4)
            _mm_storeu_ps (destination + i, _mm_mul_ps (_mm_loadu_ps (source + i), expOfFour (_mm_loadu_ps (exponents + i))));

        for (; i < numSamples; ++i)
            destination[i] = source[i] * exp (exponents[i]);
    }

    float exp (float x) noexcept
    {
        return _mm_cvtss_f32 (expOfFour (_mm_set_ss (x)));
    }
#else
    void multiplyByExp (float* destination, const float* source, const float* exponents, int numSamples) noexcept
    {
        for (auto i = 0; i < numSamples; ++i)
            destination[i] = source[i] * exp (exponents[i]);
    }

    float exp (float x) noexcept
    {
        // The bounds of the SSE2 path, with NaN taken as the lower one.
        return std::exp (x >= -104.0f ? (x <= 89.0f ? x : 89.0f) : -104.0f);
    }
#endif

    void multiplyByExp (float* samples, const float* exponents, int numSamples) noexcept
    {
        multiplyByExp (samples, samples, exponents, numSamples);
    }
} // namespace BlockExp
