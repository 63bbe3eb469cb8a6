#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** Turns a JUCE assertion into a failure of the program that installs it.

    In a build with JUCE_LOG_ASSERTIONS, every jassert that fails writes "JUCE Assertion
    failure in FILE:LINE" through juce::Logger. While this logger is current, such a message
    goes to the handler; every other message goes to stderr as JUCE's default logger would
    write it. Builds without JUCE_LOG_ASSERTIONS (and without JUCE_DEBUG) compile their
    assertions out, so nothing reaches the handler there.
*/
class JuceAssertionTrap final : public juce::Logger
{
public:
    using Handler = void (*) (const juce::String& message);

    /** Becomes the current logger until destroyed. */
    explicit JuceAssertionTrap (Handler handlerToUse);
    ~JuceAssertionTrap() override;

    void logMessage (const juce::String& message) override;

    /** While one exists, assertions raised in the named JUCE file (such as
        "juce_NormalisableRange.h") are let through: for code that breaks a framework contract
        on purpose, as a hostile host does, and checks what the plug-in makes of it. */
    class ScopedTolerance
    {
    public:
        explicit ScopedTolerance (const char* fileName) noexcept;
        ~ScopedTolerance() noexcept;

    private:
        const char* previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedTolerance)
    };

    /** True when this build reports failed assertions at all. */
    static constexpr bool assertionsAreLive() noexcept
    {
#if JUCE_LOG_ASSERTIONS || JUCE_DEBUG
        return true;
#else
        return false;
#endif
    }

private:
    static std::atomic<const char*> toleratedFile;

    Handler handler;
    juce::Logger* previousLogger = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JuceAssertionTrap)
};
