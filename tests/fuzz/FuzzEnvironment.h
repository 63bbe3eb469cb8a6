#pragma once

#include "JuceAssertionTrap.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

/** What every fuzz target sets up once: JUCE's message manager and GUI services, as a host
    has them, and a JUCE assertion that fails aborts the run, so that libFuzzer keeps the input
    that caused it. */
namespace FuzzEnvironment
{
    [[noreturn]] inline void fail (const char* what)
    {
        std::fprintf (stderr, "==property== %s\n", what);
        std::fflush (stderr);
        std::abort();
    }

    inline void start()
    {
        // Never destroyed: libFuzzer ends the process with exit(), and JUCE's shutdown would
        // then run after the statics it relies on are gone. What JUCE's own statics assert
        // while the process exits is no finding about an input.
        static std::atomic<bool> exiting { false };
        static const auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
        static const auto* assertionTrap = new JuceAssertionTrap ([] (const juce::String& message)
                                                                  {
                                                                      if (! exiting.load())
                                                                          fail (message.toRawUTF8()); });
        juce::ignoreUnused (juceInitialiser, assertionTrap);
        std::atexit ([]
                     { exiting.store (true); });
    }
} // namespace FuzzEnvironment
