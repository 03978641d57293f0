/*
 * Replaces the global operator new and operator delete of the program it is linked into and counts
 * each call to new. The throwing forms go straight to countedAllocate and the nothrow forms reach
 * it through a wrapper; it raises a process-wide and a per-thread counter before it asks the C
 * heap for memory. The delete forms all end in one call to free and leave the counters alone, so
 * the counts only grow and a test compares two readings. A direct call to malloc is not counted.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized, so allocations made by static constructors before main are counted too.
// Relaxed order suffices for a bare total, but it makes no other thread's data visible.
std::atomic<long> g_processAllocations{0};
thread_local long t_threadAllocations = 0;

// `alignment` is 0 for the forms without an align_val_t. The count goes up before the memory is
// requested, so a failed attempt counts as well.
void* countedAllocate(std::size_t size, std::size_t alignment)
{
    g_processAllocations.fetch_add(1, std::memory_order_relaxed);
    ++t_threadAllocations;
    // malloc(0) may return null, which would be taken for exhaustion below, while operator new
    // must give a non-null pointer even for 0 bytes.
    if (size == 0) size = 1;
    // malloc already satisfies alignments up to max_align_t. Beyond that the size is rounded up to
    // a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64 become 163 / 64 * 64
    // = 128.
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* countedAllocateNoThrow(std::size_t size, std::size_t alignment) noexcept
{
    // The exception has to stop here: leaving a noexcept function would end the process, and
    // nothrow callers expect null.
    try {
        return countedAllocate(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Out of line so that the compiler does not pair an inlined delete with the allocation it sees
// and warn about malloc/free behind new/delete, which is exactly what a replacement does.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

} // namespace

namespace halvora::testsupport {
long processAllocations() noexcept { return g_processAllocations.load(std::memory_order_relaxed); }
long threadAllocations() noexcept { return t_threadAllocations; }
} // namespace halvora::testsupport

// Every replaceable form, so that no allocation slips past the count.
void* operator new(std::size_t n) { return countedAllocate(n, 0); }
void* operator new[](std::size_t n) { return countedAllocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return countedAllocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return countedAllocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return countedAllocateNoThrow(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return countedAllocateNoThrow(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return countedAllocateNoThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return countedAllocateNoThrow(n, static_cast<std::size_t>(a));
}
// free takes memory from both malloc and aligned_alloc, and ignores null, so the forms below can
// drop their size and alignment arguments.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
