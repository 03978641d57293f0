#pragma once

#include "platform/pipewire/GraphModel.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvora::pw {

/// One freedesktop desktop entry of type Application.
struct DesktopEntry {
    std::string id;      ///< desktop-file id: "org.gnome.Rhythmbox3", "firefox-esr"
    std::string name;    ///< Name in the user's language (Name[ll_CC], Name[ll], Name)
    std::string icon;    ///< Icon: a theme name or an absolute path
    std::string program; ///< the file name of Exec's program ("firefox-esr")
    std::string wmClass; ///< StartupWMClass
    bool visible = true; ///< neither NoDisplay nor Hidden
    /// Its Categories name it a TerminalEmulator: what runs inside it is the user's own.
    bool terminal = false;
    bool operator==(const DesktopEntry&) const = default;
};

/// Parses one desktop file's text; absent unless it is an Application entry. `id` is given.
std::optional<DesktopEntry> parseDesktopEntry(const std::string& text, const std::string& id,
                                              const std::string& language);

/// The desktop entries of $XDG_DATA_HOME and $XDG_DATA_DIRS, earlier directories winning, re-read
/// when older than a few seconds.
class DesktopIndex {
public:
    const DesktopEntry* byId(const std::string& id);
    /// The entry that launches `program` (Exec's file name or StartupWMClass, case-insensitive).
    const DesktopEntry* byProgram(const std::string& program);

private:
    void refresh();
    std::chrono::steady_clock::time_point m_loaded{};
    bool m_valid = false;
    std::map<std::string, DesktopEntry> m_byId;
    std::map<std::string, std::string> m_idByProgram;
};

/// What /proc says of a process (all absent when it is gone or not ours to read).
namespace procfs {
/// How far a walk up the process tree goes: deep enough for any launcher chain, and bounded on
/// a corrupt or racing /proc.
inline constexpr int kMaxAncestors = 32;
std::optional<std::int32_t> parentPid(std::int32_t pid);
/// When the process started, in clock ticks after boot (the 22nd field of /proc/<pid>/stat): with
/// the pid, what tells one process from a later one that was given the same pid.
std::optional<std::uint64_t> startTime(std::int32_t pid);
/// File name of the executable ("firefox-esr"), from /proc/<pid>/exe, else comm.
std::optional<std::string> binary(std::int32_t pid);
std::optional<std::string> environment(std::int32_t pid, const std::string& name);
/// File name of the first word of the command line (the name it was started by).
std::optional<std::string> commandName(std::int32_t pid);
bool alive(std::int32_t pid);
} // namespace procfs

/// How a process is known to the user: its identifier (standing in for a bundle identifier),
/// name and icon, and whether it counts as a user application.
struct AppIdentity {
    std::string identifier;
    std::string name;
    std::string icon;
    /// A visible desktop entry, or an identifier of its own (sandbox app id, application.id).
    bool userApp = false;
    /// A terminal emulator: the programs started in it are applications of their own, not its
    /// helpers.
    bool terminal = false;
    bool operator==(const AppIdentity&) const = default;
};

/// Resolves identities; the same answers for the hardware layer's process identifiers and the
/// workspace's running applications, so the two always match.
///
/// The identifier, first found: the sandbox (portal) app id; the desktop-file id (the launcher's
/// GIO_LAUNCHED_DESKTOP_FILE, else the entry whose program is the binary); the application's
/// own application.id; the binary name.
class IdentityResolver {
public:
    /// `props` are what the process's streams and clients say (may be empty).
    AppIdentity resolve(std::int32_t pid, const Props& props);

private:
    DesktopIndex m_desktop;
};

} // namespace halvora::pw
