#pragma once

#include <cstddef>

/** Counts heap allocations made by the current thread while a scope is armed. The test
    binary replaces the global operator new to feed it. */
class AllocationCounter
{
public:
    AllocationCounter() noexcept;
    ~AllocationCounter() noexcept;

    /** Allocations counted since this scope began. */
    std::size_t count() const noexcept;

    /** True where malloc and its kin are counted as well as operator new (glibc without a
        sanitizer); elsewhere memory that JUCE takes through malloc goes unseen. */
    static bool countsMalloc() noexcept;

private:
    std::size_t countAtStart;
    bool wasArmed;
};
