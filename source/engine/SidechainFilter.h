#pragma once

#include "Lanes.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

// The side-chain filters' parameters are the framework's state-variable filter's, whose
// classes are marked deprecated in JUCE 7.
#if defined(__GNUC__)
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
    #pragma warning(push)
    #pragma warning(disable : 4996)
#endif

/** The side-chain filters: the framework's state-variable filter step, written once for one
    channel (float) and for two channels side by side (Lanes::Lane), run over blocks. */
namespace EngineKernels
{
    BRINDLEWAVE_BEGIN_LANES_ABI
    /** The framework's parameters of one state-variable filter, in every lane. */
    template <typename V>
    struct FilterCoefficients
    {
        V g, R2, h;

        explicit FilterCoefficients (const juce::dsp::StateVariableFilter::Parameters<float>& p) noexcept
            : g (p.g)
            , R2 (p.R2)
            , h (p.h)
        {
        }

        FilterCoefficients (V newG, V newR2, V newH) noexcept
            : g (newG)
            , R2 (newR2)
            , h (newH)
        {
        }
    };

    /** The integrators of the low-pass (s1, s2), then of the high-pass. */
    template <typename V>
    struct FilterState
    {
        V lowS1, lowS2, highS1, highS2;
    };

    /** Where a channel keeps its filters' integrators between blocks, in FilterState's order. */
    using StoredFilterState = std::array<float, 4>;

    /** The framework's threshold below which juce::dsp::util::snapToZero rounds to zero. */
    constexpr float snapToZeroBelow = 1.0e-8f;

    /** One sample of juce::dsp::StateVariableFilter::Filter<float>, the same operations in the
        same order; s1 and s2 are its two integrators. Returns the low-pass or the high-pass
        output. Lanes each get the float step's bits. */
    template <typename V>
    struct FilterOutputs
    {
        V lowPass, highPass;
    };

    template <typename V>
    inline FilterOutputs<V> stateVariableSteps (V sample, V& s1, V& s2, const FilterCoefficients<V>& c) noexcept
    {
        const auto y2 = (sample - s1 * c.R2 - s1 * c.g - s2) * c.h;
        const auto y2g = y2 * c.g;
        const auto y1 = y2g + s1;
        s1 = y2g + y1;
        const auto y1g = y1 * c.g;
        const auto y0 = y1g + s2;
        s2 = y1g + y0;
        return { y0, y2 };
    }

    template <bool lowPass, typename V>
    inline V stateVariableStep (V sample, V& s1, V& s2, const FilterCoefficients<V>& c) noexcept
    {
        const auto y = stateVariableSteps (sample, s1, s2, c);
        return lowPass ? y.lowPass : y.highPass;
    }

    /** One sample through the low-pass, then the high-pass, either stage optional. */
    template <bool runLowPass, bool runHighPass, typename V>
    inline V filterSample (V x, FilterState<V>& s, const FilterCoefficients<V>& low, const FilterCoefficients<V>& high) noexcept
    {
        if (runLowPass)
            x = stateVariableStep<true> (x, s.lowS1, s.lowS2, low);

        if (runHighPass)
            x = stateVariableStep<false> (x, s.highS1, s.highS2, high);

        return x;
    }

    /** juce::dsp::util::snapToZero: values within 1e-8 of zero, and NaN, become +0. */
    template <typename V>
    inline V snapToZero (V values) noexcept
    {
        return Lanes::keepWhere (Lanes::maskOr (values<V (-snapToZeroBelow), values> V (snapToZeroBelow)), values);
    }

    /** The framework rounds tiny integrator values to zero after each block it filters: the
        integrators of the filters that ran are snapped. */
    template <bool runLowPass, bool runHighPass, typename V>
    inline void snapToZero (FilterState<V>& s) noexcept
    {
#if JUCE_DSP_ENABLE_SNAP_TO_ZERO
        if (runLowPass)
        {
            s.lowS1 = snapToZero (s.lowS1);
            s.lowS2 = snapToZero (s.lowS2);
        }

        if (runHighPass)
        {
            s.highS1 = snapToZero (s.highS1);
            s.highS2 = snapToZero (s.highS2);
        }
#else
        juce::ignoreUnused (s);
#endif
    }

    inline FilterState<float> loadFilterState (const StoredFilterState& stored) noexcept
    {
        return { stored[0], stored[1], stored[2], stored[3] };
    }

