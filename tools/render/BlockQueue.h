#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <mutex>

/** Hands the indices of a render's block slots from one stage to the next (reading,
    processing, writing run on threads of their own). It never holds more indices than
    there are slots, so a push never waits; a pop waits for an index or for close(). */
class BlockQueue
{
public:
    void push (int index);

    /** The next index, or -1 once the queue is closed and empty. */
    int pop();

    /** No more pushes come: pops return what is left, then -1. */
    void close();

private:
    std::mutex mutex;
    std::condition_variable available;
    std::deque<int> indices;
    bool closed = false;
};
