#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace halvora::hal {

/// The main thread's task queue, as the audio layer sees it: property listeners, permission
/// answers and anything else that must reach the main thread are posted here.
///
/// post() may be called from any thread (including a backend's own threads) and never runs the
/// task before it returns, so a caller may post while holding its own locks. Tasks run one at a
/// time on the main thread, in the order they were posted. The Qt application supplies a queued
/// invocation onto the GUI thread; Qt-free tests use ManualMainQueue.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> task) = 0;
};

/// A main queue whose tasks run only when the owning thread drains it: deterministic delivery for
/// tests and tools without an event loop. The thread that drains is "the main thread".
class ManualMainQueue final : public MainQueue {
public:
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_posted.notify_all();
    }

    /// Runs tasks until the queue is empty, including tasks posted by the tasks it runs.
    /// Returns how many ran.
    std::size_t drain() {
        std::size_t ran = 0;
        while (runOne())
            ++ran;
        return ran;
    }

    /// Runs the oldest task, if any. Returns whether one ran.
    bool runOne() {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty()) return false;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
        return true;
    }

    /// Waits up to `timeout` for at least one task to be queued (for answers that arrive from
    /// another thread), then drains. Returns how many ran; 0 means none arrived in time.
    std::size_t waitAndDrain(std::chrono::milliseconds timeout) {
        {
            std::unique_lock lock(m_mutex);
            m_posted.wait_for(lock, timeout, [this] { return !m_tasks.empty(); });
        }
        return drain();
    }

    std::size_t pending() const {
        std::lock_guard lock(m_mutex);
        return m_tasks.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
};

} // namespace halvora::hal
