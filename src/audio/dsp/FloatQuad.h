#pragma once

#include <cstdint>
#include <cstring>

namespace halvora::dsp {

/// Four float samples in one vector register. The passes over a block that the compiler leaves
/// scalar at -O2 (it vectorises only loops that need no remainder) work four samples a step with
/// it: five instructions a sample become about one.
using FloatQuad = float __attribute__((vector_size(16)));

/// The four samples from `samples` on; no alignment needed.
[[gnu::always_inline]] inline FloatQuad loadQuad(const float* samples) noexcept {
    FloatQuad quad;
    std::memcpy(&quad, samples, sizeof quad);
    return quad;
}

[[gnu::always_inline]] inline void storeQuad(float* samples, const FloatQuad& quad) noexcept {
    std::memcpy(samples, &quad, sizeof quad);
}

} // namespace halvora::dsp
