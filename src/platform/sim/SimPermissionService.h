#pragma once

#include "audio/hal/PermissionService.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace halvora::sim {

/// A consent store with all three states, whose requests are answered later on a thread of its
/// own, as the platform answers them.
class SimPermissionService final : public hal::PermissionService {
public:
    static constexpr std::int32_t kGranted = 0;
    static constexpr std::int32_t kDenied = 1;
    static constexpr std::int32_t kNotDetermined = 2;

    SimPermissionService() = default;
    SimPermissionService(const SimPermissionService&) = delete;
    SimPermissionService& operator=(const SimPermissionService&) = delete;
    /// Waits for every answer already being delivered.
    ~SimPermissionService() override;

    std::optional<std::int32_t> preflight() override;
    bool request(std::function<void(bool granted)> completion) override;
    void openSettings() override;

    /// The preflight answer; absent: no consent store on this platform.
    void setPreflight(std::optional<std::int32_t> value);
    /// false: the platform offers no way to ask (request() returns false).
    void setRequestAvailable(bool available);
    /// Answer every request from now on by itself after `delay`, on its own thread. Absent:
    /// requests wait for answerPending().
    void setAutoAnswer(std::optional<bool> granted,
                       std::chrono::milliseconds delay = std::chrono::milliseconds{0});
    /// The user answers every waiting request: the stored state becomes granted or denied and
    /// each completion runs on a new thread.
    void answerPending(bool granted);
    /// Joins the threads that deliver answers.
    void waitForAnswers();

    std::size_t pendingRequests() const;
    std::size_t requestCount() const;
    std::size_t openSettingsCount() const;

private:
    void deliverLocked(std::function<void(bool)> completion, bool granted, std::chrono::milliseconds delay);

    mutable std::mutex m_mutex;
    std::optional<std::int32_t> m_preflight = kNotDetermined;
    bool m_requestAvailable = true;
    std::optional<bool> m_autoAnswer;
    std::chrono::milliseconds m_autoDelay{0};
    std::vector<std::function<void(bool)>> m_pending;
    std::vector<std::thread> m_answerThreads;
    std::size_t m_requests = 0;
    std::size_t m_openSettings = 0;
};

} // namespace halvora::sim
