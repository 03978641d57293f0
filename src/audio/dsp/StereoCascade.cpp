#include "audio/dsp/StereoCascade.h"

#include <cstring>

// The kernel is written with the compiler's vector extension: a two-lane double vector is one SSE2
// register, so left and right go through each section with one instruction per operation. This
// file is compiled with floating-point contraction on, which turns each a·b + c into one fused
// multiply-add in the FMA clone (see the library's CMakeLists.txt).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define HALVORA_CASCADE_CLONES __attribute__((target_clones("fma", "default")))
#else
#define HALVORA_CASCADE_CLONES
#endif

namespace halvora::dsp {

namespace {

using Pair = double __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));
using PairMask = long long __attribute__((vector_size(16)));

Pair splat(double value) { return Pair{value, value}; }

Pair load(const std::array<double, 2>& lanes)
{
    Pair pair;
    std::memcpy(&pair, lanes.data(), sizeof pair);
    return pair;
}

void store(std::array<double, 2>& lanes, Pair pair) { std::memcpy(lanes.data(), &pair, sizeof pair); }

} // namespace

HALVORA_CASCADE_CLONES
void processStereoCascade(const EQSections& sections, StereoCascadeState& state, float* interleaved,
                          std::uint32_t frames, float preamp) noexcept
{
    // Coefficients broadcast to both lanes once per block, states held in locals for the block:
    // the loop body then touches memory only for the samples.
    Pair b0[kBandCount], b1[kBandCount], b2[kBandCount], a1[kBandCount], a2[kBandCount];
    Pair z1[kBandCount], z2[kBandCount];
    for (std::size_t k = 0; k < kBandCount; ++k) {
        b0[k] = splat(sections[k].b0);
        b1[k] = splat(sections[k].b1);
        b2[k] = splat(sections[k].b2);
        a1[k] = splat(sections[k].a1);
        a2[k] = splat(sections[k].a2);
        z1[k] = load(state.z1[k]);
        z2[k] = load(state.z2[k]);
    }
    const FloatPair gain = {preamp, preamp};
    const Pair silence = splat(kCascadeSilenceLevel);
    const Pair minusSilence = splat(-kCascadeSilenceLevel);

    for (std::uint32_t i = 0; i < frames; ++i) {
        float* frame = interleaved + 2 * static_cast<std::size_t>(i);
        FloatPair in;
        std::memcpy(&in, frame, sizeof in);
        Pair x = __builtin_convertvector(in * gain, Pair);
        Pair y = x;
#pragma GCC unroll 10
        for (std::size_t k = 0; k < kBandCount; ++k) {
            y = b0[k] * x + z1[k];
            z1[k] = z2[k] + (b1[k] * x - a1[k] * y);
            z2[k] = b2[k] * x - a2[k] * y;
            x = y;
        }
        const PairMask tiny = (y < silence) & (y > minusSilence);
        y = reinterpret_cast<Pair>(reinterpret_cast<PairMask>(y) & ~tiny);
        const FloatPair out = __builtin_convertvector(y, FloatPair);
        std::memcpy(frame, &out, sizeof out);
    }

    for (std::size_t k = 0; k < kBandCount; ++k) {
        store(state.z1[k], z1[k]);
        store(state.z2[k], z2[k]);
    }
}

} // namespace halvora::dsp
