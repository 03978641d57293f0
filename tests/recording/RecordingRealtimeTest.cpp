// writeAsync runs on the audio thread: it must never allocate, whatever state the ring is in.
// This binary counts every allocation made through operator new, per thread.
#include "audio/engine/Recording.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

thread_local std::size_t t_allocations = 0;

void* counted(std::size_t size, std::size_t alignment) {
    ++t_allocations;
    size = size == 0 ? 1 : size;
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Out of line, so the compiler does not pair an inlined free() with a new-expression and warn.
[[gnu::noinline]] void release(void* p) noexcept {
    std::free(p);
}

} // namespace

// Every replaceable form, so no allocation slips past the count.
void* operator new(std::size_t n) {
    return counted(n, 0);
}
void* operator new[](std::size_t n) {
    return counted(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return counted(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return counted(n, std::size_t(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted(n, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept {
    return operator new(n, tag);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}

using halvora::engine::Recording;
using halvora::engine::RecordingHooks;
namespace fs = std::filesystem;

TEST(RecordingOnTheAudioThread, WriteAsyncNeverAllocates) {
    const fs::path path =
        fs::temp_directory_path() / ("halvora-realtime-recording-" + std::to_string(::getpid()) + ".wav");
    std::promise<void> release;
    RecordingHooks hooks;
    hooks.beforeDiskWrite = [held = release.get_future().share()] { held.wait(); };
    Recording recording(path, 48000, std::move(hooks));
    const std::vector<float> block(2 * 512, 0.25f);
    const std::size_t blocksToFill = recording.ringCapacityFrames() / 512;

    struct Counts {
        std::size_t probe;  // a deliberate allocation, to show the counter works on that thread
        std::size_t queued; // while the ring takes the blocks
        std::size_t full;   // while the ring is full and every block is dropped
        std::size_t closed; // after close
    };
    std::promise<void> filled;
    std::promise<void> closed;
    auto audio = std::async(std::launch::async, [&] {
        Counts c{};
        std::size_t before = t_allocations;
        auto probe = std::make_unique<int>(1);
        c.probe = t_allocations - before;

        before = t_allocations;
        for (std::size_t i = 0; i < blocksToFill; ++i)
            recording.writeAsync(block.data(), 512);
        c.queued = t_allocations - before;

        before = t_allocations;
        for (int i = 0; i < 100; ++i)
            recording.writeAsync(block.data(), 512);
        c.full = t_allocations - before;
        filled.set_value();

        closed.get_future().wait();
        before = t_allocations;
        for (int i = 0; i < 100; ++i)
            recording.writeAsync(block.data(), 512);
        c.closed = t_allocations - before;
        return c;
    });
    filled.get_future().wait();
    EXPECT_EQ(recording.droppedFrames(), 100u * 512u) << "the ring should have been full";
    release.set_value();
    recording.close();
    closed.set_value();
    const Counts counts = audio.get();

    EXPECT_EQ(counts.probe, 1u);
    EXPECT_EQ(counts.queued, 0u);
    EXPECT_EQ(counts.full, 0u);
    EXPECT_EQ(counts.closed, 0u);
    fs::remove(path);
}

// The first pass through a fresh ring must not fault pages in on the audio thread: each fault is
// a trip into the kernel that can wait for the memory map lock.
TEST(RecordingOnTheAudioThread, FirstPassThroughTheRingTakesNoPageFaults) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's own per-thread bookkeeping faults pages in as the thread runs";
#endif
    const fs::path path =
        fs::temp_directory_path() / ("halvora-realtime-faults-" + std::to_string(::getpid()) + ".wav");
    std::promise<void> release;
    RecordingHooks hooks;
    hooks.beforeDiskWrite = [held = release.get_future().share()] { held.wait(); };
    Recording recording(path, 48000, std::move(hooks));
    const std::vector<float> block(2 * 512, 0.25f);
    const std::size_t blocks = recording.ringCapacityFrames() / 512;

    auto faultsWhileFilling = std::async(std::launch::async, [&] {
        recording.writeAsync(block.data(), 0); // the code, not the ring, on its first call
        rusage before{};
        rusage after{};
        getrusage(RUSAGE_THREAD, &before);
        for (std::size_t i = 0; i < blocks; ++i)
            recording.writeAsync(block.data(), 512);
        getrusage(RUSAGE_THREAD, &after);
        return (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
    });
    EXPECT_EQ(faultsWhileFilling.get(), 0);
    EXPECT_EQ(recording.droppedFrames(), 0u);
    release.set_value();
    recording.close();
    fs::remove(path);
}
