#include "BrindlewaveAudioProcessorEditor.h"

#include "EditorLayout.h"
#include "core/BrindlewaveAudioProcessor.h"
#include "core/ParameterIDs.h"

#include <BinaryData.h>

namespace
{
    /** Audio Unit hosts see the Audio Unit variant; every other format the VST3 one. */
    FormatVariant formatVariantFor (const juce::AudioProcessor& audioProcessor)
    {
        return audioProcessor.wrapperType == juce::AudioProcessor::wrapperType_AudioUnit ? FormatVariant::audioUnit
                                                                                         : FormatVariant::vst3;
    }

    /** A square of side size centred on the point; each conversion truncates. */
    void placeKnob (juce::Component& knob, float centreX, float centreY, float size)
    {
        knob.setBounds ((int) (centreX - 0.5f * size), (int) (centreY - 0.5f * size), (int) size, (int) size);
    }

    void placeKnob (juce::Component& knob, const EditorLayout::KnobPlace& place, float w, float h)
    {
        placeKnob (knob, place.centreX * w, place.centreY * h, place.size * w);
    }

    void placeArea (juce::Component& component, const EditorLayout::AreaPlace& place, float w, float h)
    {
        component.setBounds ((int) (place.x * w), (int) (place.y * h), (int) (place.width * w), (int) (place.height * h));
    }

    juce::String loudnessText (float loudness)
    {
        return juce::String (loudness, 1);
    }

    const juce::String notAvailableText ("N/A");

    /** A read-out shows the text, repainted only when it changes on screen. */
    void show (DigiDisplay& display, const juce::String& text)
    {
        if (display.getText() == text)
            return;

        display.setText (text);
        display.repaint();
    }

    /** The gain of the wet path of one engine channel: make-up gain minus gain and gate
        reduction. The engine publishes a fixed number of channels whatever it was prepared
        for, and reads an unprepared channel as 0 dB: the editor may open before the first
        prepare and outlive a prepare with fewer channels. */
    float trailGainDb (const BrindlewaveAudioProcessor::Readings& readings, size_t channel) noexcept
    {
        const auto& reading = readings.channels[channel];
        return reading.wetGainDb - (reading.gainReductionDb + reading.gateReductionDb);
    }
} // namespace

//==============================================================================
void BrindlewaveAudioProcessorEditor::AttachedSlider::setup (bool visible, juce::Component& parent, juce::AudioProcessorValueTreeState& state, juce::LookAndFeel* lookAndFeelToUse, const juce::String& parameterID)
{
    if (visible)
        parent.addAndMakeVisible (slider);
    else
        parent.addChildComponent (slider);

    slider.setPopupDisplayEnabled (true, true, &parent, 1000);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setLookAndFeel (lookAndFeelToUse);

    // The attachment gives the slider the parameter's range, value texts and value.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, slider);
}

void BrindlewaveAudioProcessorEditor::AttachedButton::setup (bool visible, juce::Component& parent, juce::Button::Listener* listener, juce::AudioProcessorValueTreeState& state, juce::LookAndFeel* lookAndFeelToUse, const juce::String& text, const juce::String& parameterID)
{
    if (visible)
        parent.addAndMakeVisible (button);
    else
        parent.addChildComponent (button);

    button.setLookAndFeel (lookAndFeelToUse);
    button.setButtonText (text);
    button.setClickingTogglesState (true);
    button.setToggleState (false, juce::dontSendNotification);

    // Listening before the attachment exists lets its initial update reach the listener
    // when the stored value is on.
    button.addListener (listener);
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, parameterID, button);
}

