/*
 * Stands in as JUCE's current logger so that failed assertions reach a handler, unless one
 * process-wide slot names the file they come from.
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

std::atomic<const char*> JuceAssertionTrap::toleratedFile { nullptr };

JuceAssertionTrap::ScopedTolerance::ScopedTolerance (const char* fileName) noexcept
    : previous (toleratedFile.exchange (fileName))
{
}

JuceAssertionTrap::ScopedTolerance::~ScopedTolerance() noexcept
{
    // Puts back the name the exchange displaced, so nested scopes must end in reverse order.
    toleratedFile.store (previous);
}

void JuceAssertionTrap::logMessage (const juce::String& message)
{
    if (message.startsWith ("JUCE Assertion failure"))
    {
        const auto* tolerated = toleratedFile.load();

        // The added colon ends the file name: "a.h" matches "a.h:12" but not "a.hpp:12".
        if (tolerated == nullptr || ! message.contains (juce::String (tolerated) + ":"))
            handler (message);

        return;
    }

    std::fprintf (stderr, "%s\n", message.toRawUTF8());
}
