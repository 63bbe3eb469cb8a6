/*
 * Turns the figures of one finished render into three forms: a JSON-ready object tree, a
 * multi-line report and a single line. The structured form sends its measured values through one
 * rounding step that yields null for whatever has no finite value, while the text forms spell such
 * loudness values out in words. Nothing here changes the summary, so the three can be called in
 * any order once its fields are filled in.
 */
#include "RenderSummary.h"

#include <cmath>

namespace
{
    juce::String decibels (double value, const char* unit)
    {
        // NaN has to be caught first: it is not finite either, so the test below would print it as
        // "-inf".
        if (std::isnan (value))
            return "n/a";

        return std::isfinite (value) ? juce::String (value, 1) + " " + unit : juce::String ("-inf ") + unit;
    }

    // A field still at its default of -200 gives "no reading"; -23.04 gives "-23.0 LUFS".
    juce::String meterReading (float value)
    {
        // The plug-in's read-outs bottom out at -200 before the meter has anything to show.
        return value > -199.0f ? juce::String (value, 1) + " LUFS" : juce::String ("no reading");
    }

    juce::var loudnessVar (const RenderSummary::Loudness& loudness)
    {
        // The object is reference-counted: the var returned below takes it over and frees it with
        // its last copy, so no delete is needed.
        auto* object = new juce::DynamicObject();
        object->setProperty ("integratedLufs", RenderSummary::number (loudness.integratedLufs, 2));
        object->setProperty ("loudnessRangeLu", RenderSummary::number (loudness.loudnessRangeLu, 2));
        object->setProperty ("truePeakDbtp", RenderSummary::number (loudness.truePeakDbtp, 2));
        return juce::var (object);
    }

    juce::var reductionVar (const RenderSummary::Reduction& reduction)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("largestDb", RenderSummary::number (reduction.largestDb, 2));
        object->setProperty ("averageDb", RenderSummary::number (reduction.averageDb, 2));
        return juce::var (object);
    }
} // namespace

// Rounds by scaling: -14.237 with 2 decimals becomes -1423.7, then -1424, then -14.24. Halves
// round away from zero.
juce::var RenderSummary::number (double value, int decimals)
{
    // An empty var is written as null; JSON has no notation for infinity or NaN, and both end
    // here.
    if (! std::isfinite (value))
        return {};

    const auto scale = std::pow (10.0, decimals);
    return std::round (value * scale) / scale;
}

juce::var RenderSummary::toVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("input", inputName);
    object->setProperty ("output", outputName);
    object->setProperty ("inputFormat", inputFormat);
    object->setProperty ("outputFormat", outputFormat);
    object->setProperty ("sampleRate", sampleRate);
    object->setProperty ("channels", numChannels);
    object->setProperty ("frames", frames);
    object->setProperty ("durationSeconds", number (getDurationSeconds(), 3));
    object->setProperty ("blockSize", blockSize);
    object->setProperty ("blockSizes", blockSizes);

    // Parameters get an object of their own, so their names cannot collide with the fields of the
    // summary.
    auto* values = new juce::DynamicObject();

    for (const auto& value : parameters)
        values->setProperty (value.name, value.value);

    object->setProperty ("parameters", juce::var (values));
    // The floor of -200 is a finite number that number() would let through, so it is turned into
    // null here.
    object->setProperty ("meterInputLufs", meterInputLufs > -199.0f ? number (meterInputLufs, 2) : juce::var());
    object->setProperty ("meterOutputLufs", meterOutputLufs > -199.0f ? number (meterOutputLufs, 2) : juce::var());
    object->setProperty ("inputLoudness", loudnessVar (input));
    object->setProperty ("outputLoudness", loudnessVar (output));

    auto* reduction = new juce::DynamicObject();
    reduction->setProperty ("mid", reductionVar (mid));
    // A mono render keeps the "side" key with a null value, so readers find the same keys for
    // every channel count.
    reduction->setProperty ("side", numChannels > 1 ? reductionVar (side) : juce::var());
    object->setProperty ("gainReduction", juce::var (reduction));

    object->setProperty ("renderSeconds", number (renderSeconds, 4));
    // Worked out from the unrounded times: 10 s of audio rendered in 0.04 s gives 250. It is 0
    // when no render time was recorded.
    object->setProperty ("realTimeFactor", number (getRealTimeFactor(), 1));
    return juce::var (object);
}

juce::String RenderSummary::toText() const
{
    juce::String text;
    // Row labels are 14 characters wide; padding to 16 and then 14 ends the two value columns at
    // characters 30 and 44. Padding never shortens, so a longer value would shift the rest of its
    // row.
    text << "Rendered      " << inputName << " -> " << outputName << "\n"
         << "Audio         " << juce::String (getDurationSeconds(), 2) << " s, " << numChannels
         << (numChannels == 1 ? " channel, " : " channels, ") << juce::String (sampleRate, 0) << " Hz, "
         << inputFormat << " -> " << outputFormat << "\n"
         << "Blocks        " << blockSize << " samples at most, " << blockSizes << "\n"
         << "Settings      " << parameterText << "\n"
         << "Read-outs     IN " << meterReading (meterInputLufs) << ", OUT " << meterReading (meterOutputLufs)
         << " (the plug-in's short-term meters at the end)\n"
         << "                          input        output\n"
         << "Integrated    " << decibels (input.integratedLufs, "LUFS").paddedLeft (' ', 16)
         << decibels (output.integratedLufs, "LUFS").paddedLeft (' ', 14) << "\n"
         << "Range         " << decibels (input.loudnessRangeLu, "LU").paddedLeft (' ', 16)
         << decibels (output.loudnessRangeLu, "LU").paddedLeft (' ', 14) << "\n"
         << "True peak     " << decibels (input.truePeakDbtp, "dBTP").paddedLeft (' ', 16)
         << decibels (output.truePeakDbtp, "dBTP").paddedLeft (' ', 14) << "\n"
         << "Reduction     mid: largest " << juce::String (mid.largestDb, 1) << " dB, average "
         << juce::String (mid.averageDb, 1) << " dB";

    // Continues the "Reduction" row, which is why the line break comes only afterwards.
    if (numChannels > 1)
        text << "; side: largest " << juce::String (side.largestDb, 1) << " dB, average " << juce::String (side.averageDb, 1) << " dB";

    text << "\n"
         << "Speed         " << juce::String (getRealTimeFactor(), 1) << "x real time (" << juce::String (renderSeconds, 3) << " s)\n";
    return text;
}

juce::String RenderSummary::toLine() const
{
    // Ends without a line break, unlike toText(), so the caller must separate entries.
    return outputName + ": " + juce::String (getDurationSeconds(), 1) + " s, "
           + decibels (input.integratedLufs, "LUFS") + " -> " + decibels (output.integratedLufs, "LUFS")
           + ", largest reduction mid " + juce::String (mid.largestDb, 1) + " dB"
           + (numChannels > 1 ? ", side " + juce::String (side.largestDb, 1) + " dB" : juce::String())
           + ", " + juce::String (getRealTimeFactor(), 0) + "x real time";
}
