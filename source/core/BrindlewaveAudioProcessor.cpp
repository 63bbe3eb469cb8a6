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
        engineParameterValues[i] = parameters.getRawParameterValue (ParameterIDs::all[i]);

    bypassValue = parameters.getRawParameterValue (ParameterIDs::bypass);

    for (size_t i = 0; i < lastFiniteValues.size(); ++i)
        lastFiniteValues[i] = engineParameterValues[i]->load();

    engine.setKneeWidth (4.0f);
    engine.setEnvelopeDelayShare (0.05f);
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

    const auto bufferLength = juce::jmax (1, samplesPerBlock);

    if (dryBuffer.getNumChannels() != channels || dryBuffer.getNumSamples() != bufferLength)
        dryBuffer.setSize (channels, bufferLength);

    engine.prepare (sampleRate, channels, bufferLength);

    runFullSync();

    loudnessMatcher.prepare (channels, sampleRate, samplesPerBlock, 4.0f, 10.0f, -10.0f, 0.2f);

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

    // Some hosts send more samples than they prepared for: work through such a block in
    // sections of the prepared size, so that no working buffer is ever overrun.
    const auto sectionLength = juce::jmax (1, juce::jmin (preparedBlockSize, dryBuffer.getNumSamples()));

    if (numSamples <= sectionLength)
    {
        processSection (buffer);
        return;
    }

    for (auto start = 0; start < numSamples; start += sectionLength)
    {
        // Refers to the host's memory: no allocation for up to 32 channels.
        juce::AudioBuffer<float> section (buffer.getArrayOfWritePointers(),
                                          buffer.getNumChannels(),
                                          start,
                                          juce::jmin (sectionLength, numSamples - start));
        processSection (section);
    }
}

void BrindlewaveAudioProcessor::processSection (juce::AudioBuffer<float>& section)
{
    const auto numSamples = section.getNumSamples();
    const auto copiedChannels = juce::jmin (section.getNumChannels(), dryBuffer.getNumChannels());

    // The input is kept for the loudness measurement at the end, and for a bypassed block
    // to put back. Left and right are copied in the pass that encodes them.
    const auto midSide = preparedChannels >= 2 && section.getNumChannels() >= 2;
    const auto encodedChannels = midSide && copiedChannels >= 2 ? 2 : 0;

    for (auto channel = encodedChannels; channel < copiedChannels; ++channel)
        dryBuffer.copyFrom (channel, 0, section, channel, 0, numSamples);

    if (encodedChannels == 2)
        copyAndEncodeMidSide (section, dryBuffer);
    else if (midSide)
        encodeMidSide (section);

    engine.process (section, numSamples);

    if (midSide)
        decodeMidSide (section);

    // The gain found in the previous section is ramped in, then the next one is found.
    // Input and output are measured in one pass: the two meters share their registers.
    loudnessMatcher.applyGain (section);
    loudnessMatcher.measureLoudness (juce::AudioBuffer<float> (dryBuffer.getArrayOfWritePointers(), copiedChannels, numSamples), section);

    // A fully dry signal gets no automatic gain.
    if (engine.getMix() < 0.01f)
        loudnessMatcher.reset();
    else
        loudnessMatcher.updateFromLoudness (numSamples, 1);

    if (blockEnabled == 0)
        for (auto channel = 0; channel < copiedChannels; ++channel)
            section.copyFrom (channel, 0, dryBuffer, channel, 0, numSamples);
}

void BrindlewaveAudioProcessor::encodeMidSide (juce::AudioBuffer<float>& section) noexcept
{
    auto* left = section.getWritePointer (0);
    auto* right = section.getWritePointer (1);

    for (auto i = 0; i < section.getNumSamples(); ++i)
    {
        const auto side = (left[i] - right[i]) * 0.5f;
        left[i] = (right[i] + left[i]) * 0.5f;
        right[i] = side;
    }
}

void BrindlewaveAudioProcessor::copyAndEncodeMidSide (juce::AudioBuffer<float>& section, juce::AudioBuffer<float>& copy) noexcept
{
    auto* left = section.getWritePointer (0);
    auto* right = section.getWritePointer (1);
    auto* copiedLeft = copy.getWritePointer (0);
    auto* copiedRight = copy.getWritePointer (1);

    for (auto i = 0; i < section.getNumSamples(); ++i)
    {
        const auto l = left[i];
        const auto r = right[i];
        copiedLeft[i] = l;
        copiedRight[i] = r;
        left[i] = (r + l) * 0.5f;
        right[i] = (l - r) * 0.5f;
    }
}

void BrindlewaveAudioProcessor::decodeMidSide (juce::AudioBuffer<float>& section) noexcept
{
    auto* left = section.getWritePointer (0);
    auto* right = section.getWritePointer (1);

    for (auto i = 0; i < section.getNumSamples(); ++i)
    {
        const auto mid = left[i];
        const auto side = right[i];
        const auto difference = mid - side;
        left[i] = side + mid;
        right[i] = difference;
    }
}

//==============================================================================
void BrindlewaveAudioProcessor::syncAllParameters()
{
    // A host can store NaN in a parameter; the engine then keeps the last finite value it was
    // given, as it does for a change (parameterChanged drops non-finite ones).
    const auto valueOf = [this] (EngineParameter parameter)
    {
        const auto value = engineParameterValues[(size_t) parameter]->load (std::memory_order_relaxed);

        if (std::isfinite (value))
            lastFiniteValues[(size_t) parameter] = value;

        return lastFiniteValues[(size_t) parameter];
    };

    const auto bypass = bypassValue->load (std::memory_order_relaxed);
    processingEnabled.store (bypass == 0.0f ? 1 : 0, std::memory_order_relaxed);

    engine.setCompressionAmount (0.0f, 18.0f, valueOf (EngineParameter::compression) * 0.01f);
    engine.setRatio (valueOf (EngineParameter::ratio));
    engine.setSidechainHighPass (100.0f);
    engine.setSidechainLowPass (9000.0f);
    engine.setAttack (valueOf (EngineParameter::attack));
    engine.setRelease (valueOf (EngineParameter::release));

    const auto mix = valueOf (EngineParameter::compressionMix) * 0.01f;
    engine.setMix (mix);

    engine.setGating (valueOf (EngineParameter::gating));
    engine.updateTimeConstants();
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
        if (parameterID == ParameterIDs::all[i])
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
    if (parameter != EngineParameter::count)
        lastFiniteValues[(size_t) parameter] = value;

    switch (parameter)
    {
        case EngineParameter::compression:
            engine.setCompressionAmount (0.0f, 18.0f, value * 0.01f);
            break;

        case EngineParameter::ratio:
            engine.setRatio (value);
            break;

        case EngineParameter::attack:
            engine.setAttack (value);
            break;

        case EngineParameter::release:
            engine.setRelease (value);
            break;

        case EngineParameter::compressionMix:
        {
            const auto mix = value * 0.01f;
            engine.setMix (mix);
            break;
        }

        case EngineParameter::gating:
            engine.setGating (value);
            break;

        case EngineParameter::count:
            break;
    }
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
