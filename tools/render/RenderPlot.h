#pragma once

#include "LevelTrace.h"
#include "RenderSummary.h"

#include <juce_graphics/juce_graphics.h>

/** The picture of a render, 1200 x 500 pixels: above, the input's and the output's
    short-term loudness as the plug-in's meters read it (LUFS); below, the gain reduction on
    mid and on side (dB); both over the time in seconds. Drawn offscreen with JUCE's own
    renderer and the plug-in's embedded fonts, so it looks the same on every machine. */
class RenderPlot
{
public:
    static constexpr int width = 1200;
    static constexpr int height = 500;

    /** The traces' colours (ARGB): input and output loudness, mid and side reduction. */
    static constexpr juce::uint32 inputArgb = 0xff8a929e;
    static constexpr juce::uint32 outputArgb = 0xfff0b429;
    static constexpr juce::uint32 midArgb = 0xff4aa3ff;
    static constexpr juce::uint32 sideArgb = 0xffff5a5a;

    RenderPlot (const LevelTrace& trace, const RenderSummary& summary, double sampleRate);

    juce::Image draw() const;

    /** Writes the PNG through a temporary file in the same folder. */
    bool writeTo (const juce::File& file, juce::String& error) const;

private:
    void drawPanel (juce::Graphics& g,
                    juce::Rectangle<float> area,
                    float top,
                    float bottom,
                    float step,
                    const juce::String& unitLabel,
                    double durationSeconds) const;

    const LevelTrace& trace;
    const RenderSummary& summary;
    double sampleRate;
    juce::Typeface::Ptr typeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RenderPlot)
};
