#include "audio/engine/Renderer.h"

#include "audio/dsp/FloatQuad.h"
#include "audio/dsp/Leveler.h"
#include "audio/dsp/StereoCascade.h"
#include "audio/engine/RecordingSink.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define HALVORA_HAVE_MXCSR 1
#endif

namespace halvora::engine {

namespace {

constexpr double kGainTimeConstant = 0.020;      // s, volume and mute
constexpr double kDuckTimeConstant = 0.300;      // s, call ducking
constexpr double kLimiterReleaseTime = 0.080;    // s
constexpr float kLimiterThreshold = 0.891f;      // linear amplitude, ≈ −1 dBFS
constexpr float kSmootherSnapDistance = 0.0001f; // a glide this close to its target ends on it exactly
constexpr std::size_t kBytesPerSample = sizeof(float);

/// One-pole coefficient for a time constant at a sample rate: 1 − e^(−1 / (rate · τ)).
float onePoleCoefficient(double sampleRate, double timeConstant) {
    return static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * timeConstant)));
}

/// Filter states decay into subnormal numbers after loud input followed by silence, and
/// arithmetic on those is many times slower on x86. For the duration of one cycle the thread
/// treats them as zero (flush-to-zero for results, denormals-are-zero for operands); the caller's
/// mode is restored afterwards because the I/O thread belongs to the audio backend.
class SubnormalsOff {
public:
#if HALVORA_HAVE_MXCSR
    SubnormalsOff() noexcept
        : m_saved(_mm_getcsr()) {
        _mm_setcsr(m_saved | kFlushToZero | kDenormalsAreZero);
    }
    ~SubnormalsOff() {
        _mm_setcsr(m_saved);
    }

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned m_saved;
#else
    SubnormalsOff() noexcept = default;
#endif
    SubnormalsOff(const SubnormalsOff&) = delete;
    SubnormalsOff& operator=(const SubnormalsOff&) = delete;
};

struct GainSmoother {
    float current = 1.0f;
    float coefficient = 0.0f;

    void step(float target) noexcept {
        float c = current + (target - current) * coefficient;
        // Near the target the step can become smaller than half a float step of the value and
        // round away: with the 300 ms duck at 48 kHz that happens about 0.0004 below 1.0, just
        // outside the snap distance, and the glide would stop there for good. A step that no
        // longer moves the value ends the glide the same way the snap does.
        if (std::fabs(target - c) < kSmootherSnapDistance || c == current) c = target;
        current = c;
    }
};

/// Stereo-linked peak limiter: instant attack, one-pole release.
struct PeakLimiter {
    float reduction = 1.0f; // gain currently applied, 1.0 = none
    float release = 0.0f;

    float step(float peak) noexcept {
        float r = reduction + (1.0f - reduction) * release;
        if (r * peak > kLimiterThreshold) {
            r = kLimiterThreshold / peak;
            // The quotient can round up so that peak · r lands one step above the threshold;
            // one step down keeps every limited sample at or below it.
            if (r * peak > kLimiterThreshold) r = std::bit_cast<float>(std::bit_cast<std::uint32_t>(r) - 1);
        }
        reduction = r;
        return r;
    }
};

/// The gain of each side at a balance: the far side falls in proportion to silence at either end,
/// the near side stays where it is. A balance that is not a number plays centred.
struct SideGains {
    float left = 1.0f;
    float right = 1.0f;
};

SideGains balanceGains(float balance) noexcept {
    if (std::isnan(balance)) return {};
    const float b = std::clamp(balance, -1.0f, 1.0f);
    return {b > 0.0f ? 1.0f - b : 1.0f, b < 0.0f ? 1.0f + b : 1.0f};
}

/// Where the gain stage writes a block: each side's first sample and the distance from one frame
/// to the next, in samples. Interleaved stereo is {p, p + 1, 2} (stride 2 always means that);
/// two mono buffers are {l, r, 1}.
struct Destination {
    float* left = nullptr;
    float* right = nullptr;
    std::size_t stride = 2;

    /// The same destination `frames` frames on.
    Destination advanced(std::uint32_t frames) const noexcept {
        return {left + stride * frames, right + stride * frames, stride};
    }
};

/// Frames L0, R0, L1, R1, … into `out` from one mono buffer per side, four frames a step.
void interleave(const float* left, const float* right, float* out, std::uint32_t frames) noexcept {
    std::uint32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const dsp::FloatQuad l = dsp::loadQuad(left + i);
        const dsp::FloatQuad r = dsp::loadQuad(right + i);
        dsp::storeQuad(out + 2 * i, __builtin_shufflevector(l, r, 0, 4, 1, 5));
        dsp::storeQuad(out + 2 * i + 4, __builtin_shufflevector(l, r, 2, 6, 3, 7));
    }
    for (; i < frames; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
}

