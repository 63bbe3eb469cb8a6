// The Standalone app's entry point on Linux. JUCE's own places its window on the primary
// display without asking whether there is one, and crashes when no X server can be
// reached; this one asks first, says what is missing and exits with an error status.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <iostream>

// Defined by the framework's Standalone wrapper: creates its application object.
juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
    /** True when the windowing system offers at least one display to place a window on. */
    bool hasDisplay()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }

    void reportMissingDisplay()
    {
        const auto* displayName = std::getenv ("DISPLAY");
        const auto which = displayName != nullptr && *displayName != 0
                               ? juce::String ("the X display '") + displayName + "' (DISPLAY) cannot be opened"
                               : juce::String ("DISPLAY is not set and no X server answers on :0");

        std::cerr << JucePlugin_Name << ": cannot open its window: " << which << ".\n"
                  << "The Standalone app needs an X11 display; the VST3 and LV2 plug-ins run inside a host.\n";
    }
} // namespace

int main (int argc, char* argv[])
{
    // Set before the framework starts, so that it sets up X as an application's own.
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;

    // Held for the whole run: the application's own initialiser nests inside this one, so
    // the display connection made for the check is the one the window uses.
    const juce::ScopedJuceInitialiser_GUI framework;

    if (! hasDisplay())
    {
        reportMissingDisplay();
        return 1;
    }

    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
