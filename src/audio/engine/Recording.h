#pragma once

#include "audio/engine/RecordingSink.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace halvora::engine {

/// Ways for tests to make a recording's set-up fail or its disk slow. Empty in the product.
struct RecordingHooks {
    /// Creating the file fails with this status; nothing is created on disk.
    std::optional<std::int32_t> failCreate;
    /// Setting the sample format fails with this status, after the file was created.
    std::optional<std::int32_t> failFormat;
    /// Runs on the writer thread each time, before it takes the next chunk out of the ring; a
    /// test makes the disk slow (or stops it) here.
    std::function<void()> beforeDiskWrite;
    /// A smaller limit on the frames the file takes than Recording::kMaxFileFrames.
    std::optional<std::uint64_t> maxFrames;
};

/// One WAV file being written with an application's tapped sound: 24-bit signed PCM, two
/// interleaved channels, little-endian, at the sample rate given at creation.
///
/// The audio thread hands blocks to writeAsync(), which only copies them into a lock-free ring;
/// a writer thread owned by the recording drains the ring into the file. A block that does not
/// fit in the ring is dropped whole and counted, so a slow or full disk never holds up the audio.
///
/// The file's header is rewritten after every write to the disk, so a file whose program was
/// killed mid-way stays a valid WAV holding everything the writer had written.
///
/// A write the disk refuses (full, quota, I/O error) or the file reaching kMaxFileFrames ends the
/// writing for good: writeError() tells why, later frames are dropped and counted, and close()
/// leaves a file whose header declares exactly the whole frames on disk (a torn last frame is
/// cut off). The owner polls writeError() and stops the recording.
///
/// Created and closed on the GUI thread; writeAsync() from one audio thread at a time.
class Recording final : public RecordingSink {
public:
    static constexpr int kChannels = 2;
    /// The ring holds at least this much audio, and never less than at 48 kHz.
    static constexpr double kRingSeconds = 2.0;
    /// The most frames a WAV file can hold (its sizes are 32-bit): about 4 h 8 min at 48 kHz.
    /// Frames beyond it are dropped and counted rather than written into a broken file.
    /// The writer thread's name, as tools like top show it.
    static constexpr const char* kWriterThreadName = "halvora-record";
    static constexpr std::uint64_t kMaxFileFrames = (0xFFFFFFFFull - 4096) / 6;

    /// Creates (or replaces) the file at `path` and starts the writer. Throws TapError with step
    /// "Create recording file" (status: errno, or libsndfile's error number) when the file cannot
    /// be made, or "Set recording format" when the format or the writer cannot be set up; in both
    /// cases nothing is left open.
    Recording(std::filesystem::path path, double sampleRate, RecordingHooks hooks = {});
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    /// Closes the file if close() was not called: a forgotten recording must neither keep a
    /// thread running nor leave a file without its final header.
    ~Recording() override;

    const std::filesystem::path& url() const noexcept { return m_path; }
    std::chrono::system_clock::time_point startedAt() const noexcept { return m_startedAt; }
    double sampleRate() const noexcept { return m_sampleRate; }
    /// True once close() has run.
    bool finished() const noexcept { return m_finished.load(std::memory_order_acquire); }

    /// Writes out every queued frame, finalises the file and stops the writer. Only the first
    /// call does anything. GUI thread; waits for the disk.
    void close() noexcept;

    /// Audio thread; wait-free: copies the block into the ring, or drops it when it does not fit
    /// (or the recording is closed) and counts its frames.
    void writeAsync(const float* interleaved, std::uint32_t frames) noexcept override;

    /// 0 while every write has landed; otherwise the reason the writing ended, as an errno value
    /// (EFBIG when the file reached kMaxFileFrames). Any thread.
    int writeError() const noexcept;
    /// Frames writeAsync() had to drop so far. Any thread.
    std::uint64_t droppedFrames() const noexcept { return m_dropped.load(std::memory_order_relaxed); }
    /// Frames that have reached the file so far. Any thread.
    std::uint64_t writtenFrames() const noexcept;
    /// Room of the ring between the audio thread and the writer, in frames.
    std::size_t ringCapacityFrames() const noexcept;

private:
    struct Writer;

    std::filesystem::path m_path;
    std::chrono::system_clock::time_point m_startedAt;
    double m_sampleRate;
    std::atomic<bool> m_finished{false};
    std::atomic<std::uint64_t> m_dropped{0};
    std::unique_ptr<Writer> m_writer; // ring, file and thread; fixed for the recording's life
};

} // namespace halvora::engine
