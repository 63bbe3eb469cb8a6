#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "GainRamps.h"
#include "SlotRing.h"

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

    /** Measures a block into each of two meters, with the readings, bit for bit, of
        first.process (firstBlock) followed by second.process (secondBlock). Two meters that
        stand at the same place (prepared alike and given blocks of the same length and
        channel count ever since, as a gain matcher's input and output meters are) are
        weighted in one pass, up to four channels to a register; any others one after the
        other. Returns true when they were weighted in one pass. */
    static bool processTogether (LoudnessMeter& first,
                                 const juce::AudioBuffer<float>& firstBlock,
                                 LoudnessMeter& second,
                                 const juce::AudioBuffer<float>& secondBlock) noexcept;

    /** processTogether after a gain ramp that the second block's first two channels share
        (GainRamps::applyRampToBoth over the whole block, from `ramp`): the same samples and
        readings, bit for bit. Where the two meters are weighted in one pass, the ramp runs
        in that pass, on the samples as they are loaded. The second block has two channels
        or more. */
    static bool processTogether (LoudnessMeter& first,
                                 const juce::AudioBuffer<float>& firstBlock,
                                 LoudnessMeter& second,
                                 juce::AudioBuffer<float>& secondBlock,
                                 GainRamps::Ramp ramp) noexcept;

    /** processTogether (first, firstBlock, second, secondBlock, ramp) where the second
        block's first two channels hold mid and side, decoded to left and right (side + mid,
        mid - side) before the ramp: the same samples and readings as the decode in a pass of
        its own followed by that call, bit for bit, in one pass, where the two meters are
        stereo and stand together. Returns false, having done nothing, otherwise. */
    static bool decodeAndProcessTogether (LoudnessMeter& first,
                                          const juce::AudioBuffer<float>& firstBlock,
                                          LoudnessMeter& second,
                                          juce::AudioBuffer<float>& secondBlock,
                                          GainRamps::Ramp ramp) noexcept;

    /** True when the weighting's states and the window hold nothing but +0, the weighting's
        coefficients are finite and the reading is what an empty window reads: a block of
        +0 then weighs to +0 throughout (zeros times finite coefficients stay zeros, their
        squares are +0, and the states are snapped to +0 after the block), so it changes
        nothing but where the ring stands. */
    bool restsOnSilence() const noexcept;

    /** What processTogether does with blocks of numSamples samples of +0 in every channel
        of two meters that restsOnSilence: the rings move on as far, completing the same
        slots, and the readings stay what they are. */
    static void skipSilenceTogether (LoudnessMeter& first, LoudnessMeter& second, int numSamples) noexcept;

    /** Current loudness in dB, never below -200. */
    float getLoudness() const noexcept { return prepared ? reading : -200.0f; }

    int getNumChannels() const noexcept { return numChannels; }
    int getSamplesPerSlot() const noexcept { return samplesPerSlot; }

    static constexpr int slotsInRing = 600;

    using WeightingStage = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>,
                                                          juce::dsp::IIR::Coefficients<float>>;

    /** The weighting's two stages for a sample rate: the high-pass first, then the shelf. */
    static std::array<float, 4> makeHighPassCoefficients (double sampleRate);
    static std::array<float, 6> makeHighShelfCoefficients (double sampleRate);

    /** The raw coefficients of the two weighting stages, normalised as the framework keeps them. */
    struct Weighting
    {
        float highPassB0, highPassB1, highPassA1;
        float shelfB0, shelfB1, shelfB2, shelfA1, shelfA2;
    };

