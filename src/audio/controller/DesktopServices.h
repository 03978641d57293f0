#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace halvora::controller {

/// The program's own login item: whether it starts when the user logs in.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() const = 0;
    /// Each returns an error description on failure, nothing on success.
    virtual std::optional<std::string> registerItem() = 0;
    virtual std::optional<std::string> unregisterItem() = 0;
};

/// A modal choice of one folder.
class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    /// Shows the chooser for folders only (creating folders allowed), starting in `start`, with
    /// `prompt` on the confirm button. Nothing when the user cancels.
    virtual std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path& start,
                                                              const std::string& prompt) = 0;
};

/// Shows one file selected in the desktop's file browser.
class FileReveal {
public:
    virtual ~FileReveal() = default;
    virtual void reveal(const std::filesystem::path& file) = 0;
};

} // namespace halvora::controller
