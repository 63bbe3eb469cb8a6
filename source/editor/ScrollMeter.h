#pragma once

#include "lookandfeel/FormatVariant.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** An X-Y trail of the mid (vertical) and side (horizontal) gain in dB on one auto-ranging
    scale: fading cross-hair lines at the newest values and shrinking squares for the last
    120 frames. Every paint advances the trail by one frame, and so does nextFrame when the
    frame would look exactly like the last one painted; a mouse press broadcasts a change,
    which the editor answers by toggling bypass. */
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

    /** Moves the trail on by one frame for the values written: marks the meter for repainting,
        or, when that frame would draw exactly what the last paint drew (bypassed then and
        now, or the values, the bypass and the channels as they were and the trail settled
        on them), advances the trail at once as a paint would, with no repaint. While a
        repaint is pending it only marks the meter again, since that paint draws the frame. */
    void nextFrame();

    /** Whether a frame for the values written now would draw exactly what the last paint drew. */
    bool wouldRepeatLastFrame() const noexcept;

    /** The gloss in the top-left corner of a meter of the given height: a gradient from white
        to transparent white, filled over a square; and the part of the square it is filled
        over, beyond which every pixel of the gradient is fully transparent. */
    static juce::ColourGradient glossGradient (float height);
    static juce::Rectangle<int> glossSquare (int height) noexcept;
    static juce::Rectangle<int> glossFillArea (int height) noexcept;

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
    float getTargetTop() const noexcept { return scale.targetTop; }
    float getTargetBottom() const noexcept { return scale.targetBottom; }
    float getDisplayTop() const noexcept { return scale.displayTop; }
    float getDisplayBottom() const noexcept { return scale.displayBottom; }
    /** The slot of the newest frame, 0 to historyLength - 1. */
    int getWriteIndex() const noexcept { return writeIndex; }

private:
    /** The scale's end points: the targets, and the smoothed ones drawn. */
    struct Scale
    {
        float targetTop = 2.0f, targetBottom = -4.0f;
        float displayTop = 2.0f, displayBottom = -4.0f;

        bool operator== (const Scale& other) const noexcept
        {
            return targetTop == other.targetTop && targetBottom == other.targetBottom && displayTop == other.displayTop && displayBottom == other.displayBottom;
        }
    };

    Scale scale;
    float smoothedMid = 0.0f, smoothedSide = 0.0f;
    float history[2][historyLength] {};
    int32_t writeIndex = 0;
    float shownRange = 0.0f;
    int32_t paintCounter = 0;

    /** What the last painted frame was drawn for, and whether the trail had settled on it. */
    struct FrameInputs
    {
        float mid, side;
        bool bypassed;
        int32_t numChannels;
        juce::Rectangle<int> bounds;

        bool operator== (const FrameInputs& other) const noexcept
        {
            return mid == other.mid && side == other.side && bypassed == other.bypassed && numChannels == other.numChannels && bounds == other.bounds;
        }
    };

    FrameInputs currentInputs() const noexcept { return { midValue, sideValue, bypassed, numChannels, getLocalBounds() }; }

    FrameInputs lastPainted {};
    bool lastPaintSettled = false;
    bool repaintPending = false;

    /** What a frame's paint does to the trail before it draws, and after the trail is drawn. */
    void beginFrame() noexcept;
    void endFrame() noexcept;
    static Scale trackRange (Scale s, float mid, float side) noexcept;

    /** Whether another frame for the same values would change nothing that is drawn. */
    bool isSettled() const noexcept;
    void drawTrail (juce::Graphics& g, float width, float height) const;
    void drawLabels (juce::Graphics& g, float width, float height) const;
    void drawBypassed (juce::Graphics& g, float width, float height) const;
    void drawFrame (juce::Graphics& g, float width, float height) const;

    juce::Typeface::Ptr typeface;
    const FormatVariant formatVariant;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScrollMeter)
};