/// The smoothed gains of the gain stage: volume/mute with the balance, one per side, and ducking.
struct Smoothers {
    GainSmoother left;
    GainSmoother right;
    GainSmoother duck;
};

/// Volume/mute, balance and duck smoothing, the leveller's ramp, the limiter and the block peak,
/// frame by frame.
struct GainStage {
    float leftTarget;
    float rightTarget;
    float duckTarget;
    /// Behind the equalizer or the leveller the limiter always acts; otherwise only on a boost.
    bool alwaysLimit;

    /// Reads `frames` interleaved frames from `in` (which may be `out`'s samples), writes them to
    /// `out`, returns the block peak. With kLevelling each frame also takes the leveller's gain from
    /// `ramp`. The smoother and limiter states are worked on as locals, where the compiler can
    /// keep them in registers, and written back once.
    template <bool kGliding, bool kLevelling>
    float run(const float* in, Destination out, std::uint32_t frames, Smoothers& smoothers,
              PeakLimiter& limiterState, dsp::Leveler::Ramp ramp = {}) const noexcept {
        // The stride as a constant lets the compiler address the stores directly: with the one
        // pointer for an interleaved pair below, two instructions a frame fewer than a stride
        // read at run time (callgrind, BM_Render).
        if (out.stride == 1)
            return runStrided<kGliding, kLevelling, 1>(in, out, frames, smoothers, limiterState, ramp);
        return runStrided<kGliding, kLevelling, 2>(in, out, frames, smoothers, limiterState, ramp);
    }

    template <bool kGliding, bool kLevelling, std::size_t kStride>
    float runStrided(const float* in, Destination out, std::uint32_t frames, Smoothers& smoothers,
                     PeakLimiter& limiterState, dsp::Leveler::Ramp ramp) const noexcept {
        GainSmoother left = smoothers.left;
        GainSmoother right = smoothers.right;
        GainSmoother duck = smoothers.duck;
        PeakLimiter limiter = limiterState;
        float blockPeak = 0.0f;
        float level = ramp.start;
        float gainL = left.current * duck.current;
        float gainR = right.current * duck.current;
        // With the gains settled, whether the limiter acts is decided once for the block.
        bool limiting = limits(gainL, gainR);
        // Interleaved, both sides are addressed from one pointer.
        float* const outLeft = out.left;
        float* const outRight = kStride == 2 ? out.left + 1 : out.right;
        for (std::uint32_t i = 0; i < frames; ++i) {
            if constexpr (kGliding) {
                left.step(leftTarget);
                right.step(rightTarget);
                duck.step(duckTarget);
                gainL = left.current * duck.current;
                gainR = right.current * duck.current;
                limiting = limits(gainL, gainR);
            }
            float frameL = gainL;
            float frameR = gainR;
            if constexpr (kLevelling) {
                level += ramp.step;
                frameL *= level;
                frameR *= level;
            }
            const float l = in[2 * i] * frameL;
            const float r = in[2 * i + 1] * frameR;
            // The limiter follows the signal on every frame so that it is already settled when
            // it is switched in.
            const float framePeak = std::max(std::fabs(l), std::fabs(r));
            const float reduction = limiter.step(framePeak);
            const float applied = limiting ? reduction : 1.0f;
            outLeft[i * kStride] = l * applied;
            outRight[i * kStride] = r * applied;
            // |v · a| = |v| · a for a ≥ 0, rounding included, so the frame's output peak is its
            // input peak scaled.
            blockPeak = std::max(blockPeak, framePeak * applied);
        }
        smoothers = {left, right, duck};
        limiterState = limiter;
        return blockPeak;
    }

    bool limits(float gainL, float gainR) const noexcept {
        return gainL > 1.0f || gainR > 1.0f || alwaysLimit;
    }
};

} // namespace

