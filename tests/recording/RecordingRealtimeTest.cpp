// writeAsync runs on the audio thread: it must never allocate, whatever state the ring is in.
// This binary counts every allocation made through operator new, per thread.
#include "AllocationCounter.h"
#include "audio/engine/Recording.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
        long probe;  // a deliberate allocation, to show the counter works on that thread
        long queued; // while the ring takes the blocks
        long full;   // while the ring is full and every block is dropped
        long closed; // after close
    };
    std::promise<void> filled;
    std::promise<void> closed;
    auto audio = std::async(std::launch::async, [&] {
        Counts c{};
        long before = halvora::testsupport::threadAllocations();
        auto probe = std::make_unique<int>(1);
        asm volatile("" : : "g"(probe.get()) : "memory"); // escapes, so it cannot be optimised away
        c.probe = halvora::testsupport::threadAllocations() - before;

        before = halvora::testsupport::threadAllocations();
        for (std::size_t i = 0; i < blocksToFill; ++i)
            recording.writeAsync(block.data(), 512);
        c.queued = halvora::testsupport::threadAllocations() - before;

        before = halvora::testsupport::threadAllocations();
        for (int i = 0; i < 100; ++i)
            recording.writeAsync(block.data(), 512);
        c.full = halvora::testsupport::threadAllocations() - before;
        filled.set_value();

        closed.get_future().wait();
        before = halvora::testsupport::threadAllocations();
        for (int i = 0; i < 100; ++i)
            recording.writeAsync(block.data(), 512);
        c.closed = halvora::testsupport::threadAllocations() - before;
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
        // One block first: the write path's code and this thread's stack are faulted in by it,
        // and of the ring only its first slot.
        recording.writeAsync(block.data(), 512);
        rusage before{};
        rusage after{};
        getrusage(RUSAGE_THREAD, &before);
        for (std::size_t i = 1; i < blocks; ++i)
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
