#pragma once

#include "EngineSse.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

/** The side-chain filters: the framework's state-variable filter step, run over blocks. */
// The side-chain filters' parameters are the framework's state-variable filter's, whose
// classes are marked deprecated in JUCE 7.
#if defined(__GNUC__)
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
    #pragma warning(push)
    #pragma warning(disable : 4996)
#endif

namespace EngineKernels
{
    /** The coefficients of one state-variable filter, as the framework stores them. */
    struct FilterCoefficients
    {
        float g, R2, h;

        explicit FilterCoefficients (const juce::dsp::StateVariableFilter::Parameters<float>& p) noexcept
            : g (p.g)
            , R2 (p.R2)
            , h (p.h)
        {
        }
    };

    /** One sample of juce::dsp::StateVariableFilter::Filter<float>, the same operations in the
        same order; s1 and s2 are its two integrators. Returns the low-pass or the high-pass output. */
    template <bool lowPass>
    inline float stateVariableStep (float sample, float& s1, float& s2, const FilterCoefficients& c) noexcept
    {
        const auto y2 = (sample - s1 * c.R2 - s1 * c.g - s2) * c.h;
        const auto y1 = y2 * c.g + s1;
        s1 = y2 * c.g + y1;
        const auto y0 = y1 * c.g + s2;
        s2 = y1 * c.g + y0;
        return lowPass ? y0 : y2;
    }

    /** Low-pass then high-pass over a block, either stage optional. Integrators: low-pass s1,
        s2, high-pass s1, s2. */
    template <bool runLowPass, bool runHighPass>
    inline float filterSample (float sample, std::array<float, 4>& integrators, const FilterCoefficients& low, const FilterCoefficients& high) noexcept
    {
        if (runLowPass)
            sample = stateVariableStep<true> (sample, integrators[0], integrators[1], low);

        if (runHighPass)
            sample = stateVariableStep<false> (sample, integrators[2], integrators[3], high);

        return sample;
    }

#if BRINDLEWAVE_ENGINE_WITH_SSE
    /** Filter coefficients in every lane of a register. */
    struct PackedFilterCoefficients
    {
        __m128 g, R2, h;

        explicit PackedFilterCoefficients (const FilterCoefficients& c) noexcept
            : g (_mm_set1_ps (c.g))
            , R2 (_mm_set1_ps (c.R2))
            , h (_mm_set1_ps (c.h))
        {
        }
    };

    /** stateVariableStep for two channels side by side in lanes 0 and 1: each lane sees the
        same operations in the same order, so it gets the same bits. */
    template <bool lowPass>
    inline __m128 stateVariableStep (__m128 sample, __m128& s1, __m128& s2, const PackedFilterCoefficients& c) noexcept
    {
        const auto y2 = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (_mm_sub_ps (sample, _mm_mul_ps (s1, c.R2)), _mm_mul_ps (s1, c.g)), s2), c.h);
        const auto y2g = _mm_mul_ps (y2, c.g);
        const auto y1 = _mm_add_ps (y2g, s1);
        s1 = _mm_add_ps (y2g, y1);
        const auto y1g = _mm_mul_ps (y1, c.g);
        const auto y0 = _mm_add_ps (y1g, s2);
        s2 = _mm_add_ps (y1g, y0);
        return lowPass ? y0 : y2;
    }

    /** The integrators of two channels' side-chain filters, in lanes 0 and 1 (lanes 2 and
        3 zero): low-pass s1, s2, high-pass s1, s2. */
    struct PackedIntegrators
    {
        __m128 lowS1, lowS2, highS1, highS2;
    };

    inline PackedIntegrators packIntegrators (const std::array<float, 4>& first, const std::array<float, 4>& second) noexcept
    {
        const auto zero = _mm_setzero_ps();
        const auto a = _mm_loadu_ps (first.data());
        const auto b = _mm_loadu_ps (second.data());
        const auto low = _mm_unpacklo_ps (a, b);  // a0 b0 a1 b1
        const auto high = _mm_unpackhi_ps (a, b); // a2 b2 a3 b3
        return { _mm_movelh_ps (low, zero), _mm_movehl_ps (zero, low), _mm_movelh_ps (high, zero), _mm_movehl_ps (zero, high) };
    }

    inline void unpackIntegrators (const PackedIntegrators& packed, std::array<float, 4>& first, std::array<float, 4>& second) noexcept
    {
        const auto low = _mm_unpacklo_ps (packed.lowS1, packed.lowS2);    // a0 a1 b0 b1
        const auto high = _mm_unpacklo_ps (packed.highS1, packed.highS2); // a2 a3 b2 b3
        _mm_storeu_ps (first.data(), _mm_movelh_ps (low, high));
        _mm_storeu_ps (second.data(), _mm_movehl_ps (high, low));
    }

    /** juce::dsp::util::snapToZero in every lane: values within 1e-8 of zero, and NaN, become 0. */
    inline __m128 snapToZero (__m128 values) noexcept
    {
        const auto kept = _mm_or_ps (_mm_cmplt_ps (values, _mm_set1_ps (-1.0e-8f)), _mm_cmpgt_ps (values, _mm_set1_ps (1.0e-8f)));
        return _mm_and_ps (values, kept);
    }

    /** The framework rounds tiny integrator values to zero after each block it filters: the
        integrators of the filters that ran are snapped in their registers. */
    template <bool runLowPass, bool runHighPass>
    inline void snapToZero (PackedIntegrators& packed) noexcept
    {
    #if JUCE_DSP_ENABLE_SNAP_TO_ZERO
        if (runLowPass)
        {
            packed.lowS1 = snapToZero (packed.lowS1);
            packed.lowS2 = snapToZero (packed.lowS2);
        }

        if (runHighPass)
        {
            packed.highS1 = snapToZero (packed.highS1);
            packed.highS2 = snapToZero (packed.highS2);
        }
    #else
        juce::ignoreUnused (packed);
    #endif
    }

    /** One frame of two channels through the low-pass, then the high-pass. */
    template <bool runLowPass, bool runHighPass>
    inline __m128 filterFrame (__m128 x, PackedIntegrators& s, const PackedFilterCoefficients& low, const PackedFilterCoefficients& high) noexcept
    {
        if (runLowPass)
            x = stateVariableStep<true> (x, s.lowS1, s.lowS2, low);

        if (runHighPass)
            x = stateVariableStep<false> (x, s.highS1, s.highS2, high);

        return x;
    }

    /** Both filters over two channels of a block, in lanes 0 and 1; lanes 2 and 3 carry zeros
        throughout. The integrators come from and go back to the channels' arrays. */
    template <bool runLowPass, bool runHighPass>
    void filterPair (float* first, float* second, int numSamples, std::array<float, 4>& firstState, std::array<float, 4>& secondState, const FilterCoefficients& low, const FilterCoefficients& high) noexcept
    {
        const PackedFilterCoefficients packedLow (low), packedHigh (high);
        auto integrators = packIntegrators (firstState, secondState);

        const auto step = [&] (__m128 x)
        { return filterFrame<runLowPass, runHighPass> (x, integrators, packedLow, packedHigh); };

        auto i = 0;

        for (; i + 4 <= numSamples; i += 4)
        {
            const auto x = loadFourFrames (first + i, second + i);
            const auto y0 = step (x.frame[0]);
            const auto y1 = step (x.frame[1]);
            const auto y2 = step (x.frame[2]);
            const auto y3 = step (x.frame[3]);
            storeFourFrames (first + i, second + i, y0, y1, y2, y3);
        }

        for (; i < numSamples; ++i)
            storeFrame (first + i, second + i, step (loadFrame (first + i, second + i)));

        unpackIntegrators (integrators, firstState, secondState);
    }
