#include "JuceAssertionTrap.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE's message manager and GUI services exist for the whole run, as they do in a host.
// A JUCE assertion that fails during a test fails that test (where the build reports
// assertions: the asan preset does).
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const JuceAssertionTrap assertionTrap ([] (const juce::String& message)
                                           { ADD_FAILURE() << message; });
    return RUN_ALL_TESTS();
}
