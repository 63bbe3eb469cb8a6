#pragma once

#include <juce_core/juce_core.h>

/** Progress of a render on stderr: a bar redrawn in place on a terminal, a line per tenth
    otherwise (a log or a pipe), or nothing. */
class ProgressReporter
{
public:
    enum class Style
    {
        none,
        bar,
        lines
    };

    /** bar when stderr is a terminal, lines when not, none when quiet. */
    static Style styleFor (bool quiet) noexcept;

    ProgressReporter (Style style, juce::String label);

    /** fraction 0 to 1. */
    void update (double fraction);
    void finish();

private:
    Style style;
    juce::String label;
    int lastShown = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressReporter)
};
