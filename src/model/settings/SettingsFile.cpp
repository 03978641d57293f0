#include "model/settings/SettingsFile.h"

#include "model/settings/SettingsJson.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace halvora::settings {

namespace {

/// The whole file, or absent when it cannot be read for any reason (missing, a folder, no
/// permission).
std::optional<std::string> readWholeFile(const std::filesystem::path& url) {
    const int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return bytes;
}

} // namespace

std::filesystem::path SettingsFile::defaultURL(const log::EnvironmentReader& environment) {
    return log::configFolder(environment) / "settings.json";
}

std::filesystem::path SettingsFile::backupURL(const std::filesystem::path& url) {
    std::filesystem::path backup = url;
    backup.replace_extension("broken.json");
    return backup;
}

void SettingsFile::standardErrorLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

SettingsData SettingsFile::load(const std::filesystem::path& url, const LogLine& logLine) {
    return loadStored(url, logLine).settings;
}

StoredSettings SettingsFile::loadStored(const std::filesystem::path& url, const LogLine& logLine) {
    // Start-up is when the saves of an earlier run that was killed are known to be over.
    removeAbandonedTemporaries(url);
    const std::optional<std::string> bytes = readWholeFile(url);
    if (!bytes) return StoredSettings{};
    try {
        return decodeStoredSettings(*bytes);
    } catch (const SettingsDecodeError& error) {
        const std::filesystem::path backup = backupURL(url);
        std::error_code ignored;
        std::filesystem::remove(backup, ignored);
        std::filesystem::copy_file(url, backup, ignored);
        if (logLine) {
            logLine("Halvora: settings unreadable (" + std::string(error.what()) + "), backup at " +
                    backup.string());
        }
        return StoredSettings{};
    }
}

std::optional<SaveError> SettingsFile::save(const SettingsData& settings, const std::filesystem::path& url,
                                            const WriteFaults& faults) {
    return save(settings, {}, url, faults);
}

std::optional<SaveError> SettingsFile::save(const SettingsData& settings,
                                            const std::map<std::string, std::string>& knownAppNames,
                                            const std::filesystem::path& url, const WriteFaults& faults) {
    const std::filesystem::path folder = url.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            return SaveError{error,
                             "The folder “" + folder.string() + "” could not be created: " + error.message()};
        }
    }
    const std::string bytes = encodeSettings(settings, knownAppNames);
    if (std::error_code error = writeFileAtomically(url, bytes, faults)) {
        return SaveError{error, "The file “" + url.string() + "” could not be written: " + error.message()};
    }
    return std::nullopt;
}

} // namespace halvora::settings
