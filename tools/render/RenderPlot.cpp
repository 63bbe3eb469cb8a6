/*
 * Draws a render's level trace as a picture with two panels and saves it as PNG. draw first scans
 * the points to choose both vertical scales, then draws the panels with their grids, then the
 * curves and legends. A panel and its curves must be given the same top, bottom and duration,
 * since each maps values to pixels separately. writeTo draws only after the destination check
 * passes, and writes to a temporary file that replaces the target once complete, so a failed write
 * does not leave half a plot there.
 */
#include "RenderPlot.h"

#include "AudioFileWriter.h"
#include "TemporaryFiles.h"
#include "lookandfeel/EmbeddedFonts.h"

#include <cmath>

namespace
{
    const juce::Colour background (0xff16181c);
    const juce::Colour panelColour (0xff1f2228);
    const juce::Colour gridColour (0xff343841);
    const juce::Colour textColour (0xffd8dbe0);
    const juce::Colour inputColour (RenderPlot::inputArgb);
    const juce::Colour outputColour (RenderPlot::outputArgb);
    const juce::Colour midColour (RenderPlot::midArgb);
    const juce::Colour sideColour (RenderPlot::sideArgb);

    /** The quietest loudness drawn: the meters read -200 before they have anything. */
    constexpr float loudnessFloor = -60.0f;

    /** A step of 1, 2 or 5 times a power of ten that gives about `count` divisions. */
    double niceStep (double span, int count)
    {
        // span has to be above zero for the logarithm, which draw ensures with its minimum
        // duration. 100 s in 12 parts gives raw 8.33 and power 1, so the step is 10; 30 s gives
        // 2.5 and a step of 5.
        const auto raw = span / juce::jmax (1, count);
        const auto power = std::pow (10.0, std::floor (std::log10 (raw)));

        for (const auto factor : { 1.0, 2.0, 5.0, 10.0 })
            if (raw <= factor * power)
                return factor * power;

        return 10.0 * power;
    }

    juce::String timeLabel (double seconds, double step)
    {
        return juce::String (seconds, step < 1.0 ? 1 : 0);
    }
} // namespace

RenderPlot::RenderPlot (const LevelTrace& traceToUse, const RenderSummary& summaryToUse, double sampleRateToUse)
    : trace (traceToUse)
    , summary (summaryToUse)
    , sampleRate (sampleRateToUse)
    , typeface (EmbeddedFonts::createInterBold())
{
}

void RenderPlot::drawPanel (juce::Graphics& g,
                            juce::Rectangle<float> area,
                            float top,
                            float bottom,
                            float step,
                            const juce::String& unitLabel,
                            double durationSeconds) const
{
    g.setColour (panelColour);
    g.fillRect (area);
    g.setFont (EmbeddedFonts::fontFrom (typeface, 12.0f));

    // Repeated float subtraction can drift, so the small margin keeps the bottom line; 42 dB in
    // steps of 6 gives eight lines.
    for (auto value = top; value >= bottom - 0.001f; value -= step)
    {
        const auto y = juce::jmap (value, top, bottom, area.getY(), area.getBottom());
        g.setColour (gridColour);
        g.drawHorizontalLine ((int) y, area.getX(), area.getRight());
        g.setColour (textColour);
        g.drawText (juce::String (value, 0), juce::Rectangle<float> (area.getX() - 46.0f, y - 8.0f, 40.0f, 16.0f), juce::Justification::centredRight);
    }

    const auto timeStep = niceStep (durationSeconds, 12);

    // The margin keeps the last line when the added steps land a hair past the duration.
    for (auto t = 0.0; t <= durationSeconds + 1.0e-9; t += timeStep)
    {
        const auto x = (float) juce::jmap (t, 0.0, durationSeconds, (double) area.getX(), (double) area.getRight());
        g.setColour (gridColour);
        g.drawVerticalLine ((int) x, area.getY(), area.getBottom());
        g.setColour (textColour);
        g.drawText (timeLabel (t, timeStep), juce::Rectangle<float> (x - 30.0f, area.getBottom() + 2.0f, 60.0f, 14.0f), juce::Justification::centred);
    }

    // The unit, written up the left side.
    g.saveState();
    // A quarter turn anticlockwise about a point 56 pixels left of the panel. The text box is
    // centred there and as wide as the panel is high, so once turned it spans the panel's height.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, area.getX() - 56.0f, area.getCentreY()));
    g.setFont (EmbeddedFonts::fontFrom (typeface, 13.0f));
    g.drawText (unitLabel, juce::Rectangle<float> (area.getX() - 56.0f - area.getHeight() * 0.5f, area.getCentreY() - 8.0f, area.getHeight(), 16.0f), juce::Justification::centred);
    g.restoreState();
}

