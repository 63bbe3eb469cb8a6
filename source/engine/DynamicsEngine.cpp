#include "DynamicsEngine.h"
#include "BlockExp.h"
#include "ChannelKernels.h"
#include "EngineSettings.h"
#include "KernelTable.h"
#include "Lanes.h"
#include "NonFiniteSamples.h"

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

    /** The raw threshold's slow fall: 2 dB per second. */
    constexpr double thresholdFallDbPerSecond = 2.0;

    /** The gate's release: a 1 ms time constant whose length went through float,
        1 / (double) 0.001f per second. */
    constexpr double gateReleaseRatePerSecond = 1.0 / (double) 0.001f;
    static_assert (gateReleaseRatePerSecond == 999.999952502551, "the rate the gate was tuned with");

    /** Excess reduction moves into the threshold at 5 % per sample at 44.1 kHz (the share
        went through float), scaled to the sample rate. */
    constexpr double thresholdFollowRateTimesRate = (double) 0.05f * 44100.0;
    static_assert (thresholdFollowRateTimesRate == 2205.0000328570604, "the rate the threshold was tuned with");

    /** The adaptive threshold's smoothing: a 4 s time constant, as a rate per second. */
    constexpr double thresholdSmoothingRatePerSecond = 1.0 / 4.0;

    /** The two matching stages (the wet signal's make-up gain, then the blend's output gain):
        time constant in seconds, largest and smallest gain in dB, slew in dB per second. */
    constexpr float wetMatchSeconds = 3.0f, wetMatchMaxDb = 15.0f, wetMatchMinDb = 0.0f, wetMatchSlewDbPerSecond = 0.2f;
    constexpr float outputMatchSeconds = 4.0f, outputMatchMaxDb = 5.0f, outputMatchMinDb = -5.0f, outputMatchSlewDbPerSecond = 0.1f;

    /** A change of amount or ratio rescales the reductions by at most this factor. */
    constexpr float maximumRescale = 1.5f;

    /** The wet make-up gain follows a change of amount by 2.5 % of it. */
    constexpr float wetGainShareOfAmountChange = 0.025f;

    /** The second and third knee stages sit this far above the first at full amount. */
    constexpr float stage2OffsetAtFullAmountDb = 7.2f;
    constexpr float stage3OffsetAtFullAmountDb = 12.6f;

    /** Ratios below this count as 1:1 when the reductions are rescaled. */
    constexpr float unityRatioBelow = 1.001f;

    constexpr float minimumKneeWidthDb = 0.01f;
    constexpr float secondsPerMillisecond = 0.001f;

    /** Times below this (in ms) mean "at once": a coefficient of 1. */
    constexpr float shortestTimeMs = 0.0001f;

    /** The envelope delay gets the full share of the attack up to this mix, none from the
        other, and a linear taper between: 1 / (0.75 - 0.33) per unit of mix. */
    constexpr float fullDelayShareUpToMix = 0.33f;
    constexpr float noDelayShareFromMix = 0.75f;
    constexpr float delayShareTaperSlope = 1.0f / (noDelayShareFromMix - fullDelayShareUpToMix);
    static_assert (delayShareTaperSlope == 2.3809524f, "the taper the mix was tuned with");

    /** The gate: off up to 0.01 dB of attenuation; its offset below the tracked level is
        70 - 45 * sqrt (floor / 6) dB, with floor / 6 kept above 0.0001. */
    constexpr float gateOffFromDb = 0.01f;
    constexpr float gateOffsetTopDb = 70.0f;
    constexpr float gateOffsetSpanDb = 45.0f;
    constexpr float gateFloorScale = 1.0f / 6.0f;
    static_assert (gateFloorScale == 0.16666667f, "the scale the gate was tuned with");
    constexpr float gateFloorScaledMinimum = 0.0001f;
} // namespace

//==============================================================================
DynamicsEngine::DynamicsEngine()
    : kernels (&KernelTable::chosen())
{
    highPassFilter.state->type = juce::dsp::StateVariableFilter::Parameters<float>::Type::highPass;
    lowPassFilter.state->type = juce::dsp::StateVariableFilter::Parameters<float>::Type::lowPass;
    updateMaxReduction();
    publish();
}

