#include "audio/dsp/StereoCascade.h"

#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

// The kernels are written with the compiler's vector extension: a two-lane double vector is one
// SSE2 register, a four-lane one an AVX register, so several channels go through a section with
// one instruction per operation. This file is compiled with floating-point contraction on, which
// turns each a·b + c into one fused multiply-add in the FMA and AVX builds (see the library's
// CMakeLists.txt). Every build runs the sections through the one `section` below, so the FMA and
// AVX builds contract the same expressions the same way and agree bit for bit.
//
// Each kernel is compiled for its instruction set, and one of them is chosen once when the
// library is loaded. A plain function pointer set during static initialisation rather than an
// ifunc (target_clones): ifunc resolvers run before the sanitizer runtimes are up and crash the
// ThreadSanitizer build, and a function-local static would take a guard lock on the audio
// thread's first call.
//
// Helpers that take or return four-lane vectors carry the AVX target themselves (or take them by
// reference), so that no vector crosses a function boundary compiled for another ABI.
#if defined(__GNUC__) && defined(__x86_64__)
#define HALVORA_CASCADE_AVX 1
#define HALVORA_AVX_TARGET __attribute__((target("avx,fma")))
#endif

namespace halvora::dsp {

namespace {

using Pair = double __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));

[[gnu::always_inline]] inline Pair splat(double value) {
    return Pair{value, value};
}

[[gnu::always_inline]] inline Pair load(const std::array<double, 2>& lanes) {
    Pair pair;
    std::memcpy(&pair, lanes.data(), sizeof pair);
    return pair;
}

[[gnu::always_inline]] inline void store(std::array<double, 2>& lanes, const Pair& pair) {
    std::memcpy(lanes.data(), &pair, sizeof pair);
}

[[gnu::always_inline]] inline FloatPair loadFrame(const float* samples, std::uint32_t frame) {
    FloatPair sample;
    std::memcpy(&sample, samples + 2 * static_cast<std::size_t>(frame), sizeof sample);
    return sample;
}

[[gnu::always_inline]] inline void storeFrame(float* samples, std::uint32_t frame, const FloatPair& result) {
    std::memcpy(samples + 2 * static_cast<std::size_t>(frame), &result, sizeof result);
}

/// One section on every lane of `x`: x becomes the section's output, z1 and z2 move on by one frame.
template <typename V>
[[gnu::always_inline]] inline void section(V& x, V& z1, V& z2, const V& b0, const V& b1, const V& b2,
                                           const V& a1, const V& a2) {
    // z2 + b1·x − a1·y summed left to right: two fused multiply-adds. Grouped as
    // z2 + (b1·x − a1·y) the compiler needs a separate multiply and add as well.
    const V y = b0 * x + z1;
    z1 = z2 + b1 * x - a1 * y;
    z2 = b2 * x - a2 * y;
    x = y;
}

/// `y` with every lane below kCascadeSilenceLevel in magnitude set to 0.
template <typename V> [[gnu::always_inline]] inline void silenceTiny(V& y) {
    using Mask = decltype(y < y);
    const Mask magnitudeBits = Mask{} + 0x7fff'ffff'ffff'ffffLL; // all but the sign
    const V level = V{} + kCascadeSilenceLevel;
    const V magnitude = reinterpret_cast<V>(reinterpret_cast<Mask>(y) & magnitudeBits);
    const Mask tiny = magnitude < level;
    y = reinterpret_cast<V>(reinterpret_cast<Mask>(y) & ~tiny);
}

/// One NaN or infinite sample from the application would stay in the states for good and leave
/// that channel NaN for the rest of the tap's life. Such a channel's states are cleared once its
/// block is done (v · 0 is 0 for every finite v and NaN otherwise).
void clearBrokenChannels(StereoCascadeState& state) noexcept {
    using PairMask = long long __attribute__((vector_size(16)));
    Pair poisoned = splat(0.0);
    for (std::size_t k = 0; k < kBandCount; ++k)
        poisoned += load(state.z1[k]) * 0.0 + load(state.z2[k]) * 0.0;
    const PairMask clear = poisoned != splat(0.0);
    for (std::size_t k = 0; k < kBandCount; ++k) {
        store(state.z1[k], reinterpret_cast<Pair>(reinterpret_cast<PairMask>(load(state.z1[k])) & ~clear));
        store(state.z2[k], reinterpret_cast<Pair>(reinterpret_cast<PairMask>(load(state.z2[k])) & ~clear));
    }
}

