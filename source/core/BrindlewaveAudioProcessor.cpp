#include "BrindlewaveAudioProcessor.h"

#include "ParameterIDs.h"
#include "ParameterLayout.h"
#include "StateSanitiser.h"
#include "editor/BrindlewaveAudioProcessorEditor.h"

#include <cmath>

//==============================================================================
BrindlewaveAudioProcessor::BrindlewaveAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (const auto* id : ParameterIDs::all)
        parameters.addParameterListener (id, this);

    // The audio thread reads the values through these, never by looking up an ID.
    for (size_t i = 0; i < engineParameterValues.size(); ++i)
        engineParameterValues[i] = parameters.getRawParameterValue (ParameterTable::entries[i].id);

    bypassValue = parameters.getRawParameterValue (ParameterIDs::bypass);

    for (size_t i = 0; i < lastFiniteValues.size(); ++i)
        lastFiniteValues[i] = engineParameterValues[i]->load();

    ParameterTable::setFixedCharacter (engine);
}

BrindlewaveAudioProcessor::~BrindlewaveAudioProcessor() = default;

//==============================================================================
const juce::String BrindlewaveAudioProcessor::getName() const { return "Brindlewave"; }

double BrindlewaveAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool BrindlewaveAudioProcessor::acceptsMidi() const { return false; }
bool BrindlewaveAudioProcessor::producesMidi() const { return false; }
bool BrindlewaveAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* BrindlewaveAudioProcessor::createEditor()
{
    return new BrindlewaveAudioProcessorEditor (*this, parameters);
}

bool BrindlewaveAudioProcessor::hasEditor() const { return true; }

int BrindlewaveAudioProcessor::getNumPrograms() { return 1; }
int BrindlewaveAudioProcessor::getCurrentProgram() { return 0; }
void BrindlewaveAudioProcessor::setCurrentProgram (int) {}
const juce::String BrindlewaveAudioProcessor::getProgramName (int) { return {}; }
void BrindlewaveAudioProcessor::changeProgramName (int, const juce::String&) {}

bool BrindlewaveAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void BrindlewaveAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto* inputBus = getBus (true, 0);
    const auto channels = inputBus != nullptr ? inputBus->getNumberOfChannels() : 0;

    if (sampleRate != preparedSampleRate || samplesPerBlock != preparedBlockSize || channels != preparedChannels)
        settingsChanged = 1;

    preparedSampleRate = sampleRate;
    preparedBlockSize = samplesPerBlock;
    preparedChannels = channels;

    if (preparedOnce != 0 && settingsChanged == 0)
        return;

    driver.prepare (sampleRate, channels, samplesPerBlock);
    runFullSync();

    preparedOnce = 1;
    setLatencySamples (0);
    settingsChanged = 0;
}

void BrindlewaveAudioProcessor::releaseResources() {}

void BrindlewaveAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    applyPendingParameterChanges();

    if (firstBlockSynced == 0)
    {
        runFullSync();
        firstBlockSynced = 1;
    }

    blockEnabled = processingEnabled.load (std::memory_order_relaxed);

    const auto numSamples = buffer.getNumSamples();

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, numSamples);

    // Denormals are off since the start of this block.
    driver.processWithDenormalsOff (buffer, blockEnabled != 0);
}

//==============================================================================
BrindlewaveAudioProcessor::Readings BrindlewaveAudioProcessor::getReadings() const noexcept
{
    Readings readings;

    for (auto channel = 0; channel < DynamicsEngine::numPublishedChannels; ++channel)
    {
        auto& reading = readings.channels[(size_t) channel];
        reading.gainReductionDb = engine.getPublishedGainReductionDb (channel);
        reading.gateReductionDb = engine.getPublishedGateReductionDb (channel);
        reading.wetGainDb = engine.getPublishedWetGainDb (channel);
    }

    readings.envelopeDb = engine.getPublishedEnvelopeDb();
    readings.inputLoudness = loudnessMatcher.getInputLoudness();
    readings.outputLoudness = loudnessMatcher.getOutputLoudness();
    readings.loudnessGainDb = loudnessMatcher.getGainDb (0);
    readings.processingEnabled = processingEnabled.load (std::memory_order_relaxed) != 0;
    return readings;
}

//==============================================================================
void BrindlewaveAudioProcessor::syncAllParameters()
{
    // A host can store NaN in a parameter; the engine then keeps the last finite value it was
    // given, as it does for a change (parameterChanged drops non-finite ones).
    const auto valueOf = [this] (EngineParameter parameter)
    {
        const auto index = static_cast<size_t> (parameter);
        const auto value = engineParameterValues[index]->load (std::memory_order_relaxed);

        if (std::isfinite (value))
            lastFiniteValues[index] = value;

        return lastFiniteValues[index];
    };

    const auto bypass = bypassValue->load (std::memory_order_relaxed);
    processingEnabled.store (bypass == 0.0f ? 1 : 0, std::memory_order_relaxed);

    for (const auto& step : ParameterTable::fullSyncOrder)
    {
        if (step.fixed != nullptr)
            step.fixed (engine);
        else
            ParameterTable::entryFor (step.parameter).toEngine (engine, valueOf (step.parameter));
    }
}

void BrindlewaveAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (! std::isfinite (newValue))
        return;

    if (parameterID == ParameterIDs::bypass)
    {
        processingEnabled.store (static_cast<int> (newValue) == 0 ? 1 : 0, std::memory_order_relaxed);
        return;
    }

    // The engine may be inside a block on the audio thread right now: the change waits in
    // the queue for the start of the next block.
    for (size_t i = 0; i < engineParameterValues.size(); ++i)
    {
        if (parameterID == ParameterTable::entries[i].id)
        {
            if (! pendingChanges.push ({ (int) i, newValue }))
                fullSyncDue.store (true, std::memory_order_release);

            return;
        }
    }
}

void BrindlewaveAudioProcessor::applyPendingParameterChanges() noexcept
{
    // At most one queue's worth per block, so that producers that never stop cannot keep
    // the audio thread here.
    ParameterChangeQueue::Change change;

    for (size_t i = 0; i < ParameterChangeQueue::capacity && pendingChanges.pop (change); ++i)
        applyParameterChange ((EngineParameter) change.parameterIndex, change.value);

    // A change was lost to a full queue: the current values put the engine where the lost
    // change would have. The plain load first keeps the locked exchange out of the blocks
    // that have nothing due.
    if (fullSyncDue.load (std::memory_order_relaxed) && fullSyncDue.exchange (false, std::memory_order_acq_rel))
        runFullSync();
}

void BrindlewaveAudioProcessor::applyParameterChange (EngineParameter parameter, float value) noexcept
{
    const auto index = static_cast<size_t> (parameter);

    if (index >= ParameterTable::numEngineParameters)
        return;

    lastFiniteValues[index] = value;
    ParameterTable::entries[index].toEngine (engine, value);
}

void BrindlewaveAudioProcessor::runFullSync() noexcept
{
    // The changes still queued are no newer than the values read now; applied after them
    // they would step the engine back, so they are dropped.
    fullSyncDue.store (false, std::memory_order_relaxed);
    pendingChanges.supersedeEarlierChanges();
    syncAllParameters();
}

//==============================================================================
void BrindlewaveAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void BrindlewaveAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The rules for what a block restores, and which blocks are ignored, are StateSanitiser's.
    const auto restored = StateSanitiser::readState (data, sizeInBytes, parameters);

    if (restored.isValid())
        parameters.replaceState (restored);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrindlewaveAudioProcessor();
}
