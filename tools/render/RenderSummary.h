#pragma once

#include <juce_core/juce_core.h>

/** What one render did, printed at its end as text or as one JSON object. The JSON field
    names are documented in the README and stay stable; a value that does not exist (the
    side channel of a mono file, the loudness of silence) is null. */
struct RenderSummary
{
    struct Loudness
    {
        double integratedLufs = 0.0;
        double loudnessRangeLu = 0.0;
        double truePeakDbtp = 0.0;
    };

    struct Reduction
    {
        float largestDb = 0.0f;
        double averageDb = 0.0;
    };

    juce::String inputName;
    juce::String outputName;
    juce::String inputFormat;
    juce::String outputFormat;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 frames = 0;
    int blockSize = 0;
    juce::String blockSizes;
    juce::NamedValueSet parameters;

    /** The same values as the plug-in shows them: "Compression 80%, Ratio 2.80x, ...". */
    juce::String parameterText;

    /** What the plug-in's IN and OUT read-outs show at the end: short-term loudness, LUFS. */
    float meterInputLufs = -200.0f;
    float meterOutputLufs = -200.0f;

    Loudness input;
    Loudness output;
    Reduction mid;
    Reduction side;

    double renderSeconds = 0.0;

    double getDurationSeconds() const noexcept { return sampleRate > 0.0 ? (double) frames / sampleRate : 0.0; }
    double getRealTimeFactor() const noexcept { return renderSeconds > 0.0 ? getDurationSeconds() / renderSeconds : 0.0; }

    juce::var toVar() const;
    juce::String toText() const;

    /** One line for a batch's list. */
    juce::String toLine() const;

    /** A JSON value for a number that may be infinite: null then. */
    static juce::var number (double value, int decimals);
};