struct Renderer::State {
    std::shared_ptr<TapParameters> params;
    std::int64_t leftChannel = 1;
    std::int64_t rightChannel = 2;
    std::int64_t tapBufferCount = 1;
    bool tapInterleaved = true;
    TapParameters::Values local;
    dsp::EQSections coeffs{};
    dsp::StereoCascadeState eq;
    Smoothers smoothers;
    PeakLimiter limiter;
    dsp::Leveler leveler{48000.0}; // made again for the device's rate by the constructor
    // The work buffer holds the cycle's frames interleaved (L0, R0, L1, R1, …): the cascade reads
    // a frame's two samples with one load, and the recording takes that form as well.
    alignas(64) std::array<float, 2 * kMaxFrames> scratch;
    // The cycle's tapped frames in that form: the tap's own buffer when it already is interleaved
    // stereo (the usual case, read in place), else the work buffer after conversion.
    const float* tapFrames = nullptr;

    bool readTap(const hal::AudioBufferList& input, std::uint32_t& frames) noexcept;
    void noteAudioSeen(std::uint32_t frames) noexcept;
    std::optional<Destination> deviceDestination(const hal::AudioBufferList& output) const noexcept;
    float process(std::uint32_t frames, Destination destination) noexcept;
    float processLevelled(const GainStage& stage, bool settled, const float* source, Destination destination,
                          std::uint32_t frames) noexcept;
    /// Volume/mute and balance: the gain each side glides to. A one-channel device has no sides.
    SideGains sideTargets() const noexcept;
    void writeOutput(hal::AudioBufferList& output, std::uint32_t frames, bool inDevice) noexcept;
};

Renderer::Renderer(std::shared_ptr<TapParameters> params, double sampleRate, std::int64_t leftChannel,
                   std::int64_t rightChannel, std::uint32_t tapFormatFlags, std::uint32_t tapChannelsPerFrame)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    // A renderer without a block would crash on its first cycle; a private block of defaults
    // plays the tap at unity instead.
    s.params = params ? std::move(params) : std::make_shared<TapParameters>();
    s.leftChannel = leftChannel;
    s.rightChannel = rightChannel;
    s.local.eqVersion = -1; // never a block's version, so the first read copies the sections
    s.coeffs.fill(dsp::BiquadCoefficients::identity());

    s.tapInterleaved = (tapFormatFlags & kFormatFlagIsNonInterleaved) == 0;
    s.tapBufferCount = (!s.tapInterleaved && tapChannelsPerFrame != 0) ? tapChannelsPerFrame : 1;

    if (s.params->tryRead(s.local, s.coeffs)) {
        const SideGains sides = s.sideTargets();
        s.smoothers.left.current = sides.left;
        s.smoothers.right.current = sides.right;
        s.smoothers.duck.current = s.local.duck;
    }

    // Rates below 1 Hz are raised to 1 Hz, and so is a rate that is not a finite number: every
    // glide is then instant, rather than NaN (or frozen, for an infinite rate).
    const double rate = std::isfinite(sampleRate) ? std::max(sampleRate, 1.0) : 1.0;
    s.smoothers.left.coefficient = onePoleCoefficient(rate, kGainTimeConstant);
    s.smoothers.right.coefficient = s.smoothers.left.coefficient;
    s.smoothers.duck.coefficient = onePoleCoefficient(rate, kDuckTimeConstant);
    s.leveler = dsp::Leveler(rate);
    s.limiter.reduction = 1.0f;
    s.limiter.release = onePoleCoefficient(rate, kLimiterReleaseTime);
}

Renderer::~Renderer() = default;

void Renderer::render(const hal::AudioBufferList& input, hal::AudioBufferList& output) noexcept {
    State& s = *m_state;
    const SubnormalsOff subnormalsOff;

    // Busy means the control side is writing right now: this cycle keeps last cycle's copy.
    s.params->tryRead(s.local, s.coeffs);

    std::uint32_t frames = kMaxFrames;
    const std::uint32_t outputCount = output.mBuffers ? output.mNumberBuffers : 0;
    for (std::uint32_t b = 0; b < outputCount; ++b) {
        const hal::AudioBuffer& buffer = output.mBuffers[b];
        if (buffer.mNumberChannels == 0) continue;
        const std::uint64_t room = buffer.mDataByteSize / (kBytesPerSample * buffer.mNumberChannels);
        frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, room));
    }

    if (!s.readTap(input, frames)) frames = 0;

    // On the usual stereo device the last stage writes straight into the device's buffers (one
    // interleaved pair, or a mono buffer per side), which saves a pass over the block; other
    // layouts are assembled from the work buffer.
    const std::optional<Destination> device = s.deviceDestination(output);
    const Destination destination = device.value_or(Destination{s.scratch.data(), s.scratch.data() + 1, 2});
    if (frames > 0) {
        s.noteAudioSeen(frames);
        // The tapped frames, before any processing. The sink copies them into its own queue
        // before it returns.
        if (s.local.recorder) s.local.recorder->writeAsync(s.tapFrames, frames);
        s.params->raisePeak(s.process(frames, destination));
    }

    s.writeOutput(output, frames, device.has_value());
}

