/*
 * Lists the processes behind the graph's audio and finds the application a helper process belongs
 * to. runningApplications() walks the hardware layer's resolved processes and turns each one, then
 * its ancestors, into an entry through describe(). responsiblePID() prefers the same resolved data
 * and climbs the parent chain itself only for a pid the hardware layer has no answer for.
 */
#include "platform/pipewire/PipeWireWorkspace.h"

#include "platform/pipewire/PipeWireHardware.h"

#include <set>

namespace halvora::pw {

hal::RunningApplication PipeWireWorkspace::describe(std::int32_t pid, const AppIdentity& identity) {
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
    m_hardware.forEachAudioProcess([&](const ProcessView& process, const ResolvedProcess& resolved) {
        if (process.pid <= 0 || !seen.insert(process.pid).second) return;
        result.push_back(describe(process.pid, resolved.identity));
        for (const auto& [parent, identity] : resolved.ancestors) {
            // Whoever listed this parent went on up from it, so its ancestors are in the result
            // already: two players under one shell list the shell once.
            if (!seen.insert(parent).second) break;
            result.push_back(describe(parent, identity));
        }
    });
    return result;
}

std::optional<std::int32_t> PipeWireWorkspace::responsiblePID(std::int32_t pid) const {
    if (const auto resolved = m_hardware.resolvedProcess(pid)) return owningAncestor(*resolved);
    std::int32_t current = pid;
    for (int depth = 0; depth < procfs::kMaxAncestors; ++depth) {
        auto parent = procfs::parentPid(current);
        if (!parent || *parent <= 1) return std::nullopt;
        const AppIdentity identity = m_hardware.resolveIdentity(*parent, {});
        // Tested before userApp, so an identity with both flags ends the search instead of being
        // returned.
        if (identity.terminal) return std::nullopt;
        if (identity.userApp) return *parent;
        current = *parent;
    }
    return std::nullopt;
}

} // namespace halvora::pw
