#include "LevelTracker.h"
#include "DynamicsEngine.h"
#include "EngineSettings.h"

#include <algorithm>
#include <cmath>

#if defined(__GNUC__)
    #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
    #pragma warning(disable : 4996)
#endif

using namespace EngineKernels;

void DynamicsEngine::analyseSidechain (const juce::AudioBuffer<float>& block, int channels, int numSamples) noexcept
{
    auto channel = 0;

#if BRINDLEWAVE_ENGINE_WITH_SSE
    const FilterCoefficients low (*lowPassFilter.state);
    const FilterCoefficients high (*highPassFilter.state);
    const auto runLowPass = lowPassHz < lowPassOffFromHz;
    const auto runHighPass = highPassHz > highPassOffUpToHz;
    const auto settings = makeStepSettings (*this);

    for (; channel + 1 < channels; channel += 2)
    {
        const auto c = (size_t) channel;
        const PackedTrackSettings track (settings, fastFallAboveDb.data() + c, thresholdFloorDb.data() + c);
        auto envelope = _mm_setr_ps (envelopeDb[c], envelopeDb[c + 1], 0.0f, 0.0f);
        auto thresholdRaw = _mm_setr_ps (adaptiveThresholdRawDb[c], adaptiveThresholdRawDb[c + 1], 0.0f, 0.0f);
        const auto* inputA = block.getReadPointer (channel);
        const auto* inputB = block.getReadPointer (channel + 1);
        auto& stateA = sidechainIntegrators[c];
        auto& stateB = sidechainIntegrators[c + 1];

        // The raw thresholds go into the side-chain buffer, which holds the filtered input on
        // the one-stage-at-a-time path.
        const PairOutputs out { levelBuffer.getWritePointer (channel),
                                levelBuffer.getWritePointer (channel + 1),
                                delayedEnvelopeBuffer.getWritePointer (channel),
                                delayedEnvelopeBuffer.getWritePointer (channel + 1),
                                sidechainBuffer.getWritePointer (channel),
                                sidechainBuffer.getWritePointer (channel + 1) };

        auto overflowed = false;

        if (runLowPass && runHighPass)
            overflowed = analysePair<true, true> (inputA, inputB, out, numSamples, stateA, stateB, low, high, track, envelope, thresholdRaw);
        else if (runLowPass)
            overflowed = analysePair<true, false> (inputA, inputB, out, numSamples, stateA, stateB, low, high, track, envelope, thresholdRaw);
        else if (runHighPass)
            overflowed = analysePair<false, true> (inputA, inputB, out, numSamples, stateA, stateB, low, high, track, envelope, thresholdRaw);
        else
            overflowed = analysePair<false, false> (inputA, inputB, out, numSamples, stateA, stateB, low, high, track, envelope, thresholdRaw);

        if (overflowed)
            sidechainFiltersNeedReset = true;

        storePair (envelopeDb.data() + c, envelope);
        storePair (adaptiveThresholdRawDb.data() + c, thresholdRaw);
    }
#endif

    if (channel >= channels)
        return;

    // The remaining channels one stage at a time: filtered in the side-chain buffer, then
    // converted and tracked.
    for (auto c = channel; c < channels; ++c)
        sidechainBuffer.copyFrom (c, 0, block, c, 0, numSamples);

    juce::AudioBuffer<float> rest (sidechainBuffer.getArrayOfWritePointers() + channel, channels - channel, numSamples);
    filterSidechain (rest, channel);
    convertLevels (channel, channels, numSamples);
    trackLevels (channel, channels, numSamples);
}

float DynamicsEngine::levelOf (float sample) noexcept
{
    // The lower bound also maps NaN to silence; the upper one keeps the polynomial products
    // finite for absurd inputs, where the curve is flat at +91.33 anyway.
    const auto u = std::min (1.0e6f, std::max (1.0e-21f, std::abs (sample))) - 1.0f;
    const auto numerator = (((137.0f * u + 2310.0f) * u + 9870.0f) * u + 15120.0f) * u + 7560.0f;
    const auto denominator = ((((30.0f * u + 900.0f) * u + 6300.0f) * u + 16800.0f) * u + 18900.0f) * u + 7560.0f;
    return (20.0f * u) * numerator / denominator;
}

void DynamicsEngine::convertLevels (int firstChannel, int channels, int numSamples) noexcept
{
    for (auto channel = firstChannel; channel < channels; ++channel)
    {
        const auto* input = sidechainBuffer.getReadPointer (channel);
        auto* levels = levelBuffer.getWritePointer (channel);

        auto i = 0;

#if BRINDLEWAVE_ENGINE_WITH_SSE
        for (; i + 4 <= numSamples; i += 4)
            _mm_storeu_ps (levels + i, levelOfFour (_mm_loadu_ps (input + i)));
#endif

        for (; i < numSamples; ++i)
            levels[i] = levelOf (input[i]);

        // A filter whose state has overflowed keeps putting out non-finite samples.
        if (numSamples > 0 && ! isFinite (input[numSamples - 1]))
            sidechainFiltersNeedReset = true;
    }
}

void DynamicsEngine::trackLevels (int firstChannel, int channels, int numSamples) noexcept
{
    const auto settings = makeStepSettings (*this);

    for (auto channel = firstChannel; channel < channels; ++channel)
    {
        const auto c = (size_t) channel;
        auto envelope = envelopeDb[c];
        auto thresholdRaw = adaptiveThresholdRawDb[c];
        const auto fastFallAbove = fastFallAboveDb[c];
        const auto thresholdFloor = thresholdFloorDb[c];
        const auto* levels = levelBuffer.getReadPointer (channel);
        auto* envelopes = delayedEnvelopeBuffer.getWritePointer (channel);
        auto* rawThresholds = sidechainBuffer.getWritePointer (channel);

        for (auto i = 0; i < numSamples; ++i)
        {
            trackLevel (envelope, thresholdRaw, levels[i], settings, fastFallAbove, thresholdFloor);
            envelopes[i] = envelope;
            rawThresholds[i] = thresholdRaw;
        }

        envelopeDb[c] = envelope;
        adaptiveThresholdRawDb[c] = thresholdRaw;
    }
}