void DynamicsEngine::prepare (double newSampleRate, int newNumChannels, int newMaxBlockSize)
{
    kernels = &KernelTable::chosen();
    ++preparations;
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

    thresholdFallDb = (float) (thresholdFallDbPerSecond / sampleRate);
    thresholdFollowRate = sampleRate < 1.0 ? 0.0f : (float) (thresholdFollowRateTimesRate / sampleRate);

    envelopeDb.assign (channels, silenceDb);
    adaptiveThresholdRawDb = thresholdFloorDb;
    adaptiveThresholdDb = thresholdFloorDb;
    gainReductionDb.assign (channels, 0.0f);
    staticReductionDb.assign (channels, 0.0f);
    thresholdShiftDb.assign (channels, 0.0f);
    gateReductionDb.assign (channels, 0.0f);

    gateReleaseCoeff = juce::jlimit (0.0f, 1.0f, (float) (1.0 - std::exp (-gateReleaseRatePerSecond / sampleRate)));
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
    lastEnvelopeDelaySamples = std::numeric_limits<float>::quiet_NaN();
    envelopeRing.setSize (numChannels, envelopeRingLength);
    envelopeDelayOutputs.assign (channels, 0.0f);
    resetEnvelopeRing();

    levelBuffer.setSize (numChannels, maxBlockSize);
    delayedEnvelopeBuffer.setSize (numChannels, maxBlockSize);

    // The copies keep this storage for every block length up to the maximum.
    sidechainBuffer.setSize (numChannels, maxBlockSize);
    wetBuffer.setSize (numChannels, maxBlockSize);

    wetMatcher.prepare (numChannels, sampleRate, maxBlockSize, wetMatchSeconds, wetMatchMaxDb, wetMatchMinDb, wetMatchSlewDbPerSecond);
    outputMatcher.prepare (numChannels, sampleRate, maxBlockSize, outputMatchSeconds, outputMatchMaxDb, outputMatchMinDb, outputMatchSlewDbPerSecond);

    publish();
}

//==============================================================================
void DynamicsEngine::process (juce::AudioBuffer<float>& buffer, int numSamples, bool samplesAreFinite) noexcept
{
    const auto channels = numChannels;

    if (channels <= 0 || buffer.getNumChannels() < channels)
        return;

    numSamples = juce::jlimit (0, juce::jmin (maxBlockSize, buffer.getNumSamples()), numSamples);

    // Refers to the caller's memory; no allocation for up to 32 channels. A member, so that
    // a block neither builds nor frees a buffer of its own.
    auto& block = processedBlock;
    block.setDataToReferTo (buffer.getArrayOfWritePointers(), channels, numSamples);

    // A non-finite sample would stay for good in the filters, envelopes and meters: it is
    // treated as silence.
    if (! samplesAreFinite)
        replaceNonFiniteSamples (block);

    wetBuffer.setSize (channels, numSamples, false, false, true);
    sidechainBuffer.setSize (channels, numSamples, false, false, true);

    analyseSidechain (block, channels, numSamples);

    // The wet signal is the input times each sample's gain.
    computeGains (block, channels, numSamples);

    // The wet signal is gained, then the input, still as it came in, is measured for the
    // output stage together with the wet signal (both stages match to it); then the mix, the
    // output gain and its measurement. All in one pass where they can be.
    if (! GainMatcher::applyGainsMixAndMeasureLevels (outputMatcher, block, wetMatcher, wetBuffer, mix))
    {
        GainMatcher::applyGainAndMeasureLevelsTogether (outputMatcher, block, wetMatcher, wetBuffer);

        if (! outputMatcher.mixApplyGainAndMeasureOutputLevels (block, wetBuffer, mix))
        {
            mixInto (block);
            outputMatcher.applyGain (block);
            outputMatcher.measureOutputLevels (block, 1);
        }
    }

    // With the usual two channels or more, a fixed count: two copies rather than a call.
    if (channels >= GainMatcher::maxChannels)
        wetMatcher.takeInputLevelsFrom (outputMatcher, GainMatcher::maxChannels);
    else
        wetMatcher.takeInputLevelsFrom (outputMatcher, channels);

    // The wet stage's gain goes into the next block: it is updated with the output stage's.
    GainMatcher::updateFromLevelsTogether (wetMatcher, outputMatcher, numSamples, 1);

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
        auto i = 0;

#if BRINDLEWAVE_SIMD
        i = EngineKernels::mixInto<Lanes::Lane> (output, wet, fraction, i, block.getNumSamples());
#endif

        EngineKernels::mixInto<float> (output, wet, fraction, i, block.getNumSamples());
    }
}

