#pragma once

#include "log/ConfigFolder.h"
#include "model/settings/AtomicFile.h"
#include "model/settings/SettingsData.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace halvora::settings {

/// Why a save did not happen. `description` is a sentence for the user, naming the step and the
/// path; the settings file on disk is unchanged.
struct SaveError {
    std::error_code code;
    std::string description;

    friend bool operator==(const SaveError&, const SaveError&) = default;
};

/// Places, reads and writes the settings file. Stateless; load() runs on the main thread at
/// start-up, save() on a background thread with its own copy of the settings.
class SettingsFile {
public:
    SettingsFile() = delete;

    /// Receives the one diagnostic line of an unreadable file; the text is data, not a format.
    using LogLine = std::function<void(std::string_view line)>;

    /// "settings.json" in configFolder(). Touches nothing on disk.
    static std::filesystem::path
    defaultURL(const log::EnvironmentReader& environment = log::processEnvironment);

    /// Where an unreadable file is copied: the same name with the extension "broken.json".
    static std::filesystem::path backupURL(const std::filesystem::path& url);

    /// Settings files above this size are not read. A real file holds a few hundred bytes per
    /// application seen and is rarely above a few hundred kilobytes after years of use; 16 MB is
    /// some 40 000 applications, far beyond that, and still decodes in well under a second, so
    /// start-up stays bounded even for a file at the limit.
    static constexpr std::uintmax_t kMaxFileBytes = 16u << 20;

    /// The settings in the file. Never fails: a path with nothing readable there (missing, a
    /// folder, no permission) gives the defaults silently. A file that cannot be decoded is copied
    /// to backupURL() (replacing an older backup) and left in place for the next save to replace.
    /// What is not a regular file (a FIFO, a device), a file above kMaxFileBytes and a symbolic
    /// link whose target cannot be decoded are never read or written through: the entry itself is
    /// moved to backupURL(). Each of these gives the defaults and one line through `logLine`.
    /// Members beyond their bounds (see decodeSettings()) are dropped with one line each.
    /// Temporary files that killed saves left beside it are removed (see
    /// removeAbandonedTemporaries()).
    static SettingsData load(const std::filesystem::path& url, const LogLine& logLine = standardErrorLine);
    /// load() with the application names kept beside the settings.
    static StoredSettings loadStored(const std::filesystem::path& url,
                                     const LogLine& logLine = standardErrorLine);

    /// Creates the folder if needed and replaces the file atomically with the pretty-printed
    /// settings. On error the old file stays whole.
    static std::optional<SaveError> save(const SettingsData& settings, const std::filesystem::path& url,
                                         const WriteFaults& faults = {});
    /// save() with the application names written beside the settings.
    static std::optional<SaveError> save(const SettingsData& settings,
                                         const std::map<std::string, std::string>& knownAppNames,
                                         const std::filesystem::path& url, const WriteFaults& faults = {});

    /// Writes the line and a line break to standard error.
    static void standardErrorLine(std::string_view line);
};

} // namespace halvora::settings
