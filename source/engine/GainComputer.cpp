#include "BlockExp.h"
#include "DynamicsEngine.h"
#include "EngineSettings.h"
#include "GainChunks.h"
#include "KernelTable.h"

using namespace EngineKernels;

float DynamicsEngine::computeStaticReductionDb (float diffDb) const noexcept
{
    StepSettings settings {};
    settings.slope = 1.0f - 1.0f / ratio;
    settings.halfKneeDb = halfKneeDb;
    settings.doubleKneeWidthDb = kneeWidthDb + kneeWidthDb;
    settings.stage2OffsetDb = stage2OffsetDb;
    settings.stage3OffsetDb = stage3OffsetDb;
    return staticReduction (diffDb, GainSettings<float> (settings));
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
    delayEnvelopesAfterSidechain (envelopes);

    const GainStateArrays state { adaptiveThresholdDb.data(), gateReductionDb.data(), staticReductionDb.data(), gainReductionDb.data(), thresholdShiftDb.data() };

    // The level buffer takes each sample's gain exponent in place of its level.
    const auto buffersOf = [this] (int channel)
    { return GainChannelBuffers { levelBuffer.getWritePointer (channel), sidechainBuffer.getReadPointer (channel), delayedEnvelopeBuffer.getReadPointer (channel) }; };

    // Channels share nothing, so mid and side run side by side: their two serial recurrences
    // overlap in the processor.
    auto channel = 0;

#if BRINDLEWAVE_SIMD
    // A pair's kernel also applies its gains to the wet signal.
    const auto applyGainsOfPair = kernels->applyGainsOfPair[settings.gateEnabled ? 1 : 0];

    for (; channel + 1 < channels; channel += 2)
    {
        const KernelTable::GainPairRun run { state,
                                             channel,
                                             buffersOf (channel),
                                             buffersOf (channel + 1),
                                             block.getReadPointer (channel),
                                             block.getReadPointer (channel + 1),
                                             wetBuffer.getWritePointer (channel),
                                             wetBuffer.getWritePointer (channel + 1),
                                             numSamples,
                                             &settings };
        applyGainsOfPair (run);
    }

    const auto firstUnpaired = channel;
#else
    for (; channel + 1 < channels; channel += 2)
    {
        if (settings.gateEnabled)
            computeGainsOfPair<true> (state, channel, buffersOf (channel), buffersOf (channel + 1), numSamples, settings);
        else
            computeGainsOfPair<false> (state, channel, buffersOf (channel), buffersOf (channel + 1), numSamples, settings);
    }
#endif

    for (; channel < channels; ++channel)
    {
        if (settings.gateEnabled)
            computeGainsOfChannel<true> (state, channel, buffersOf (channel), numSamples, settings);
        else
            computeGainsOfChannel<false> (state, channel, buffersOf (channel), numSamples, settings);
    }

#if BRINDLEWAVE_SIMD
    for (channel = firstUnpaired; channel < channels; ++channel)
        kernels->multiplyByExp (wetBuffer.getWritePointer (channel), block.getReadPointer (channel), levelBuffer.getReadPointer (channel), numSamples);
#else
    for (channel = 0; channel < channels; ++channel)
        BlockExp::multiplyByExp (wetBuffer.getWritePointer (channel), block.getReadPointer (channel), levelBuffer.getReadPointer (channel), numSamples);
#endif
}
