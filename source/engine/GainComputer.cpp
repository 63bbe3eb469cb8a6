#include "BlockExp.h"
#include "DynamicsEngine.h"
#include "EngineSettings.h"
#include "GainChunks.h"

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

    // The envelopes and raw thresholds are in place (they depend on the levels alone). The
    // envelope delay goes first, as delayEnvelopes runs it, but taken apart: the whole
    // samples here, channel by channel, and the all-pass of a fractional delay inside the
    // gain computer's passes, where its serial recurrence overlaps the gain recurrence (for
    // lone channels, before them). Then the recurrence from the smoothed threshold to the
    // gain. Every value is computed from the same inputs in the same order as when the step
    // runs sample by sample, so the results are the same.
    const auto delay = envelopeDelayOfBlock();
    const auto fractional = delay.fraction != 0.0f;
    const auto ringLength = envelopeRing.getNumSamples();
    const auto ringChannels = juce::jmin (channels, envelopeRing.getNumChannels());
    const auto write = envelopeRingWritePosition;

    // Delays a channel by the whole samples; returns the all-pass's previous sample.
    const auto delayByWhole = [&] (int channel)
    {
        auto* envelopes = delayedEnvelopeBuffer.getWritePointer (channel);
        const auto previous = delayByWholeSamples (envelopes, envelopeRing.getWritePointer (channel), ringLength, write, delay.wholeSamples, numSamples);

        // Without a fraction, the whole-sample delay is the output.
        if (! fractional && numSamples > 0)
            envelopeDelayOutputs[(size_t) channel] = envelopes[numSamples - 1];

        return previous;
    };

    // The all-pass of a channel on its own.
    const auto allPassAlone = [&] (int channel, float previous)
    {
        if (fractional)
            allPassInPlace (delayedEnvelopeBuffer.getWritePointer (channel), numSamples, previous, envelopeDelayOutputs[(size_t) channel], delay.alpha);
    };

    const GainStateArrays state { adaptiveThresholdDb.data(), gateReductionDb.data(), staticReductionDb.data(), gainReductionDb.data(), thresholdShiftDb.data() };

    // The level buffer takes each sample's gain exponent in place of its level.
    const auto buffersOf = [this] (int channel)
    { return GainChannelBuffers { levelBuffer.getWritePointer (channel), sidechainBuffer.getReadPointer (channel), delayedEnvelopeBuffer.getReadPointer (channel) }; };

    // Channels share nothing, so mid and side run side by side: their serial recurrences
    // overlap in the processor.
    auto channel = 0;

    for (; channel + 1 < channels; channel += 2)
    {
        EnvelopeAllPass allPass {};
        const EnvelopeAllPass* pairAllPass = nullptr;

        if (channel + 1 < ringChannels)
        {
            const auto previousA = delayByWhole (channel);
            const auto previousB = delayByWhole (channel + 1);

            if (fractional)
            {
                allPass = { delayedEnvelopeBuffer.getWritePointer (channel), delayedEnvelopeBuffer.getWritePointer (channel + 1), previousA, previousB, envelopeDelayOutputs.data() + channel, delay.alpha };
                pairAllPass = &allPass;
            }
        }
        else if (channel < ringChannels)
        {
            allPassAlone (channel, delayByWhole (channel));
        }

        if (settings.gateEnabled)
            computeGainsOfPair<true> (state, channel, buffersOf (channel), buffersOf (channel + 1), numSamples, settings, pairAllPass);
        else
            computeGainsOfPair<false> (state, channel, buffersOf (channel), buffersOf (channel + 1), numSamples, settings, pairAllPass);
    }

    for (; channel < channels; ++channel)
    {
        if (channel < ringChannels)
            allPassAlone (channel, delayByWhole (channel));

        if (settings.gateEnabled)
            computeGainsOfChannel<true> (state, channel, buffersOf (channel), numSamples, settings);
        else
            computeGainsOfChannel<false> (state, channel, buffersOf (channel), numSamples, settings);
    }

    // The channels share the ring's write position, which moves on once for the block.
    if (ringLength > 0)
        envelopeRingWritePosition = (write + numSamples) % ringLength;

    for (channel = 0; channel < channels; ++channel)
        BlockExp::multiplyByExp (wetBuffer.getWritePointer (channel), block.getReadPointer (channel), levelBuffer.getReadPointer (channel), numSamples);
}
