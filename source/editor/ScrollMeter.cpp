#include "ScrollMeter.h"

#include "lookandfeel/EmbeddedFonts.h"

namespace
{
    juce::Colour rgba (float red, float green, float blue, float alpha)
    {
        return juce::Colour::fromFloatRGBA (red, green, blue, alpha);
    }

    // The values keep this far inside the scale, which never gets narrower than -4 ... +2 dB.
    constexpr float rangeMarginDb = 1.5f;
    constexpr float minimumTopDb = 2.0f;
    constexpr float minimumBottomDb = -4.0f;
    constexpr float rangeShrinkPerPaintDb = 0.001f;
    constexpr float rangeSmoothing = 0.01f;
    constexpr float valueSmoothing = 0.15f;
    constexpr int crossHairFrames = 12;
} // namespace

ScrollMeter::ScrollMeter (FormatVariant variant)
    : typeface (EmbeddedFonts::createNotoSansMonoBold())
    , formatVariant (variant)
{
    // Paint covers every pixel with black first, so the editor need not paint beneath it
    // at each of the 120 repaints a second.
    setOpaque (true);
}

ScrollMeter::~ScrollMeter() = default;

void ScrollMeter::mouseDown (const juce::MouseEvent&)
{
    sendChangeMessage();
}

juce::String ScrollMeter::getCaptionSuffix() const
{
    return formatVariant == FormatVariant::audioUnit ? "dB scale wet" : "dB GR scale";
}

//==============================================================================
void ScrollMeter::trackRange() noexcept
{
    // Widen at once to keep each value inside, shrink back slowly towards the minimum span.
    if (targetTop < midValue + rangeMarginDb)
        targetTop = midValue + rangeMarginDb;
    else if (targetTop < sideValue + rangeMarginDb)
        targetTop = sideValue + rangeMarginDb;
    else
        targetTop = juce::jmax (targetTop - rangeShrinkPerPaintDb, minimumTopDb);

    if (targetBottom > midValue - rangeMarginDb)
        targetBottom = midValue - rangeMarginDb;
    else if (targetBottom > sideValue - rangeMarginDb)
        targetBottom = sideValue - rangeMarginDb;
    else
        targetBottom = juce::jmin (targetBottom + rangeShrinkPerPaintDb, minimumBottomDb);

    displayTop += (targetTop - displayTop) * rangeSmoothing;
    displayBottom += (targetBottom - displayBottom) * rangeSmoothing;
}

void ScrollMeter::paint (juce::Graphics& g)
{
    const auto width = (float) getLocalBounds().getWidth();
    const auto height = (float) getLocalBounds().getHeight();

    trackRange();

    smoothedMid += (midValue - smoothedMid) * valueSmoothing;
    smoothedSide += (sideValue - smoothedSide) * valueSmoothing;
    history[0][writeIndex] = smoothedMid;
    history[1][writeIndex] = smoothedSide;

    g.setColour (rgba (0.0f, 0.0f, 0.0f, 1.0f));
    g.fillRect (0.0f, 0.0f, width, height);

    // While bypassed the trail stands still: the newest slot is overwritten in place.
    if (! bypassed)
    {
        drawTrail (g, width, height);
        writeIndex = (writeIndex + 1) % historyLength;
    }

    paintCounter = (paintCounter + 1) % 8;

    if (paintCounter == 0)
        shownRange = displayTop - displayBottom;

    if (bypassed)
        drawBypassed (g, width, height);
    else
        drawLabels (g, width, height);

    drawFrame (g, width, height);
}

