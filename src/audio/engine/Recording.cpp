#include "audio/engine/Recording.h"

#include "audio/engine/RecordingRing.h"
#include "audio/engine/TapError.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace halvora::engine {

namespace {

const char* const kCreateStep = "Create recording file";
const char* const kFormatStep = "Set recording format";

/// The ring is sized for the rate of the recording, but never below what 48 kHz needs nor far
/// above what the fastest devices run at.
constexpr double kMinRingRate = 48000.0;
constexpr double kMaxRingRate = 384000.0;
/// How often an idle writer looks into the ring. The audio thread never wakes it (that would be
/// a system call on the audio thread); with two seconds of room, 20 ms of latency is harmless.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
/// Frames moved from the ring to the file per write (32 KiB of samples).
constexpr std::size_t kChunkFrames = 4096;

// The RIFF and data chunk sizes are 32-bit; libsndfile would let them wrap past 4 GiB and leave
// a header that declares a few minutes of a multi-hour file.
constexpr std::uint64_t kWavHeaderBytes = 44;
constexpr std::uint64_t kBytesPerFrame = 3 * Recording::kChannels;
static_assert(kWavHeaderBytes + Recording::kMaxFileFrames * kBytesPerFrame - 8 <= 0xFFFFFFFFull);

std::size_t ringFramesFor(double sampleRate) {
    const double rate =
        std::isfinite(sampleRate) ? std::clamp(sampleRate, kMinRingRate, kMaxRingRate) : kMinRingRate;
    return static_cast<std::size_t>(std::ceil(rate * Recording::kRingSeconds));
}

/// libsndfile takes whole hertz; a rate it cannot take becomes 0, which it refuses at open.
int fileRateFor(double sampleRate) {
    if (!std::isfinite(sampleRate) || sampleRate < 1.0 || sampleRate > double(INT_MAX)) return 0;
    return static_cast<int>(std::lround(sampleRate));
}

class UniqueFd {
public:
    explicit UniqueFd(int fd)
        : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

std::uint32_t littleEndian32(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

bool writeLittleEndian32(int fd, std::uint32_t value, off_t offset) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 24)};
    return ::pwrite(fd, bytes, sizeof bytes, offset) == static_cast<ssize_t>(sizeof bytes);
}

/// Makes the closed WAV file at `fd` declare exactly the whole frames it holds: after a write the
/// disk refused part of, the file can end in a torn frame and libsndfile's header counts what it
/// meant to write. The data chunk is the file's last (the writer adds no chunk after it), so the
/// frames are the bytes after its header. Returns the frames, or nothing when the file has no
/// complete header to fix (the disk refused even that) or cannot be read.
std::optional<std::uint64_t> fitHeaderToWholeFrames(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    unsigned char head[512];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::uint64_t chunk = 12;
    while (chunk + 8 <= static_cast<std::uint64_t>(got)) {
        const std::uint32_t chunkBytes = littleEndian32(head + chunk + 4);
        if (std::memcmp(head + chunk, "data", 4) == 0) {
            const std::uint64_t dataStart = chunk + 8;
            if (size < dataStart) return std::nullopt;
            const std::uint64_t frames = (size - dataStart) / kBytesPerFrame;
            const std::uint64_t wholeSize = dataStart + frames * kBytesPerFrame;
            if (wholeSize != size && ::ftruncate(fd, static_cast<off_t>(wholeSize)) != 0)
                return std::nullopt;
            if (!writeLittleEndian32(fd, static_cast<std::uint32_t>(wholeSize - 8), 4) ||
                !writeLittleEndian32(fd, static_cast<std::uint32_t>(frames * kBytesPerFrame),
                                     static_cast<off_t>(chunk + 4)))
                return std::nullopt;
            return frames;
        }
        chunk += 8 + chunkBytes + (chunkBytes & 1);
    }
    return std::nullopt;
}

} // namespace

struct Recording::Writer {
    RecordingRing ring;
    RecordingHooks hooks;
    std::atomic<std::uint64_t>& dropped;
    std::atomic<std::uint64_t> written{0};
    std::atomic<int> error{0}; // errno of the write that ended the writing, 0 while none did
    std::vector<float> chunk = std::vector<float>(kChunkFrames * kChannels);
    std::uint64_t maxFrames = hooks.maxFrames.value_or(kMaxFileFrames);

    // Declared before the file handle: the descriptor must outlive libsndfile's use of it.
    UniqueFd fd;
    SNDFILE* file = nullptr;

    std::mutex wakeLock; // between close() and the writer only; the audio thread never takes it
    std::condition_variable wake;
    bool stopRequested = false;
    std::thread thread;

    Writer(std::size_t ringFrames, RecordingHooks h, std::atomic<std::uint64_t>& droppedCounter,
           UniqueFd fileFd)
        : ring(ringFrames)
        , hooks(std::move(h))
        , dropped(droppedCounter)
        , fd(std::move(fileFd)) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { finish(); }

    void run() noexcept {
        std::unique_lock lock(wakeLock);
        for (;;) {
            const bool stopping = stopRequested;
            lock.unlock();
            drain();
            lock.lock();
            // The drain after seeing the request took everything queued before close() began.
            if (stopping) return;
            wake.wait_for(lock, kPollInterval, [this] { return stopRequested; });
        }
    }

