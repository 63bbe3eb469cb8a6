/*
 * Checks that LockCounter notices locks taken through the standard library, JUCE and plain pthread
 * or semaphore calls, and that it counts them for the right thread and scope. The first test runs
 * a table of small lambdas, each under a fresh counter, and expects a count of at least one. The
 * second nests two counters on one thread while another thread locks the same mutex. A counter
 * works for its own lifetime, so the place where it is declared decides what it sees.
 */
#include "LockCounter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <shared_mutex>
#include <thread>

// The no-lock checks of the audio path pass trivially if the interposed functions are not
// the ones that the code calls: each kind of lock the code could reach must be seen.
TEST (LockCounter, SeesEveryKindOfLock)
{
    std::mutex mutex;
    std::timed_mutex timedMutex;
    std::recursive_mutex recursiveMutex;
    std::shared_mutex sharedMutex;
    juce::CriticalSection criticalSection;
    juce::WaitableEvent event;
    juce::ReadWriteLock readWriteLock;
    pthread_spinlock_t spinLock;
    sem_t semaphore;
    ASSERT_EQ (pthread_spin_init (&spinLock, PTHREAD_PROCESS_PRIVATE), 0);
    // Starts at 2 because the sem_trywait and sem_wait cases each take one and nothing posts it
    // back: 2, 1, 0. Starting at 1, the sem_wait case would block for ever.
    ASSERT_EQ (sem_init (&semaphore, 0, 2), 0);

    const struct
    {
        const char* what;
        std::function<void()> lockOnce;
    } cases[] = {
        { "std::mutex", [&]
          { const std::lock_guard<std::mutex> lock (mutex); } },
        { "std::mutex::try_lock", [&]
          { if (mutex.try_lock()) mutex.unlock(); } },
#if ! defined(__SANITIZE_THREAD__) // GCC 12's ThreadSanitizer misses the pthread_mutex_clocklock this takes, then reports its unlock
        { "std::timed_mutex::try_lock_for", [&]
          { if (timedMutex.try_lock_for (std::chrono::milliseconds (1))) timedMutex.unlock(); } },
#endif
        { "std::recursive_mutex", [&]
          { const std::lock_guard<std::recursive_mutex> lock (recursiveMutex); } },
        { "std::shared_mutex, shared", [&]
          { const std::shared_lock<std::shared_mutex> lock (sharedMutex); } },
        { "std::shared_mutex, exclusive", [&]
          { const std::unique_lock<std::shared_mutex> lock (sharedMutex); } },
        { "juce::CriticalSection", [&]
          { const juce::ScopedLock lock (criticalSection); } },
        { "juce::ScopedTryLock", [&]
          { const juce::ScopedTryLock lock (criticalSection); } },
        { "juce::WaitableEvent::wait", [&]
          { event.wait (0); } },
        { "juce::ReadWriteLock", [&]
          { const juce::ScopedReadLock lock (readWriteLock); } },
        { "pthread_spin_lock", [&]
          { pthread_spin_lock (&spinLock); pthread_spin_unlock (&spinLock); } },
        { "sem_trywait", [&]
          { sem_trywait (&semaphore); } },
        { "sem_wait", [&]
          { sem_wait (&semaphore); } },
    };

    for (const auto& c : cases)
    {
        // A new counter for each case, so that a lock seen in one cannot hide a miss in the next.
        LockCounter locks;
        c.lockOnce();
        // At least one, not exactly one: a single library call may take several locks.
        EXPECT_GE (locks.count(), 1u) << c.what;
    }

    sem_destroy (&semaphore);
    pthread_spin_destroy (&spinLock);
}

TEST (LockCounter, CountsOnlyTheWatchedThreadAndOnlyInsideTheScope)
{
    std::mutex mutex;
    LockCounter outer;

    {
        LockCounter inner;
        std::thread other ([&]
                           {
            for (auto i = 0; i < 100; ++i)
                const std::lock_guard<std::mutex> lock (mutex); });
        // Joining first ensures that the 100 locks have happened before the count is read.
        other.join();
        EXPECT_EQ (inner.count(), 0u) << "another thread's locks";

        const std::lock_guard<std::mutex> lock (mutex);
        EXPECT_EQ (inner.count(), 1u);
    }

    EXPECT_EQ (outer.count(), 1u) << "a nested scope keeps the outer one armed";
}