void ScrollMeter::drawTrail (juce::Graphics& g, float width, float height) const
{
    // The span is at least 6 dB, so the divisions below are safe.
    const auto span = displayTop - displayBottom;
    const auto stereo = numChannels > 1;

    for (auto age = historyLength - 1; age >= 0; --age)
    {
        const auto k = (writeIndex - age + historyLength) % historyLength;
        const auto fade = (float) (historyLength - age) * 0.008333334f;
        const auto alpha = fade * fade * fade;
        const auto x = (history[1][k] - displayBottom) / span * width;
        const auto y = (1.0f - (history[0][k] - displayBottom) / span) * height;

        if (age < crossHairFrames)
        {
            const auto lineFade = (float) (crossHairFrames - age) * 0.083333336f;
            const auto c = lineFade * lineFade * lineFade;

            if (stereo)
            {
                g.setColour (rgba (0.9f, 0.0f, 0.0f, 0.7f * c));
                g.fillRect (x - 1.5f * c, 3.0f, 3.0f * c, height - 6.0f);
            }

            g.setColour (rgba (0.0f, 0.4f, 1.0f, c));
            g.fillRect (3.0f, y - 1.5f * c, width - 6.0f, 3.0f * c);
        }

        g.setColour (rgba (1.0f, 0.0f, 1.0f, alpha));

        if (stereo)
            g.fillRect (x - 3.0f * alpha, y - 3.0f * alpha, 6.0f * alpha, 6.0f * alpha);
    }
}

void ScrollMeter::drawLabels (juce::Graphics& g, float width, float height) const
{
    g.setColour (rgba (0.0f, 0.0f, 0.0f, 0.3f));
    g.fillRect (3.0f, 0.84f * height, width - 6.0f, 0.16f * height - 3.0f);

    const auto labelFont = EmbeddedFonts::fontFrom (typeface, 15.0f);
    const auto baseline = (int) (height - 7.0f);
    g.setFont (labelFont);

    g.setColour (rgba (0.0f, 0.4f, 1.0f, 1.0f));
    g.drawSingleLineText ("M", (int) (0.05f * width), baseline, juce::Justification::left);

    if (numChannels > 1)
    {
        g.setColour (rgba (0.9f, 0.0f, 0.0f, 0.65f));
        g.drawSingleLineText ("S", (int) (0.12f * width), baseline, juce::Justification::left);
    }

    const auto audioUnit = formatVariant == FormatVariant::audioUnit;
    const auto caption = juce::String ((int) shownRange) + getCaptionSuffix();

    if (audioUnit)
        g.setFont (EmbeddedFonts::fontFrom (typeface, 14.0f));

    g.setColour (rgba (0.2f, 1.0f, 1.0f, 0.5f));
    g.drawSingleLineText (caption, (int) ((audioUnit ? 0.95f : 0.94f) * width), baseline, juce::Justification::right);
}

void ScrollMeter::drawBypassed (juce::Graphics& g, float width, float height) const
{
    g.setColour (rgba (0.2f, 1.0f, 1.0f, formatVariant == FormatVariant::audioUnit ? 0.8f : 1.0f));
    g.setFont (EmbeddedFonts::fontFrom (typeface, 15.0f));
    g.drawSingleLineText ("BYPASSED", 8, (int) height - 7, juce::Justification::left);

    g.setColour (rgba (0.2f, 0.2f, 0.2f, 0.5f));
    g.fillRect (0.0f, 0.0f, width, height);
}

void ScrollMeter::drawFrame (juce::Graphics& g, float width, float height) const
{
    const auto w = (int) width;
    const auto h = (int) height;

    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.3f), 0.0f, 0.0f, juce::Colours::white.withAlpha (0.0f), 0.3f * height, 0.2f * height, false));
    g.fillRect (4, 4, h - 8, h - 8);

    g.setColour (rgba (0.4f, 0.4f, 0.4f, 1.0f));
    g.fillRect (0, 0, 2, h);
    g.setColour (rgba (0.7f, 0.7f, 0.7f, 1.0f));
    g.fillRect (w - 2, 0, 2, h);

    const auto edgeGrey = [] (float alpha)
    { return juce::Colour::fromHSV (0.0f, 0.0f, 0.5f, alpha); };

    g.setGradientFill (juce::ColourGradient (edgeGrey (0.7f), 0.0f, 0.0f, edgeGrey (0.0f), width, 0.0f, false));
    g.fillRect (4, 2, w - 8, 2);
    g.setGradientFill (juce::ColourGradient (edgeGrey (0.0f), 0.0f, 0.0f, edgeGrey (0.7f), width, 0.0f, false));
    g.fillRect (4, h - 2, w - 6, 2);
}