    void drain() noexcept {
        while (ring.queuedFrames() > 0) {
            if (hooks.beforeDiskWrite) hooks.beforeDiskWrite();
            const std::size_t frames = ring.pop(chunk.data(), kChunkFrames);
            const std::uint64_t inFile = written.load(std::memory_order_relaxed);
            // After a refused write the file's end is uncertain; nothing more goes in.
            const std::size_t keep =
                error.load(std::memory_order_relaxed) != 0
                    ? 0
                    : static_cast<std::size_t>(std::min<std::uint64_t>(frames, maxFrames - inFile));
            // A NaN would come out as a full-scale negative sample; silence is the lesser harm.
            // Out-of-range values are clipped by libsndfile (SFC_SET_CLIPPING).
            for (float& sample : std::span(chunk).first(keep * kChannels))
                if (std::isnan(sample)) sample = 0.0f;
            errno = 0;
            const sf_count_t done =
                keep > 0 ? sf_writef_float(file, chunk.data(), static_cast<sf_count_t>(keep)) : 0;
            const int reason = errno;
            const std::uint64_t landed = done > 0 ? static_cast<std::uint64_t>(done) : 0;
            written.store(inFile + landed, std::memory_order_release);
            if (landed < keep)
                error.store(reason != 0 ? reason : EIO, std::memory_order_release);
            else if (keep < frames && error.load(std::memory_order_relaxed) == 0)
                error.store(EFBIG, std::memory_order_release);
            // Frames past the size limit, or refused by a full disk, are lost as surely as those
            // of a full ring.
            if (landed < frames) dropped.fetch_add(frames - landed, std::memory_order_relaxed);
        }
    }

    /// Stops the thread after its last drain, then finalises and closes the file. Idempotent.
    void finish() noexcept {
        if (thread.joinable()) {
            {
                std::lock_guard guard(wakeLock);
                stopRequested = true;
            }
            wake.notify_one();
            thread.join();
        }
        if (file != nullptr) {
            sf_close(file); // rewrites the header with the final length
            file = nullptr;
            if (error.load(std::memory_order_relaxed) != 0)
                if (const auto frames = fitHeaderToWholeFrames(fd.get()))
                    written.store(*frames, std::memory_order_release);
        }
        fd.reset();
    }
};

Recording::Recording(std::filesystem::path path, double sampleRate, RecordingHooks hooks)
    : m_path(std::move(path))
    , m_startedAt(std::chrono::system_clock::now())
    , m_sampleRate(sampleRate) {
    if (hooks.failCreate) throw TapError{kCreateStep, *hooks.failCreate};

    // The descriptor is opened here rather than by libsndfile so that a failure reports the
    // system's own reason (ENOENT, EACCES, ...) instead of libsndfile's generic "system error",
    // and for reading too, so that a file the disk cut short can have its header fitted.
    // What an application played is the user's alone until the user shares the file. A symbolic
    // link in its place (planted in a folder others can write to) is refused rather than followed,
    // so a recording never truncates a file elsewhere.
    UniqueFd fd(::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        const int reason = errno;
        throw TapError{kCreateStep, static_cast<std::int32_t>(reason)};
    }
    const int descriptor = fd.get();
    const std::optional<std::int32_t> failFormat = hooks.failFormat;
    m_writer =
        std::make_unique<Writer>(ringFramesFor(sampleRate), std::move(hooks), m_dropped, std::move(fd));

    SF_INFO info{};
    info.samplerate = fileRateFor(sampleRate);
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    m_writer->file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
    if (m_writer->file == nullptr) {
        const int reason = sf_error(nullptr);
        throw TapError{kCreateStep, static_cast<std::int32_t>(reason)};
    }

    // From here on a failure unwinds through ~Writer, which closes the file.
    if (failFormat) throw TapError{kFormatStep, *failFormat};
    // Without clipping, a boosted sample above full scale would wrap around to the opposite sign.
    // With the header rewritten after each write, the file on disk is always complete up to the
    // last write, so an interrupted recording keeps what it had.
    if (sf_command(m_writer->file, SFC_SET_CLIPPING, nullptr, SF_TRUE) != SF_TRUE ||
        sf_command(m_writer->file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE) != SF_TRUE)
        throw TapError{kFormatStep, SF_ERR_UNSUPPORTED_ENCODING};

    try {
        m_writer->thread = std::thread([writer = m_writer.get()] { writer->run(); });
#ifdef __linux__
        // Named from here rather than by the thread itself, so the name is in place on return.
        pthread_setname_np(m_writer->thread.native_handle(), kWriterThreadName);
#endif
    } catch (const std::system_error& e) {
        throw TapError{kFormatStep, static_cast<std::int32_t>(e.code().value())};
    }
}

Recording::~Recording() {
    close();
}

void Recording::close() noexcept {
    if (m_finished.exchange(true, std::memory_order_acq_rel)) return;
    m_writer->finish();
}

void Recording::writeAsync(const float* interleaved, std::uint32_t frames) noexcept {
    if (frames == 0 || interleaved == nullptr) return;
    if (m_finished.load(std::memory_order_relaxed) || !m_writer->ring.tryPush(interleaved, frames))
        m_dropped.fetch_add(frames, std::memory_order_relaxed);
}

int Recording::writeError() const noexcept {
    return m_writer->error.load(std::memory_order_acquire);
}

std::uint64_t Recording::writtenFrames() const noexcept {
    return m_writer->written.load(std::memory_order_acquire);
}

std::size_t Recording::ringCapacityFrames() const noexcept {
    return m_writer->ring.capacityFrames();
}

} // namespace halvora::engine
