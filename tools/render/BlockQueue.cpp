/*
 * Passes indices between threads in order, with one mutex guarding both the deque and the closed
 * flag.
 */
#include "BlockQueue.h"

void BlockQueue::push (int index)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        indices.push_back (index);
    }

    available.notify_one();
}

int BlockQueue::pop()
{
    std::unique_lock<std::mutex> lock (mutex);
    available.wait (lock, [this]
                    { return ! indices.empty() || closed; });

    // The wait ends with an empty deque only after close().
    if (indices.empty())
        return -1;

    const auto index = indices.front();
    indices.pop_front();
    return index;
}

void BlockQueue::close()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        closed = true;
    }

    available.notify_all();
}