/// The ten sections in a row on both channels of one tap, one SSE register per section state.
[[gnu::always_inline]] inline void cascadeBody(const EQSections& sections, StereoCascadeState& state,
                                               const float* in, float* out, std::uint32_t frames,
                                               float preamp) noexcept {
    // Coefficients broadcast to both lanes once per block, states held in locals for the block:
    // the loop body then touches memory only for the samples and what the registers cannot hold.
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

    for (std::uint32_t i = 0; i < frames; ++i) {
        Pair x = __builtin_convertvector(loadFrame(in, i) * gain, Pair);
#pragma GCC unroll 10
        for (std::size_t k = 0; k < kBandCount; ++k)
            section(x, z1[k], z2[k], b0[k], b1[k], b2[k], a1[k], a2[k]);
        silenceTiny(x);
        storeFrame(out, i, __builtin_convertvector(x, FloatPair));
    }

    for (std::size_t k = 0; k < kBandCount; ++k) {
        store(state.z1[k], z1[k]);
        store(state.z2[k], z2[k]);
    }
    clearBrokenChannels(state);
}

using Kernel = void (*)(const EQSections&, StereoCascadeState&, const float*, float*, std::uint32_t,
                        float) noexcept;

void cascadeBaseline(const EQSections& sections, StereoCascadeState& state, const float* in, float* out,
                     std::uint32_t frames, float preamp) noexcept {
    cascadeBody(sections, state, in, out, frames, preamp);
}

#if HALVORA_CASCADE_AVX
__attribute__((target("fma"))) void cascadeFma(const EQSections& sections, StereoCascadeState& state,
                                               const float* in, float* out, std::uint32_t frames,
                                               float preamp) noexcept {
    cascadeBody(sections, state, in, out, frames, preamp);
}

using Quad = double __attribute__((vector_size(32)));

constexpr std::size_t kHalf = kBandCount / 2;

/// The cascade folded in two: lanes 0, 1 of register j run section j (left, right), lanes 2, 3
/// run section j + 5. The fused multiply-adds read the coefficients from memory; the ten state
/// vectors stay in registers for the whole block.
struct FoldedCascade {
    Quad b0[kHalf], b1[kHalf], b2[kHalf], a1[kHalf], a2[kHalf];
    Quad z1[kHalf], z2[kHalf];
};

// The halves are moved with the AVX intrinsics: the vector extension's shuffles clear the upper
// lanes of a register first, one needless instruction per frame each.
HALVORA_AVX_TARGET [[gnu::always_inline]] inline Quad join(const Pair& low, const Pair& high) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
}

HALVORA_AVX_TARGET [[gnu::always_inline]] inline Pair lowHalf(const Quad& quad) {
    return _mm256_castpd256_pd128(quad);
}

HALVORA_AVX_TARGET [[gnu::always_inline]] inline Pair highHalf(const Quad& quad) {
    return _mm256_extractf128_pd(quad, 1);
}

/// Lanes 0, 1 of `low` with lanes 2, 3 of `high`.
HALVORA_AVX_TARGET [[gnu::always_inline]] inline Quad blend(const Quad& low, const Quad& high) {
    return __builtin_shufflevector(low, high, 0, 1, 6, 7);
}

HALVORA_AVX_TARGET [[gnu::always_inline]] inline Quad runFolded(FoldedCascade& c, Quad x) {
#pragma GCC unroll 5
    for (std::size_t j = 0; j < kHalf; ++j)
        section(x, c.z1[j], c.z2[j], c.b0[j], c.b1[j], c.b2[j], c.a1[j], c.a2[j]);
    return x;
}

/// One pass of the folded cascade whose result counts only in the lanes `keepLow` names (0, 1
/// when true, else 2, 3): the other half's states are put back as they were.
HALVORA_AVX_TARGET [[gnu::always_inline]] inline Quad runHalf(FoldedCascade& c, const Quad& x, bool keepLow) {
    Quad z1[kHalf], z2[kHalf];
    for (std::size_t j = 0; j < kHalf; ++j) {
        z1[j] = c.z1[j];
        z2[j] = c.z2[j];
    }
    const Quad y = runFolded(c, x);
    for (std::size_t j = 0; j < kHalf; ++j) {
        c.z1[j] = keepLow ? blend(c.z1[j], z1[j]) : blend(z1[j], c.z1[j]);
        c.z2[j] = keepLow ? blend(c.z2[j], z2[j]) : blend(z2[j], c.z2[j]);
    }
    return y;
}

