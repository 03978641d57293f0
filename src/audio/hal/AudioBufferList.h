#pragma once

#include <cstdint>

namespace halvora::hal {

/// One buffer of an I/O cycle: 32-bit float samples, interleaved when mNumberChannels > 1.
/// Field names follow the platform's own buffer list so that a backend can pass its lists through.
struct AudioBuffer {
    std::uint32_t mNumberChannels = 0;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

/// The buffers of one side (input or output) of an I/O cycle. Non-owning: the backend that runs
/// the cycle owns the memory for the duration of the callback.
struct AudioBufferList {
    std::uint32_t mNumberBuffers = 0;
    AudioBuffer* mBuffers = nullptr;
};

} // namespace halvora::hal
