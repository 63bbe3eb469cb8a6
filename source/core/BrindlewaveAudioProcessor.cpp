#include "BrindlewaveAudioProcessor.h"

#include "ParameterIDs.h"
#include "ParameterLayout.h"
#include "StateSanitiser.h"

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

    compressionMixPercent = parameters.getRawParameterValue (ParameterIDs::compressionMix);
    jassert (compressionMixPercent != nullptr);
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
    return new juce::GenericAudioProcessorEditor (*this);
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

    syncAllParameters();

    loudnessMatcher.prepare (channels, sampleRate, samplesPerBlock, 4.0f, 10.0f, -10.0f, 0.2f);

    preparedOnce = 1;
    setLatencySamples (0);
    settingsChanged = 0;
}

void BrindlewaveAudioProcessor::releaseResources() {}

void BrindlewaveAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (firstBlockSynced == 0)
    {
        syncAllParameters();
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

    for (auto channel = 0; channel < copiedChannels; ++channel)
        dryBuffer.copyFrom (channel, 0, section, channel, 0, numSamples);

    loudnessMatcher.measureInputLoudness (section);

    const auto midSide = preparedChannels >= 2 && section.getNumChannels() >= 2;

    if (midSide)
        encodeMidSide (section);

    if (midSide)
        decodeMidSide (section);

    // The gain found in the previous section is ramped in, then the next one is found.
    loudnessMatcher.applyGain (section);
    loudnessMatcher.measureOutputLoudness (section);

    // Read from the parameter until the engine carries the mix as a fraction.
    const auto mix = compressionMixPercent->load (std::memory_order_relaxed) * 0.01f;

    // A fully dry signal gets no automatic gain.
    if (mix < 0.01f)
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
    const auto bypass = parameters.getRawParameterValue (ParameterIDs::bypass)->load();
    processingEnabled.store (bypass == 0.0f ? 1 : 0, std::memory_order_relaxed);
}

void BrindlewaveAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (! std::isfinite (newValue))
        return;

    if (parameterID == ParameterIDs::bypass)
        processingEnabled.store (static_cast<int> (newValue) == 0 ? 1 : 0, std::memory_order_relaxed);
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
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    parameters.replaceState (StateSanitiser::sanitise (juce::ValueTree::fromXml (*xml), parameters));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrindlewaveAudioProcessor();
}
