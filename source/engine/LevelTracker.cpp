/*
 * Turns a block of side-chain audio into three per-sample tracks for each channel: level, envelope
 * and raw adaptive threshold. With SIMD, analyseSidechain gives channels two at a time to a kernel
 * that filters, converts, tracks and delays the envelope in one pass. Channels left over, or all
 * of them without SIMD, go through filterSidechain, convertLevels and trackLevels in that order,
 * because each stage reads what the one before left in the shared buffers. Envelope and threshold
 * state is kept per channel between blocks.
 */
#include "LevelTracker.h"
#include "DynamicsEngine.h"
#include "EngineSettings.h"
#include "EnvelopeDelay.h"
#include "KernelTable.h"

#if defined(__GNUC__)
    #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
    #pragma warning(disable : 4996)
#endif

using namespace EngineKernels;

namespace
{
    /** The settings the level trackers read, the rest zero: less to gather per block than
        makeStepSettings. */
    StepSettings makeTrackStepSettings (const DynamicsEngineState& e) noexcept
    {
        StepSettings settings {};
        settings.envelopeDecayDb = e.envelopeDecayDb;
        settings.compressionAmountDb = e.compressionAmountDb;
        settings.thresholdFallDb = e.thresholdFallDb;
        settings.fastThresholdFallDb = fastThresholdFallFactor * e.thresholdFallDb;
        return settings;
    }
} // namespace

void DynamicsEngine::analyseSidechain (const juce::AudioBuffer<float>& block, int channels, int numSamples) noexcept
{
    // First channel not yet analysed. The pair loop moves it on and the staged path starts from
    // it, so without SIMD it stays 0 and every channel is staged.
    auto channel = 0;

#if BRINDLEWAVE_SIMD
    const auto runLowPass = lowPassHz < lowPassOffFromHz;
    const auto runHighPass = highPassHz > highPassOffUpToHz;
    // The envelope delay runs in the same pass, through the ring from the block's first
    // write position for every pair. Its split changes only with the delay.
    if (! (envelopeDelaySamples == lastEnvelopeDelaySamples))
        updateEnvelopeDelaySplit();
    // Built after the split update above, since it copies the cached whole and fractional parts.
    const ThiranDelay delay { lastEnvelopeDelayWholeSamples, lastEnvelopeDelayFraction, lastEnvelopeDelayAlpha };
    // One kernel exists per combination, so the choice is made once per block. Low-pass on,
    // high-pass off and a whole-sample delay pick [1][0][0].
    const auto analysePair = kernels->analysePair[runLowPass ? 1 : 0][runHighPass ? 1 : 0][delay.fraction == 0.0f ? 0 : 1];
    const auto settings = makeTrackStepSettings (*this);
    const auto ringChannels = envelopeRing.getNumChannels();

    // Both channels of a pair must exist in the block and in the ring. Five channels with a ring
    // of at least four give pairs 0-1 and 2-3 and leave channel 4 to the stages below.
    for (; channel + 1 < channels && channel + 1 < ringChannels; channel += 2)
    {
        const auto c = (size_t) channel;

        // The raw thresholds go into the side-chain buffer, which holds the filtered input on
        // the one-stage-at-a-time path.
        const KernelTable::PairAnalysis pair { block.getReadPointer (channel),
                                               block.getReadPointer (channel + 1),
                                               { levelBuffer.getWritePointer (channel),
                                                 levelBuffer.getWritePointer (channel + 1),
                                                 delayedEnvelopeBuffer.getWritePointer (channel),
                                                 delayedEnvelopeBuffer.getWritePointer (channel + 1),
                                                 sidechainBuffer.getWritePointer (channel),
                                                 sidechainBuffer.getWritePointer (channel + 1) },
                                               numSamples,
                                               &sidechainIntegrators[c],
                                               &sidechainIntegrators[c + 1],
                                               lowPassFilter.state.get(),
                                               highPassFilter.state.get(),
                                               &settings,
                                               fastFallAboveDb.data() + c,
                                               thresholdFloorDb.data() + c,
                                               envelopeDb.data() + c,
                                               adaptiveThresholdRawDb.data() + c,
                                               envelopeRing.getWritePointer (channel),
                                               envelopeRing.getWritePointer (channel + 1),
                                               envelopeRing.getNumSamples(),
                                               envelopeRingWritePosition,
                                               delay,
                                               envelopeDelayOutputs.data() + c,
                                               &envelopeRingEndPosition };

        if (analysePair (pair))
            sidechainFiltersNeedReset = true;
    }

    // Channels below this count already have their envelope delayed; for the rest, trackLevels
    // writes it undelayed into delayedEnvelopeBuffer.
    sidechainDelayedChannels = channel;
#endif

    if (channel >= channels)
        return;

    // The remaining channels one stage at a time: filtered in the side-chain buffer, then
    // converted and tracked.
    for (auto c = channel; c < channels; ++c)
        sidechainBuffer.copyFrom (c, 0, block, c, 0, numSamples);

    // Refers to the side-chain buffer's own memory, so filtering happens in place where
    // convertLevels reads. Its channel 0 is the block's first remaining channel, hence the offset
    // passed along.
    juce::AudioBuffer<float> rest (sidechainBuffer.getArrayOfWritePointers() + channel, channels - channel, numSamples);
    filterSidechain (rest, channel);
    convertLevels (channel, channels, numSamples);
    trackLevels (channel, channels, numSamples);
}

