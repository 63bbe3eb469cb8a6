#include "ScrollMeter.h"

#include "lookandfeel/EmbeddedFonts.h"

#include <cmath>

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

    // The gloss fades from this white to transparent over a vector of this fraction of the
    // meter's height, from the top-left corner, across a square inset by this much.
    constexpr float glossAlpha = 0.3f;
    constexpr float glossReachX = 0.3f, glossReachY = 0.2f;
    constexpr int glossInset = 4;

    /** Pixels this far beyond the line through the gradient's end point are fully transparent
        whatever the renderer's rounding of gradient positions (under a quarter pixel) and
        pixel grid (a pixel at a scale of 0.5 and up). */
    constexpr float glossMarginPixels = 2.0f;

    /** A fill of a colour whose alpha rounds to 0 changes no pixel. */
    bool isInvisible (juce::Colour colour) { return colour.getAlpha() == 0; }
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

juce::ColourGradient ScrollMeter::glossGradient (float height)
{
    return juce::ColourGradient (juce::Colours::white.withAlpha (glossAlpha), 0.0f, 0.0f, juce::Colours::white.withAlpha (0.0f), glossReachX * height, glossReachY * height, false);
}

juce::Rectangle<int> ScrollMeter::glossSquare (int height) noexcept
{
    return { glossInset, glossInset, height - 2 * glossInset, height - 2 * glossInset };
}

juce::Rectangle<int> ScrollMeter::glossFillArea (int height) noexcept
{
    // Past the line through the end point, across the gradient, every pixel takes the end
    // colour, transparent, which blending leaves as it was: only the corner of the square
    // before that line is filled, through its bounding box. The line meets the square's top
    // edge furthest right and its left edge furthest down.
    const auto square = glossSquare (height);
    const auto endX = glossReachX * (float) height;
    const auto endY = glossReachY * (float) height;
    const auto reach = endX * endX + endY * endY;
    const auto right = (reach - (float) square.getY() * endY) / endX + glossMarginPixels;
    const auto bottom = (reach - (float) square.getX() * endX) / endY + glossMarginPixels;
    return square.getIntersection (juce::Rectangle<int>::leftTopRightBottom (square.getX(), square.getY(), (int) std::ceil (right), (int) std::ceil (bottom)));
}

//==============================================================================
void ScrollMeter::nextFrame()
{
    // With a repaint still to come, that paint draws the frame: a second one would add a frame.
    if (! repaintPending && wouldRepeatLastFrame())
    {
        beginFrame();
        endFrame();
        return;
    }

    repaintPending = true;
    repaint();
}

bool ScrollMeter::wouldRepeatLastFrame() const noexcept
{
    if (! lastPaintSettled)
        return false;

    const auto now = currentInputs();

    // Under the bypass veil the values do not show.
    if (now.bypassed && lastPainted.bypassed)
        return now.bounds == lastPainted.bounds;

    return now == lastPainted;
}

bool ScrollMeter::isSettled() const noexcept
{
    // While bypassed the picture does not depend on the trail.
    if (bypassed)
        return true;

    const auto next = [] (float smoothed, float value)
    { return smoothed + (value - smoothed) * valueSmoothing; };

    if (next (smoothedMid, midValue) != smoothedMid || next (smoothedSide, sideValue) != smoothedSide)
        return false;

    if (shownRange != scale.displayTop - scale.displayBottom)
        return false;

    // Every frame of the trail at the settled values: the order in the ring does not show.
    for (auto k = 0; k < historyLength; ++k)
        if (history[0][k] != smoothedMid || history[1][k] != smoothedSide)
            return false;

    return trackRange (scale, midValue, sideValue) == scale;
}

