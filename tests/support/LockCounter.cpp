/*
 * Defines the C library's locking functions over again, so that calls bind here, are counted and
 * then go on to the next definition, which dlsym finds. The flag and the running count are
 * thread-local, so a scope sees only the locks of its own thread. A scope fills the table of
 * forwarding pointers first and arms the flag last. The running count is never reset; each scope
 * subtracts the value it started from, which lets scopes nest.
 */
#include "LockCounter.h"

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

namespace
{
    thread_local bool armed = false;
    thread_local std::size_t locks = 0;

    void countLock() noexcept
    {
        // Runs before the call is forwarded, so a try that finds the lock busy or a wait that
        // times out counts as well.
        if (armed)
            ++locks;
    }

    /** The definition that this file's own one hides: the C library's, or a sanitizer's interceptor in
        front of it, so that the sanitizers still see every lock. Looked up at the first call;
        constant-initialised, so that calls from other files' static initialisers find it. */
    template <typename Function>
    class NextDefinition
    {
    public:
        constexpr explicit NextDefinition (const char* nameToUse) noexcept
            : name (nameToUse)
        {
        }

        Function* get() noexcept
        {
            // Relaxed order is enough: the pointer publishes no other data, and threads that race
            // here look up the same name and store the same address.
            auto* function = cached.load (std::memory_order_relaxed);

            if (function == nullptr)
            {
                // RTLD_NEXT searches only the objects after this one; a search from the start
                // could find the wrapper below, which would then call itself without end. A null
                // result is not remembered, so the next call looks again.
                function = reinterpret_cast<Function*> (dlsym (RTLD_NEXT, name));
                cached.store (function, std::memory_order_relaxed);
            }

            return function;
        }

    private:
        const char* name;
        std::atomic<Function*> cached { nullptr };
    };

    // The template argument is a function type, so get() gives a pointer with the wrapper's own
    // signature. A further wrapper needs an entry here and a line in lookUpAll().
    NextDefinition<int (pthread_mutex_t*)> nextMutexLock ("pthread_mutex_lock");
    NextDefinition<int (pthread_mutex_t*)> nextMutexTryLock ("pthread_mutex_trylock");
    NextDefinition<int (pthread_mutex_t*, const timespec*)> nextMutexTimedLock ("pthread_mutex_timedlock");
    NextDefinition<int (pthread_mutex_t*, clockid_t, const timespec*)> nextMutexClockLock ("pthread_mutex_clocklock");
    NextDefinition<int (pthread_rwlock_t*)> nextReadLock ("pthread_rwlock_rdlock");
    NextDefinition<int (pthread_rwlock_t*)> nextTryReadLock ("pthread_rwlock_tryrdlock");
    NextDefinition<int (pthread_rwlock_t*, const timespec*)> nextTimedReadLock ("pthread_rwlock_timedrdlock");
    NextDefinition<int (pthread_rwlock_t*)> nextWriteLock ("pthread_rwlock_wrlock");
    NextDefinition<int (pthread_rwlock_t*)> nextTryWriteLock ("pthread_rwlock_trywrlock");
    NextDefinition<int (pthread_rwlock_t*, const timespec*)> nextTimedWriteLock ("pthread_rwlock_timedwrlock");
    NextDefinition<int (pthread_spinlock_t*)> nextSpinLock ("pthread_spin_lock");
    NextDefinition<int (pthread_spinlock_t*)> nextSpinTryLock ("pthread_spin_trylock");
    NextDefinition<int (sem_t*)> nextSemaphoreWait ("sem_wait");
    NextDefinition<int (sem_t*)> nextSemaphoreTryWait ("sem_trywait");
    NextDefinition<int (sem_t*, const timespec*)> nextSemaphoreTimedWait ("sem_timedwait");