float DynamicsEngine::levelOf (float sample) noexcept
{
    // The qualifier is needed: a plain levelOf would find this member first and call itself
    // without end.
    return EngineKernels::levelOf (sample);
}

// Checks only the last input sample for overflow, and skips that check for an empty block, where
// the index would be -1.
void DynamicsEngine::convertLevels (int firstChannel, int channels, int numSamples) noexcept
{
    for (auto channel = firstChannel; channel < channels; ++channel)
    {
        const auto* input = sidechainBuffer.getReadPointer (channel);
        auto* levels = levelBuffer.getWritePointer (channel);

        // The lane version returns the first index it did not convert and the scalar call finishes
        // from there. With four lanes, 10 samples split into 8 and 2.
        auto i = 0;

#if BRINDLEWAVE_SIMD
        i = convertLevelsOf<Lanes::Lane> (input, levels, i, numSamples);
#endif

        convertLevelsOf<float> (input, levels, i, numSamples);

        // A filter whose state has overflowed keeps putting out non-finite samples.
        if (numSamples > 0 && ! Lanes::isFinite (input[numSamples - 1]))
            sidechainFiltersNeedReset = true;
    }
}

// Overwrites the filtered input in the side-chain buffer with raw thresholds, so it must run after
// convertLevels.
void DynamicsEngine::trackLevels (int firstChannel, int channels, int numSamples) noexcept
{
    const auto settings = makeTrackStepSettings (*this);

    for (auto channel = firstChannel; channel < channels; ++channel)
    {
        const auto c = (size_t) channel;
        // Works on local copies that trackLevel updates sample by sample.
        auto envelope = envelopeDb[c];
        auto thresholdRaw = adaptiveThresholdRawDb[c];
        const TrackSettings<float> track (settings, fastFallAboveDb[c], thresholdFloorDb[c]);
        const auto* levels = levelBuffer.getReadPointer (channel);
        auto* envelopes = delayedEnvelopeBuffer.getWritePointer (channel);
        auto* rawThresholds = sidechainBuffer.getWritePointer (channel);

        for (auto i = 0; i < numSamples; ++i)
        {
            trackLevel (envelope, thresholdRaw, levels[i], track);
            envelopes[i] = envelope;
            rawThresholds[i] = thresholdRaw;
        }

        // Stored back so the next block continues from the last sample; an empty block leaves both
        // values as they were.
        envelopeDb[c] = envelope;
        adaptiveThresholdRawDb[c] = thresholdRaw;
    }
}
