#include "DynamicsEngine.h"
#include "BlockExp.h"
#include "EngineSettings.h"
#include "EngineSse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__GNUC__)
    #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
    #pragma warning(disable : 4996)
#endif

using namespace EngineKernels;

namespace
{
    constexpr auto relaxed = std::memory_order_relaxed;

    void replaceNonFiniteSamples (juce::AudioBuffer<float>& block) noexcept
    {
        const auto numSamples = block.getNumSamples();

        for (auto channel = 0; channel < block.getNumChannels(); ++channel)
        {
            auto* samples = block.getWritePointer (channel);
            auto i = 0;

#if BRINDLEWAVE_ENGINE_WITH_SSE
            // Four at a time, written back only where one of them is not finite.
            const auto signBit = _mm_set1_ps (-0.0f);
            const auto infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());

            for (; i + 4 <= numSamples; i += 4)
            {
                const auto x = _mm_loadu_ps (samples + i);
                const auto finite = _mm_cmplt_ps (_mm_andnot_ps (signBit, x), infinity);

                if (BRINDLEWAVE_UNLIKELY (_mm_movemask_ps (finite) != 15))
                    _mm_storeu_ps (samples + i, _mm_and_ps (x, finite));
            }
#endif

            for (; i < numSamples; ++i)
                samples[i] = isFinite (samples[i]) ? samples[i] : 0.0f;
        }
    }
} // namespace

//==============================================================================
DynamicsEngine::DynamicsEngine()
{
    highPassFilter.state->type = juce::dsp::StateVariableFilter::Parameters<float>::Type::highPass;
    lowPassFilter.state->type = juce::dsp::StateVariableFilter::Parameters<float>::Type::lowPass;
    publish();
}

void DynamicsEngine::prepare (double newSampleRate, int newNumChannels, int newMaxBlockSize)
{
    sampleRate = newSampleRate;
    numChannels = juce::jmax (0, newNumChannels);
    maxBlockSize = juce::jmax (0, newMaxBlockSize);

    const auto channels = (size_t) numChannels;
    fastFallAboveDb.assign (channels, otherFastFallAboveDb);
    thresholdFloorDb.assign (channels, otherThresholdFloorDb);

    if (numChannels >= 2)
    {
        fastFallAboveDb[1] = sideFastFallAboveDb;
        thresholdFloorDb[1] = sideThresholdFloorDb;
    }

    thresholdFallDb = (float) (2.0 / sampleRate);

    envelopeDb.assign (channels, silenceDb);
    adaptiveThresholdRawDb = thresholdFloorDb;
    adaptiveThresholdDb = thresholdFloorDb;
    gainReductionDb.assign (channels, 0.0f);
    staticReductionDb.assign (channels, 0.0f);
    thresholdShiftDb.assign (channels, 0.0f);
    gateReductionDb.assign (channels, 0.0f);

    gateReleaseCoeff = juce::jlimit (0.0f, 1.0f, (float) (1.0 - std::exp (-999.999952502551 / sampleRate)));
    gateReleaseCoeff = std::isnan (gateReleaseCoeff) ? 0.0f : gateReleaseCoeff;

    lowPassFilter.reset();
    highPassFilter.reset();

    const juce::dsp::ProcessSpec processSpec { sampleRate, (juce::uint32) maxBlockSize, (juce::uint32) numChannels };
    lowPassFilter.prepare (processSpec);
    highPassFilter.prepare (processSpec);
    sidechainIntegrators.assign (channels, {});
    sidechainFiltersNeedReset = false;

    envelopeDelay.reset();
    envelopeDelay.prepare (processSpec);
    lastEnvelopeDelayRequest = std::numeric_limits<float>::quiet_NaN();
    envelopeRing.setSize (numChannels, envelopeRingLength);
    envelopeDelayOutputs.assign (channels, 0.0f);
    resetEnvelopeRing();

    levelBuffer.setSize (numChannels, maxBlockSize);
    delayedEnvelopeBuffer.setSize (numChannels, maxBlockSize);

    // The copies keep this storage for every block length up to the maximum.
    sidechainBuffer.setSize (numChannels, maxBlockSize);
    wetBuffer.setSize (numChannels, maxBlockSize);

    wetMatcher.prepare (numChannels, sampleRate, maxBlockSize, 3.0f, 15.0f, 0.0f, 0.2f);
    outputMatcher.prepare (numChannels, sampleRate, maxBlockSize, 4.0f, 5.0f, -5.0f, 0.1f);

    publish();
}

