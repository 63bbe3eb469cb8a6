/*
 * Prints how far a render has come to stderr, writing text only when the figure to show has moved.
 * lastShown carries the last percentage between calls to update, and finish drives it to 100 and
 * ends the bar's line.
 */
#include "ProgressReporter.h"

#include <cstdio>
#include <unistd.h>

ProgressReporter::Style ProgressReporter::styleFor (bool quiet) noexcept
{
    if (quiet)
        return Style::none;

    return ::isatty (STDERR_FILENO) ? Style::bar : Style::lines;
}

ProgressReporter::ProgressReporter (Style styleToUse, juce::String labelToUse)
    : style (styleToUse)
    , label (std::move (labelToUse))
{
}

// Style none takes neither branch. With lines, a jump from 20 to 47 percent prints 30 and 40 and
// stores 40; starting from -1, the first line is 10, never 0.
void ProgressReporter::update (double fraction)
{
    const auto percent = juce::jlimit (0, 100, (int) (fraction * 100.0));

    if (style == Style::bar && percent != lastShown)
    {
        constexpr int width = 40;
        const auto filled = percent * width / 100;
        const auto bar = juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", width - filled);
        std::fprintf (stderr, "\r%s [%s] %3d%%", label.toRawUTF8(), bar.toRawUTF8(), percent);
        std::fflush (stderr);
        lastShown = percent;
    }
    else if (style == Style::lines)
    {
        // Every tenth passed gets its line, however far one update jumps.
        for (auto tenth = juce::jmax (0, lastShown / 10) + 1; tenth <= percent / 10; ++tenth)
            std::fprintf (stderr, "%s %d%%\n", label.toRawUTF8(), tenth * 10);

        std::fflush (stderr);
        lastShown = juce::jmax (lastShown, percent / 10 * 10);
    }
}

void ProgressReporter::finish()
{
    update (1.0);

    if (style == Style::bar)
        std::fprintf (stderr, "\n");
}