    // A lookup may allocate: it happens before a scope is armed, never inside one.
    void lookUpAll() noexcept
    {
        // The returned pointers are dropped; the calls serve only to fill each cache.
        nextMutexLock.get();
        nextMutexTryLock.get();
        nextMutexTimedLock.get();
        nextMutexClockLock.get();
        nextReadLock.get();
        nextTryReadLock.get();
        nextTimedReadLock.get();
        nextWriteLock.get();
        nextTryWriteLock.get();
        nextTimedWriteLock.get();
        nextSpinLock.get();
        nextSpinTryLock.get();
        nextSemaphoreWait.get();
        nextSemaphoreTryWait.get();
        nextSemaphoreTimedWait.get();
    }
} // namespace

LockCounter::LockCounter() noexcept
    : countAtStart (locks)
    , wasArmed (armed)
{
    // Must come before arming, or locks taken by the lookups would be counted. In a nested scope
    // the flag is already set, but the outer scope has filled the caches by then.
    lookUpAll();
    armed = true;
}

// Restores the earlier flag instead of clearing it, so an outer scope goes on counting after an
// inner one ends. Must run on the thread that created the scope.
LockCounter::~LockCounter() noexcept { armed = wasArmed; }

// With 5 locks at the start of an outer scope, 2 more before an inner one and 1 inside it, the
// inner scope reports 8 - 7 = 1 and the outer 8 - 5 = 3.
std::size_t LockCounter::count() const noexcept { return locks - countAtStart; }

//==============================================================================
// Calls from this binary and from the shared libraries it loads (libstdc++, JUCE's code is
// linked in) bind to these; the C library's own internal locking does not pass through them.
extern "C"
{
    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        countLock();
        return nextMutexLock.get() (mutex);
    }

    int pthread_mutex_trylock (pthread_mutex_t* mutex)
    {
        countLock();
        return nextMutexTryLock.get() (mutex);
    }

    int pthread_mutex_timedlock (pthread_mutex_t* mutex, const timespec* deadline)
    {
        countLock();
        return nextMutexTimedLock.get() (mutex, deadline);
    }

    int pthread_mutex_clocklock (pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline)
    {
        countLock();
        return nextMutexClockLock.get() (mutex, clock, deadline);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
    {
        countLock();
        return nextReadLock.get() (lock);
    }

    int pthread_rwlock_tryrdlock (pthread_rwlock_t* lock)
    {
        countLock();
        return nextTryReadLock.get() (lock);
    }

    int pthread_rwlock_timedrdlock (pthread_rwlock_t* lock, const timespec* deadline)
    {
        countLock();
        return nextTimedReadLock.get() (lock, deadline);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
    {
        countLock();
        return nextWriteLock.get() (lock);
    }

    int pthread_rwlock_trywrlock (pthread_rwlock_t* lock)
    {
        countLock();
        return nextTryWriteLock.get() (lock);
    }

    int pthread_rwlock_timedwrlock (pthread_rwlock_t* lock, const timespec* deadline)
    {
        countLock();
        return nextTimedWriteLock.get() (lock, deadline);
    }

    int pthread_spin_lock (pthread_spinlock_t* lock)
    {
        countLock();
        return nextSpinLock.get() (lock);
    }

    int pthread_spin_trylock (pthread_spinlock_t* lock)
    {
        countLock();
        return nextSpinTryLock.get() (lock);
    }

    // Semaphore calls report failure as -1 with the reason in errno. Forwarding is the last step
    // here and in the two below, so the caller finds errno as the real function left it.
    int sem_wait (sem_t* semaphore)
    {
        countLock();
        return nextSemaphoreWait.get() (semaphore);
    }

    int sem_trywait (sem_t* semaphore)
    {
        countLock();
        return nextSemaphoreTryWait.get() (semaphore);
    }

    int sem_timedwait (sem_t* semaphore, const timespec* deadline)
    {
        countLock();
        return nextSemaphoreTimedWait.get() (semaphore, deadline);
    }
}
