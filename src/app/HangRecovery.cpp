/*
 * Ties heartbeat counters to a watchdog that ends or restarts the process. A timer on the main
 * thread beats m_mainBeats, the caller may supply a second counter, and the handler gets the name
 * of the source that stalled. Whether it exits or restarts depends on m_quitting, which
 * aboutToQuit sets.
 */
#include "app/HangRecovery.h"

#include "log/EngineLog.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace halvora::app {

namespace {

std::vector<std::string> argumentList(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

} // namespace

HangRecovery::HangRecovery(int argc, char** argv, std::function<std::uint64_t()> audioLoopBeats)
    : m_restart("/proc/self/exe", argumentList(argc, argv))
    , m_watchdog(sources(m_mainBeats, std::move(audioLoopBeats)), kCheckEvery, kChecksAllowed,
                 [this](const std::string& name) {
                     // Read once, so the message and the action agree even if quitting begins in
                     // between.
                     const bool quitting = m_quitting.load();
                     const std::string message = "watchdog: " + name + " has not answered for " +
                                                 std::to_string(kStallLimit.count()) + " s; " +
                                                 (quitting ? "ending" : "starting afresh");
                     std::fprintf(stderr, "halvora: %s\n", message.c_str());
                     log::engineLog::error(message);
                     // Neither _exit nor a successful exec runs destructors or exit handlers, so
                     // the log gets its time here.
                     log::engineLog::waitIdle();
                     if (quitting) ::_exit(0);
                     m_restart.now();
                     std::fprintf(stderr, "halvora: could not start afresh: %s\n", std::strerror(errno));
                     ::_exit(70);
                 }) {
    QObject::connect(&m_mainBeat, &QTimer::timeout, [this] { m_mainBeats.beat(); });
    // The timer fires only while the event loop turns, so a blocked main thread shows as a count
    // that stands still.
    m_mainBeat.start(kCheckEvery);
    // The main loop has ended and the shutdown runs without it: a stall now ends the program the
    // user asked to quit rather than starting it again.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [this] { m_quitting = true; });
}

std::vector<StallWatchdog::Source> HangRecovery::sources(const Heartbeat& mainBeats,
                                                         std::function<std::uint64_t()> audioLoopBeats) {
    // The counter is captured by reference; as a member declared before the watchdog, it outlives
    // it.
    std::vector<StallWatchdog::Source> list{{"the main thread", [&mainBeats] { return mainBeats.count(); }}};
    // Calling an empty function would throw, so without one the main thread alone is watched.
    if (audioLoopBeats) list.push_back({"the PipeWire loop", std::move(audioLoopBeats)});
    return list;
}

} // namespace halvora::app
