#pragma once

#include "audio/controller/DesktopServices.h"

namespace halvora::platform {

/// The folder chooser as the desktop's folder dialog (QFileDialog, which uses the platform's own
/// dialog or the xdg-desktop-portal where one is configured).
class QtFolderChooser : public controller::FolderChooser {
public:
    /// Needs a QApplication; without one (a QGuiApplication-only process) it offers no choice.
    std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path& start,
                                                      const std::string& prompt) override;
};

} // namespace halvora::platform
