#include "EnvelopeDelay.h"
#include "DynamicsEngine.h"

#include <algorithm>

#if defined(__GNUC__)
    #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
    #pragma warning(disable : 4996)
#endif

using namespace EngineKernels;

void DynamicsEngine::delayEnvelopes (juce::AudioBuffer<float>& block) noexcept
{
    // The delay is the same for every sample of a block, so it is set once here instead of
    // with every popSample; the samples that come out are the same.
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

    const ThiranDelay delay { lastEnvelopeDelayWholeSamples, lastEnvelopeDelayFraction, lastEnvelopeDelayAlpha };
    const auto channels = juce::jmin (block.getNumChannels(), envelopeRing.getNumChannels());

    if (delay.fraction == 0.0f)
        delayThroughRing<false> (block, envelopeRing, envelopeDelayOutputs, envelopeRingWritePosition, channels, block.getNumSamples(), delay);
    else
        delayThroughRing<true> (block, envelopeRing, envelopeDelayOutputs, envelopeRingWritePosition, channels, block.getNumSamples(), delay);
}

void DynamicsEngine::resetEnvelopeRing() noexcept
{
    envelopeRing.clear();
    std::fill (envelopeDelayOutputs.begin(), envelopeDelayOutputs.end(), 0.0f);
    envelopeRingWritePosition = 0;
}