void DynamicsEngine::recoverFromNonFiniteState (int channels) noexcept
{
    // Mostly every state is finite. The sums tested below, added up, show it at once: once a
    // sum is not finite, adding to it never makes it finite again. Only then is each tested.
    auto all = 0.0f;
    auto channel = 0;

#if BRINDLEWAVE_SIMD
    // Two channels' states at a time, each pair of neighbours with one load.
    if (channels >= 2 && GainMatcher::maxChannels >= 2)
    {
        using Lanes::loadPair;
        auto pairs = (loadPair (envelopeDb.data()) + loadPair (adaptiveThresholdRawDb.data())) + (loadPair (adaptiveThresholdDb.data()) + loadPair (gainReductionDb.data()));
        pairs = pairs + ((loadPair (staticReductionDb.data()) + loadPair (thresholdShiftDb.data())) + loadPair (gateReductionDb.data()));
        pairs = pairs + (Lanes::makeFrame (wetMatcher.getPreviousGainDb (0), wetMatcher.getPreviousGainDb (1)) + Lanes::makeFrame (outputMatcher.getPreviousGainDb (0), outputMatcher.getPreviousGainDb (1)));
        pairs = pairs + Lanes::makeFrame (wetMatcher.getGainDb (0) + outputMatcher.getGainDb (0), wetMatcher.getGainDb (1) + outputMatcher.getGainDb (1));
        all = Lanes::firstLane (pairs) + Lanes::secondLane (pairs);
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

    if (Lanes::isFinite (all) && ! sidechainFiltersNeedReset)
        return;

    resetNonFiniteState (channels);
}

BRINDLEWAVE_NEVER_INLINE void DynamicsEngine::resetNonFiniteState (int channels) noexcept
{
    auto resetDelay = false;

    for (auto channel = 0; channel < channels; ++channel)
    {
        const auto c = (size_t) channel;

        // One test per channel: a NaN or an infinity in any of them makes the sum non-finite.
        // (So would finite values near the float limit, which no working state reaches.)
        const auto sum = envelopeDb[c] + adaptiveThresholdRawDb[c] + adaptiveThresholdDb[c] + gainReductionDb[c]
                         + staticReductionDb[c] + thresholdShiftDb[c] + gateReductionDb[c];

        if (! Lanes::isFinite (sum))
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
    const auto envelope = envelopeDb.empty() ? silenceDb : envelopeDb[0];

    // Mostly every published channel exists: their readings go out without a test each.
    if (BRINDLEWAVE_LIKELY (available >= numPublishedChannels))
    {
        static_assert (numPublishedChannels == 2, "the readings below are those of two channels");
        const auto* reductions = gainReductionDb.data();
        const auto* gateReductions = gateReductionDb.data();
        published[0].gainReductionDb.store (reductions[0], relaxed);
        published[1].gainReductionDb.store (reductions[1], relaxed);
        published[0].gateReductionDb.store (gateReductions[0], relaxed);
        published[1].gateReductionDb.store (gateReductions[1], relaxed);
        published[0].wetGainDb.store (wetMatcher.getGainDb (0), relaxed);
        published[1].wetGainDb.store (wetMatcher.getGainDb (1), relaxed);
        publishedEnvelopeDb.store (envelope, relaxed);
        return;
    }

    for (auto channel = 0; channel < numPublishedChannels; ++channel)
    {
        const auto c = (size_t) channel;
        const auto exists = channel < available;
        published[c].gainReductionDb.store (exists ? gainReductionDb[c] : 0.0f, relaxed);
        published[c].gateReductionDb.store (exists ? gateReductionDb[c] : 0.0f, relaxed);
        published[c].wetGainDb.store (exists ? wetMatcher.getGainDb (channel) : 0.0f, relaxed);
    }

    publishedEnvelopeDb.store (envelope, relaxed);
}

SimdPath DynamicsEngine::getSimdPath() const noexcept
{
    return kernels->path;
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
        const auto scale = std::min ((newAmount + 1.0f) / (std::max (0.0f, oldAmount) + 1.0f), maximumRescale);

        for (auto channel = 0; channel < numChannels; ++channel)
        {
            const auto c = (size_t) channel;
            adaptiveThresholdRawDb[c] -= delta;
            adaptiveThresholdDb[c] -= delta;
            gainReductionDb[c] *= scale;

            if (channel < GainMatcher::maxChannels)
                wetMatcher.rescaleAndShiftGain (channel, scale, wetGainShareOfAmountChange * delta);
        }
    }

    stage2OffsetDb = stage2OffsetAtFullAmountDb * position;
    stage3OffsetDb = stage3OffsetAtFullAmountDb * position;
    updateMaxReduction();
}

void DynamicsEngine::setRatio (float newRatio) noexcept
{
    const auto oldRatio = ratio;
    auto scale = oldRatio < unityRatioBelow ? 1.0f : (oldRatio * (newRatio - 1.0f)) / (newRatio * (oldRatio - 1.0f));
    ratio = newRatio;

    if (numChannels > 0)
    {
        scale = std::min (scale, maximumRescale);

        for (auto channel = 0; channel < numChannels; ++channel)
        {
            const auto c = (size_t) channel;
            gainReductionDb[c] *= scale;

            if (channel < GainMatcher::maxChannels)
                wetMatcher.rescaleGain (channel, scale);
        }
    }

    updateMaxReduction();
}

void DynamicsEngine::updateMaxReduction() noexcept
{
    maxReductionDb = std::max (0.0f, (1.0f - 1.0f / ratio) * compressionAmountDb);
}

void DynamicsEngine::setKneeWidth (float widthDb) noexcept
{
    kneeWidthDb = juce::jmax (minimumKneeWidthDb, widthDb);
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
    envelopeDelaySamples = (float) ((double) (secondsPerMillisecond * envelopeDelayMs) * sampleRate);

    const auto rest = milliseconds - envelopeDelayMs;
    attackCoeff = rest >= shortestTimeMs ? onePoleCoefficient ((double) (secondsPerMillisecond * rest), sampleRate) : 1.0f;
}

void DynamicsEngine::setRelease (float milliseconds) noexcept
{
    releaseCoeff = milliseconds >= shortestTimeMs ? onePoleCoefficient ((double) (secondsPerMillisecond * milliseconds), sampleRate) : 1.0f;
}

void DynamicsEngine::setMix (float fraction) noexcept
{
    mix = fraction;
    setEnvelopeDelayFromShare (delayShareForMix (envelopeDelayShare, fraction));
}

void DynamicsEngine::setEnvelopeDelayShare (float share) noexcept
{
    envelopeDelayShare = share;
}

float DynamicsEngine::delayShareForMix (float share, float mixFraction) noexcept
{
    if (! (mixFraction > fullDelayShareUpToMix))
        return share;

    if (mixFraction >= noDelayShareFromMix)
        return 0.0f;

    return (share * delayShareTaperSlope) * (noDelayShareFromMix - mixFraction);
}

void DynamicsEngine::setEnvelopeDelayFromShare (float share) noexcept
{
    envelopeDelayMs = share * attackMs;
    envelopeDelaySamples = (float) ((double) (share * attackMs * secondsPerMillisecond) * sampleRate);
}

void DynamicsEngine::setGating (float floorDb) noexcept
{
    gateFloorDb = floorDb;
    gateEnabled = floorDb > gateOffFromDb;
    gateOffsetDb = gateOffsetTopDb - gateOffsetSpanDb * std::sqrt (std::max (gateFloorScale * floorDb, gateFloorScaledMinimum));
}

void DynamicsEngine::updateTimeConstants() noexcept
{
    thresholdSmoothCoeff = juce::jlimit (0.0f, 1.0f, (float) (1.0 - std::exp (-thresholdSmoothingRatePerSecond / sampleRate)));
}

float DynamicsEngine::onePoleCoefficient (double timeSeconds, double rate) noexcept
{
    const auto coefficient = (float) (1.0 - std::exp (-1.0 / (timeSeconds * rate)));

    if (! (coefficient >= 0.0f))
        return 0.0f;

    return std::min (coefficient, 1.0f);
}
