#include "audio/dsp/Leveler.h"

#include <algorithm>
#include <cmath>

namespace halvora::dsp {

namespace {

constexpr float kLevelerRangeDB = kLevelerMaxLiftDB + kLevelerMaxCutDB;
// Switched off, a gain this close to unity ends on it exactly (far below what anyone hears).
constexpr float kUnitySnapDB = 0.01f;

/// Share of the way a one-pole of time constant τ covers in n frames, for every n up to a chunk:
/// 1 − e^(−n / (rate · τ)).
template <typename Table> void fillOnePole(Table& table, double sampleRate, double timeConstant) {
    for (std::size_t n = 0; n < table.size(); ++n)
        table[n] = static_cast<float>(-std::expm1(-static_cast<double>(n) / (sampleRate * timeConstant)));
}

/// Mean square of both channels. Four running sums, so the additions of neighbouring samples do
/// not wait on each other and the compiler can keep them in one vector register.
float meanSquare(const float* interleaved, std::uint32_t frames) noexcept {
    float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const std::uint32_t samples = 2 * frames;
    std::uint32_t i = 0;
    for (; i + 4 <= samples; i += 4) {
        for (std::uint32_t k = 0; k < 4; ++k)
            sums[k] += interleaved[i + k] * interleaved[i + k];
    }
    for (; i < samples; ++i)
        sums[0] += interleaved[i] * interleaved[i];
    return (sums[0] + sums[1] + sums[2] + sums[3]) / static_cast<float>(samples);
}

} // namespace

Leveler::Leveler(double sampleRate) {
    // As elsewhere in the renderer: a rate below 1 Hz, or not a number, counts as 1 Hz.
    const double rate = std::isfinite(sampleRate) ? std::max(sampleRate, 1.0) : 1.0;
    fillOnePole(m_detect, rate, kLevelerDetectTime);
    fillOnePole(m_settle, rate, kLevelerSettleTime);
    fillOnePole(m_switch, rate, kLevelerSwitchTime);
    m_attackPerFrame = static_cast<float>(kLevelerRangeDB / (kLevelerAttackTime * rate));
    m_releasePerFrame = static_cast<float>(kLevelerRangeDB / (kLevelerReleaseTime * rate));
}

Leveler::Ramp Leveler::advance(const float* interleaved, std::uint32_t frames, bool enabled) noexcept {
    frames = std::clamp<std::uint32_t>(frames, 1, kChunkFrames);
    m_enabled = enabled;

    const float chunkPower = meanSquare(interleaved, frames);
    // A chunk that is not finite (a NaN from upstream) says nothing about the loudness.
    if (std::isfinite(chunkPower)) m_power += (chunkPower - m_power) * m_detect[frames];

    float target = 0.0f;
    float moved = 0.0f;
    if (enabled) {
        const float loudness = m_power > 0.0f ? 10.0f * std::log10(m_power) : -INFINITY;
        const float fastest = -m_attackPerFrame * static_cast<float>(frames);
        if (loudness >= kLevelerGateDB) {
            target = std::clamp(kLevelerTargetDB - loudness, -kLevelerMaxCutDB, kLevelerMaxLiftDB);
            moved = std::clamp((target - m_gainDB) * m_settle[frames], fastest,
                               m_releasePerFrame * static_cast<float>(frames));
        } else {
            // Gated: a lift goes straight down to unity, a cut stays.
            target = std::min(m_gainDB, 0.0f);
            moved = std::max(target - m_gainDB, fastest);
        }
    } else {
        moved = (target - m_gainDB) * m_switch[frames];
    }
    m_gainDB += moved;

    const Ramp ramp{m_gain, 0.0f};
    if (!enabled && std::fabs(m_gainDB) < kUnitySnapDB) {
        // Back at unity: the next time it is switched on it starts afresh.
        m_gainDB = 0.0f;
        m_gain = 1.0f;
        m_power = 0.0f;
    } else {
        m_gain = std::pow(10.0f, m_gainDB / 20.0f);
    }
    return {ramp.start, (m_gain - ramp.start) / static_cast<float>(frames)};
}

} // namespace halvora::dsp