//==============================================================================
ScrollMeter::Scale ScrollMeter::trackRange (Scale s, float mid, float side) noexcept
{
    // Widen at once to keep each value inside, shrink back slowly towards the minimum span.
    if (s.targetTop < mid + rangeMarginDb)
        s.targetTop = mid + rangeMarginDb;
    else if (s.targetTop < side + rangeMarginDb)
        s.targetTop = side + rangeMarginDb;
    else
        s.targetTop = juce::jmax (s.targetTop - rangeShrinkPerPaintDb, minimumTopDb);

    if (s.targetBottom > mid - rangeMarginDb)
        s.targetBottom = mid - rangeMarginDb;
    else if (s.targetBottom > side - rangeMarginDb)
        s.targetBottom = side - rangeMarginDb;
    else
        s.targetBottom = juce::jmin (s.targetBottom + rangeShrinkPerPaintDb, minimumBottomDb);

    s.displayTop += (s.targetTop - s.displayTop) * rangeSmoothing;
    s.displayBottom += (s.targetBottom - s.displayBottom) * rangeSmoothing;
    return s;
}

void ScrollMeter::beginFrame() noexcept
{
    scale = trackRange (scale, midValue, sideValue);
    smoothedMid += (midValue - smoothedMid) * valueSmoothing;
    smoothedSide += (sideValue - smoothedSide) * valueSmoothing;
    history[0][writeIndex] = smoothedMid;
    history[1][writeIndex] = smoothedSide;
}

void ScrollMeter::endFrame() noexcept
{
    // While bypassed the trail stands still: the newest slot is overwritten in place.
    if (! bypassed)
        writeIndex = (writeIndex + 1) % historyLength;

    paintCounter = (paintCounter + 1) % 8;

    if (paintCounter == 0)
        shownRange = scale.displayTop - scale.displayBottom;
}

void ScrollMeter::paint (juce::Graphics& g)
{
    const auto width = (float) getLocalBounds().getWidth();
    const auto height = (float) getLocalBounds().getHeight();

    beginFrame();

    g.setColour (rgba (0.0f, 0.0f, 0.0f, 1.0f));
    g.fillRect (0.0f, 0.0f, width, height);

    if (! bypassed)
        drawTrail (g, width, height);

    endFrame();

    if (bypassed)
        drawBypassed (g, width, height);
    else
        drawLabels (g, width, height);

    drawFrame (g, width, height);

    repaintPending = false;
    lastPainted = currentInputs();
    lastPaintSettled = isSettled();
}

void ScrollMeter::drawTrail (juce::Graphics& g, float width, float height) const
{
    // The span is at least 6 dB, so the divisions below are safe.
    const auto span = scale.displayTop - scale.displayBottom;
    const auto stereo = numChannels > 1;

    for (auto age = historyLength - 1; age >= 0; --age)
    {
        const auto k = (writeIndex - age + historyLength) % historyLength;
        const auto fade = (float) (historyLength - age) * 0.008333334f;
        const auto alpha = fade * fade * fade;
        const auto x = (history[1][k] - scale.displayBottom) / span * width;
        const auto y = (1.0f - (history[0][k] - scale.displayBottom) / span) * height;

        if (age < crossHairFrames)
        {
            const auto lineFade = (float) (crossHairFrames - age) * 0.083333336f;
            const auto c = lineFade * lineFade * lineFade;

            const auto sideColour = rgba (0.9f, 0.0f, 0.0f, 0.7f * c);
            const auto midColour = rgba (0.0f, 0.4f, 1.0f, c);

            if (stereo && ! isInvisible (sideColour))
            {
                g.setColour (sideColour);
                g.fillRect (x - 1.5f * c, 3.0f, 3.0f * c, height - 6.0f);
            }

            if (! isInvisible (midColour))
            {
                g.setColour (midColour);
                g.fillRect (3.0f, y - 1.5f * c, width - 6.0f, 3.0f * c);
            }
        }

        const auto squareColour = rgba (1.0f, 0.0f, 1.0f, alpha);

        if (stereo && ! isInvisible (squareColour))
        {
            g.setColour (squareColour);
            g.fillRect (x - 3.0f * alpha, y - 3.0f * alpha, 6.0f * alpha, 6.0f * alpha);
        }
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

    g.setGradientFill (glossGradient (height));
    g.fillRect (glossFillArea (h));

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
