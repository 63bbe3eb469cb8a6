#include "EnvelopeDelay.h"
#include "DynamicsEngine.h"

#include <algorithm>

#if defined(__GNUC__)
    #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
    #pragma warning(disable : 4996)
#endif

using namespace EngineKernels;

void DynamicsEngine::updateEnvelopeDelaySplit() noexcept
{
    // The delay is the same for every sample of a block, so it is set once here instead of
    // with every popSample; the samples that come out are the same.
    lastEnvelopeDelaySamples = envelopeDelaySamples;
    auto delaySamples = envelopeDelaySamples;

    if (! (delaySamples >= 0.0f))
        delaySamples = 0.0f;

    const auto request = std::min (delaySamples, (float) envelopeDelay.getMaximumDelayInSamples());

    // The delay mostly stays put from block to block: the same request gives the same split.
    if (! (request == lastEnvelopeDelayRequest))
    {
        envelopeDelay.setDelay (request);
        const auto split = splitThiranDelay (envelopeDelay.getDelay(), (float) envelopeDelay.getMaximumDelayInSamples());
        lastEnvelopeDelayRequest = request;
        lastEnvelopeDelayWholeSamples = split.wholeSamples;
        lastEnvelopeDelayFraction = split.fraction;
        lastEnvelopeDelayAlpha = split.alpha;
    }
}

void DynamicsEngine::delayEnvelopes (juce::AudioBuffer<float>& block) noexcept
{
    updateEnvelopeDelaySplit();

    const ThiranDelay delay { lastEnvelopeDelayWholeSamples, lastEnvelopeDelayFraction, lastEnvelopeDelayAlpha };
    const auto channels = juce::jmin (block.getNumChannels(), envelopeRing.getNumChannels());

    if (delay.fraction == 0.0f)
        delayThroughRing<false> (block, envelopeRing, envelopeDelayOutputs, envelopeRingWritePosition, channels, block.getNumSamples(), delay);
    else
        delayThroughRing<true> (block, envelopeRing, envelopeDelayOutputs, envelopeRingWritePosition, channels, block.getNumSamples(), delay);
}

void DynamicsEngine::delayEnvelopesAfterSidechain (juce::AudioBuffer<float>& block) noexcept
{
    const auto first = sidechainDelayedChannels;
    sidechainDelayedChannels = 0;

    // Mostly the side chain has delayed every channel: only the write position moves on.
    if (BRINDLEWAVE_LIKELY (first > 0 && first >= juce::jmin (block.getNumChannels(), envelopeRing.getNumChannels())))
        envelopeRingWritePosition = envelopeRingEndPosition;
    else
        delayEnvelopesFrom (block, first);
}

BRINDLEWAVE_NEVER_INLINE void DynamicsEngine::delayEnvelopesFrom (juce::AudioBuffer<float>& block, int first) noexcept
{
    if (first == 0)
    {
        delayEnvelopes (block);
        return;
    }

    // The rest of the channels from the block's first write position, which the side chain's
    // pairs also started from; every channel's ring moves on by the same block.
    const ThiranDelay delay { lastEnvelopeDelayWholeSamples, lastEnvelopeDelayFraction, lastEnvelopeDelayAlpha };
    const auto channels = juce::jmin (block.getNumChannels(), envelopeRing.getNumChannels());

    if (first < channels)
    {
        if (delay.fraction == 0.0f)
            delayThroughRing<false> (block, envelopeRing, envelopeDelayOutputs, envelopeRingWritePosition, channels, block.getNumSamples(), delay, first);
        else
            delayThroughRing<true> (block, envelopeRing, envelopeDelayOutputs, envelopeRingWritePosition, channels, block.getNumSamples(), delay, first);
    }

    envelopeRingWritePosition = envelopeRingEndPosition;
}

void DynamicsEngine::resetEnvelopeRing() noexcept
{
    envelopeRing.clear();
    std::fill (envelopeDelayOutputs.begin(), envelopeDelayOutputs.end(), 0.0f);
    envelopeRingWritePosition = 0;
}