#endif

    /** The framework rounds tiny integrator values to zero after each block it filters. */
    template <bool runLowPass, bool runHighPass>
    void snapToZero (std::array<float, 4>& state) noexcept
    {
#if JUCE_DSP_ENABLE_SNAP_TO_ZERO
        if (runLowPass)
        {
            juce::dsp::util::snapToZero (state[0]);
            juce::dsp::util::snapToZero (state[1]);
        }

        if (runHighPass)
        {
            juce::dsp::util::snapToZero (state[2]);
            juce::dsp::util::snapToZero (state[3]);
        }
#else
        juce::ignoreUnused (state);
#endif
    }

    /** Both filters over the channels of a block; integrators[c] belongs to the block's channel c. */
    template <bool runLowPass, bool runHighPass>
    void filterBlock (juce::AudioBuffer<float>& block, std::array<float, 4>* integrators, int numIntegrators, const FilterCoefficients& low, const FilterCoefficients& high) noexcept
    {
        const auto channels = juce::jmin (block.getNumChannels(), numIntegrators);
        const auto numSamples = block.getNumSamples();
        const auto snap = [] (std::array<float, 4>& state)
        { snapToZero<runLowPass, runHighPass> (state); };

        auto channel = 0;

        // Two channels side by side: four serial recurrences (two filters each) overlap, and
        // with SSE one instruction serves both channels.
        for (; channel + 1 < channels; channel += 2)
        {
            auto first = integrators[(size_t) channel];
            auto second = integrators[(size_t) channel + 1];
            auto* firstSamples = block.getWritePointer (channel);
            auto* secondSamples = block.getWritePointer (channel + 1);

#if BRINDLEWAVE_ENGINE_WITH_SSE
            filterPair<runLowPass, runHighPass> (firstSamples, secondSamples, numSamples, first, second, low, high);
#else
            for (auto i = 0; i < numSamples; ++i)
            {
                firstSamples[i] = filterSample<runLowPass, runHighPass> (firstSamples[i], first, low, high);
                secondSamples[i] = filterSample<runLowPass, runHighPass> (secondSamples[i], second, low, high);
            }
#endif

            snap (first);
            snap (second);
            integrators[(size_t) channel] = first;
            integrators[(size_t) channel + 1] = second;
        }

        for (; channel < channels; ++channel)
        {
            auto state = integrators[(size_t) channel];
            auto* samples = block.getWritePointer (channel);

            for (auto i = 0; i < numSamples; ++i)
                samples[i] = filterSample<runLowPass, runHighPass> (samples[i], state, low, high);

            snap (state);
            integrators[(size_t) channel] = state;
        }
    }
} // namespace EngineKernels

#if defined(__GNUC__)
    #pragma GCC diagnostic pop
#elif defined(_MSC_VER)
    #pragma warning(pop)
#endif
