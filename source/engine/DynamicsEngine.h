#pragma once

#include "SimdPath.h"
#include "metering/GainMatcher.h"
#include "metering/StateBits.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <limits>
#include <vector>

// The side-chain filters keep the framework's original state-variable filter, whose
// response the detector was tuned to; its classes are marked deprecated in JUCE 7.
#if defined(__GNUC__)
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#elif defined(_MSC_VER)
    #pragma warning(push)
    #pragma warning(disable : 4996)
#endif

/** The engine's state and settings, which DynamicsEngine keeps private; tests read them
    through DynamicsEngine::getState(). Per-channel vectors hold one element before the first
    prepare and one per prepared channel after it; only the engine's setters, prepare and
    process change them, on the audio thread. */
struct DynamicsEngineState
{
    using SidechainFilter = juce::dsp::ProcessorDuplicator<juce::dsp::StateVariableFilter::Filter<float>,
                                                           juce::dsp::StateVariableFilter::Parameters<float>>;

    /** The longest envelope delay, in samples: one second at 44.1 kHz. */
    static constexpr int maximumEnvelopeDelaySamples = 44100;

    std::vector<float> adaptiveThresholdRawDb { -75.0f };
    std::vector<float> adaptiveThresholdDb { -75.0f };
    std::vector<float> gainReductionDb { 0.0f };
    std::vector<float> envelopeDb { 0.0f };
    std::vector<float> staticReductionDb { 0.0f };
    std::vector<float> thresholdShiftDb { 0.0f };
    float compressionAmountDb = 7.5f;
    float mix = 0.5f;
    float envelopeDelayShare = 0.0f;
    float envelopeDelayMs = 0.0f;
    bool gateEnabled = true;
    float gateOffsetDb = 0.0f;
    std::vector<float> gateReductionDb { 0.0f };
    float gateFloorDb = 0.0f;
    float gateReleaseCoeff = 1.0f;
    std::vector<float> fastFallAboveDb { 10.0f };
    std::vector<float> thresholdFloorDb { -75.0f };
    GainMatcher wetMatcher;
    GainMatcher outputMatcher;
    juce::AudioBuffer<float> levelBuffer;
    double sampleRate = 0.0;
    int numChannels = 0;
    int maxBlockSize = 0;
    juce::AudioBuffer<float> sidechainBuffer;
    juce::AudioBuffer<float> wetBuffer;

    // They hold the filters' type and shared coefficients; filterSidechain runs them.
    SidechainFilter highPassFilter;
    SidechainFilter lowPassFilter;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> envelopeDelay { maximumEnvelopeDelaySamples };
    float highPassHz = 0.0f;
    float lowPassHz = 22050.0f;
    float envelopeDecayDb = 0.01f;
    float thresholdFallDb = 0.0f;
    float ratio = 4.0f;
    float kneeWidthDb = 4.0f;
    float halfKneeDb = 2.0f;
    float envelopeDelaySamples = 0.0f;
    float attackCoeff = 1.0f;
    float attackMs = 55.0f;
    float releaseCoeff = 1.0f;
    float thresholdSmoothCoeff = 0.1f;
    float stage2OffsetDb = 0.0f;
    float stage3OffsetDb = 0.0f;
    float maxReductionDb = 0.0f;
    float thresholdFollowRate = 0.0f;
};

/** The compressor proper. It works on a block of mid (channel 0) and side (channel 1), with
    a threshold that follows the programme's peak level, a gate, a three-stage soft knee,
    make-up gain that matches the compressed signal to the input level, a dry/wet mix and
    an output stage that matches the blend to the input level.

    Levels called "engine scale" are 20 * logNPlusOne (|x| - 1): close to 20 * ln |x| near
    full scale and flat at -91.333 for silence. Gains that reach the audio are true dB.

    prepare, process and the setters must never overlap; the published readings may be
    read from any thread at any time. */
struct KernelTable;

class DynamicsEngine : protected DynamicsEngineState
{
public:
    DynamicsEngine();

    //==============================================================================
    /** Sizes and resets everything; the setters that depend on the sample rate must be
        called again afterwards. */
    void prepare (double newSampleRate, int newNumChannels, int newMaxBlockSize);

    /** Compresses the first numSamples samples of the buffer in place. The buffer carries at
        least the prepared channel count; numSamples is at most the prepared block size.
        samplesAreFinite: the caller has found every one of those samples of the prepared
        channels finite, so the guard that treats non-finite samples as silence is skipped. */
    void process (juce::AudioBuffer<float>& buffer, int numSamples, bool samplesAreFinite = false) noexcept;

