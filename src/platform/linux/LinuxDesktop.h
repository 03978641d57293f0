#pragma once

#include "audio/controller/ControllerServices.h"
#include "platform/linux/FileManagerReveal.h"
#include "platform/linux/QtFolderChooser.h"
#include "platform/linux/XdgAutostartLoginItem.h"

#include <filesystem>

namespace halvora::platform {

/// The desktop services of a Linux session, owned together by the application for the whole
/// run. GUI thread; create after the QApplication.
class LinuxDesktop {
public:
    LinuxDesktop();

    /// Fills the controller's desktop services and locations: the login item, folder chooser and
    /// file reveal above, the settings file, the music folder and the program's own pid. The
    /// audio layer, workspace and permission service are the backend's to fill.
    void fill(controller::ControllerServices& services);

    /// The user's music folder (the XDG user directory), ~/Music when the desktop names none.
    static std::filesystem::path musicFolder();
    /// The running program's own file, which the autostart entry starts.
    static std::filesystem::path executable();

    XdgAutostartLoginItem& loginItem() { return m_loginItem; }
    QtFolderChooser& folderChooser() { return m_folderChooser; }
    FileManagerReveal& fileReveal() { return m_fileReveal; }

private:
    XdgAutostartLoginItem m_loginItem;
    QtFolderChooser m_folderChooser;
    FileManagerReveal m_fileReveal;
};

} // namespace halvora::platform
