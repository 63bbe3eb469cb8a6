#include "ParameterChangeQueue.h"

#include <cstdint>

ParameterChangeQueue::ParameterChangeQueue() noexcept
{
    for (std::size_t i = 0; i < capacity; ++i)
        cells[i].sequence.store (i, std::memory_order_relaxed);
}

bool ParameterChangeQueue::push (Change change) noexcept
{
    auto position = pushPosition.load (std::memory_order_relaxed);

    for (;;)
    {
        auto& cell = cells[position & (capacity - 1)];
        const auto sequence = cell.sequence.load (std::memory_order_acquire);
        const auto lag = (std::intptr_t) sequence - (std::intptr_t) position;

        if (lag == 0)
        {
            // The place is free: claim it, then fill it and hand it to the consumer. The claim
            // releases what this thread wrote before (the parameter's new value) to a consumer
            // that sees the claim in supersedeEarlierChanges.
            if (pushPosition.compare_exchange_weak (position, position + 1, std::memory_order_release, std::memory_order_relaxed))
            {
                cell.change = change;
                cell.sequence.store (position + 1, std::memory_order_release);
                return true;
            }
        }
        else if (lag < 0)
        {
            return false; // the consumer has not yet emptied this place: the queue is full
        }
        else
        {
            position = pushPosition.load (std::memory_order_relaxed); // another push took it
        }
    }
}

bool ParameterChangeQueue::pop (Change& change) noexcept
{
    for (;;)
    {
        const auto position = popPosition.load (std::memory_order_relaxed);
        auto& cell = cells[position & (capacity - 1)];
        const auto sequence = cell.sequence.load (std::memory_order_acquire);

        if ((std::intptr_t) sequence - (std::intptr_t) (position + 1) < 0)
            return false;

        change = cell.change;
        cell.sequence.store (position + capacity, std::memory_order_release);
        popPosition.store (position + 1, std::memory_order_relaxed);

        if ((std::intptr_t) position - (std::intptr_t) firstCurrentPosition >= 0)
            return true;
    }
}

void ParameterChangeQueue::supersedeEarlierChanges() noexcept
{
    firstCurrentPosition = pushPosition.load (std::memory_order_acquire);
}