/// The AVX build for one tap. Sections 0–4 of frame n and sections 5–9 of frame n − 1 run in one
/// register, so each frame takes five passes of four lanes instead of ten of two, and the ten
/// state registers fit in the sixteen the processor has. Frame n − 1's first half finished in
/// the previous pass; the block's first frame runs the first half alone and its last frame the
/// second half alone, so no frame waits for the next call: the output is the same, frame for
/// frame, as the ten sections in a row.
HALVORA_AVX_TARGET void cascadeAvx(const EQSections& sections, StereoCascadeState& state, const float* in,
                                   float* out, std::uint32_t frames, float preamp) noexcept {
    if (frames == 0) return;
    FoldedCascade c;
    for (std::size_t j = 0; j < kHalf; ++j) {
        const BiquadCoefficients& first = sections[j];
        const BiquadCoefficients& second = sections[j + kHalf];
        c.b0[j] = Quad{first.b0, first.b0, second.b0, second.b0};
        c.b1[j] = Quad{first.b1, first.b1, second.b1, second.b1};
        c.b2[j] = Quad{first.b2, first.b2, second.b2, second.b2};
        c.a1[j] = Quad{first.a1, first.a1, second.a1, second.a1};
        c.a2[j] = Quad{first.a2, first.a2, second.a2, second.a2};
        c.z1[j] = join(load(state.z1[j]), load(state.z1[j + kHalf]));
        c.z2[j] = join(load(state.z2[j]), load(state.z2[j + kHalf]));
    }
    const FloatPair gain = {preamp, preamp};

    const Pair firstFrame = __builtin_convertvector(loadFrame(in, 0) * gain, Pair);
    Pair halfway = lowHalf(runHalf(c, join(firstFrame, firstFrame), true));
    for (std::uint32_t i = 1; i < frames; ++i) {
        const Pair x = __builtin_convertvector(loadFrame(in, i) * gain, Pair);
        const Quad y = runFolded(c, join(x, halfway));
        halfway = lowHalf(y);
        Pair result = highHalf(y);
        silenceTiny(result);
        storeFrame(out, i - 1, __builtin_convertvector(result, FloatPair));
    }
    Pair result = highHalf(runHalf(c, join(halfway, halfway), false));
    silenceTiny(result);
    storeFrame(out, frames - 1, __builtin_convertvector(result, FloatPair));

    for (std::size_t j = 0; j < kHalf; ++j) {
        store(state.z1[j], lowHalf(c.z1[j]));
        store(state.z1[j + kHalf], highHalf(c.z1[j]));
        store(state.z2[j], lowHalf(c.z2[j]));
        store(state.z2[j + kHalf], highHalf(c.z2[j]));
    }
    clearBrokenChannels(state);
}

using FloatQuad = float __attribute__((vector_size(16)));

