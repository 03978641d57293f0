/*
 * Keeps a simulated consent state behind one mutex and hands answers to requests on separate
 * threads. A request is either answered automatically or parked in m_pending until
 * answerPending(); both paths end in deliverLocked(), which starts a thread that stores the new
 * state and then runs the completion.
 */
#include "platform/sim/SimPermissionService.h"

namespace halvora::sim {

// The answer threads use `this`, and destroying a joinable std::thread terminates the program, so
// they are joined before the members go. Requests still parked in m_pending are dropped
// unanswered.
SimPermissionService::~SimPermissionService() {
    waitForAnswers();
}

std::optional<std::int32_t> SimPermissionService::preflight() {
    std::lock_guard lock(m_mutex);
    return m_preflight;
}

bool SimPermissionService::request(std::function<void(bool granted)> completion) {
    std::lock_guard lock(m_mutex);
    // A refused request is not counted and its completion is never run.
    if (!m_requestAvailable) return false;
    ++m_requests;
    if (m_autoAnswer)
        deliverLocked(std::move(completion), *m_autoAnswer, m_autoDelay);
    else
        m_pending.push_back(std::move(completion));
    return true;
}

void SimPermissionService::openSettings() {
    std::lock_guard lock(m_mutex);
    ++m_openSettings;
}

void SimPermissionService::setPreflight(std::optional<std::int32_t> value) {
    std::lock_guard lock(m_mutex);
    m_preflight = value;
}

void SimPermissionService::setRequestAvailable(bool available) {
    std::lock_guard lock(m_mutex);
    m_requestAvailable = available;
}

void SimPermissionService::setAutoAnswer(std::optional<bool> granted, std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_autoAnswer = granted;
    m_autoDelay = delay;
}

void SimPermissionService::answerPending(bool granted) {
    std::lock_guard lock(m_mutex);
    for (auto& completion : m_pending)
        deliverLocked(std::move(completion), granted, std::chrono::milliseconds{0});
    m_pending.clear();
}

// The caller holds m_mutex, which guards m_answerThreads. The new thread takes the mutex itself,
// so it can store the answer only after the caller lets go, and it has released it again when the
// completion runs.
void SimPermissionService::deliverLocked(std::function<void(bool)> completion, bool granted,
                                         std::chrono::milliseconds delay) {
    // The store records the answer before the completion runs, so a caller that reads the
    // state in its completion sees the new state.
    m_answerThreads.emplace_back([this, completion = std::move(completion), granted, delay] {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        {
            std::lock_guard lock(m_mutex);
            m_preflight = granted ? kGranted : kDenied;
        }
        completion(granted);
    });
}

void SimPermissionService::waitForAnswers() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // Joining must happen without the mutex: an answer thread needs it to store its state, so
        // a join under the lock would deadlock.
        threads.swap(m_answerThreads);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

std::size_t SimPermissionService::pendingRequests() const {
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

std::size_t SimPermissionService::requestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t SimPermissionService::openSettingsCount() const {
    std::lock_guard lock(m_mutex);
    return m_openSettings;
}

} // namespace halvora::sim
