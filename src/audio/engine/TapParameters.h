#pragma once

#include "audio/dsp/BiquadCoefficients.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

namespace halvora::engine {

class RecordingSink;

/// The per-application block of processing parameters shared between the controller (GUI
/// thread) and the renderer of the application's current tap (audio I/O thread).
///
/// The control side takes the lock (blocking, briefly); the audio side only tries it once per
/// cycle and, when it is busy, keeps the copy it took last time, so the audio thread never waits.
/// The peak and the audio-seen flag travel back without a lock.
///
/// Always created with std::make_shared and never moved: renderers keep raw access to its
/// members for as long as they hold the shared pointer.
class TapParameters {
public:
    /// The scalar parameters, copied whole by the renderer.
    struct Values {
        float volume = 1.0f;       ///< linear gain, 1.0 = unity, above 1.0 = boost
        bool muted = false;        ///< target gain 0
        float duck = 1.0f;         ///< linear call-ducking factor, 1.0 = not ducked
        bool eqEnabled = false;    ///< run preamp + sections; also turns the limiter on
        float preamp = 1.0f;       ///< linear gain in front of the sections
        std::int64_t eqVersion = 0; ///< incremented every time the sections are replaced
        RecordingSink* recorder = nullptr; ///< receives the tapped audio while a recording runs
        float balance = 0.0f;      ///< −1 (left only) … 0 (centre) … 1 (right only)
        bool leveler = false;      ///< run the loudness leveller; also turns the limiter on

        friend bool operator==(const Values&, const Values&) = default;
    };

    /// The values the controller writes in one locked section (everything but the version and
    /// the recorder, which have writers of their own).
    struct Scalars {
        float volume = 1.0f;
        bool muted = false;
        float duck = 1.0f;
        bool eqEnabled = false;
        float preamp = 1.0f;
        float balance = 0.0f;
        bool leveler = false;

        friend bool operator==(const Scalars&, const Scalars&) = default;
    };

    TapParameters() = default;
    TapParameters(const TapParameters&) = delete;
    TapParameters& operator=(const TapParameters&) = delete;

    // ---- control side (GUI thread); each call takes the lock, blocking ----

    /// Copies the first min(count, 10) sections into place, leaves the rest as they were and
    /// increments the version, also for an empty span.
    void setEQ(std::span<const dsp::BiquadCoefficients> sections);
    void setScalars(const Scalars& scalars);
    /// nullptr withdraws the recorder. A renderer picks the change up at its next successful
    /// try-lock; the sink must stay alive until then. Returns the number of successful reads made
    /// before the change: once reads() exceeds it, no renderer holds the old sink any more.
    std::uint64_t setRecorder(RecordingSink* recorder);

    /// Successful audio-side reads so far (see setRecorder).
    std::uint64_t reads() const noexcept { return m_reads.load(std::memory_order_acquire); }

    Values values() const;
    dsp::EQSections sections() const;

    // ---- audio side (I/O thread); wait-free ----

    /// One synchronisation attempt. When the lock is free: copies the sections into `sections` if
    /// the block's version differs from `local.eqVersion`, then copies the values into `local`,
    /// and returns true. When it is busy: touches nothing and returns false.
    bool tryRead(Values& local, dsp::EQSections& sections) const noexcept;

    /// Running maximum of the output peak since the meter last took it.
    void raisePeak(float blockPeak) noexcept
    {
        float stored = m_peak.load(std::memory_order_relaxed);
        if (stored < blockPeak) m_peak.store(blockPeak, std::memory_order_relaxed);
    }
    void markAudioSeen() noexcept { m_audioSeen.store(true, std::memory_order_relaxed); }

    // ---- readers of the measurements (GUI thread) ----

    /// Reads the peak and puts 0 in its place (the meter's tick).
    float takePeak() noexcept { return m_peak.exchange(0.0f, std::memory_order_relaxed); }
    float peak() const noexcept { return m_peak.load(std::memory_order_relaxed); }
    bool audioSeen() const noexcept { return m_audioSeen.load(std::memory_order_relaxed); }

    /// Holds the lock as the control side does while it writes; lets tests show what a renderer
    /// does when its try-lock fails.
    std::unique_lock<std::mutex> holdLock() const { return std::unique_lock(m_lock); }

private:
    // A plain mutex gives exactly the two operations the handoff needs: a blocking lock that
    // sleeps rather than spins, and a try-lock that never waits.
    mutable std::mutex m_lock;
    Values m_values;
    dsp::EQSections m_sections{};
    std::atomic<float> m_peak{0.0f};
    std::atomic<bool> m_audioSeen{false};
    // Written inside the lock by tryRead; the release/acquire pair orders everything a renderer
    // did in its earlier cycles before a reader that sees the new count.
    mutable std::atomic<std::uint64_t> m_reads{0};
};

} // namespace halvora::engine