/// Two taps through their own ten sections in a row: lanes 0, 1 carry the first tap's left and
/// right, lanes 2, 3 the second's.
HALVORA_AVX_TARGET void cascadePairAvx(const StereoCascadeBlock& first, const StereoCascadeBlock& second,
                                       std::uint32_t frames) noexcept {
    Quad b0[kBandCount], b1[kBandCount], b2[kBandCount], a1[kBandCount], a2[kBandCount];
    Quad z1[kBandCount], z2[kBandCount];
    for (std::size_t k = 0; k < kBandCount; ++k) {
        const BiquadCoefficients& p = (*first.sections)[k];
        const BiquadCoefficients& q = (*second.sections)[k];
        b0[k] = Quad{p.b0, p.b0, q.b0, q.b0};
        b1[k] = Quad{p.b1, p.b1, q.b1, q.b1};
        b2[k] = Quad{p.b2, p.b2, q.b2, q.b2};
        a1[k] = Quad{p.a1, p.a1, q.a1, q.a1};
        a2[k] = Quad{p.a2, p.a2, q.a2, q.a2};
        z1[k] = join(load(first.state->z1[k]), load(second.state->z1[k]));
        z2[k] = join(load(first.state->z2[k]), load(second.state->z2[k]));
    }
    const FloatQuad gain = {first.preamp, first.preamp, second.preamp, second.preamp};

    for (std::uint32_t i = 0; i < frames; ++i) {
        const FloatQuad samples =
            __builtin_shufflevector(loadFrame(first.in, i), loadFrame(second.in, i), 0, 1, 2, 3);
        Quad x = __builtin_convertvector(samples * gain, Quad);
#pragma GCC unroll 10
        for (std::size_t k = 0; k < kBandCount; ++k)
            section(x, z1[k], z2[k], b0[k], b1[k], b2[k], a1[k], a2[k]);
        silenceTiny(x);
        const FloatQuad result = __builtin_convertvector(x, FloatQuad);
        storeFrame(first.out, i, __builtin_shufflevector(result, result, 0, 1));
        storeFrame(second.out, i, __builtin_shufflevector(result, result, 2, 3));
    }

    for (std::size_t k = 0; k < kBandCount; ++k) {
        store(first.state->z1[k], lowHalf(z1[k]));
        store(second.state->z1[k], highHalf(z1[k]));
        store(first.state->z2[k], lowHalf(z2[k]));
        store(second.state->z2[k], highHalf(z2[k]));
    }
    clearBrokenChannels(*first.state);
    clearBrokenChannels(*second.state);
}
#endif

bool processorHas(CascadeBuild build) noexcept {
#if HALVORA_CASCADE_AVX
    __builtin_cpu_init();
    switch (build) {
    case CascadeBuild::baseline:
        return true;
    case CascadeBuild::fma:
        return __builtin_cpu_supports("fma");
    case CascadeBuild::avx:
        return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
    }
    return false;
#else
    return build == CascadeBuild::baseline;
#endif
}

Kernel kernelFor(CascadeBuild build) noexcept {
#if HALVORA_CASCADE_AVX
    if (processorHas(build)) {
        if (build == CascadeBuild::avx) return cascadeAvx;
        if (build == CascadeBuild::fma) return cascadeFma;
    }
#endif
    return cascadeBaseline;
}

CascadeBuild fastestBuild() noexcept {
    for (const CascadeBuild build : {CascadeBuild::avx, CascadeBuild::fma})
        if (processorHas(build)) return build;
    return CascadeBuild::baseline;
}

// Constant-initialised to the version every processor runs, so that even a call made during
// another library's static initialisation finds a kernel; the choice replaces it at load time.
CascadeBuild g_build = CascadeBuild::baseline;
Kernel g_kernel = cascadeBaseline;
[[maybe_unused]] const bool g_kernelChosen = (g_build = fastestBuild(), g_kernel = kernelFor(g_build), true);

} // namespace

void processStereoCascade(const EQSections& sections, StereoCascadeState& state, const float* in, float* out,
                          std::uint32_t frames, float preamp) noexcept {
    g_kernel(sections, state, in, out, frames, preamp);
}

void processStereoCascadePair(const StereoCascadeBlock& first, const StereoCascadeBlock& second,
                              std::uint32_t frames) noexcept {
    processStereoCascadePair(g_build, first, second, frames);
}

void processStereoCascadePair(CascadeBuild build, const StereoCascadeBlock& first,
                              const StereoCascadeBlock& second, std::uint32_t frames) noexcept {
#if HALVORA_CASCADE_AVX
    if (build == CascadeBuild::avx && processorHas(build)) {
        cascadePairAvx(first, second, frames);
        return;
    }
#endif
    const Kernel kernel = kernelFor(build);
    kernel(*first.sections, *first.state, first.in, first.out, frames, first.preamp);
    kernel(*second.sections, *second.state, second.in, second.out, frames, second.preamp);
}

bool cascadeBuildAvailable(CascadeBuild build) noexcept {
    return processorHas(build);
}

void processStereoCascade(CascadeBuild build, const EQSections& sections, StereoCascadeState& state,
                          const float* in, float* out, std::uint32_t frames, float preamp) noexcept {
    kernelFor(build)(sections, state, in, out, frames, preamp);
}

} // namespace halvora::dsp
