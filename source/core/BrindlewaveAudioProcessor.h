#pragma once

#include "ParameterChangeQueue.h"
#include "engine/DynamicsEngine.h"
#include "metering/GainMatcher.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** The plug-in instance the host talks to: owns the parameters, the saved state and the
    block driver that turns each host block into mid/side, processes it and turns it back. */
class BrindlewaveAudioProcessor final : public juce::AudioProcessor,
                                        public juce::AudioProcessorValueTreeState::Listener
{
public:
    BrindlewaveAudioProcessor();
    ~BrindlewaveAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Records one parameter change for the next block; "bypass" takes effect directly.
        Safe from any thread, never blocks. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** Pushes every current parameter value into the engine. Runs only where no block is
        being processed. */
    void syncAllParameters();

    //==============================================================================
    DynamicsEngine engine;
    double preparedSampleRate = 0.0;

    /** The automatic output gain: the output follows the input loudness within +-10 dB. Its
        getInputLoudness() and getOutputLoudness() are what the editor shows. */
    GainMatcher loudnessMatcher;

    /** 1 while the "bypass" parameter is off, 0 while it is on; read by the editor. */
    std::atomic<int> processingEnabled { 1 };
    int blockEnabled = 1;
    int preparedChannels = 2;
    int preparedBlockSize = 4096;

    juce::AudioProcessorValueTreeState parameters;

    /** A copy of the section's input, sized in prepareToPlay: the loudness matcher measures
        it at the end of the section, and a bypassed section puts it back. */
    juce::AudioBuffer<float> dryBuffer;
    int settingsChanged = 1;
    int preparedOnce = 0;
    int firstBlockSynced = 0;

private:
    /** The parameters that reach the engine, in the order of ParameterIDs::all. */
    enum class EngineParameter
    {
        compression,
        ratio,
        attack,
        release,
        gating,
        compressionMix,
        count
    };

    /** Hands the changes recorded since the last block to the engine in their order of
        arrival, then runs a full sync if a change could not be recorded. Audio thread. */
    void applyPendingParameterChanges() noexcept;
    void applyParameterChange (EngineParameter parameter, float value) noexcept;

    /** syncAllParameters, with the changes recorded before it dropped, since it supersedes them. */
    void runFullSync() noexcept;

    /** Runs the driver on a section no longer than the prepared block size. */
    void processSection (juce::AudioBuffer<float>& section);

    /** Left/right to mid/side in place on the first two channels, and back. */
    static void encodeMidSide (juce::AudioBuffer<float>& section) noexcept;
    /** encodeMidSide, keeping the left and right input in `copy`. */
    static void copyAndEncodeMidSide (juce::AudioBuffer<float>& section, juce::AudioBuffer<float>& copy) noexcept;
    static void decodeMidSide (juce::AudioBuffer<float>& section) noexcept;

    ParameterChangeQueue pendingChanges;
    std::atomic<bool> fullSyncDue { false };
    std::array<std::atomic<float>*, (size_t) EngineParameter::count> engineParameterValues {};
    std::atomic<float>* bypassValue = nullptr;

    /** The last finite value handed to the engine for each parameter; audio thread (and the
        thread that prepares). */
    std::array<float, (size_t) EngineParameter::count> lastFiniteValues {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrindlewaveAudioProcessor)
};
