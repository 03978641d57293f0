/*
 * Holds a list of applications and a separate pid-to-responsible-pid map, both set by hand and
 * read back through the workspace interface. Apart from userApp(), which only builds a value, the
 * methods work under one mutex, and the list is handed out as a copy, so a caller can walk it
 * while another thread edits. The list and the map are independent: removing an application leaves
 * its entry in the map.
 */
#include "platform/sim/SimWorkspace.h"

#include <algorithm>

namespace halvora::sim {

hal::RunningApplication SimWorkspace::userApp(std::int32_t pid, std::string bundleIdentifier,
                                              std::string name, std::string iconName) {
    hal::RunningApplication app;
    app.pid = pid;
    app.bundleIdentifier = std::move(bundleIdentifier);
    app.bundlePathExtension = "app";
    app.activationPolicy = hal::ActivationPolicy::regular;
    app.localizedName = std::move(name);
    app.iconName = std::move(iconName);
    return app;
}

std::vector<hal::RunningApplication> SimWorkspace::runningApplications() const {
    std::lock_guard lock(m_mutex);
    return m_applications;
}

std::optional<std::int32_t> SimWorkspace::responsiblePID(std::int32_t pid) const {
    std::lock_guard lock(m_mutex);
    // An unavailable look-up hides the map but does not clear it; the entries count again once it
    // is available.
    if (!m_lookupAvailable) return std::nullopt;
    // A process nobody launched on its behalf is its own responsible process, as on the platform.
    const auto it = m_responsible.find(pid);
    // One step only, chains are not followed: with 300 mapped to 200 and 200 to 100, asking for
    // 300 gives 200.
    return it != m_responsible.end() ? it->second : pid;
}

void SimWorkspace::setApplications(std::vector<hal::RunningApplication> applications) {
    std::lock_guard lock(m_mutex);
    m_applications = std::move(applications);
}

void SimWorkspace::addApplication(hal::RunningApplication application) {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_applications.begin(), m_applications.end(),
                           [&](const hal::RunningApplication& a) { return a.pid == application.pid; });
    // Replacing in place keeps the application's position in the list.
    if (it != m_applications.end())
        *it = std::move(application);
    else
        m_applications.push_back(std::move(application));
}

void SimWorkspace::removeApplication(std::int32_t pid) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_applications, [pid](const hal::RunningApplication& a) { return a.pid == pid; });
}

void SimWorkspace::setTerminated(std::int32_t pid, bool terminated) {
    std::lock_guard lock(m_mutex);
    // An unknown pid changes nothing.
    for (auto& a : m_applications)
        if (a.pid == pid) a.isTerminated = terminated;
}

void SimWorkspace::setResponsiblePID(std::int32_t pid, std::int32_t responsible) {
    std::lock_guard lock(m_mutex);
    m_responsible[pid] = responsible;
}

void SimWorkspace::clearResponsiblePID(std::int32_t pid) {
    std::lock_guard lock(m_mutex);
    m_responsible.erase(pid);
}

void SimWorkspace::setResponsibleLookupAvailable(bool available) {
    std::lock_guard lock(m_mutex);
    m_lookupAvailable = available;
}

} // namespace halvora::sim
