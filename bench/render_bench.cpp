// Cost of one application's audio thread work at 48 kHz stereo.
//
// Counters: s_per_frame (time per stereo frame) and x_realtime (how many times faster than the
// audio plays, on one core). For instruction counts, which are stable where timings are not:
//   valgrind --tool=callgrind --callgrind-out-file=cg.out bench/render_bench
//       --benchmark_filter='BM_Render/eq:1/frames:8192/leveler:0' --benchmark_min_time=0.05   (one line)
//   callgrind_annotate --inclusive=yes --tree=caller cg.out | grep -E 'Renderer::render|cascade'
// and divide the inclusive Ir of render (or of the cascade) by the frames processed (the calls
// its callers list × frames).
//
// Measured on the team's 15-core machine (AVX2 + FMA, no AVX-512), callgrind Ir, and medians of
// five runs (timings on a shared machine, so read them side by side within one run):
//                                      two-lane FMA cascade   folded AVX cascade, gain stage
//                                      (before)               writing the device buffer (now)
//   render, EQ on, 8192 frames          132 Ir/frame           83 Ir/frame
//   render, EQ on, 512 frames           127 Ir/frame           85 Ir/frame
//   render, EQ off, 8192 frames          43 Ir/frame           31 Ir/frame
//   bare cascade, 8192 frames: build:2 (AVX) 52 Ir/frame ~2200x real time, build:1 (FMA)
//   89-91 Ir/frame ~1400x, build:0 (SSE2) 158 Ir/frame ~900x.
//   two taps, 1024 frames each: one four-lane pass 51.5 Ir per tap-frame, two folded passes
//   52.7, the same time within noise (BM_TwoTapCascades).
//   silence after noise: no subnormal slowdown; bare cascade on a subnormal tail: 819 ns/frame
//   without flush-to-zero, 9.5 with it.
// The leveller (leveler:1, the same renders with it on; callgrind Ir per frame):
//                                      leveller off        leveller on
//   render, EQ on, 8192 frames          83.2 (83.2 before)  100.5
//   render, EQ on, 512 frames           85.5 (85.3 before)  102.7
//   render, EQ off, 8192 frames         31.1 (31.1 before)   48.2
// so about 17 Ir/frame with it on (its measuring pass, the ramp and the chunked gain stage), and
// with it off about 70 Ir per call for the balance's second smoother and the leveller's checks.
// The PipeWire backend's layout (BM_RenderPlanar: the tap as two mono buffers, the device as one
// mono buffer per channel, 1024 frames, EQ on): 116 Ir/frame when the gain stage wrote the work
// buffer and a scalar loop copied it out to the device and another interleaved the tap; 90 with
// the gain stage writing the two mono buffers and the tap interleaved four frames a step.
// Of the 12 Ir/frame saved outside the cascade, about 8 were callgrind counting every step of the
// `rep movsb` that copied the block to the device buffer (a pass that is gone; its real cost was a
// fraction of that) and 4 the gain stage's per-frame limiter choice and second peak.
#include "audio/dsp/Equalizer.h"
#include "audio/dsp/StereoCascade.h"
#include "audio/engine/Renderer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

using halvora::dsp::EQSections;
using halvora::dsp::StereoCascadeState;
using halvora::engine::Renderer;
using halvora::engine::TapParameters;
namespace hal = halvora::hal;

namespace {

constexpr double kSampleRate = 48000.0;

// Ten active sections: every band of this curve is non-zero.
const std::vector<float> kTenBandCurve = {5, 4, 3, 1, -1, -1, 1, 3, 4, 5};

std::vector<float> noise(std::size_t samples, float amplitude) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(samples);
    for (float& v : out)
        v = dist(rng);
    return out;
}

