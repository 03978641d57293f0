#pragma once

#include "audio/hal/Workspace.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::hal::AppResolver {

/// An application the user sees as one: it has a bundle identifier, its bundle location ends in
/// ".app", and it is not a background-only agent.
bool isUserApp(const RunningApplication& app);

/// The user application that owns the audio process `pid` with bundle identifier `bundleID`,
/// first answer wins: the application with that pid; the application of the process the system
/// holds responsible for it (when `workspace` can tell); the user application whose bundle
/// identifier is the longest owner of `bundleID`. Absent when none qualifies.
/// `runningApps` is the caller's one snapshot per poll. Main thread.
std::optional<RunningApplication> owningApp(const Workspace& workspace, std::int32_t pid,
                                            std::string_view bundleID,
                                            const std::vector<RunningApplication>& runningApps);

/// The longest identifier in `among` that owns `identifier`: equal to it, or followed in it by a
/// dot (so x.y.Player.audio.worker is owned by x.y.Player, not by x.y.Play). The first of equally
/// long candidates wins. Absent for an empty `identifier` or when nothing owns it.
std::optional<std::string> bestPrefixMatch(std::string_view identifier,
                                           const std::vector<std::string>& among);

} // namespace halvora::hal::AppResolver
