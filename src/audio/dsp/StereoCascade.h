#pragma once

#include "audio/dsp/BiquadCoefficients.h"

#include <array>
#include <cstdint>

namespace halvora::dsp {

/// Transposed direct form II states of the ten sections for both channels. A section's left and
/// right values sit side by side so that one SSE2 register carries both channels through the
/// cascade: index [section][0 = left, 1 = right].
struct StereoCascadeState {
    alignas(16) std::array<std::array<double, 2>, kBandCount> z1{};
    alignas(16) std::array<std::array<double, 2>, kBandCount> z2{};

    friend bool operator==(const StereoCascadeState&, const StereoCascadeState&) = default;
};

/// Below this the cascade's output is written as 0, so that a decaying tail ends in true
/// silence instead of an endless trickle of tiny numbers. The states themselves run on.
inline constexpr double kCascadeSilenceLevel = 1e-25;

/// Runs `frames` interleaved stereo frames (L0, R0, L1, R1, …) from `in` through the ten sections
/// into `out`; `in` may be `out`.
/// Per channel: x = sample · preamp in 32-bit float, widened to 64-bit; then for k = 0 … 9:
/// y = b0·x + z1[k]; z1[k] = z2[k] + b1·x − a1·y; z2[k] = b2·x − a2·y; x = y. An output with
/// |y| < kCascadeSilenceLevel becomes 0, the result is narrowed to 32-bit. A channel whose states
/// are no longer finite after the block (a NaN or infinite input) starts the next block from zero.
///
/// One binary serves every x86-64 processor: the kernel is built for SSE2, for FMA and for AVX
/// with FMA, and the last one the processor runs is used. The FMA and AVX versions round once
/// per multiply-add and agree with each other bit for bit; with the SSE2 one they agree to
/// rounding.
///
/// Audio thread; wait-free, no allocation.
void processStereoCascade(const EQSections& sections, StereoCascadeState& state, const float* in, float* out,
                          std::uint32_t frames, float preamp) noexcept;

/// The builds of the kernel. processStereoCascade uses the fastest one the processor runs;
/// tests and benchmarks name one to check or measure them side by side on the same machine.
enum class CascadeBuild {
    baseline, ///< SSE2: the ten sections in a row, both channels in one register
    fma,      ///< the same with fused multiply-adds
    avx,      ///< AVX + FMA: the cascade folded in two, four lanes per register, no state spilled
};

/// Whether this processor (and this binary) can run `build`.
bool cascadeBuildAvailable(CascadeBuild build) noexcept;

/// processStereoCascade with the named build (the baseline one when `build` is not available).
void processStereoCascade(CascadeBuild build, const EQSections& sections, StereoCascadeState& state,
                          const float* in, float* out, std::uint32_t frames, float preamp) noexcept;

/// One tap's share of processStereoCascadePair.
struct StereoCascadeBlock {
    const EQSections* sections;
    StereoCascadeState* state;
    const float* in;
    float* out; ///< may be `in`
    float preamp;
};

/// Two taps' blocks of the same length (two applications on one device cycle), each through its
/// own sections, with the same result as processStereoCascade on each. The AVX build runs both
/// taps' ten sections in one pass of four lanes; the others run the two blocks one after the
/// other. The two blocks share no states and no output. Audio thread; wait-free, no allocation.
///
/// Measured against two runs of the folded AVX kernel it saves only about 2 % of the
/// instructions: sixteen AVX registers hold one tap's forty state values, so two taps at once
/// spill as much as one tap unfolded does (bench/render_bench, BM_TwoTapCascades).
void processStereoCascadePair(const StereoCascadeBlock& first, const StereoCascadeBlock& second,
                              std::uint32_t frames) noexcept;

/// processStereoCascadePair with the named build (the baseline one when `build` is not available).
void processStereoCascadePair(CascadeBuild build, const StereoCascadeBlock& first,
                              const StereoCascadeBlock& second, std::uint32_t frames) noexcept;

} // namespace halvora::dsp
