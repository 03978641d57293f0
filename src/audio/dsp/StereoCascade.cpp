#include "audio/dsp/StereoCascade.h"

#include <cstring>

// The kernel is written with the compiler's vector extension: a two-lane double vector is one SSE2
// register, so left and right go through each section with one instruction per operation. This
// file is compiled with floating-point contraction on, which turns each a·b + c into one fused
// multiply-add in the FMA build of the kernel (see the library's CMakeLists.txt).
//
// The kernel body is compiled twice, for the x86-64 baseline and with FMA, and one of the two is
// chosen once when the library is loaded. A plain function pointer set during static
// initialisation rather than an ifunc (target_clones): ifunc resolvers run before the sanitizer
// runtimes are up and crash the ThreadSanitizer build, and a function-local static would take a
// guard lock on the audio thread's first call.
#if defined(__GNUC__) && defined(__x86_64__)
#define HALVORA_CASCADE_FMA 1
#endif

namespace halvora::dsp {

namespace {

using Pair = double __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));
using PairMask = long long __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Pair splat(double value) {
    return Pair{value, value};
}

[[gnu::always_inline]] inline Pair load(const std::array<double, 2>& lanes) {
    Pair pair;
    std::memcpy(&pair, lanes.data(), sizeof pair);
    return pair;
}

[[gnu::always_inline]] inline void store(std::array<double, 2>& lanes, Pair pair) {
    std::memcpy(lanes.data(), &pair, sizeof pair);
}

[[gnu::always_inline]] inline void cascadeBody(const EQSections& sections, StereoCascadeState& state,
                                               const float* in, float* out, std::uint32_t frames,
                                               float preamp) noexcept {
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
    const PairMask magnitudeBits = {0x7fff'ffff'ffff'ffffLL, 0x7fff'ffff'ffff'ffffLL}; // all but the sign

    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::size_t frame = 2 * static_cast<std::size_t>(i);
        FloatPair sample;
        std::memcpy(&sample, in + frame, sizeof sample);
        Pair x = __builtin_convertvector(sample * gain, Pair);
        Pair y = x;
#pragma GCC unroll 10
        for (std::size_t k = 0; k < kBandCount; ++k) {
            // z2 + b1·x − a1·y summed left to right: two fused multiply-adds. Grouped as
            // z2 + (b1·x − a1·y) the compiler needs a separate multiply and add as well.
            y = b0[k] * x + z1[k];
            z1[k] = z2[k] + b1[k] * x - a1[k] * y;
            z2[k] = b2[k] * x - a2[k] * y;
            x = y;
        }
        const Pair magnitude = reinterpret_cast<Pair>(reinterpret_cast<PairMask>(y) & magnitudeBits);
        const PairMask tiny = magnitude < silence;
        y = reinterpret_cast<Pair>(reinterpret_cast<PairMask>(y) & ~tiny);
        const FloatPair result = __builtin_convertvector(y, FloatPair);
        std::memcpy(out + frame, &result, sizeof result);
    }

    // One NaN or infinite sample from the application would stay in the states for good and
    // leave that channel NaN for the rest of the tap's life. Such a channel's states are cleared
    // once its block is done (v · 0 is 0 for every finite v and NaN otherwise).
    Pair poisoned = splat(0.0);
    for (std::size_t k = 0; k < kBandCount; ++k)
        poisoned += z1[k] * 0.0 + z2[k] * 0.0;
    const PairMask clear = poisoned != splat(0.0);
    for (std::size_t k = 0; k < kBandCount; ++k) {
        store(state.z1[k], reinterpret_cast<Pair>(reinterpret_cast<PairMask>(z1[k]) & ~clear));
        store(state.z2[k], reinterpret_cast<Pair>(reinterpret_cast<PairMask>(z2[k]) & ~clear));
    }
}

using Kernel = void (*)(const EQSections&, StereoCascadeState&, const float*, float*, std::uint32_t,
                        float) noexcept;

void cascadeBaseline(const EQSections& sections, StereoCascadeState& state, const float* in, float* out,
                     std::uint32_t frames, float preamp) noexcept {
    cascadeBody(sections, state, in, out, frames, preamp);
}

#if HALVORA_CASCADE_FMA
__attribute__((target("fma"))) void cascadeFma(const EQSections& sections, StereoCascadeState& state,
                                               const float* in, float* out, std::uint32_t frames,
                                               float preamp) noexcept {
    cascadeBody(sections, state, in, out, frames, preamp);
}
#endif

bool processorHasFma() noexcept {
#if HALVORA_CASCADE_FMA
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

Kernel kernelFor(CascadeBuild build) noexcept {
#if HALVORA_CASCADE_FMA
    if (build == CascadeBuild::fma && processorHasFma()) return cascadeFma;
#endif
    (void)build;
    return cascadeBaseline;
}

Kernel chooseKernel() {
    return kernelFor(processorHasFma() ? CascadeBuild::fma : CascadeBuild::baseline);
}

// Constant-initialised to the version every processor runs, so that even a call made during
// another library's static initialisation finds a kernel; the choice replaces it at load time.
Kernel g_kernel = cascadeBaseline;
[[maybe_unused]] const bool g_kernelChosen = (g_kernel = chooseKernel(), true);

} // namespace

void processStereoCascade(const EQSections& sections, StereoCascadeState& state, const float* in, float* out,
                          std::uint32_t frames, float preamp) noexcept {
    g_kernel(sections, state, in, out, frames, preamp);
}

bool cascadeBuildAvailable(CascadeBuild build) noexcept {
    return build == CascadeBuild::baseline || processorHasFma();
}

void processStereoCascade(CascadeBuild build, const EQSections& sections, StereoCascadeState& state,
                          const float* in, float* out, std::uint32_t frames, float preamp) noexcept {
    kernelFor(build)(sections, state, in, out, frames, preamp);
}

} // namespace halvora::dsp
