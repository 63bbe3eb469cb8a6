/*
 * While an instance lives, it stands in as JUCE's current logger: assertion failures go to its
 * handler, other messages to stderr, and its destructor reinstates the earlier logger.
 */
#include "JuceAssertionTrap.h"

#include <cstdio>

JuceAssertionTrap::JuceAssertionTrap (Handler handlerToUse)
    : handler (handlerToUse)
    , previousLogger (juce::Logger::getCurrentLogger())
{
    juce::Logger::setCurrentLogger (this);
}

JuceAssertionTrap::~JuceAssertionTrap()
{
    juce::Logger::setCurrentLogger (previousLogger);
}

void JuceAssertionTrap::logMessage (const juce::String& message)
{
    if (message.startsWith ("JUCE Assertion failure"))
    {
        handler (message);
        return;
    }

    std::fprintf (stderr, "%s\n", message.toRawUTF8());
}
