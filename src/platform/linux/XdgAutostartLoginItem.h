#pragma once

#include "audio/controller/DesktopServices.h"

#include <filesystem>

namespace halvora::platform {

/// The login item as an XDG autostart entry (a .desktop file in the user's autostart folder),
/// which every freedesktop session starts at login.
class XdgAutostartLoginItem : public controller::LoginItem {
public:
    /// `entryFile` is the autostart entry to manage, `executable` the program it starts.
    XdgAutostartLoginItem(std::filesystem::path entryFile, std::filesystem::path executable);

    /// $XDG_CONFIG_HOME/autostart/halvora.desktop, with ~/.config when the variable is unset or
    /// not absolute.
    static std::filesystem::path defaultEntryFile();

    /// True when the entry exists and is neither hidden nor switched off.
    bool isEnabled() const override;
    std::optional<std::string> registerItem() override;
    std::optional<std::string> unregisterItem() override;

    /// The Exec= value that starts `executable` with no arguments: the path quoted and escaped
    /// for the desktop-entry format, so that no character of it is read as a field code, a
    /// separator or a shell word. Nothing for a path that cannot be written on one line.
    static std::optional<std::string> execValue(const std::filesystem::path& executable);

private:
    std::filesystem::path m_entryFile;
    std::filesystem::path m_executable;
};

} // namespace halvora::platform
