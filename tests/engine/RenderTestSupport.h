#pragma once

#include "audio/engine/RecordingSink.h"
#include "audio/engine/Renderer.h"
#include "audio/engine/TapParameters.h"
#include "audio/hal/AudioBufferList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace halvora::engine::rendertest {

/// The limiter's ceiling, ≈ −1 dBFS.
inline constexpr float kLimit = 0.891f;

/// A fresh block holding `scalars`.
inline std::shared_ptr<TapParameters> paramsWith(const TapParameters::Scalars& scalars) {
    auto params = std::make_shared<TapParameters>();
    params->setScalars(scalars);
    return params;
}

/// One buffer of a list under test: channel count, byte size and whether it has data.
struct BufferShape {
    std::uint32_t channels = 2;
    std::uint32_t byteSize = 0;
    bool hasData = true;
};

inline std::uint32_t bytesFor(std::uint32_t frames, std::uint32_t channels) {
    return frames * channels * 4;
}

/// Owns the sample memory of a buffer list. Each buffer's storage is exactly as large as its byte
/// size (rounded up to whole samples), so AddressSanitizer sees any write past it.
class Buffers {
public:
    explicit Buffers(const std::vector<BufferShape>& shapes, float fill = 0.0f) {
        m_storage.reserve(shapes.size());
        for (const BufferShape& shape : shapes) {
            m_storage.emplace_back((shape.byteSize + 3) / 4, fill);
            m_buffers.push_back(
                {shape.channels, shape.byteSize, shape.hasData ? m_storage.back().data() : nullptr});
        }
        m_list = {static_cast<std::uint32_t>(m_buffers.size()),
                  m_buffers.empty() ? nullptr : m_buffers.data()};
    }
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;

    hal::AudioBufferList& list() { return m_list; }
    /// Overwrites a buffer's samples in place (the list keeps pointing at the same memory).
    void set(std::size_t buffer, const std::vector<float>& values) {
        ASSERT_EQ(values.size(), m_storage[buffer].size());
        std::copy(values.begin(), values.end(), m_storage[buffer].begin());
    }
    std::vector<float>& samples(std::size_t buffer) { return m_storage[buffer]; }
    /// Sample (frame, channel) of an interleaved buffer.
    float& at(std::size_t buffer, std::size_t frame, std::size_t channel) {
        return m_storage[buffer][frame * m_buffers[buffer].mNumberChannels + channel];
    }

private:
    std::vector<std::vector<float>> m_storage;
    std::vector<hal::AudioBuffer> m_buffers;
    hal::AudioBufferList m_list;
};

/// A stereo output buffer of `frames` frames, prefilled with a value no render writes.
inline std::unique_ptr<Buffers> stereoOutput(std::uint32_t frames) {
    return std::make_unique<Buffers>(std::vector<BufferShape>{{2, bytesFor(frames, 2)}}, 7.0f);
}

/// An interleaved stereo tap buffer holding `interleaved` (L0, R0, L1, R1, …).
inline std::unique_ptr<Buffers> stereoTap(const std::vector<float>& interleaved) {
    auto tap = std::make_unique<Buffers>(
        std::vector<BufferShape>{{2, static_cast<std::uint32_t>(interleaved.size() * 4)}});
    tap->set(0, interleaved);
    return tap;
}

inline std::vector<float> noise(std::size_t samples, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(samples);
    for (float& v : out)
        v = dist(rng);
    return out;
}

inline std::vector<float> constant(std::size_t samples, float value) {
    return std::vector<float>(samples, value);
}

/// Renders one interleaved stereo block through an interleaved stereo output and returns it.
inline std::vector<float> renderStereo(Renderer& renderer, const std::vector<float>& interleaved) {
    auto tap = stereoTap(interleaved);
    auto out = stereoOutput(static_cast<std::uint32_t>(interleaved.size() / 2));
    renderer.render(tap->list(), out->list());
    return out->samples(0);
}

/// Keeps everything it is handed; for tests outside the audio thread's rules.
class CapturingSink final : public RecordingSink {
public:
    void writeAsync(const float* interleaved, std::uint32_t frames) noexcept override {
        samples.insert(samples.end(), interleaved, interleaved + 2 * static_cast<std::size_t>(frames));
        calls.push_back(frames);
    }
    std::vector<float> samples;
    std::vector<std::uint32_t> calls;
};

inline std::unique_ptr<Renderer> makeRenderer(const std::shared_ptr<TapParameters>& params,
                                              double rate = 48000.0, std::int64_t left = 1,
                                              std::int64_t right = 2, std::uint32_t flags = 0,
                                              std::uint32_t channels = 2) {
    return std::make_unique<Renderer>(params, rate, left, right, flags, channels);
}

} // namespace halvora::engine::rendertest
