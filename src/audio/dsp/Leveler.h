#pragma once

#include <array>
#include <cstdint>

namespace halvora::dsp {

/// "Even out volume": a slow gain that follows an application's loudness so that loud passages
/// (an advertisement) and quiet ones (dialogue) come out at about the same level.
///
/// The loudness is the mean square of both channels, smoothed over kLevelerDetectTime. The gain
/// in dB heads for kLevelerTargetDB minus that loudness, held to −kLevelerMaxCutDB …
/// +kLevelerMaxLiftDB, and moves at most the whole range in kLevelerAttackTime when the
/// loudness rises (cutting) and in kLevelerReleaseTime when it falls (lifting), gliding the last
/// few dB with a one-pole of kLevelerSettleTime. While the loudness is below kLevelerGateDB
/// (silence, a noise floor) the gain never rises: a lift in place falls away at the attack speed,
/// a cut stays. Switched off,
/// the gain glides back to unity within kLevelerSwitchTime, and then the leveller is idle.
///
/// The work is done once per chunk of at most kChunkFrames frames: the chunk is measured, the
/// gain moves, and the chunk is played with the gain ramped linearly from its old to its new
/// value, so that the gain's step between two samples stays a small fraction of a dB. The
/// chunk's coefficients come from tables made at construction, so that any chunk length gives
/// the same glide over time.
///
/// Constructed on any thread; advance() runs on the audio thread: wait-free, no allocation.
class Leveler {
public:
    static constexpr std::uint32_t kChunkFrames = 256;

    /// The gain across one chunk: frame i (from 0) plays at start + step · (i + 1), so the last
    /// frame is at the new gain.
    struct Ramp {
        float start = 1.0f;
        float step = 0.0f;
    };

    explicit Leveler(double sampleRate);

    /// Measures `frames` (1 … kChunkFrames) interleaved stereo frames, moves the gain towards
    /// where `enabled` wants it, and returns the ramp to play them with.
    Ramp advance(const float* interleaved, std::uint32_t frames, bool enabled) noexcept;

    /// Switched off and back at unity: playing needs no gain and advance() need not be called.
    bool idle() const noexcept { return !m_enabled && m_gain == 1.0f; }
    /// Linear gain at the end of the last chunk.
    float gain() const noexcept { return m_gain; }
    float gainDB() const noexcept { return m_gainDB; }

private:
    using Table = std::array<float, kChunkFrames + 1>; // by chunk length

    Table m_detect{};
    Table m_settle{};
    Table m_switch{};
    float m_attackPerFrame = 0.0f;  // dB
    float m_releasePerFrame = 0.0f; // dB
    float m_power = 0.0f;           // smoothed mean square
    float m_gainDB = 0.0f;
    float m_gain = 1.0f;
    bool m_enabled = false;
};

inline constexpr float kLevelerTargetDB = -18.0f; // dBFS, mean square of both channels
inline constexpr float kLevelerMaxLiftDB = 12.0f;
inline constexpr float kLevelerMaxCutDB = 12.0f;
inline constexpr float kLevelerGateDB = -50.0f;    // dBFS; quieter than this is never lifted
inline constexpr double kLevelerDetectTime = 0.3;  // s, loudness smoothing (about a syllable or a beat)
inline constexpr double kLevelerAttackTime = 2.0;  // s, fastest cut through the whole range
inline constexpr double kLevelerReleaseTime = 8.0; // s, fastest lift through the whole range
inline constexpr double kLevelerSettleTime = 0.25; // s, one-pole of the last few dB
inline constexpr double kLevelerSwitchTime = 0.05; // s, one-pole back to unity once switched off

} // namespace halvora::dsp