private:
    /** One channel of a meter and the samples of a piece for it: what one lane of a
        register carries. */
    struct Lane
    {
        LoudnessMeter* meter;
        int channel;
        const float* input;
    };

    /** Two channels' samples and the gain ramp they share, ramped as they are weighed. */
    struct RampedPair
    {
        std::array<float*, 2> samples;
        GainRamps::Ramp ramp;
    };

    /** processTogether for two meters that stand together. */
    static void weighTogether (LoudnessMeter& first,
                               const juce::AudioBuffer<float>& firstBlock,
                               LoudnessMeter& second,
                               const juce::AudioBuffer<float>& secondBlock,
                               int channels) noexcept;

    /** The number of channels that process reads from a block. */
    int getChannelsToRead (const juce::AudioBuffer<float>& block) const noexcept;

    /** True when processTogether can weigh the two meters' channels side by side; `channels`
        is the number that the first reads from its block. Remembers in the first that the
        second was prepared alike. */
    static bool standTogether (LoudnessMeter& first,
                               const LoudnessMeter& second,
                               int channels,
                               const juce::AudioBuffer<float>& firstBlock,
                               const juce::AudioBuffer<float>& secondBlock) noexcept;

    void processPiece (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int channelsToRead) noexcept;

    /** After a block, brings the completed slots' sums of the meters' first `channels`
        channels up to date, then the readings that they change. `sideBySide`, where given,
        holds the slots of two stereo meters' four channels side by side (SlotRing::
        updatePairSums), up to date. */
    static void finishBlocks (LoudnessMeter* const* meters, int numMeters, int channels, const float* sideBySide = nullptr) noexcept;

    /** One slot of four channels, side by side as a register holds them. */
    struct alignas (16) SlotOfFour
    {
        float lanes[4];
    };

    /** The side-by-side slots of this meter's two channels and then the second's, as this
        meter keeps them for the two weighed together: brought up to date from the rings
        where anything else wrote to either since. */
    SlotOfFour* getSlotsSideBySide (const LoudnessMeter& second) noexcept
    {
        if (sideBySidePartner != second.preparation || sideBySideOwnWrites != ringWrites || sideBySidePartnerWrites != second.ringWrites)
            arrangeSlotsSideBySide (second);

        return slotsSideBySide.data();
    }

    /** Lays the four channels' slots side by side afresh, from the rings. */
    void arrangeSlotsSideBySide (const LoudnessMeter& second) noexcept;

    /** Weights one channel of a piece with the framework's filter arithmetic and adds the
        squares to its ring. */
    void weighChannel (const float* input, int numSamples, int channel, const Weighting& w) noexcept;

    /** weighChannel for up to four lanes whose rings stand at the same place, in meters of
        the same slot length and weighting, side by side in registers: the same results. */
    static void weighLanes (const Lane* lanes, int numLanes, int numSamples, const Weighting& w) noexcept;

    /** weighLanes with registers of `width` lanes, 2 or 4, for up to that many lanes; the
        weighting is the first lane's meter's. */
    template <int width>
    static void weighLanesInRegisters (const Lane* lanes, int numLanes, int numSamples) noexcept;

    /** weighTogether for two stereo meters, inputs[k] lane k's samples (the first's two
        channels, then the second's), with weighLanesInRegisters<4>'s kernel. With `ramped`,
        lanes 2 and 3 are `ramp`'s samples, ramped and stored back before they are weighed;
        with `decoded`, decoded from mid and side before the ramp. */
    template <bool ramped, bool decoded = false>
    static void weighPairTogether (LoudnessMeter& first, LoudnessMeter& second, std::array<const float*, 4> inputs, int numSamples, RampedPair* ramp) noexcept;

    /** The reading from the completed slots' sums. */
    float computeLoudness() const noexcept;

    int numChannels = 0;
    double sampleRate = 44100.0;
    bool prepared = false;
    juce::uint64 preparation = 0;      // unique to the latest prepare, of all meters' prepares
    juce::uint64 preparationAlike = 0; // another meter's preparation found alike since this one's
    // The stages hold the weighting's coefficients; the meter runs their arithmetic itself,
    // with the filter states (high-pass, then the shelf's two) kept per channel here. The
    // fourth float only pads a channel's states to one register's width.
    WeightingStage highPass;
    WeightingStage highShelf;
    Weighting weighting {}; // the stages' raw coefficients, taken in prepare
    // The same coefficients, each repeated four times: a register of it for every lane.
    alignas (16) std::array<std::array<float, 4>, sizeof (Weighting) / sizeof (float)> weightingInLanes {};
    std::vector<std::array<float, 4>> weightingStates;
    int pieceLength = 1;
    int samplesPerSlot = 220;

    // The squares of the weighted samples, summed into 5 ms slots; the reading sums every
    // slot but the one being filled.
    SlotRing ring;
    bool slotCompleted = false; // some channel of the ring is stale

    // Counts every call that may write to the ring's slots. The slots of this meter and a
    // second one that are weighed together are also kept side by side, four floats a slot,
    // from which the completed sums are redone at a quarter of the loads and shuffles; they
    // are those of the second meter prepared as sideBySidePartner, as of the two counts.
    juce::uint64 ringWrites = 0;
    std::vector<SlotOfFour> slotsSideBySide;
    juce::uint64 sideBySidePartner = 0;
    juce::uint64 sideBySideOwnWrites = 0;
    juce::uint64 sideBySidePartnerWrites = 0;

    // The reading changes only with those sums, so it is worked out when they change.
    float reading = -200.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessMeter)
};