//==============================================================================
void DynamicsEngine::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto channels = numChannels;

    if (channels <= 0 || buffer.getNumChannels() < channels)
        return;

    numSamples = juce::jlimit (0, juce::jmin (maxBlockSize, buffer.getNumSamples()), numSamples);

    // Refers to the caller's memory; no allocation for up to 32 channels.
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, numSamples);

    // A non-finite sample would stay for good in the filters, envelopes and meters: it is
    // treated as silence.
    replaceNonFiniteSamples (block);

    wetBuffer.setSize (channels, numSamples, false, false, true);
    sidechainBuffer.setSize (channels, numSamples, false, false, true);

    thresholdFollowRate = sampleRate < 1.0 ? 0.0f : (float) (2205.0000328570604 / sampleRate);

    analyseSidechain (block, channels, numSamples);

    maxReductionDb = std::max (0.0f, (1.0f - 1.0f / ratio) * compressionAmountDb);

    // The wet signal is the input times each sample's gain.
    computeGains (block, channels, numSamples);

    wetMatcher.applyGain (wetBuffer);

    // The input is still as it came in: it is measured for the output stage together with
    // the wet signal, and both stages match to it.
    GainMatcher::measureLevelsTogether (outputMatcher, block, wetMatcher, wetBuffer);

    wetMatcher.takeInputLevelsFrom (outputMatcher, channels);

    wetMatcher.updateFromLevels (numSamples, 1);

    mixInto (block);

    outputMatcher.applyGain (block);
    outputMatcher.measureOutputLevels (block, 1);
    outputMatcher.updateFromLevels (numSamples, 1);

    recoverFromNonFiniteState (channels);
    publish();
}

void DynamicsEngine::mixInto (juce::AudioBuffer<float>& block) noexcept
{
    const auto fraction = mix;

    for (auto channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const auto* wet = wetBuffer.getReadPointer (channel);
        auto* output = block.getWritePointer (channel);

        for (auto i = 0; i < block.getNumSamples(); ++i)
            output[i] = (wet[i] - output[i]) * fraction + output[i];
    }
}

void DynamicsEngine::recoverFromNonFiniteState (int channels) noexcept
{
    // Mostly every state is finite. The sums tested below, added up, show it at once: once a
    // sum is not finite, adding to it never makes it finite again. Only then is each tested.
    auto all = 0.0f;
    auto channel = 0;

#if BRINDLEWAVE_ENGINE_WITH_SSE
    // Two channels' states at a time, each pair of neighbours with one load.
    if (channels >= 2 && GainMatcher::maxChannels >= 2)
    {
        auto pairs = _mm_add_ps (_mm_add_ps (loadPair (envelopeDb.data()), loadPair (adaptiveThresholdRawDb.data())),
                                 _mm_add_ps (loadPair (adaptiveThresholdDb.data()), loadPair (gainReductionDb.data())));
        pairs = _mm_add_ps (pairs, _mm_add_ps (_mm_add_ps (loadPair (staticReductionDb.data()), loadPair (thresholdShiftDb.data())), loadPair (gateReductionDb.data())));
        pairs = _mm_add_ps (pairs, _mm_add_ps (_mm_setr_ps (wetMatcher.getPreviousGainDb (0), wetMatcher.getPreviousGainDb (1), 0.0f, 0.0f), _mm_setr_ps (outputMatcher.getPreviousGainDb (0), outputMatcher.getPreviousGainDb (1), 0.0f, 0.0f)));
        pairs = _mm_add_ps (pairs, _mm_setr_ps (wetMatcher.getGainDb (0) + outputMatcher.getGainDb (0), wetMatcher.getGainDb (1) + outputMatcher.getGainDb (1), 0.0f, 0.0f));
        all = _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (1, 1, 1, 1))));
        channel = 2;
    }
