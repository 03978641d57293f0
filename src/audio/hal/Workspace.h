#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvora::hal {

/// How an application takes part in the desktop. Values are the platform's own.
enum class ActivationPolicy : std::int32_t {
    regular = 0,    ///< an ordinary application with windows
    accessory = 1,  ///< a menu-bar or tray application
    prohibited = 2, ///< a background agent or helper
};

/// One running application as the desktop knows it.
struct RunningApplication {
    std::int32_t pid = -1;
    std::optional<std::string> bundleIdentifier;
    /// Path extension of the application's bundle location: "app" for a user application;
    /// absent when it has no bundle location.
    std::optional<std::string> bundlePathExtension;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool isTerminated = false;
    std::optional<std::string> localizedName;
    /// Icon reference that the panel resolves (an icon-theme name or a file path); may be empty.
    std::string iconName;

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

/// The desktop's running applications and who is responsible for a process.
/// Called on the main thread.
class Workspace {
public:
    virtual ~Workspace() = default;

    virtual std::vector<RunningApplication> runningApplications() const = 0;

    /// The pid of the process the system holds responsible for `pid` (the application that
    /// launched a helper). Absent when the platform offers no such look-up or has no answer.
    virtual std::optional<std::int32_t> responsiblePID(std::int32_t pid) const = 0;
};

} // namespace halvora::hal
