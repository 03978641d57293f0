#pragma once

#include "audio/hal/Workspace.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvora::sim {

/// The running applications of a simulated desktop, set by tests and the demo.
class SimWorkspace final : public hal::Workspace {
public:
    /// A regular user application: bundle location ending in "app", regular activation policy.
    static hal::RunningApplication userApp(std::int32_t pid, std::string bundleIdentifier, std::string name,
                                           std::string iconName = {});

    std::vector<hal::RunningApplication> runningApplications() const override;
    std::optional<std::int32_t> responsiblePID(std::int32_t pid) const override;

    void setApplications(std::vector<hal::RunningApplication> applications);
    /// Adds `application`, replacing a running one with the same pid.
    void addApplication(hal::RunningApplication application);
    void removeApplication(std::int32_t pid);
    /// Marks the application terminated; it stays listed, as a desktop lists a quitting app.
    void setTerminated(std::int32_t pid, bool terminated = true);

    void setResponsiblePID(std::int32_t pid, std::int32_t responsible);
    void clearResponsiblePID(std::int32_t pid);
    /// false: the platform offers no responsible-process look-up at all.
    void setResponsibleLookupAvailable(bool available);

private:
    mutable std::mutex m_mutex;
    std::vector<hal::RunningApplication> m_applications;
    std::map<std::int32_t, std::int32_t> m_responsible;
    bool m_lookupAvailable = true;
};

} // namespace halvora::sim
