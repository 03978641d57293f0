#pragma once

#include "audio/dsp/BiquadCoefficients.h"
#include "audio/engine/TapParameters.h"
#include "audio/hal/AudioBufferList.h"

#include <array>
#include <cstdint>
#include <memory>

namespace halvora::engine {

/// The real-time processing of one application's tap, called once per I/O cycle: reads the
/// tapped stereo signal, feeds a running recording, applies preamp + equalizer, the leveller,
/// volume/mute with the balance, ducking and the linked limiter, meters the peak and writes the
/// device's preferred pair.
///
/// Constructed on the GUI thread; render() runs on the audio I/O thread only and is wait-free:
/// no allocation, no blocking lock, no logging.
class Renderer {
public:
    /// Largest block one call processes; bounds the preallocated work buffers.
    static constexpr std::uint32_t kMaxFrames = 8192;
    /// The platform's "non-interleaved" format flag.
    static constexpr std::uint32_t kFormatFlagIsNonInterleaved = 0x20;

    Renderer(std::shared_ptr<TapParameters> params, double sampleRate, std::int64_t leftChannel,
             std::int64_t rightChannel, std::uint32_t tapFormatFlags, std::uint32_t tapChannelsPerFrame);
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;
    ~Renderer();

    /// One I/O cycle. Audio thread only.
    void render(const hal::AudioBufferList& input, hal::AudioBufferList& output) noexcept;

    // Construction results, for the tap's log and for tests.
    std::int64_t leftChannel() const noexcept;
    std::int64_t rightChannel() const noexcept;
    std::int64_t tapBufferCount() const noexcept;
    bool tapInterleaved() const noexcept;
    float gainCoefficient() const noexcept;
    float duckCoefficient() const noexcept;
    float limiterRelease() const noexcept;

private:
    struct State;
    std::unique_ptr<State> m_state; // fixed-size, allocated once at construction
};

} // namespace halvora::engine
