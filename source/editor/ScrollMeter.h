#pragma once

#include "lookandfeel/FormatVariant.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** An X-Y trail of the mid (vertical) and side (horizontal) gain in dB on one auto-ranging
    scale: fading cross-hair lines at the newest values and shrinking squares for the last
    120 frames. Every paint advances the trail by one frame; a mouse press broadcasts a
    change, which the editor answers by toggling bypass. */
class ScrollMeter final : public juce::Component,
                          public juce::ChangeBroadcaster
{
public:
    explicit ScrollMeter (FormatVariant variant = FormatVariant::vst3);
    ~ScrollMeter() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

    /** The caption's text after the span, which differs between the two builds. */
    juce::String getCaptionSuffix() const;

    //==============================================================================
    // Written by the editor.
    bool bypassed = false;
    int32_t numChannels = 1;
    float midValue = 0.0f;
    float sideValue = 0.0f;

    //==============================================================================
    static constexpr int historyLength = 120;

    /** The span the caption shows, refreshed every eighth paint. */
    float getShownRange() const noexcept { return shownRange; }
    /** The scale's end points: the targets that follow the values, and the smoothed ones drawn. */
    float getTargetTop() const noexcept { return targetTop; }
    float getTargetBottom() const noexcept { return targetBottom; }
    float getDisplayTop() const noexcept { return displayTop; }
    float getDisplayBottom() const noexcept { return displayBottom; }
    /** The slot of the newest frame, 0 to historyLength - 1. */
    int getWriteIndex() const noexcept { return writeIndex; }

private:
    float targetTop = 2.0f, targetBottom = -4.0f;
    float displayTop = 2.0f, displayBottom = -4.0f;
    float smoothedMid = 0.0f, smoothedSide = 0.0f;
    float history[2][historyLength] {};
    int32_t writeIndex = 0;
    float shownRange = 0.0f;
    int32_t paintCounter = 0;

    void trackRange() noexcept;
    void drawTrail (juce::Graphics& g, float width, float height) const;
    void drawLabels (juce::Graphics& g, float width, float height) const;
    void drawBypassed (juce::Graphics& g, float width, float height) const;
    void drawFrame (juce::Graphics& g, float width, float height) const;

    juce::Typeface::Ptr typeface;
    const FormatVariant formatVariant;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScrollMeter)
};
