#include "app/QuitOnSignal.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace halvora::app {

namespace {
int g_pipe[2] = {-1, -1};
// Lock-free, so the handler may read and change them.
std::atomic<bool> g_loopRunning{false};
std::atomic<bool> g_quitPending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void onSignal(int signal) {
    if (!g_loopRunning.load() || g_quitPending.exchange(true)) {
        // Nothing would read the byte in time: end as the signal's default does.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    const char byte = 1;
    // Async-signal-safe: nothing but a write to a non-blocking pipe.
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
}
} // namespace

QuitOnSignal::QuitOnSignal(QObject* parent)
    : QObject(parent) {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [] {
        char buffer[16];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        // A signal during the shutdown that follows ends the program.
        g_loopRunning = false;
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void QuitOnSignal::handOverToEventLoop() {
    g_quitPending = false;
    g_loopRunning = true;
}

QuitOnSignal::~QuitOnSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    m_notifier.reset();
    for (int& fd : g_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

} // namespace halvora::app