    inline void storeFilterState (const FilterState<float>& s, StoredFilterState& stored) noexcept
    {
        stored = { s.lowS1, s.lowS2, s.highS1, s.highS2 };
    }

#if BRINDLEWAVE_SIMD
    /** Two channels' integrators in lanes 0 and 1 (lanes 2 and 3 zero): a transposition. */
    inline FilterState<Lanes::Lane> loadFilterStates (const StoredFilterState& first, const StoredFilterState& second) noexcept
    {
        const auto f = Lanes::loadFourFrames (first.data(), second.data());
        return { f.frame[0], f.frame[1], f.frame[2], f.frame[3] };
    }

    inline void storeFilterStates (const FilterState<Lanes::Lane>& s, StoredFilterState& first, StoredFilterState& second) noexcept
    {
        Lanes::storeFourFrames (first.data(), second.data(), s.lowS1, s.lowS2, s.highS1, s.highS2);
    }

    /** Both filters of two channels in one register: the low-pass in lanes 0 and 1, the
        high-pass in lanes 2 and 3, one sample behind. Each step takes a new frame into the
        low-pass and the low-pass's previous output into the high-pass, so that one instruction
        serves both filters; every lane runs stateVariableStep's operations in its order, so
        the outputs are filterSample's. Each step's low-pass output is kept (lanes 2 and 3 of it
        are the high-pass's, which nothing reads) and its high-pass output given out (lanes 0
        and 1 of that are the low-pass's), so that no select sits in the recurrence. A run is
        prime (first frame), next (each later frame, giving the frame before it) and finish
        (giving the last frame). */
    class PackedFilterPair
    {
    public:
        using Lane = Lanes::Lane;

        /** The integrators come from two channels' arrays (FilterState's order each): a0 b0 a2 b2
            for s1 and a1 b1 a3 b3 for s2, picked straight from the two loads. */
        PackedFilterPair (const StoredFilterState& first, const StoredFilterState& second, const FilterCoefficients<Lane>& low, const FilterCoefficients<Lane>& high) noexcept
            : PackedFilterPair (Lanes::load<Lane> (first.data()), Lanes::load<Lane> (second.data()), low, high)
        {
        }

        /** The first frame, into the low-pass alone: the high-pass lanes keep their state. */
        void prime (const Lane& frame) noexcept
        {
            const auto keptS1 = s1, keptS2 = s2;
            previousLowPass = stateVariableSteps (frame, s1, s2, c).lowPass;
            s1 = Lanes::halvesOf (s1, keptS1);
            s2 = Lanes::halvesOf (s2, keptS2);
        }

        /** The next frame in; the frame before it out of both filters, in lanes 0 and 1. */
        Lane next (const Lane& frame) noexcept
        {
            const auto y = stateVariableSteps (Lanes::lowHalves (frame, previousLowPass), s1, s2, c);
            previousLowPass = y.lowPass;
            return Lanes::laterFrame (y.highPass);
        }

        /** The last frame out of both filters: the low-pass lanes keep their state. */
        Lane finish() noexcept
        {
            const auto keptS1 = s1, keptS2 = s2;
            const auto y = stateVariableSteps (Lanes::lowHalves (Lane (0.0f), previousLowPass), s1, s2, c);
            s1 = Lanes::halvesOf (keptS1, s1);
            s2 = Lanes::halvesOf (keptS2, s2);
            return Lanes::laterFrame (y.highPass);
        }

        /** snapToZero of both filters' integrators, as after a block. */
        void snapToZero() noexcept
        {
    #if JUCE_DSP_ENABLE_SNAP_TO_ZERO
            s1 = EngineKernels::snapToZero (s1);
            s2 = EngineKernels::snapToZero (s2);
    #endif
        }

        /** The integrators back to the two channels' arrays. */
        void store (StoredFilterState& first, StoredFilterState& second) const noexcept
        {
            const auto early = Lanes::lowHalves (s1, s2), late = Lanes::highHalves (s1, s2);
            Lanes::store (first.data(), Lanes::evenLanes (early, late));
            Lanes::store (second.data(), Lanes::oddLanes (early, late));
        }

    private:
        PackedFilterPair (const Lane& first, const Lane& second, const FilterCoefficients<Lane>& low, const FilterCoefficients<Lane>& high) noexcept
            : s1 (Lanes::evenLanes (Lanes::lowHalves (first, second), Lanes::highHalves (first, second)))
            , s2 (Lanes::oddLanes (Lanes::lowHalves (first, second), Lanes::highHalves (first, second)))
            , c (Lanes::lowHalves (low.g, high.g), Lanes::lowHalves (low.R2, high.R2), Lanes::lowHalves (low.h, high.h))
        {
        }

