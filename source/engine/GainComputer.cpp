#include "GainComputer.h"
#include "BlockExp.h"
#include "DynamicsEngine.h"
#include "EngineSettings.h"

using namespace EngineKernels;

float DynamicsEngine::computeStaticReductionDb (float diffDb) const noexcept
{
    StepSettings settings {};
    settings.slope = 1.0f - 1.0f / ratio;
    settings.halfKneeDb = halfKneeDb;
    settings.doubleKneeWidthDb = kneeWidthDb + kneeWidthDb;
    settings.stage2OffsetDb = stage2OffsetDb;
    settings.stage3OffsetDb = stage3OffsetDb;
    return staticReduction (diffDb, settings);
}

void DynamicsEngine::computeGains (const juce::AudioBuffer<float>& block, int channels, int numSamples) noexcept
{
    const auto settings = makeStepSettings (*this);

    // The envelopes and raw thresholds are in place (they depend on the levels alone). Two
    // passes follow, each for every channel: the envelope delay, and the recurrence from the
    // smoothed threshold to the gain. Every value is computed from the same inputs in the
    // same order as when the step runs sample by sample, so the results are the same; the
    // passes keep the delay's loads and stores out of the recurrence.
    juce::AudioBuffer<float> envelopes (delayedEnvelopeBuffer.getArrayOfWritePointers(), channels, numSamples);
    delayEnvelopes (envelopes);

    const auto load = [this] (int channel)
    {
        const auto c = (size_t) channel;
        return ChannelState { adaptiveThresholdDb[c], gateReductionDb[c], staticReductionDb[c], gainReductionDb[c], thresholdShiftDb[c] };
    };

    const auto store = [this] (int channel, const ChannelState& state)
    {
        const auto c = (size_t) channel;
        adaptiveThresholdDb[c] = state.thresholdDb;
        gateReductionDb[c] = state.gateReductionDb;
        staticReductionDb[c] = state.staticReductionDb;
        gainReductionDb[c] = state.gainReductionDb;
        thresholdShiftDb[c] = state.thresholdShiftDb;
    };

    // Channels share nothing, so mid and side run side by side: their two serial recurrences
    // overlap in the processor. The level buffer takes each sample's gain exponent in place
    // of its level.
    auto channel = 0;

    for (; channel + 1 < channels; channel += 2)
    {
        auto* firstLevels = levelBuffer.getWritePointer (channel);
        auto* secondLevels = levelBuffer.getWritePointer (channel + 1);
        const auto* firstRaw = sidechainBuffer.getReadPointer (channel);
        const auto* secondRaw = sidechainBuffer.getReadPointer (channel + 1);
        const auto* firstDelayed = delayedEnvelopeBuffer.getReadPointer (channel);
        const auto* secondDelayed = delayedEnvelopeBuffer.getReadPointer (channel + 1);

#if BRINDLEWAVE_ENGINE_WITH_SSE
        // The two channels' states are neighbours in each state's array: one load and one
        // store each.
        const auto c = (size_t) channel;
        PackedChannelState state { loadPair (adaptiveThresholdDb.data() + c),
                                   loadPair (gateReductionDb.data() + c),
                                   loadPair (staticReductionDb.data() + c),
                                   loadPair (gainReductionDb.data() + c),
                                   loadPair (thresholdShiftDb.data() + c) };

        if (settings.gateEnabled)
            computeGainsOfPackedPair<true> (state, firstLevels, secondLevels, firstRaw, secondRaw, firstDelayed, secondDelayed, numSamples, settings);
        else
            computeGainsOfPackedPair<false> (state, firstLevels, secondLevels, firstRaw, secondRaw, firstDelayed, secondDelayed, numSamples, settings);

        storePair (adaptiveThresholdDb.data() + c, state.thresholdDb);
        storePair (gateReductionDb.data() + c, state.gateReductionDb);
        storePair (staticReductionDb.data() + c, state.staticReductionDb);
        storePair (gainReductionDb.data() + c, state.gainReductionDb);
        storePair (thresholdShiftDb.data() + c, state.thresholdShiftDb);
#else
        auto first = load (channel);
        auto second = load (channel + 1);

        if (settings.gateEnabled)
            computeGainsOfPair<true> (first, second, firstLevels, secondLevels, firstRaw, secondRaw, firstDelayed, secondDelayed, numSamples, settings);
        else
            computeGainsOfPair<false> (first, second, firstLevels, secondLevels, firstRaw, secondRaw, firstDelayed, secondDelayed, numSamples, settings);

        store (channel, first);
        store (channel + 1, second);
#endif
    }

    for (; channel < channels; ++channel)
    {
        auto state = load (channel);
        auto* levels = levelBuffer.getWritePointer (channel);
        const auto* raw = sidechainBuffer.getReadPointer (channel);
        const auto* delayed = delayedEnvelopeBuffer.getReadPointer (channel);

        if (settings.gateEnabled)
            computeGainsOfChannel<true> (state, levels, raw, delayed, numSamples, settings);
        else
            computeGainsOfChannel<false> (state, levels, raw, delayed, numSamples, settings);

        store (channel, state);
    }

    for (channel = 0; channel < channels; ++channel)
        BlockExp::multiplyByExp (wetBuffer.getWritePointer (channel), block.getReadPointer (channel), levelBuffer.getReadPointer (channel), numSamples);
}