bool Renderer::State::readTap(const hal::AudioBufferList& input, std::uint32_t& frames) noexcept {
    const std::uint64_t count = input.mBuffers ? input.mNumberBuffers : 0;
    const auto tapBuffers = static_cast<std::uint64_t>(tapBufferCount);
    if (count < tapBuffers) return false;
    // The tap's buffers come last; the output device's own inputs, if any, come first.
    const std::uint64_t first = count - tapBuffers;
    float* out = scratch.data();

    if (tapInterleaved) {
        const hal::AudioBuffer& buffer = input.mBuffers[first];
        const std::uint64_t channels = buffer.mNumberChannels;
        if (channels == 0 || !buffer.mData) return false;
        frames = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(frames, buffer.mDataByteSize / (kBytesPerSample * channels)));
        const auto* in = static_cast<const float*>(buffer.mData);
        if (channels == 2) {
            tapFrames = in;
        } else {
            tapFrames = out;
            // A one-channel tap plays its only channel on both sides.
            const std::uint64_t rightOffset = channels >= 2 ? 1 : 0;
            for (std::uint32_t i = 0; i < frames; ++i) {
                out[2 * i] = in[i * channels];
                out[2 * i + 1] = in[i * channels + rightOffset];
            }
        }
        return true;
    }

    const hal::AudioBuffer& left = input.mBuffers[first];
    const hal::AudioBuffer& right = input.mBuffers[std::min(count - 1, first + 1)];
    if (!left.mData || !right.mData) return false;
    frames = std::min({frames, static_cast<std::uint32_t>(left.mDataByteSize / kBytesPerSample),
                       static_cast<std::uint32_t>(right.mDataByteSize / kBytesPerSample)});
    const auto* inL = static_cast<const float*>(left.mData);
    const auto* inR = static_cast<const float*>(right.mData);
    tapFrames = out;
    interleave(inL, inR, out, frames);
    return true;
}

void Renderer::State::noteAudioSeen(std::uint32_t frames) noexcept {
    if (params->audioSeen()) return;
    for (std::uint32_t i = 0; i < 2 * frames; ++i) {
        if (tapFrames[i] != 0.0f) {
            params->markAudioSeen();
            return;
        }
    }
}

/// The device's own buffers for the stereo pair, if they take the gain stage's output as they
/// are: one buffer that is exactly the pair (two channels, left first), or one mono buffer for
/// each side.
std::optional<Destination>
Renderer::State::deviceDestination(const hal::AudioBufferList& output) const noexcept {
    if (leftChannel == rightChannel) return std::nullopt;
    float* monoLeft = nullptr;
    float* monoRight = nullptr;
    std::int64_t firstChannel = 1;
    const std::uint32_t count = output.mBuffers ? output.mNumberBuffers : 0;
    for (std::uint32_t b = 0; b < count; ++b) {
        const hal::AudioBuffer& buffer = output.mBuffers[b];
        auto* samples = static_cast<float*>(buffer.mData);
        if (buffer.mNumberChannels == 2 && leftChannel == firstChannel && rightChannel == firstChannel + 1)
            return samples ? std::optional<Destination>({samples, samples + 1, 2}) : std::nullopt;
        if (buffer.mNumberChannels == 1 && leftChannel == firstChannel) monoLeft = samples;
        if (buffer.mNumberChannels == 1 && rightChannel == firstChannel) monoRight = samples;
        firstChannel += buffer.mNumberChannels;
    }
    if (monoLeft == nullptr || monoRight == nullptr || monoLeft == monoRight) return std::nullopt;
    return Destination{monoLeft, monoRight, 1};
}

SideGains Renderer::State::sideTargets() const noexcept {
    const float gain = local.muted ? 0.0f : local.volume;
    const SideGains sides = leftChannel == rightChannel ? SideGains{} : balanceGains(local.balance);
    return {gain * sides.left, gain * sides.right};
}

