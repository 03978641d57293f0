/*
 * Polls a set of counters from a background thread and reports the first that stands still too
 * long. Between checks the thread sleeps on a condition variable; it ends after one report or when
 * the destructor wakes it.
 */
#include "app/StallWatchdog.h"

#include <pthread.h>

namespace halvora::app {

StallDetector::StallDetector(std::size_t sources, int checksAllowed)
    : m_checksAllowed(checksAllowed)
    , m_last(sources, 0)
    , m_unchanged(sources, 0) {}

std::optional<std::size_t> StallDetector::check(std::span<const std::uint64_t> counts) {
    std::optional<std::size_t> stalled;
    for (std::size_t i = 0; i < m_last.size() && i < counts.size(); ++i) {
        // With three checks allowed, counts 5, 5, 5, 5 prime on the first call and report on the
        // fourth.
        if (!m_primed || counts[i] != m_last[i]) {
            m_unchanged[i] = 0;
        } else if (++m_unchanged[i] >= m_checksAllowed && !stalled) {
            stalled = i;
        }
        m_last[i] = counts[i];
    }
    m_primed = true;
    return stalled;
}

StallWatchdog::StallWatchdog(std::vector<Source> sources, std::chrono::milliseconds checkEvery, int checksAllowed,
                             StallHandler onStall)
    : m_sources(std::move(sources))
    , m_checkEvery(checkEvery)
    , m_detector(m_sources.size(), checksAllowed)
    , m_onStall(std::move(onStall))
    , m_thread([this] { run(); }) {}

StallWatchdog::~StallWatchdog() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, or the wake-up could fall between the thread's test and its sleep,
        // delaying the join by up to one interval.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void StallWatchdog::run() {
    pthread_setname_np(pthread_self(), "halvora-watch");
    std::vector<std::uint64_t> counts(m_sources.size());
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, m_checkEvery, [this] { return m_stopping; })) {
        for (std::size_t i = 0; i < m_sources.size(); ++i) counts[i] = m_sources[i].count();
        if (const auto stalled = m_detector.check(counts)) {
            // Unlocked, so a slow handler does not hold the mutex the destructor needs; the join
            // still waits for it.
            lock.unlock();
            m_onStall(m_sources[*stalled].name);
            return;
        }
    }
}

} // namespace halvora::app
