/*
 * Maps an audio process to the application a user would recognise, trying three lookups from the
 * most direct to the least. The first two search the caller's list by pid, the last compares
 * dotted bundle identifiers. Each lookup accepts only entries that pass isUserApp, and results are
 * copies, so nothing returned points into the list.
 */
#include "audio/hal/AppResolver.h"

#include <algorithm>

namespace halvora::hal::AppResolver {

namespace {

std::optional<RunningApplication> userAppWithPID(std::int32_t pid,
                                                 const std::vector<RunningApplication>& runningApps) {
    const auto found = std::find_if(runningApps.begin(), runningApps.end(),
                                    [pid](const RunningApplication& app) { return app.pid == pid; });
    // A pid that belongs to a background agent counts as not found, which lets owningApp go on to
    // its next lookup.
    if (found == runningApps.end() || !isUserApp(*found)) return std::nullopt;
    return *found;
}

bool owns(std::string_view owner, std::string_view identifier) {
    if (!identifier.starts_with(owner)) return false;
    // The size test comes first because a string_view must not be indexed at its own size;
    // starts_with has already ruled out an owner longer than the identifier.
    return identifier.size() == owner.size() || identifier[owner.size()] == '.';
}

} // namespace

bool isUserApp(const RunningApplication& app) {
    return app.bundleIdentifier.has_value() && app.bundlePathExtension == "app" &&
           app.activationPolicy != ActivationPolicy::prohibited;
}

std::optional<RunningApplication> owningApp(const Workspace& workspace, std::int32_t pid,
                                            std::string_view bundleID,
                                            const std::vector<RunningApplication>& runningApps) {
    if (auto app = userAppWithPID(pid, runningApps)) return app;

    // Helpers (a browser's audio service, a call app's recorder) are often background agents of
    // their own; the process that launched them is the application the user knows.
    if (const auto responsible = workspace.responsiblePID(pid);
        responsible && *responsible >= 1 && *responsible != pid) {
        if (auto app = userAppWithPID(*responsible, runningApps)) return app;
    }

    std::vector<const RunningApplication*> userApps;
    std::vector<std::string> identifiers;
    for (const RunningApplication& app : runningApps) {
        if (!isUserApp(app)) continue;
        userApps.push_back(&app);
        identifiers.push_back(*app.bundleIdentifier);
    }
    const auto match = bestPrefixMatch(bundleID, identifiers);
    if (!match) return std::nullopt;
    // bestPrefixMatch returns only the identifier text, so this step goes back to the application;
    // when two running instances share the identifier, the one earlier in runningApps wins.
    for (const RunningApplication* app : userApps)
        if (app->bundleIdentifier == *match) return *app;
    return std::nullopt;
}

std::optional<std::string> bestPrefixMatch(std::string_view identifier,
                                           const std::vector<std::string>& among) {
    if (identifier.empty()) return std::nullopt;
    const std::string* best = nullptr;
    for (const std::string& candidate : among) {
        if (!owns(candidate, identifier)) continue;
        if (!best || candidate.size() > best->size()) best = &candidate;
    }
    if (!best) return std::nullopt;
    return *best;
}

} // namespace halvora::hal::AppResolver
