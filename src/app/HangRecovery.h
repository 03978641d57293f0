#pragma once

#include "app/RestartInPlace.h"
#include "app/StallWatchdog.h"

#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace halvora::app {

/// Starts the program afresh when its main thread, or the sound server's loop, has stopped
/// answering for kStallLimit.
///
/// A stuck main thread leaves a tray icon that opens nothing and taps that follow no change; a
/// stuck PipeWire loop leaves every tap silent. Neither comes back by itself (seen: the client
/// library's data thread blocked in a read that never returns, and the main thread waiting for
/// the loop behind it). Starting again loses little: settings are saved as they change, a
/// recording's header is rewritten after every write, so its file holds what was written, and
/// the new start makes the taps again from the saved settings. Once the program is quitting, a
/// stall ends it instead.
class HangRecovery {
public:
    static constexpr std::chrono::milliseconds kCheckEvery{1000};
    static constexpr int kChecksAllowed = 20;
    static constexpr std::chrono::seconds kStallLimit{kCheckEvery.count() * kChecksAllowed / 1000};

    /// `audioLoopBeats`, when given, counts the sound server loop's heartbeats (any thread).
    /// Main thread, before anything else connects to aboutToQuit; `argv` is the program's own.
    HangRecovery(int argc, char** argv, std::function<std::uint64_t()> audioLoopBeats);

private:
    static std::vector<StallWatchdog::Source> sources(const Heartbeat& mainBeats,
                                                      std::function<std::uint64_t()> audioLoopBeats);

    Heartbeat m_mainBeats;
    std::atomic<bool> m_quitting{false};
    QTimer m_mainBeat;
    RestartInPlace m_restart;
    StallWatchdog m_watchdog; // last: its thread reads everything above
};

} // namespace halvora::app
