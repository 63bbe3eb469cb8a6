#pragma once

#include <array>
#include <atomic>
#include <cstddef>

/** A bounded queue of parameter changes that any number of threads may push into while one
    thread, the audio thread, takes them out. Neither side locks, waits or allocates; a push
    into a full queue fails and leaves the queue as it was, so the caller can note the loss.

    Changes come out in the order in which their pushes claimed a place, so the changes made
    by one thread keep their order. */
class ParameterChangeQueue
{
public:
    struct Change
    {
        int parameterIndex = 0;
        float value = 0.0f;
    };

    static constexpr std::size_t capacity = 256;

    ParameterChangeQueue() noexcept;

    /** Appends a change; false if the queue is full. Safe from any number of threads. */
    bool push (Change change) noexcept;

    /** Takes the oldest change; false if there is none, or if the oldest is still being
        written by its producer (it is then taken by a later call). One consumer only. */
    bool pop (Change& change) noexcept;

    /** Marks every change pushed so far as out of date: pop drops them instead of returning
        them. The consumer calls it right before it reads all current values itself, which
        are at least as new as any change pushed before this call. Consumer only. */
    void supersedeEarlierChanges() noexcept;

private:
    static_assert ((capacity & (capacity - 1)) == 0, "The capacity must be a power of two");

    // Each cell's sequence number says whose turn it is: equal to a push position when the
    // cell is free for that push, one more when it holds the change of that push.
    struct Cell
    {
        std::atomic<std::size_t> sequence { 0 };
        Change change;
    };

    std::array<Cell, capacity> cells;
    alignas (64) std::atomic<std::size_t> pushPosition { 0 };
    alignas (64) std::atomic<std::size_t> popPosition { 0 };
    std::size_t firstCurrentPosition = 0;
};