        Lane s1, s2;
        const FilterCoefficients<Lane> c;
        Lane previousLowPass = Lane (0.0f);
    };

    /** Both filters over two channels of a block, in lanes 0 and 1; lanes 2 and 3 carry zeros
        throughout. The integrators come from and go back to the channels' arrays. */
    template <bool runLowPass, bool runHighPass>
    void filterPair (float* first, float* second, int numSamples, StoredFilterState& firstState, StoredFilterState& secondState, const FilterCoefficients<Lanes::Lane>& low, const FilterCoefficients<Lanes::Lane>& high) noexcept
    {
        using Lanes::Lane;
        const auto lowLanes = low;
        const auto highLanes = high;
        auto state = loadFilterStates (firstState, secondState);

        const auto step = [&] (Lane x)
        { return filterSample<runLowPass, runHighPass> (x, state, lowLanes, highLanes); };

        auto i = 0;

        for (; i + 4 <= numSamples; i += 4)
        {
            const auto x = Lanes::loadFourFrames (first + i, second + i);
            const auto y0 = step (x.frame[0]);
            const auto y1 = step (x.frame[1]);
            const auto y2 = step (x.frame[2]);
            const auto y3 = step (x.frame[3]);
            Lanes::storeFourFrames (first + i, second + i, y0, y1, y2, y3);
        }

        for (; i < numSamples; ++i)
            Lanes::storeFrame (first + i, second + i, step (Lanes::loadFrame (first + i, second + i)));

        snapToZero<runLowPass, runHighPass> (state);
        storeFilterStates (state, firstState, secondState);
    }
#endif

    /** Both filters over one channel of a block. */
    template <bool runLowPass, bool runHighPass>
    void filterChannel (float* samples, int numSamples, StoredFilterState& stored, const FilterCoefficients<float>& low, const FilterCoefficients<float>& high) noexcept
    {
        auto state = loadFilterState (stored);

        for (auto i = 0; i < numSamples; ++i)
            samples[i] = filterSample<runLowPass, runHighPass> (samples[i], state, low, high);

        snapToZero<runLowPass, runHighPass> (state);
        storeFilterState (state, stored);
    }

    /** Both filters over the channels of a block; states[c] belongs to the block's channel c. */
    template <bool runLowPass, bool runHighPass>
    void filterBlock (juce::AudioBuffer<float>& block, StoredFilterState* states, int numStates, const juce::dsp::StateVariableFilter::Parameters<float>& lowParameters, const juce::dsp::StateVariableFilter::Parameters<float>& highParameters) noexcept
    {
        const auto channels = juce::jmin (block.getNumChannels(), numStates);
        const auto numSamples = block.getNumSamples();
        const FilterCoefficients<float> low (lowParameters), high (highParameters);
        auto channel = 0;

        // Two channels side by side: four serial recurrences (two filters each) overlap, and
        // with the lanes one instruction serves both channels.
        for (; channel + 1 < channels; channel += 2)
        {
            auto* firstSamples = block.getWritePointer (channel);
            auto* secondSamples = block.getWritePointer (channel + 1);

#if BRINDLEWAVE_SIMD
            const FilterCoefficients<Lanes::Lane> packedLow (lowParameters), packedHigh (highParameters);
            filterPair<runLowPass, runHighPass> (firstSamples, secondSamples, numSamples, states[channel], states[channel + 1], packedLow, packedHigh);
#else
            auto first = loadFilterState (states[channel]);
            auto second = loadFilterState (states[channel + 1]);

            for (auto i = 0; i < numSamples; ++i)
            {
                firstSamples[i] = filterSample<runLowPass, runHighPass> (firstSamples[i], first, low, high);
                secondSamples[i] = filterSample<runLowPass, runHighPass> (secondSamples[i], second, low, high);
            }

            snapToZero<runLowPass, runHighPass> (first);
            snapToZero<runLowPass, runHighPass> (second);
            storeFilterState (first, states[channel]);
            storeFilterState (second, states[channel + 1]);
#endif
        }

        for (; channel < channels; ++channel)
            filterChannel<runLowPass, runHighPass> (block.getWritePointer (channel), numSamples, states[channel], low, high);
    }
    BRINDLEWAVE_END_LANES_ABI
} // namespace EngineKernels

#if defined(__GNUC__)
    #pragma GCC diagnostic pop
#elif defined(_MSC_VER)
    #pragma warning(pop)
#endif