    //==============================================================================
    /** Amount = minDb + (maxDb - minDb) * position; moves the thresholds by the change at
        once and rescales the reductions and the make-up gains. */
    void setCompressionAmount (float minDb, float maxDb, float position) noexcept;

    /** Sets the ratio and rescales the reductions and make-up gains to the new slope. */
    void setRatio (float newRatio) noexcept;

    void setKneeWidth (float widthDb) noexcept;
    void setSidechainHighPass (float frequencyHz) noexcept;
    void setSidechainLowPass (float frequencyHz) noexcept;

    /** Splits the attack into a pure envelope delay (envelopeDelayShare of it) and the
        time constant of the smoothing. */
    void setAttack (float milliseconds) noexcept;
    void setRelease (float milliseconds) noexcept;
    /** The dry/wet mix; it also sets the envelope delay to delayShareForMix of the share. */
    void setMix (float fraction) noexcept;

    /** The envelope-delay share to use at a mix: the full share up to 0.33, none from 0.75. */
    static float delayShareForMix (float share, float mixFraction) noexcept;

    /** Envelope delay = share * attack; the attack smoothing is left as it is. */
    void setEnvelopeDelayFromShare (float share) noexcept;

    /** Gate attenuation in dB; 0.01 or less switches the gate off. */
    void setGating (float floorDb) noexcept;

    /** Recomputes the adaptive threshold's 4 s smoothing for the current sample rate. */
    void updateTimeConstants() noexcept;

    /** A sample's level in the engine scale: 20 * logNPlusOne (|x| - 1), from -91.333 for
        silence to +91.333 for huge values; NaN counts as silence. */
    static float levelOf (float sample) noexcept;

    /** The side-chain filtering of one block in place: the low-pass below 22040 Hz, then the
        high-pass above 10 Hz. It computes exactly what lowPassFilter and highPassFilter would
        (the framework's state-variable filter, same operations in the same order, with the
        duplicators' shared coefficients), but runs both filters and two channels in one loop
        so that their serial recurrences overlap; the integrators live in the engine. The
        block's channel 0 is the engine's channel firstChannel. */
    void filterSidechain (juce::AudioBuffer<float>& block, int firstChannel = 0) noexcept;

    /** The envelope delay of one block in place: every channel delayed by envelopeDelaySamples
        as envelopeDelay's pushSample and popSample would delay it sample by sample (Thiran
        interpolation, the same operations in the same order), keeping its state from block
        to block in the engine's ring. The block carries every prepared channel, since the
        channels share the ring's write position. */
    void delayEnvelopes (juce::AudioBuffer<float>& block) noexcept;

    /** The gain computer's reduction for a distance above the threshold, with the current
        ratio, knee and stage offsets. */
    float computeStaticReductionDb (float diffDb) const noexcept;

    //==============================================================================
    // Digital silence. A block of +0 that leaves every state exactly as it was, the envelope
    // ring holding one value throughout and the meters' windows empty, comes out as it did;
    // the next block of +0 of the same length, with nothing changed in between, is then the
    // same block again, but for where the rings stand. Such blocks are skipped.

    /** Adds the bits of every setting and state that a block reads or changes, all but the
        envelope ring's and the meters' contents and where they stand. */
    void appendStateBits (StateBits& bits) const noexcept;

    /** After a block of numSamples samples of +0 that left appendStateBits as it was: true
        when the next such block changes nothing but where the rings stand. */
    bool restsOnSilence (int numSamples) const noexcept;

    /** What process does to a block of numSamples samples of +0 that follows a block that
        restsOnSilence, with nothing changed since: the block stays as it is, and the
        envelope ring and the meters' rings move on as far. */
    void skipSilentBlock (int numSamples) noexcept;

    //==============================================================================
    /** Readings for the editor, safe from any thread. Channels 0 and 1 always exist; a channel
        that is not prepared reads as no reduction and 0 dB of make-up gain. */
    float getPublishedGainReductionDb (int channel) const noexcept;
    float getPublishedGateReductionDb (int channel) const noexcept;
    float getPublishedWetGainDb (int channel) const noexcept;
    float getPublishedEnvelopeDb() const noexcept;

    static constexpr int numPublishedChannels = 2;
    using DynamicsEngineState::maximumEnvelopeDelaySamples;
    using DynamicsEngineState::SidechainFilter;

    //==============================================================================
    using State = DynamicsEngineState;

    /** The state and settings, for tests; read it only while the engine is not processing. */
    const State& getState() const noexcept { return *this; }

    /** The share of the attack that is a pure envelope delay (the rest smooths). */
    void setEnvelopeDelayShare (float share) noexcept;

