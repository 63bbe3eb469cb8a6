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

private:
    std::size_t countAtStart;
    bool wasArmed;
};
