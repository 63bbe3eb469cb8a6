#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

/** Sliding short-term loudness over 3 s, in LUFS-style dB: each channel is weighted by an
    approximation of the K-weighting (a 60 Hz first-order high-pass, then a 1500 Hz high
    shelf of about +4 dB), squared and summed into a ring of 600 slots of 5 ms. The reading
    leaves out the slot being filled and always divides by 599 slots, so it under-reads for
    the first 2.995 s after a prepare. No gating, no momentary or integrated value.

    Audio thread only. */
class LoudnessMeter
{
public:
    LoudnessMeter();

    /** Restarts the measurement and designs the weighting. Allocates. */
    void prepare (int numChannelsToUse, double sampleRateToUse, int maximumBlockSize);

    /** Measures one block of numChannels channels. Longer blocks than the prepared maximum
        are measured in pieces of that size. */
    void process (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Current loudness in dB, never below -200. */
    float getLoudness() const noexcept;

    int getNumChannels() const noexcept { return numChannels; }
    int getSamplesPerSlot() const noexcept { return samplesPerSlot; }

    static constexpr int slotsInRing = 600;

    using WeightingStage = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>,
                                                          juce::dsp::IIR::Coefficients<float>>;

    /** The weighting's two stages for a sample rate: the high-pass first, then the shelf. */
    static std::array<float, 4> makeHighPassCoefficients (double sampleRate);
    static std::array<float, 6> makeHighShelfCoefficients (double sampleRate);

private:
    /** The raw coefficients of the two weighting stages, normalised as the framework keeps them. */
    struct Weighting
    {
        float highPassB0, highPassB1, highPassA1;
        float shelfB0, shelfB1, shelfB2, shelfA1, shelfA2;
    };

    void processPiece (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int channelsToRead) noexcept;

    /** Weights one channel of a piece with the framework's filter arithmetic and adds the
        squares to its ring. */
    void weighChannel (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int channel, const Weighting& weighting) noexcept;

    /** weighChannel for two channels whose rings stand at the same place, side by side in
        one register: the same results. */
    void weighPair (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int channel, const Weighting& weighting) noexcept;

    /** Moves a channel on to the next slot of its ring once the current one is full. */
    void advanceSlot (int channel) noexcept;

    /** Brings the cached sum of a channel's completed slots up to date, and that of the next
        channel below lastChannel when its ring stands at the same slot; returns the number
        of channels done. */
    int updateCompletedSums (int channel, int lastChannel) noexcept;

    /** The reading from the completed slots' sums. */
    float computeLoudness() const noexcept;

    int numChannels = 0;
    double sampleRate = 44100.0;
    bool prepared = false;
    // The stages hold the weighting's coefficients; processPiece runs their arithmetic itself,
    // with the filter states (high-pass, then the shelf's two) kept per channel here.
    WeightingStage highPass;
    WeightingStage highShelf;
    std::vector<std::array<float, 3>> weightingStates;
    int pieceLength = 1;
    int samplesPerSlot = 220;
    int numSlots = slotsInRing;
    std::vector<int> slotFill;
    std::vector<int> slotIndex;
    juce::AudioBuffer<float> ring;

    // The reading sums every slot but the one being filled, in index order. That sum only
    // changes when a slot completes, so the running partial sums of that order are kept
    // and redone from the first slot that changed: the same additions in the same order,
    // hence the same bits as summing the whole ring on every reading.
    juce::AudioBuffer<float> partialSums;
    std::vector<int> firstStaleSlot;
    std::vector<float> completedSum;

    // The reading changes only with those sums, so it is worked out when they change.
    float reading = -200.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessMeter)
};
