// What the audio thread pays to feed a recording, and how fast the writers empty their rings.
#include "audio/engine/Recording.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using halvora::engine::Recording;
using halvora::engine::RecordingHooks;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kBlock = 512;
constexpr double kRate = 48000.0;

fs::path scratchFile(const std::string& name) {
    return fs::temp_directory_path() / ("halvora-bench-" + std::to_string(::getpid()) + "-" + name + ".wav");
}

std::vector<float> toneBlock() {
    std::vector<float> block(2 * kBlock);
    for (std::uint32_t i = 0; i < kBlock; ++i) {
        block[2 * i] = static_cast<float>(0.5 * std::sin(0.13 * i));
        block[2 * i + 1] = -block[2 * i];
    }
    return block;
}

void waitUntilWritten(const Recording& recording, std::uint64_t frames) {
    while (recording.writtenFrames() < frames)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

} // namespace

// One audio cycle's hand-over: 512 frames copied into the ring. Only the calls are timed; the ring
// is let empty (untimed) before it could fill, so every timed call takes the copying path.
void BM_WriteAsync512(benchmark::State& state) {
    const fs::path path = scratchFile("write");
    const std::vector<float> block = toneBlock();
    {
        Recording recording(path, kRate);
        const std::uint64_t blocksPerFill = recording.ringCapacityFrames() / kBlock - 1;
        std::uint64_t accepted = 0;
        std::uint64_t sinceDrain = 0;
        for (auto _ : state) {
            recording.writeAsync(block.data(), kBlock);
            accepted += kBlock;
            if (++sinceDrain == blocksPerFill) {
                state.PauseTiming();
                waitUntilWritten(recording, accepted);
                sinceDrain = 0;
                state.ResumeTiming();
            }
        }
        if (recording.droppedFrames() != 0)
            state.SkipWithError("the ring filled: the copy path was not measured");
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
        recording.close();
    }
    fs::remove(path);
}
BENCHMARK(BM_WriteAsync512)->Iterations(187 * 300);

// The same call when the writer is stuck and the ring is full: the block is counted and dropped.
void BM_WriteAsync512RingFull(benchmark::State& state) {
    const fs::path path = scratchFile("full");
    const std::vector<float> block = toneBlock();
    std::promise<void> release;
    RecordingHooks hooks;
    hooks.beforeDiskWrite = [held = release.get_future().share()] { held.wait(); };
    {
        Recording recording(path, kRate, std::move(hooks));
        for (std::size_t i = 0; i <= recording.ringCapacityFrames() / kBlock; ++i)
            recording.writeAsync(block.data(), kBlock);
        const std::uint64_t droppedBefore = recording.droppedFrames();
        for (auto _ : state)
            recording.writeAsync(block.data(), kBlock);
        if (recording.droppedFrames() - droppedBefore !=
            static_cast<std::uint64_t>(state.iterations()) * kBlock)
            state.SkipWithError("a block got into a full ring");
        release.set_value();
        recording.close();
    }
    fs::remove(path);
}
BENCHMARK(BM_WriteAsync512RingFull);

// Eight recordings at once, each fed as fast as its ring takes blocks: the writers' sustained
// rate from the first block until every file is closed, in frames per second over all eight and
// as a multiple of what eight live 48 kHz recordings need.
void BM_EightWritersSustained(benchmark::State& state) {
    constexpr int kRecordings = 8;
    const auto framesEach = static_cast<std::uint64_t>(state.range(0) * kRate);
    const std::vector<float> block = toneBlock();
    std::uint64_t totalFrames = 0;
    double totalSeconds = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Recording>> recordings;
        for (int r = 0; r < kRecordings; ++r)
            recordings.push_back(
                std::make_unique<Recording>(scratchFile("eight-" + std::to_string(r)), kRate));
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t sent = 0; sent < framesEach; sent += kBlock) {
            for (auto& recording : recordings) {
                // Not the audio thread: a refused block is offered again until the ring takes it.
                for (;;) {
                    const std::uint64_t dropped = recording->droppedFrames();
                    recording->writeAsync(block.data(), kBlock);
                    if (recording->droppedFrames() == dropped) break;
                    std::this_thread::yield();
                }
            }
        }
        for (auto& recording : recordings)
            recording->close();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        totalSeconds += elapsed.count();
        for (auto& recording : recordings) {
            totalFrames += recording->writtenFrames();
            fs::remove(recording->url());
        }
    }
    const double framesPerSecond = double(totalFrames) / totalSeconds;
    state.counters["frames_per_s"] = framesPerSecond;
    state.counters["x_realtime"] = framesPerSecond / (kRecordings * kRate);
}
BENCHMARK(BM_EightWritersSustained)->Arg(30)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
