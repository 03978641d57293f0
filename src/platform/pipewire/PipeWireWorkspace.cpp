#include "platform/pipewire/PipeWireWorkspace.h"

#include "platform/pipewire/PipeWireHardware.h"

#include <set>

namespace halvora::pw {

namespace {

// Deep enough for any launcher chain; bounds the walk on a corrupt or racing /proc.
constexpr int kMaxAncestors = 32;

} // namespace

hal::RunningApplication PipeWireWorkspace::describe(std::int32_t pid, const Props& props) const {
    AppIdentity identity = m_identities.resolve(pid, props);
    hal::RunningApplication app;
    app.pid = pid;
    if (!identity.identifier.empty()) app.bundleIdentifier = identity.identifier;
    if (identity.userApp) app.bundlePathExtension = "app";
    app.activationPolicy =
        identity.userApp ? hal::ActivationPolicy::regular : hal::ActivationPolicy::prohibited;
    app.isTerminated = !procfs::alive(pid);
    if (!identity.name.empty()) app.localizedName = identity.name;
    app.iconName = identity.icon;
    return app;
}

std::vector<hal::RunningApplication> PipeWireWorkspace::runningApplications() const {
    std::vector<hal::RunningApplication> result;
    std::set<std::int32_t> seen;
    for (const ProcessView& process : m_hardware.audioProcesses()) {
        if (process.pid <= 0 || !seen.insert(process.pid).second) continue;
        result.push_back(describe(process.pid, process.props));
        std::int32_t pid = process.pid;
        for (int depth = 0; depth < kMaxAncestors; ++depth) {
            auto parent = procfs::parentPid(pid);
            if (!parent || *parent <= 1 || !seen.insert(*parent).second) break;
            result.push_back(describe(*parent, {}));
            pid = *parent;
        }
    }
    return result;
}

std::optional<std::int32_t> PipeWireWorkspace::responsiblePID(std::int32_t pid) const {
    std::int32_t current = pid;
    for (int depth = 0; depth < kMaxAncestors; ++depth) {
        auto parent = procfs::parentPid(current);
        if (!parent || *parent <= 1) return std::nullopt;
        if (m_identities.resolve(*parent, {}).userApp) return *parent;
        current = *parent;
    }
    return std::nullopt;
}

} // namespace halvora::pw