float Renderer::State::process(std::uint32_t frames, Destination destination) noexcept {
    const float* source = tapFrames;
    if (local.eqEnabled) {
        dsp::processStereoCascade(coeffs, eq, source, scratch.data(), frames, local.preamp);
        source = scratch.data();
    }

    const SideGains targets = sideTargets();
    const float duckTarget = local.duck;
    // Switched off, the leveller still plays until its gain is back at unity.
    const bool levelling = local.leveler || !leveler.idle();
    // Once the smoothers sit exactly on finite targets, a step leaves them there
    // (current + 0 · coefficient), so the block can skip their updates per frame.
    const bool settled = smoothers.left.current == targets.left && smoothers.right.current == targets.right &&
                         smoothers.duck.current == duckTarget && std::isfinite(targets.left) &&
                         std::isfinite(targets.right) && std::isfinite(duckTarget);
    const GainStage stage{targets.left, targets.right, duckTarget, local.eqEnabled || levelling};
    if (levelling) return processLevelled(stage, settled, source, destination, frames);
    if (settled) return stage.run<false, false>(source, destination, frames, smoothers, limiter);
    return stage.run<true, false>(source, destination, frames, smoothers, limiter);
}

/// The gain stage chunk by chunk, each chunk measured by the leveller first and played with its
/// ramp.
float Renderer::State::processLevelled(const GainStage& stage, bool settled, const float* source,
                                       Destination destination, std::uint32_t frames) noexcept {
    float peak = 0.0f;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(frames - done, dsp::Leveler::kChunkFrames);
        const dsp::Leveler::Ramp ramp = leveler.advance(source + 2 * done, n, local.leveler);
        const Destination chunk = destination.advanced(done);
        const float chunkPeak =
            settled ? stage.run<false, true>(source + 2 * done, chunk, n, smoothers, limiter, ramp)
                    : stage.run<true, true>(source + 2 * done, chunk, n, smoothers, limiter, ramp);
        peak = std::max(peak, chunkPeak);
        done += n;
    }
    return peak;
}

void Renderer::State::writeOutput(hal::AudioBufferList& output, std::uint32_t frames,
                                  bool inDevice) noexcept {
    float* samples = scratch.data();
    const bool mono = leftChannel == rightChannel;
    if (mono) {
        for (std::uint32_t i = 0; i < frames; ++i)
            samples[2 * i] = (samples[2 * i] + samples[2 * i + 1]) * 0.5f;
    }

    // Device channel numbers run across the buffers from 1; a buffer without data still takes
    // its channels' numbers.
    std::int64_t firstChannel = 1;
    const std::uint32_t count = output.mBuffers ? output.mNumberBuffers : 0;
    for (std::uint32_t b = 0; b < count; ++b) {
        hal::AudioBuffer& buffer = output.mBuffers[b];
        const std::int64_t channels = buffer.mNumberChannels;
        const std::int64_t bufferFirst = firstChannel;
        firstChannel += channels;
        if (!buffer.mData) continue;
        auto* out = static_cast<float*>(buffer.mData);
        const auto holds = [&](std::int64_t channel) {
            return channel >= bufferFirst && channel < firstChannel;
        };

        if (inDevice && (holds(leftChannel) || holds(rightChannel))) {
            // The last stage's destination: it holds the frames, only the bytes past them need
            // clearing.
            const std::size_t written = kBytesPerSample * static_cast<std::size_t>(channels) * frames;
            std::memset(reinterpret_cast<unsigned char*>(out) + written, 0, buffer.mDataByteSize - written);
            continue;
        }
        std::memset(out, 0, buffer.mDataByteSize);
        if (frames == 0 || inDevice) continue;
        const auto copy = [&](std::int64_t channel, std::size_t side) {
            const auto offset = static_cast<std::size_t>(channel - bufferFirst);
            const auto stride = static_cast<std::size_t>(channels);
            for (std::uint32_t i = 0; i < frames; ++i)
                out[i * stride + offset] = samples[2 * i + side];
        };
        if (holds(leftChannel)) copy(leftChannel, 0);
        if (!mono && holds(rightChannel)) copy(rightChannel, 1);
    }
}

std::int64_t Renderer::leftChannel() const noexcept {
    return m_state->leftChannel;
}
std::int64_t Renderer::rightChannel() const noexcept {
    return m_state->rightChannel;
}
std::int64_t Renderer::tapBufferCount() const noexcept {
    return m_state->tapBufferCount;
}
bool Renderer::tapInterleaved() const noexcept {
    return m_state->tapInterleaved;
}
float Renderer::gainCoefficient() const noexcept {
    return m_state->smoothers.left.coefficient;
}
float Renderer::duckCoefficient() const noexcept {
    return m_state->smoothers.duck.coefficient;
}
float Renderer::limiterRelease() const noexcept {
    return m_state->limiter.release;
}

} // namespace halvora::engine
