#pragma once

#include <boost/lockfree/spsc_queue.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace halvora::engine {

/// The hand-over of interleaved stereo frames from the audio thread to a recording's writer
/// thread: a wait-free single-producer/single-consumer ring of float samples.
///
/// A block goes in whole or not at all, so the reader only ever sees whole blocks in the order
/// they were queued, and a dropped block leaves no half frame behind. Because every block is a
/// whole number of frames and the reader takes whole frames, the ring always holds an even
/// number of samples.
///
/// One producer and one consumer at a time; the storage is allocated once, at construction.
class RecordingRing {
public:
    static constexpr std::size_t kChannels = 2;

    explicit RecordingRing(std::size_t capacityFrames)
        : m_capacityFrames(capacityFrames)
        , m_queue(capacityFrames * kChannels) {
        touchEverySlot();
    }
    RecordingRing(const RecordingRing&) = delete;
    RecordingRing& operator=(const RecordingRing&) = delete;

    std::size_t capacityFrames() const noexcept { return m_capacityFrames; }

    /// Queues `frames` frames from `interleaved` if all of them fit, else nothing. Producer
    /// thread only; wait-free, never allocates.
    bool tryPush(const float* interleaved, std::uint32_t frames) noexcept {
        const std::size_t samples = std::size_t{frames} * kChannels;
        // Only the consumer can change the free space meanwhile, and it only makes it larger, so
        // a block that fits now still fits when it is copied.
        if (m_queue.write_available() < samples) return false;
        m_queue.push(interleaved, samples);
        return true;
    }

    /// Free room in frames, as the producer sees it. Producer thread only.
    std::size_t freeFrames() const noexcept { return m_queue.write_available() / kChannels; }

    /// Moves up to `maxFrames` frames into `out` and returns how many. Consumer thread only.
    std::size_t pop(float* out, std::size_t maxFrames) noexcept {
        return m_queue.pop(out, maxFrames * kChannels) / kChannels;
    }

    /// Frames waiting to be taken, as the consumer sees it. Consumer thread only.
    std::size_t queuedFrames() const noexcept { return m_queue.read_available() / kChannels; }

private:
    /// Fresh storage is not backed by memory until first written; left alone, the audio thread's
    /// first pass through the ring would take one page fault per 4 KiB, each one a trip into the
    /// kernel that can wait for the process's memory map lock. One pass here, before the ring is
    /// shared, makes the pages resident.
    void touchEverySlot() {
        float buffer[1024] = {};
        for (std::size_t left = m_capacityFrames * kChannels + 1; left > 0;) {
            const std::size_t pushed = m_queue.push(buffer, std::min(left, std::size(buffer)));
            m_queue.pop(buffer, pushed);
            left -= pushed;
        }
    }

    std::size_t m_capacityFrames;
    boost::lockfree::spsc_queue<float> m_queue;
};

} // namespace halvora::engine