    float getMix() const noexcept { return mix; }

    /** The instruction set the kernels run on, picked at prepare (SimdPaths::chosen). */
    SimdPath getSimdPath() const noexcept;

private:
    //==============================================================================
    /** The filters, levels, peak envelopes and raw thresholds of a block's channels. */
    void analyseSidechain (const juce::AudioBuffer<float>& block, int channels, int numSamples) noexcept;
    void convertLevels (int firstChannel, int channels, int numSamples) noexcept;
    void trackLevels (int firstChannel, int channels, int numSamples) noexcept;
    void computeGains (const juce::AudioBuffer<float>& block, int channels, int numSamples) noexcept;

    /** The whole samples, fraction and all-pass coefficient of the envelope delay this block. */
    void updateEnvelopeDelaySplit() noexcept;

    /** The envelope delay of the channels the side chain has not delayed already. */
    void delayEnvelopesAfterSidechain (juce::AudioBuffer<float>& block) noexcept;

    /** delayEnvelopesAfterSidechain's part for the channels from `first` on, when there are any,
        or for every channel when the side chain delayed none. */
    void delayEnvelopesFrom (juce::AudioBuffer<float>& block, int first) noexcept;
    void mixInto (juce::AudioBuffer<float>& block) noexcept;
    void recoverFromNonFiniteState (int channels) noexcept;

    /** recoverFromNonFiniteState's rare part: resets each state that is not finite. Out of
        line, so that the common test runs without saving registers for it. */
    void resetNonFiniteState (int channels) noexcept;
    void resetEnvelopeRing() noexcept;
    void publish() noexcept;

    /** maxReductionDb, the reduction past which the threshold follows the excess: a function
        of the ratio and the amount alone, so their setters work it out. */
    void updateMaxReduction() noexcept;

    static float onePoleCoefficient (double timeSeconds, double rate) noexcept;
    void updateFilterCutOff (SidechainFilter& filter, float frequencyHz) noexcept;

    struct PublishedChannel
    {
        std::atomic<float> gainReductionDb { 0.0f };
        std::atomic<float> gateReductionDb { 0.0f };
        std::atomic<float> wetGainDb { 0.0f };
    };

    /** The block process works on: it refers to the caller's channels. */
    juce::AudioBuffer<float> processedBlock;

    /** The kernels of the path picked at prepare. */
    const KernelTable* kernels;

    std::array<PublishedChannel, numPublishedChannels> published;
    std::atomic<float> publishedEnvelopeDb { 0.0f };

    /** Per channel: the low-pass integrators s1, s2, then the high-pass ones. */
    using Integrators = std::array<float, 4>;
    std::vector<Integrators> sidechainIntegrators;

    /** The envelope of each sample of a block, then the same delayed. */
    juce::AudioBuffer<float> delayedEnvelopeBuffer;

    /** The envelope delay's samples and Thiran state, run inline in place of envelopeDelay's
        per-sample calls with the same arithmetic; envelopeDelay keeps the maximum and the
        current delay, and every reset of it resets these too. */
    juce::AudioBuffer<float> envelopeRing;

    /** Room for the longest delay, the sample before it and a stretch of a block, so that
        even the longest delay runs in long stretches. */
    static constexpr int envelopeRingLength = maximumEnvelopeDelaySamples + 2 + 4096;
    std::vector<float> envelopeDelayOutputs;
    int envelopeRingWritePosition = 0;

    /** The delay the last block asked for and how it was split; a block that asks for the
        same delay reuses the split. NaN until the first block, so that it never matches. */
    float lastEnvelopeDelayRequest = std::numeric_limits<float>::quiet_NaN();

    /** The envelopeDelaySamples that last went through updateEnvelopeDelaySplit: while it
        stays the same, so does the split, and a block need not look at it. */
    float lastEnvelopeDelaySamples = std::numeric_limits<float>::quiet_NaN();
    int lastEnvelopeDelayWholeSamples = 0;
    float lastEnvelopeDelayFraction = 0.0f;
    float lastEnvelopeDelayAlpha = 0.0f;
    bool sidechainFiltersNeedReset = false;

    /** The channels whose envelopes the side-chain pass delayed this block, and where the
        ring's write position ends after the block. */
    int sidechainDelayedChannels = 0;
    int envelopeRingEndPosition = 0;

    /** Counts the prepares, so that a state compared across one never matches. */
    int preparations = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicsEngine)
};

#if defined(__GNUC__)
    #pragma GCC diagnostic pop
#elif defined(_MSC_VER)
    #pragma warning(pop)
#endif
