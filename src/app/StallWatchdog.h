#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace halvora::app {

/// A count another thread raises while it is alive (a timer of its own loop calls beat()).
class Heartbeat {
public:
    void beat() noexcept { m_count.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t count() const noexcept { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_count{0};
};

/// Decides when a heartbeat has stopped. Fed every source's count at each check, it names the
/// first source whose count has not moved over `checksAllowed` checks in a row.
///
/// It counts checks, not time: a process that was stopped (a debugger, a suspended machine) and
/// goes on again is not taken for a stuck one, because the checking thread was stopped with the
/// beating ones and at most one check passes before they beat again.
class StallDetector {
public:
    StallDetector(std::size_t sources, int checksAllowed);

    /// One check. `counts` holds every source's count, in the order of the sources.
    std::optional<std::size_t> check(std::span<const std::uint64_t> counts);

private:
    int m_checksAllowed;
    std::vector<std::uint64_t> m_last;
    std::vector<int> m_unchanged;
    bool m_primed = false;
};

/// Watches heartbeats on a thread of its own and calls `onStall` once, on that thread, with the
/// name of the first source that stopped. Stops (and joins) when destroyed.
class StallWatchdog {
public:
    struct Source {
        std::string name;
        /// Any thread; must not block.
        std::function<std::uint64_t()> count;
    };
    using StallHandler = std::function<void(const std::string& name)>;

    StallWatchdog(std::vector<Source> sources, std::chrono::milliseconds checkEvery, int checksAllowed,
                  StallHandler onStall);
    StallWatchdog(const StallWatchdog&) = delete;
    StallWatchdog& operator=(const StallWatchdog&) = delete;
    ~StallWatchdog();

private:
    void run();

    std::vector<Source> m_sources;
    std::chrono::milliseconds m_checkEvery;
    StallDetector m_detector;
    StallHandler m_onStall;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread; // last: starts after everything it reads is constructed
};

} // namespace halvora::app
