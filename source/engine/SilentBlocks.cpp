#include "DynamicsEngine.h"

#if defined(__GNUC__)
    #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
    #pragma warning(disable : 4996)
#endif

void DynamicsEngine::appendStateBits (StateBits& bits) const noexcept
{
    bits.add (preparations);
    bits.add (sampleRate);
    bits.add (numChannels);
    bits.add (maxBlockSize);

    for (size_t c = 0; c < (size_t) numChannels; ++c)
    {
        for (const auto* values : { &envelopeDb, &adaptiveThresholdRawDb, &adaptiveThresholdDb, &gainReductionDb, &staticReductionDb, &thresholdShiftDb, &gateReductionDb, &fastFallAboveDb, &thresholdFloorDb, &envelopeDelayOutputs })
            bits.add ((*values)[c]);

        for (const auto integrator : sidechainIntegrators[c])
            bits.add (integrator);
    }

    for (const auto value : { compressionAmountDb, mix, envelopeDelayShare, envelopeDelayMs, gateOffsetDb, gateFloorDb, gateReleaseCoeff, highPassHz, lowPassHz, envelopeDecayDb, thresholdFallDb, ratio, kneeWidthDb, halfKneeDb, envelopeDelaySamples, attackCoeff, attackMs, releaseCoeff, thresholdSmoothCoeff, stage2OffsetDb, stage3OffsetDb, maxReductionDb, thresholdFollowRate, lastEnvelopeDelayRequest, lastEnvelopeDelaySamples, lastEnvelopeDelayFraction, lastEnvelopeDelayAlpha })
        bits.add (value);

    bits.add (gateEnabled);
    bits.add (sidechainFiltersNeedReset);
    bits.add (lastEnvelopeDelayWholeSamples);

    for (const auto* filter : { &lowPassFilter, &highPassFilter })
    {
        bits.add ((int) filter->state->type);
        bits.add (filter->state->g);
        bits.add (filter->state->R2);
        bits.add (filter->state->h);
    }

    wetMatcher.appendStateBits (bits);
    outputMatcher.appendStateBits (bits);
}

bool DynamicsEngine::restsOnSilence (int numSamples) const noexcept
{
    // Every read of the envelope ring in a block of up to this length is of a slot that the
    // block has written before, or of one that it never writes: the ring is the longest delay
    // plus two longer. So a ring that holds one value after the block gave that value to
    // every read, and gives it to every read of the next block.
    constexpr auto longestRestingBlock = envelopeRingLength - maximumEnvelopeDelaySamples - 2;

    if (numChannels <= 0 || numChannels > GainMatcher::maxChannels || numSamples <= 0 || numSamples > longestRestingBlock
        || numSamples > maxBlockSize || envelopeRing.getNumChannels() != numChannels)
        return false;

    if (! outputMatcher.inputLevelsRestOnSilence() || ! outputMatcher.outputLevelsRestOnSilence() || ! wetMatcher.outputLevelsRestOnSilence())
        return false;

    for (auto channel = 0; channel < numChannels; ++channel)
    {
        const auto* ring = envelopeRing.getReadPointer (channel);
        const auto length = (size_t) envelopeRing.getNumSamples();
        const auto first = StateBits::bitsOf (ring[0]);

        for (size_t i = 1; i < length; ++i)
            if (StateBits::bitsOf (ring[i]) != first)
                return false;
    }

    return true;
}

void DynamicsEngine::skipSilentBlock (int numSamples) noexcept
{
    // The ring's write position moves as delayEnvelopes moves it; the slots it passes get the
    // value they hold.
    envelopeRingWritePosition = (envelopeRingWritePosition + numSamples) % envelopeRing.getNumSamples();

    // The meters process runs: the output stage's input, the wet signal and the output.
    outputMatcher.skipSilentInputLevels (numSamples);
    wetMatcher.skipSilentOutputLevels (numSamples);
    wetMatcher.takeInputLevelsFrom (outputMatcher, numChannels);
    outputMatcher.skipSilentOutputLevels (numSamples);
}
