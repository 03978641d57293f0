#pragma once

#include <cstdint>

namespace halvora::engine {

/// Where the renderer hands the tapped, unprocessed audio of a running recording.
///
/// writeAsync is called on the audio I/O thread once per cycle: it must only queue the frames and
/// return: no allocation, no blocking lock, no file or log output. Frames that cannot be queued
/// are dropped (and counted by the implementation), never waited for.
class RecordingSink {
public:
    virtual ~RecordingSink() = default;

    /// `interleaved` holds `frames` stereo frames (L0, R0, L1, R1, ...). Audio thread; wait-free.
    virtual void writeAsync(const float* interleaved, std::uint32_t frames) noexcept = 0;
};

} // namespace halvora::engine