#endif

    for (; channel < channels; ++channel)
    {
        const auto c = (size_t) channel;
        all += envelopeDb[c] + adaptiveThresholdRawDb[c] + adaptiveThresholdDb[c] + gainReductionDb[c]
               + staticReductionDb[c] + thresholdShiftDb[c] + gateReductionDb[c];

        if (channel < GainMatcher::maxChannels)
        {
            all += wetMatcher.getGainDb (channel) + wetMatcher.getPreviousGainDb (channel);
            all += outputMatcher.getGainDb (channel) + outputMatcher.getPreviousGainDb (channel);
        }
    }

    if (isFinite (all) && ! sidechainFiltersNeedReset)
        return;

    auto resetDelay = false;

    for (channel = 0; channel < channels; ++channel)
    {
        const auto c = (size_t) channel;

        // One test per channel: a NaN or an infinity in any of them makes the sum non-finite.
        // (So would finite values near the float limit, which no working state reaches.)
        const auto sum = envelopeDb[c] + adaptiveThresholdRawDb[c] + adaptiveThresholdDb[c] + gainReductionDb[c]
                         + staticReductionDb[c] + thresholdShiftDb[c] + gateReductionDb[c];

        if (! isFinite (sum))
        {
            envelopeDb[c] = silenceDb;
            adaptiveThresholdRawDb[c] = thresholdFloorDb[c];
            adaptiveThresholdDb[c] = thresholdFloorDb[c];
            gainReductionDb[c] = 0.0f;
            staticReductionDb[c] = 0.0f;
            thresholdShiftDb[c] = 0.0f;
            gateReductionDb[c] = 0.0f;
            resetDelay = true;
        }

        if (channel < GainMatcher::maxChannels)
        {
            for (auto* matcher : { &wetMatcher, &outputMatcher })
                matcher->resetGainIfNotFinite (channel);
        }
    }

    if (resetDelay)
    {
        envelopeDelay.reset();
        resetEnvelopeRing();
    }

    if (sidechainFiltersNeedReset)
    {
        lowPassFilter.reset();
        highPassFilter.reset();
        std::fill (sidechainIntegrators.begin(), sidechainIntegrators.end(), Integrators {});
        sidechainFiltersNeedReset = false;
    }
}

void DynamicsEngine::publish() noexcept
{
    const auto available = juce::jmin (numChannels, (int) gainReductionDb.size(), GainMatcher::maxChannels);

    for (auto channel = 0; channel < numPublishedChannels; ++channel)
    {
        const auto c = (size_t) channel;
        const auto exists = channel < available;
        published[c].gainReductionDb.store (exists ? gainReductionDb[c] : 0.0f, relaxed);
        published[c].gateReductionDb.store (exists ? gateReductionDb[c] : 0.0f, relaxed);
        published[c].wetGainDb.store (exists ? wetMatcher.getGainDb (channel) : 0.0f, relaxed);
    }

    publishedEnvelopeDb.store (envelopeDb.empty() ? silenceDb : envelopeDb[0], relaxed);
}

float DynamicsEngine::getPublishedGainReductionDb (int channel) const noexcept
{
    return juce::isPositiveAndBelow (channel, numPublishedChannels) ? published[(size_t) channel].gainReductionDb.load (relaxed) : 0.0f;
}

float DynamicsEngine::getPublishedGateReductionDb (int channel) const noexcept
{
    return juce::isPositiveAndBelow (channel, numPublishedChannels) ? published[(size_t) channel].gateReductionDb.load (relaxed) : 0.0f;
}

float DynamicsEngine::getPublishedWetGainDb (int channel) const noexcept
{
    return juce::isPositiveAndBelow (channel, numPublishedChannels) ? published[(size_t) channel].wetGainDb.load (relaxed) : 0.0f;
}

float DynamicsEngine::getPublishedEnvelopeDb() const noexcept
{
    return publishedEnvelopeDb.load (relaxed);
}

//==============================================================================
void DynamicsEngine::setCompressionAmount (float minDb, float maxDb, float position) noexcept
{
    const auto newAmount = (maxDb - minDb) * position + minDb;
    const auto oldAmount = compressionAmountDb;
    compressionAmountDb = newAmount;

    if (numChannels > 0)
    {
        const auto delta = newAmount - oldAmount;
        const auto scale = std::min ((newAmount + 1.0f) / (std::max (0.0f, oldAmount) + 1.0f), 1.5f);

        for (auto channel = 0; channel < numChannels; ++channel)
        {
            const auto c = (size_t) channel;
            adaptiveThresholdRawDb[c] -= delta;
            adaptiveThresholdDb[c] -= delta;
            gainReductionDb[c] *= scale;

            if (channel < GainMatcher::maxChannels)
                wetMatcher.rescaleAndShiftGain (channel, scale, 0.025f * delta);
        }
    }

    stage2OffsetDb = 7.2f * position;
    stage3OffsetDb = 12.6f * position;
}