void setCounters(benchmark::State& state, std::size_t frames) {
    const double perIteration = static_cast<double>(frames);
    // Shown with an SI prefix: "15.1n" is 15.1 ns per frame, "1.39k/s" is 1390 × real time.
    state.counters["s_per_frame"] = benchmark::Counter(
        perIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] =
        benchmark::Counter(perIteration / kSampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

/// One renderer with an interleaved stereo tap and an interleaved stereo device.
struct RenderFixture {
    explicit RenderFixture(std::uint32_t frames, bool eqEnabled, bool leveler = false)
        : params(std::make_shared<TapParameters>())
        , input(noise(2 * frames, 0.5f))
        , output(2 * frames)
        , inBuffer{2, frames * 8, input.data()}
        , outBuffer{2, frames * 8, output.data()}
        , inList{1, &inBuffer}
        , outList{1, &outBuffer} {
        // Volume 1.5 so that the limiter is applied with the equalizer on and off alike.
        params->setScalars({.volume = 1.5f, .eqEnabled = eqEnabled, .preamp = 0.8f, .leveler = leveler});
        params->setEQ(halvora::dsp::eqCoefficients(kTenBandCurve, kSampleRate));
        renderer = std::make_unique<Renderer>(params, kSampleRate, 1, 2, 0, 2);
    }

    std::shared_ptr<TapParameters> params;
    std::vector<float> input;
    std::vector<float> output;
    hal::AudioBuffer inBuffer;
    hal::AudioBuffer outBuffer;
    hal::AudioBufferList inList;
    hal::AudioBufferList outList;
    std::unique_ptr<Renderer> renderer;
};

/// The fixture's block rendered once per iteration.
template <class Fixture> void renderEachIteration(benchmark::State& state, Fixture& f, std::uint32_t frames) {
    for (auto _ : state) {
        f.renderer->render(f.inList, f.outList);
        benchmark::DoNotOptimize(f.outList.mBuffers[0].mData);
        benchmark::ClobberMemory();
    }
    setCounters(state, frames);
}

void BM_Render(benchmark::State& state) {
    const bool eqEnabled = state.range(0) != 0;
    const auto frames = static_cast<std::uint32_t>(state.range(1));
    const bool leveler = state.range(2) != 0;
    RenderFixture f(frames, eqEnabled, leveler);
    renderEachIteration(state, f, frames);
}
BENCHMARK(BM_Render)->ArgNames({"eq", "frames", "leveler"})->ArgsProduct({{1, 0}, {512, 8192}, {0, 1}});

/// The layout the PipeWire backend hands over: the tap as two mono buffers (FL, FR) and the
/// device as one mono buffer per channel.
struct PlanarRenderFixture {
    explicit PlanarRenderFixture(std::uint32_t frames, bool eqEnabled)
        : params(std::make_shared<TapParameters>())
        , left(noise(frames, 0.5f))
        , right(noise(frames, 0.4f))
        , outLeft(frames)
        , outRight(frames)
        , inBuffers{{{1, frames * 4, left.data()}, {1, frames * 4, right.data()}}}
        , outBuffers{{{1, frames * 4, outLeft.data()}, {1, frames * 4, outRight.data()}}}
        , inList{2, inBuffers.data()}
        , outList{2, outBuffers.data()} {
        params->setScalars({.volume = 1.5f, .eqEnabled = eqEnabled, .preamp = 0.8f});
        params->setEQ(halvora::dsp::eqCoefficients(kTenBandCurve, kSampleRate));
        renderer =
            std::make_unique<Renderer>(params, kSampleRate, 1, 2, Renderer::kFormatFlagIsNonInterleaved, 2);
    }

    std::shared_ptr<TapParameters> params;
    std::vector<float> left, right, outLeft, outRight;
    std::array<hal::AudioBuffer, 2> inBuffers;
    std::array<hal::AudioBuffer, 2> outBuffers;
    hal::AudioBufferList inList;
    hal::AudioBufferList outList;
    std::unique_ptr<Renderer> renderer;
};

// BM_Render with the PipeWire backend's buffers: two mono tap buffers in, two mono device
// buffers out, at the quantum the tapped-streams measurement runs.
void BM_RenderPlanar(benchmark::State& state) {
    const bool eqEnabled = state.range(0) != 0;
    const auto frames = static_cast<std::uint32_t>(state.range(1));
    PlanarRenderFixture f(frames, eqEnabled);
    renderEachIteration(state, f, frames);
}
BENCHMARK(BM_RenderPlanar)->ArgNames({"eq", "frames"})->ArgsProduct({{1, 0}, {1024}});

// The ten sections alone, on the same signal and from the same kind of input buffer, for
// comparison with the whole render; build:0 is the SSE2 build, 1 the two-lane FMA one, 2 the
// folded AVX one.
void BM_BareCascade(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const auto build = static_cast<halvora::dsp::CascadeBuild>(state.range(1));
    if (!halvora::dsp::cascadeBuildAvailable(build)) {
        state.SkipWithError("this processor cannot run that build");
        return;
    }
    const EQSections sections = halvora::dsp::eqCoefficients(kTenBandCurve, kSampleRate);
    const std::vector<float> input = noise(2 * frames, 0.5f);
    std::vector<float> work(2 * frames);
    StereoCascadeState cascade;
    for (auto _ : state) {
        halvora::dsp::processStereoCascade(build, sections, cascade, input.data(), work.data(), frames, 0.8f);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, frames);
}
BENCHMARK(BM_BareCascade)->ArgNames({"frames", "build"})->ArgsProduct({{512, 8192}, {2, 1, 0}});

// Two taps' cascades on one device cycle: mode 0 runs the two blocks one after the other with the
// folded AVX kernel (processStereoCascade's choice), mode 1 runs both in one four-lane pass
// (processStereoCascadePair with the AVX build). The counters are per frame of one tap.
void BM_TwoTapCascades(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const bool together = state.range(1) != 0;
    if (!halvora::dsp::cascadeBuildAvailable(halvora::dsp::CascadeBuild::avx)) {
        state.SkipWithError("this processor has no AVX with FMA");
        return;
    }
    const EQSections first = halvora::dsp::eqCoefficients(kTenBandCurve, kSampleRate);
    const EQSections second =
        halvora::dsp::eqCoefficients(std::vector<float>{-3, 2, 6, 0, 1, -2, 4, 3, -1, 2}, kSampleRate);
    const std::vector<float> inFirst = noise(2 * frames, 0.5f);
    const std::vector<float> inSecond = noise(2 * frames, 0.3f);
    std::vector<float> outFirst(2 * frames), outSecond(2 * frames);
    StereoCascadeState stateFirst, stateSecond;
    const halvora::dsp::StereoCascadeBlock a{&first, &stateFirst, inFirst.data(), outFirst.data(), 0.8f};
    const halvora::dsp::StereoCascadeBlock b{&second, &stateSecond, inSecond.data(), outSecond.data(), 0.9f};
    for (auto _ : state) {
        if (together) {
            halvora::dsp::processStereoCascadePair(halvora::dsp::CascadeBuild::avx, a, b, frames);
        } else {
            halvora::dsp::processStereoCascade(first, stateFirst, a.in, a.out, frames, a.preamp);
            halvora::dsp::processStereoCascade(second, stateSecond, b.in, b.out, frames, b.preamp);
        }
        benchmark::DoNotOptimize(outFirst.data());
        benchmark::DoNotOptimize(outSecond.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, 2 * static_cast<std::size_t>(frames));
}
BENCHMARK(BM_TwoTapCascades)->ArgNames({"frames", "together"})->ArgsProduct({{256, 1024}, {0, 1}});

// Render of silence long after loud input, at the point where the filter states would have
// decayed into subnormal numbers. Render runs with flush-to-zero, so this should cost the same
// as noise (BM_Render/eq:1/frames:8192/leveler:0).
void BM_RenderSilenceAfterNoise(benchmark::State& state) {
    constexpr std::uint32_t frames = 8192;
    RenderFixture f(frames, true);
    f.renderer->render(f.inList, f.outList);
    std::fill(f.input.begin(), f.input.end(), 0.0f);
    for (int block = 0; block < 80; ++block)
        f.renderer->render(f.inList, f.outList); // ~13.6 s
    for (auto _ : state) {
        f.renderer->render(f.inList, f.outList);
        benchmark::DoNotOptimize(f.output.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, frames);
}
BENCHMARK(BM_RenderSilenceAfterNoise);

// What flush-to-zero saves: the bare cascade on silence while its states are subnormal,
// with the thread's default mode (arg 0) and with flush-to-zero + denormals-are-zero (arg 1).
void BM_BareCascadeSubnormalTail(benchmark::State& state) {
    constexpr std::uint32_t frames = 8192;
    const EQSections sections = halvora::dsp::eqCoefficients(kTenBandCurve, kSampleRate);
    std::vector<float> work = noise(2 * frames, 0.5f);
    StereoCascadeState cascade;
    halvora::dsp::processStereoCascade(sections, cascade, work.data(), work.data(), frames, 1.0f);
    const auto subnormal = [&] {
        for (std::size_t k = 0; k < halvora::dsp::kBandCount; ++k)
            for (const double v : {cascade.z1[k][0], cascade.z2[k][0]})
                if (std::fpclassify(v) == FP_SUBNORMAL) return true;
        return false;
    };
    for (int block = 0; block < 2000 && !subnormal(); ++block) {
        std::fill(work.begin(), work.end(), 0.0f);
        halvora::dsp::processStereoCascade(sections, cascade, work.data(), work.data(), frames, 1.0f);
    }
    if (!subnormal()) {
        state.SkipWithError("the states never became subnormal");
        return;
    }
    const StereoCascadeState tail = cascade;
#if defined(__x86_64__)
    const unsigned saved = _mm_getcsr();
    if (state.range(0) != 0) _mm_setcsr(saved | 0x8040);
#endif
    for (auto _ : state) {
        cascade = tail;
        std::fill(work.begin(), work.end(), 0.0f);
        halvora::dsp::processStereoCascade(sections, cascade, work.data(), work.data(), frames, 1.0f);
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
#if defined(__x86_64__)
    _mm_setcsr(saved);
#endif
    setCounters(state, frames);
}
BENCHMARK(BM_BareCascadeSubnormalTail)->ArgName("ftz")->Arg(0)->Arg(1);

} // namespace
