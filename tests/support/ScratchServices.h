#pragma once

#include "audio/controller/ControllerServices.h"

#include <filesystem>
#include <string_view>

namespace halvora::testing {

/// The services of a controller that tests or benchmarks build on their own system: its settings
/// file and its music folder in `folder` (a scratch folder of theirs), its log silent. Callers
/// set whatever else they need on the copy returned.
inline controller::ControllerServices scratchServices(hal::AudioHardware& hardware, hal::MainQueue& queue,
                                                      hal::Workspace& workspace,
                                                      hal::PermissionService& permission,
                                                      const std::filesystem::path& folder) {
    controller::ControllerServices s;
    s.hardware = &hardware;
    s.mainQueue = &queue;
    s.workspace = &workspace;
    s.permission = &permission;
    s.settingsFile = folder / "settings.json";
    s.musicFolder = folder;
    s.log = [](controller::LogKind, std::string_view) {};
    return s;
}

} // namespace halvora::testing