void DynamicsEngine::setRatio (float newRatio) noexcept
{
    const auto oldRatio = ratio;
    auto scale = oldRatio < 1.001f ? 1.0f : (oldRatio * (newRatio - 1.0f)) / (newRatio * (oldRatio - 1.0f));
    ratio = newRatio;

    if (numChannels > 0)
    {
        scale = std::min (scale, 1.5f);

        for (auto channel = 0; channel < numChannels; ++channel)
        {
            const auto c = (size_t) channel;
            gainReductionDb[c] *= scale;

            if (channel < GainMatcher::maxChannels)
                wetMatcher.rescaleGain (channel, scale);
        }
    }
}

void DynamicsEngine::setKneeWidth (float widthDb) noexcept
{
    kneeWidthDb = juce::jmax (0.01f, widthDb);
    halfKneeDb = kneeWidthDb * 0.5f;
}

void DynamicsEngine::setSidechainHighPass (float frequencyHz) noexcept
{
    highPassHz = frequencyHz;
    updateFilterCutOff (highPassFilter, frequencyHz);
}

void DynamicsEngine::setSidechainLowPass (float frequencyHz) noexcept
{
    lowPassHz = frequencyHz;
    updateFilterCutOff (lowPassFilter, frequencyHz);
}

void DynamicsEngine::updateFilterCutOff (SidechainFilter& filter, float frequencyHz) noexcept
{
    if (! (sampleRate > 0.0) || ! (frequencyHz > 0.0f))
        return;

    const auto highest = (float) (maximumCutOffShareOfRate * sampleRate);
    filter.state->setCutOffFrequency (sampleRate, std::min (frequencyHz, highest), filterResonance);
}

void DynamicsEngine::setAttack (float milliseconds) noexcept
{
    attackMs = milliseconds;
    envelopeDelayMs = envelopeDelayShare * milliseconds;
    envelopeDelaySamples = (float) ((double) (0.001f * envelopeDelayMs) * sampleRate);

    const auto rest = milliseconds - envelopeDelayMs;
    attackCoeff = rest >= 0.0001f ? onePoleCoefficient ((double) (0.001f * rest), sampleRate) : 1.0f;
}

void DynamicsEngine::setRelease (float milliseconds) noexcept
{
    releaseCoeff = milliseconds >= 0.0001f ? onePoleCoefficient ((double) (0.001f * milliseconds), sampleRate) : 1.0f;
}

void DynamicsEngine::setMix (float fraction) noexcept
{
    mix = fraction;
}

float DynamicsEngine::delayShareForMix (float share, float mixFraction) noexcept
{
    if (! (mixFraction > 0.33f))
        return share;

    if (mixFraction >= 0.75f)
        return 0.0f;

    return (share * 2.3809524f) * (0.75f - mixFraction);
}

void DynamicsEngine::setEnvelopeDelayFromShare (float share) noexcept
{
    envelopeDelayMs = share * attackMs;
    envelopeDelaySamples = (float) ((double) (share * attackMs * 0.001f) * sampleRate);
}

void DynamicsEngine::setGating (float floorDb) noexcept
{
    gateFloorDb = floorDb;
    gateEnabled = floorDb > 0.01f;
    gateOffsetDb = 70.0f - 45.0f * std::sqrt (std::max (0.16666667f * floorDb, 0.0001f));
}

void DynamicsEngine::updateTimeConstants() noexcept
{
    thresholdSmoothCoeff = juce::jlimit (0.0f, 1.0f, (float) (1.0 - std::exp (-0.25 / sampleRate)));
}

float DynamicsEngine::onePoleCoefficient (double timeSeconds, double rate) noexcept
{
    const auto coefficient = (float) (1.0 - std::exp (-1.0 / (timeSeconds * rate)));

    if (! (coefficient >= 0.0f))
        return 0.0f;

    return std::min (coefficient, 1.0f);
}
