/*
 * Hands the controller its Linux desktop services as pointers into the LinuxDesktop object, along
 * with the locations and pid it needs, so that object has to outlive the use of whatever fill()
 * filled.
 */
#include "platform/linux/LinuxDesktop.h"

#include "model/settings/SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <unistd.h>

namespace halvora::platform {

LinuxDesktop::LinuxDesktop()
    : m_loginItem(XdgAutostartLoginItem::defaultEntryFile(), executable()) {}

void LinuxDesktop::fill(controller::ControllerServices& services) {
    services.loginItem = &m_loginItem;
    services.folderChooser = &m_folderChooser;
    services.fileReveal = &m_fileReveal;
    services.settingsFile = settings::SettingsFile::defaultURL();
    services.musicFolder = musicFolder();
    services.ownPID = static_cast<std::int32_t>(::getpid());
}

std::filesystem::path LinuxDesktop::musicFolder() {
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty()) return music.toStdString();
    return (QDir::homePath() + QStringLiteral("/Music")).toStdString();
}

// applicationFilePath() needs an application object. Without one, the kernel's link to the running
// image is read instead. If that fails too the path is empty, which registerItem() later reports
// as a path it cannot write.
std::filesystem::path LinuxDesktop::executable() {
    if (QCoreApplication::instance() != nullptr) {
        const QString path = QCoreApplication::applicationFilePath();
        if (!path.isEmpty()) return path.toStdString();
    }
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self;
}

} // namespace halvora::platform
