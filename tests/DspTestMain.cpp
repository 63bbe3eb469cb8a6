#include "JuceAssertionTrap.h"

#include <gtest/gtest.h>

// The DSP tests need no message manager and no GUI services: the DSP library runs on
// juce_core, juce_audio_basics and juce_dsp alone. A JUCE assertion that fails during a test
// fails that test (where the build reports assertions: the asan preset does).
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const JuceAssertionTrap assertionTrap ([] (const juce::String& message)
                                           { ADD_FAILURE() << message; });
    return RUN_ALL_TESTS();
}