//==============================================================================
BrindlewaveAudioProcessorEditor::BrindlewaveAudioProcessorEditor (BrindlewaveAudioProcessor& audioProcessor,
                                                                  juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (audioProcessor)
    , processorRef (audioProcessor)
    , valueTreeState (state)
    , lookAndFeel (formatVariantFor (audioProcessor))
    , lookAndFeelBig (formatVariantFor (audioProcessor))
    , scrollMeter (formatVariantFor (audioProcessor))
{
    background = juce::ImageFileFormat::loadFrom (BinaryData::BLW3_1100x278_jpg, (size_t) BinaryData::BLW3_1100x278_jpgSize);

    setLookAndFeel (&lookAndFeel);
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);

    // Runs resized, so the children have their bounds before they are added.
    setSize (EditorLayout::windowWidth, EditorLayout::windowHeight);

    const auto* inputBus = processorRef.getBus (true, 0);
    numChannels = inputBus != nullptr ? inputBus->getNumberOfChannels() : 0;
    scrollMeter.numChannels = numChannels;
    showInputNext = 0;

    compressionKnob.setup (true, *this, valueTreeState, &lookAndFeel, ParameterIDs::compression);
    ratioKnob.setup (true, *this, valueTreeState, &lookAndFeel, ParameterIDs::ratio);
    attackKnob.setup (true, *this, valueTreeState, &lookAndFeelBig, ParameterIDs::attack);
    releaseKnob.setup (true, *this, valueTreeState, &lookAndFeelBig, ParameterIDs::release);
    gatingKnob.setup (true, *this, valueTreeState, &lookAndFeel, ParameterIDs::gating);
    mixKnob.setup (true, *this, valueTreeState, &lookAndFeel, ParameterIDs::compressionMix);
    bypassButton.setup (false, *this, this, valueTreeState, &lookAndFeelBig, "BYPASS", ParameterIDs::bypass);

    addAndMakeVisible (scrollMeter);
    scrollMeter.addChangeListener (this);
    addAndMakeVisible (inputDisplay);
    addAndMakeVisible (outputDisplay);

    startTimerHz (120);
}

BrindlewaveAudioProcessorEditor::~BrindlewaveAudioProcessorEditor()
{
    // The look-and-feel objects die with the members: nothing may point at them by then.
    setLookAndFeel (nullptr);
    stopTimer();
}

//==============================================================================
void BrindlewaveAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The picture is stored at twice the window size and drawn at half scale.
    g.drawImage (background, 0, 0, EditorLayout::windowWidth, EditorLayout::windowHeight, 0, 0, background.getWidth(), background.getHeight(), false);
}

void BrindlewaveAudioProcessorEditor::resized()
{
    const auto w = (float) getLocalBounds().getWidth();
    const auto h = (float) getLocalBounds().getHeight();

    placeArea (scrollMeter, EditorLayout::scrollMeter, w, h);
    placeArea (inputDisplay, EditorLayout::inputDisplay, w, h);
    placeArea (outputDisplay, EditorLayout::outputDisplay, w, h);

    placeKnob (compressionKnob.slider, EditorLayout::compression, w, h);
    placeKnob (ratioKnob.slider, EditorLayout::ratio, w, h);
    placeKnob (attackKnob.slider, EditorLayout::attack, w, h);
    placeKnob (releaseKnob.slider, EditorLayout::release, w, h);
    placeKnob (gatingKnob.slider, EditorLayout::gating, w, h);
    placeKnob (mixKnob.slider, EditorLayout::mix, w, h);
}

//==============================================================================
void BrindlewaveAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button != &bypassButton.button)
        return;

    const auto bypassed = button->getToggleState();
    scrollMeter.bypassed = bypassed;
    show (outputDisplay, bypassed ? notAvailableText : loudnessText (processorRef.getReadings().outputLoudness));
}

void BrindlewaveAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The only broadcaster is the trail, on a mouse press. The click arrives asynchronously,
    // toggles the button, and its attachment writes "bypass" as one complete gesture.
    bypassButton.button.triggerClick();
}

void BrindlewaveAudioProcessorEditor::timerCallback()
{
    const auto readings = processorRef.getReadings();
    scrollMeter.midValue = trailGainDb (readings, 0);

    if (numChannels >= 2)
        scrollMeter.sideValue = trailGainDb (readings, 1);

    scrollMeter.nextFrame();

    tickCounter = (tickCounter + 1) % 10;

    if (tickCounter != 0)
        return;

    // Every tenth tick refreshes one read-out, alternately: each one every 160 ms.
    if (showInputNext != 0)
    {
        showInputNext = 0;
        show (inputDisplay, loudnessText (readings.inputLoudness));
    }
    else
    {
        showInputNext = 1;
        show (outputDisplay, readings.processingEnabled ? loudnessText (readings.outputLoudness) : notAvailableText);
    }
}
