#pragma once

#include <cstddef>

/** Counts the locks the current thread takes while a scope is armed: pthread mutexes (and so
    std::mutex and juce::CriticalSection), read-write locks (std::shared_mutex), spin locks and
    semaphore waits, tries and timed waits included. The test binary interposes those functions
    of the C library to feed it. */
class LockCounter
{
public:
    LockCounter() noexcept;
    ~LockCounter() noexcept;

    /** Locks taken or tried since this scope began. */
    std::size_t count() const noexcept;

private:
    std::size_t countAtStart;
    bool wasArmed;
};