juce::Image RenderPlot::draw() const
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);

    // Never zero, so that an empty trace does not give jmap and niceStep a range without length.
    const auto durationSeconds = juce::jmax (1.0e-3, (double) trace.getTotalFrames() / sampleRate);
    const auto& points = trace.getPoints();

    // The loudness scale: 6 dB steps from above the loudest reading down 42 dB.
    auto loudest = loudnessFloor + 6.0f;

    // A point without readings reports -200, which cannot beat the starting -54.
    for (const auto& point : points)
        loudest = juce::jmax (loudest, point.getInputLoudness(), point.getOutputLoudness());

    // A loudest reading of -10.2 gives a top of -6 and a bottom of -48. For tops below -18 the
    // floor of -60 shortens the span, and the starting value of loudest keeps at least one 6 dB
    // step.
    const auto loudnessTop = std::ceil (loudest / 6.0f) * 6.0f;
    const auto loudnessBottom = juce::jmax (loudnessFloor, loudnessTop - 42.0f);

    // The reduction scale: down to the largest reduction, in whole steps.
    auto largest = 0.0f;

    for (const auto& point : points)
        largest = juce::jmax (largest, point.largestMidReductionDb, point.largestSideReductionDb);

    // A largest reduction of 7.4 dB picks a step of 3 and a bottom of -9. With little or no
    // reduction the scale still runs to -3, so top and bottom never meet.
    const auto reductionStep = largest > 12.0f ? 6.0f : (largest > 6.0f ? 3.0f : (largest > 3.0f ? 2.0f : 1.0f));
    const auto reductionBottom = -juce::jmax (3.0f, std::ceil (largest / reductionStep) * reductionStep);

    // The 76 pixels on the left hold the scale numbers and the unit; the gap between the panels,
    // from 274 to 318, holds the time labels and the lower legend.
    const juce::Rectangle<float> loudnessArea (76.0f, 44.0f, (float) width - 96.0f, 230.0f);
    const juce::Rectangle<float> reductionArea (76.0f, 318.0f, (float) width - 96.0f, 130.0f);

    drawPanel (g, loudnessArea, loudnessTop, loudnessBottom, 6.0f, "Short-term loudness (LUFS)", durationSeconds);
    drawPanel (g, reductionArea, 0.0f, reductionBottom, reductionStep, "Gain reduction (dB)", durationSeconds);

    g.setColour (textColour);
    g.setFont (EmbeddedFonts::fontFrom (typeface, 13.0f));
    g.drawText ("Time (s)", juce::Rectangle<float> (reductionArea.getX(), reductionArea.getBottom() + 18.0f, reductionArea.getWidth(), 16.0f), juce::Justification::centred);

    g.setFont (EmbeddedFonts::fontFrom (typeface, 15.0f));
    g.drawText ("Brindlewave: " + summary.inputName, juce::Rectangle<float> (76.0f, 8.0f, 560.0f, 20.0f), juce::Justification::centredLeft);

    // Traces: a point sits at the end of the frames it covers.
    const auto framesPerPoint = (double) trace.getFramesPerPoint();
    const auto xOf = [&] (size_t index, const juce::Rectangle<float>& area)
    {
        // The last point may be only partly filled. With 1000 frames and 256 per point, index 3
        // would end at 1024; the limit holds it at 1000, the panel's right edge.
        const auto seconds = juce::jmin (durationSeconds, (double) (index + 1) * framesPerPoint / sampleRate);
        return (float) juce::jmap (seconds, 0.0, durationSeconds, (double) area.getX(), (double) area.getRight());
    };

    const auto strokeTrace = [&] (const juce::Rectangle<float>& area, float top, float bottom, juce::Colour colour, auto valueOf)
    {
        juce::Path path;
        auto started = false;

        for (size_t i = 0; i < points.size(); ++i)
        {
            // Blocks longer than a point leave points with no readings; skipping them joins their
            // neighbours instead of dropping the line to the bottom.
            if (points[i].readings == 0)
                continue;

            const auto value = juce::jlimit (bottom, top, valueOf (points[i]));
            const juce::Point<float> p (xOf (i, area), juce::jmap (value, top, bottom, area.getY(), area.getBottom()));

            if (started)
                path.lineTo (p);
            else
                path.startNewSubPath (p);

            started = true;
        }

        g.setColour (colour);
        g.saveState();
        // Without the clip, the thick stroke would spill over the edge where values sit on the
        // limits.
        g.reduceClipRegion (area.toNearestInt());
        g.strokePath (path, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.restoreState();
    };

    strokeTrace (loudnessArea, loudnessTop, loudnessBottom, inputColour, [] (const LevelTrace::Point& p)
                 { return p.getInputLoudness(); });
    strokeTrace (loudnessArea, loudnessTop, loudnessBottom, outputColour, [] (const LevelTrace::Point& p)
                 { return p.getOutputLoudness(); });

    // Side goes first so that mid lies on top where they meet. Reductions are stored as positive
    // dB and negated to hang down from 0.
    if (summary.numChannels > 1)
        strokeTrace (reductionArea, 0.0f, reductionBottom, sideColour, [] (const LevelTrace::Point& p)
                     { return -p.largestSideReductionDb; });

    strokeTrace (reductionArea, 0.0f, reductionBottom, midColour, [] (const LevelTrace::Point& p)
                 { return -p.largestMidReductionDb; });

    // Legends, top right of each panel.
    const auto legend = [&] (juce::Rectangle<float> area, std::initializer_list<std::pair<juce::String, juce::Colour>> entries)
    {
        auto x = area.getRight() - 8.0f;
        g.setFont (EmbeddedFonts::fontFrom (typeface, 13.0f));

        // Entries are placed from the right edge leftwards, so walking the list backwards leaves
        // it reading in its given order.
        for (auto entry = std::rbegin (entries); entry != std::rend (entries); ++entry)
        {
            const auto textWidth = (float) g.getCurrentFont().getStringWidth (entry->first) + 4.0f;
            x -= textWidth;
            g.setColour (textColour);
            g.drawText (entry->first, juce::Rectangle<float> (x, area.getY() - 20.0f, textWidth, 16.0f), juce::Justification::centredLeft);
            x -= 22.0f;
            g.setColour (entry->second);
            g.fillRect (juce::Rectangle<float> (x, area.getY() - 13.0f, 16.0f, 3.0f));
            x -= 14.0f;
        }
    };

    legend (loudnessArea, { { "Input", inputColour }, { "Output", outputColour } });

    if (summary.numChannels > 1)
        legend (reductionArea, { { "Mid", midColour }, { "Side", sideColour } });
    else
        legend (reductionArea, { { "Mono", midColour } });

    return image;
}

bool RenderPlot::writeTo (const juce::File& file, juce::String& error) const
{
    if (error = AudioFileWriter::checkDestination (file); error.isNotEmpty())
        return false;

    const auto image = draw();
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    // The name stays registered until the replacement has been tried, and is released on success
    // and failure alike.
    const auto slot = TemporaryFiles::remember (temporary.getFile().getFullPathName().toRawUTF8());
    auto written = false;

    {
        // The inner block closes the stream before the file is moved into place; flush comes
        // before the status check so that late write errors count.
        juce::FileOutputStream stream (temporary.getFile());
        juce::PNGImageFormat png;
        written = stream.openedOk() && png.writeImageToStream (image, stream);
        stream.flush();
        written = written && stream.getStatus().wasOk();
    }

    written = written && temporary.overwriteTargetFileWithTemporary();
    TemporaryFiles::forget (slot);

    if (! written)
        error = file.getFullPathName() + ": cannot write the plot";

    return written;
}
