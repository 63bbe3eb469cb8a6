#pragma once

#include "DigiDisplay.h"
#include "ScrollMeter.h"
#include "lookandfeel/SCLookAndFeel.h"
#include "lookandfeel/SCLookAndFeelBig.h"

#include <juce_audio_processors/juce_audio_processors.h>

class BrindlewaveAudioProcessor;

/** The plug-in window: six knobs over the background picture, the input and output loudness
    read-outs and the mid/side gain trail, which doubles as the bypass switch. A 120 Hz timer
    feeds the trail and the read-outs from values the audio thread publishes. */
class BrindlewaveAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                              public juce::Button::Listener,
                                              public juce::ChangeListener,
                                              public juce::Timer
{
public:
    BrindlewaveAudioProcessorEditor (BrindlewaveAudioProcessor& audioProcessor,
                                     juce::AudioProcessorValueTreeState& valueTreeState);
    ~BrindlewaveAudioProcessorEditor() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;

    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

    //==============================================================================
    /** A knob and its parameter attachment; the attachment goes first when it is destroyed. */
    struct AttachedSlider
    {
        juce::Slider slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

        void setup (bool visible, juce::Component& parent, juce::AudioProcessorValueTreeState& state, juce::LookAndFeel* lookAndFeelToUse, const juce::String& parameterID);
    };

    /** A toggle button and its parameter attachment. */
    struct AttachedButton
    {
        juce::TextButton button;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;

        void setup (bool visible, juce::Component& parent, juce::Button::Listener* listener, juce::AudioProcessorValueTreeState& state, juce::LookAndFeel* lookAndFeelToUse, const juce::String& text, const juce::String& parameterID);
    };

private:
    int numChannels = 2;
    BrindlewaveAudioProcessor& processorRef;
    juce::AudioProcessorValueTreeState& valueTreeState;

    SCLookAndFeel lookAndFeel;
    SCLookAndFeelBig lookAndFeelBig;

    AttachedSlider compressionKnob;
    AttachedSlider ratioKnob;
    AttachedSlider attackKnob;
    AttachedSlider releaseKnob;
    AttachedSlider mixKnob;
    AttachedSlider gatingKnob;
    AttachedButton bypassButton;

    DigiDisplay inputDisplay;
    DigiDisplay outputDisplay;
    ScrollMeter scrollMeter;

    int tickCounter = 0;
    int showInputNext = 0;
    juce::Image background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrindlewaveAudioProcessorEditor)
};
