#pragma once

#include "ParameterChangeQueue.h"
#include "ParameterTable.h"
#include "engine/BlockDriver.h"
#include "engine/DynamicsEngine.h"
#include "metering/GainMatcher.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** The plug-in instance the host talks to: owns the parameters, the saved state, the engine
    and the block driver that turns each host block into mid/side, processes it and turns it
    back. */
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

    /** What the editor shows, as published by the audio thread: each value is a relaxed load
        of its own, so a snapshot may mix values of neighbouring blocks. */
    struct Readings
    {
        struct Channel
        {
            float gainReductionDb = 0.0f;
            float gateReductionDb = 0.0f;
            float wetGainDb = 0.0f;
        };

        std::array<Channel, DynamicsEngine::numPublishedChannels> channels {};
        float envelopeDb = 0.0f;
        float inputLoudness = 0.0f;
        float outputLoudness = 0.0f;
        float loudnessGainDb = 0.0f;
        bool processingEnabled = true;
    };

    /** Safe from any thread at any time, also before the first prepare. */
    Readings getReadings() const noexcept;

    /** Pushes every current parameter value into the engine. Runs only where no block is
        being processed. */
    void syncAllParameters();

    //==============================================================================
    DynamicsEngine engine;
    double preparedSampleRate = 0.0;

    /** The automatic output gain: the output follows the input loudness within +-10 dB. Its
        getInputLoudness() and getOutputLoudness() are what the editor shows, through getReadings. */
    GainMatcher loudnessMatcher;

    /** 1 while the "bypass" parameter is off, 0 while it is on; published in the readings. */
    std::atomic<int> processingEnabled { 1 };
    int blockEnabled = 1;
    int preparedChannels = 2;
    int preparedBlockSize = 4096;

    juce::AudioProcessorValueTreeState parameters;

    /** Runs each block's audio path through the engine and the loudness matcher. */
    BlockDriver driver { engine, loudnessMatcher };

    int settingsChanged = 1;
    int preparedOnce = 0;
    int firstBlockSynced = 0;

private:
    using EngineParameter = ParameterTable::EngineParameter;

    /** Hands the changes recorded since the last block to the engine in their order of
        arrival, then runs a full sync if a change could not be recorded. Audio thread. */
    void applyPendingParameterChanges() noexcept;
    void applyParameterChange (EngineParameter parameter, float value) noexcept;

    /** syncAllParameters, with the changes recorded before it dropped, since it supersedes them. */
    void runFullSync() noexcept;

    ParameterChangeQueue pendingChanges;
    std::atomic<bool> fullSyncDue { false };
    std::array<std::atomic<float>*, ParameterTable::numEngineParameters> engineParameterValues {};
    std::atomic<float>* bypassValue = nullptr;

    /** The last finite value handed to the engine for each parameter; audio thread (and the
        thread that prepares). */
    std::array<float, ParameterTable::numEngineParameters> lastFiniteValues {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrindlewaveAudioProcessor)
};
