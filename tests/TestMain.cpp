#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE's message manager and GUI services exist for the whole run, as they do in a host.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
