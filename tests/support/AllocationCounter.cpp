/*
 * Replaces the global allocation operators, and where possible the C allocation functions, so that
 * allocations add to a per-thread running total while that thread is armed. An AllocationCounter
 * notes the total and arms its thread when built, reports the growth since then, and puts the
 * earlier armed state back when destroyed. Scopes can therefore nest, provided they end in reverse
 * order on the thread that made them.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// With glibc and no sanitizer (which brings its own allocator), the C allocation functions
// are replaced too, so that allocations through malloc, as JUCE's HeapBlock makes them for
// audio buffers, are counted. operator new then counts through malloc.
#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    #define BRINDLEWAVE_COUNTS_MALLOC 1
#else
    // Defined as 0 rather than left undefined, because ordinary expressions below use the value.
    #define BRINDLEWAVE_COUNTS_MALLOC 0
#endif

namespace
{
    // Being per thread, these need no locking, and allocations by other threads don't disturb a
    // test's count.
    thread_local bool armed = false;
    thread_local std::size_t allocations = 0;

    // Runs inside malloc itself, so it must not allocate, or it would recurse.
    void countAllocation() noexcept
    {
        if (armed)
            ++allocations;
    }

    void* allocate (std::size_t size)
    {
        // Counts here only when malloc doesn't; otherwise one operator new would add 2.
        if (! BRINDLEWAVE_COUNTS_MALLOC)
            countAllocation();

        // malloc may return null for size 0, which would look like a failure, while operator new
        // must return a non-null pointer.
        if (auto* memory = std::malloc (size == 0 ? 1 : size))
            return memory;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        if (! BRINDLEWAVE_COUNTS_MALLOC)
            countAllocation();

        const auto align = static_cast<std::size_t> (alignment);
        // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64
        // gives 163 / 64 * 64 = 128. Size 0 stays 0 and is raised to one alignment unit below.
        const auto rounded = (size + align - 1) / align * align;

        if (auto* memory = std::aligned_alloc (align, rounded == 0 ? align : rounded))
            return memory;

        throw std::bad_alloc();
    }
} // namespace

AllocationCounter::AllocationCounter() noexcept
    : countAtStart (allocations)
    , wasArmed (armed)
{
    // Set after the initialisers have saved the old state, which the destructor needs.
    armed = true;
}

// Ending an inner scope leaves an outer one armed, and the outer count includes what the inner one
// saw, since the total is never reset.
AllocationCounter::~AllocationCounter() noexcept { armed = wasArmed; }

// Frees aren't subtracted, so this is the number of allocations made, not of blocks still held.
std::size_t AllocationCounter::count() const noexcept { return allocations - countAtStart; }

bool AllocationCounter::countsMalloc() noexcept { return BRINDLEWAVE_COUNTS_MALLOC != 0; }

//==============================================================================
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
// Turns the exception from allocate() into the null result that nothrow callers test for.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
// Every form of delete can use free, because both malloc and aligned_alloc memory is released that
// way.
void operator delete (void* memory) noexcept { std::free (memory); }
void operator delete[] (void* memory) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete (void* memory, std::align_val_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::align_val_t) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t, std::align_val_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept { std::free (memory); }

//==============================================================================
#if BRINDLEWAVE_COUNTS_MALLOC
extern "C"
{
    // glibc's own allocators under their reserved names, which the replacements below call.
    void* __libc_malloc (std::size_t size);                          // NOLINT(bugprone-reserved-identifier): glibc's name
    void* __libc_calloc (std::size_t count, std::size_t size);       // NOLINT(bugprone-reserved-identifier): glibc's name
    void* __libc_realloc (void* memory, std::size_t size);           // NOLINT(bugprone-reserved-identifier): glibc's name
    void* __libc_memalign (std::size_t alignment, std::size_t size); // NOLINT(bugprone-reserved-identifier): glibc's name

    // Must call glibc's reserved name, as calling malloc here would recurse. Counting comes first,
    // so failed requests count too.
    void* malloc (std::size_t size) noexcept
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    // Each call counts as one allocation, even if the block is resized where it is.
    void* realloc (void* memory, std::size_t size) noexcept
    {
        countAllocation();
        return __libc_realloc (memory, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** memory, std::size_t alignment, std::size_t size) noexcept
    {
        countAllocation();

        // The alignment must be a multiple of the pointer size and a power of two. With 8-byte
        // pointers 64 passes, but 24 fails because 24 & 23 is 16. Errors are returned rather than
        // set in errno, and a rejected call has already been counted.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return 22; // EINVAL

        *memory = __libc_memalign (alignment, size);
        return *memory != nullptr ? 0 : 12; // ENOMEM
    }
}
#endif
