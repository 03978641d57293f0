#include "model/settings/SettingsFile.h"

#include "model/settings/SettingsJson.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvora::settings {

namespace {

/// What reading the settings path found.
struct ReadResult {
    enum class Kind {
        absent,     // nothing there, or nothing that can be opened (a folder, no permission)
        bytes,      // a regular file within the size limit
        notRegular, // a FIFO, a device, a socket: never read
        tooLarge,   // a regular file above kMaxFileBytes: not read
    };
    Kind kind = Kind::absent;
    std::string bytes;
};

/// Reads the settings path without ever blocking on it or reading without end: a FIFO would
/// block in open() and a link to a device would read forever, so only a regular file within
/// the size limit is read. O_NONBLOCK makes opening a FIFO return at once; the descriptor's own
/// type is what counts, so a link swapped in between the checks is caught too.
ReadResult readSettingsPath(const std::filesystem::path& url) {
    struct stat info{};
    if (::stat(url.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
    if (!S_ISREG(info.st_mode)) return {ReadResult::Kind::notRegular, {}};
    const int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    ReadResult result;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        result.kind = ReadResult::Kind::notRegular;
    } else if (static_cast<std::uintmax_t>(info.st_size) > SettingsFile::kMaxFileBytes) {
        result.kind = ReadResult::Kind::tooLarge;
    } else {
        result.kind = ReadResult::Kind::bytes;
        result.bytes.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[65536];
        // Bounded even if the file grows while it is read.
        while (result.bytes.size() <= SettingsFile::kMaxFileBytes) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0) {
                if (errno == EINTR) continue;
                result = {};
                break;
            }
            if (count == 0) break;
            result.bytes.append(buffer, static_cast<std::size_t>(count));
        }
        if (result.bytes.size() > SettingsFile::kMaxFileBytes) result = {ReadResult::Kind::tooLarge, {}};
    }
    ::close(fd);
    return result;
}

bool isSymlink(const std::filesystem::path& url) {
    std::error_code ignored;
    return std::filesystem::is_symlink(url, ignored);
}

/// Puts what is at `url` aside as `backup` (replacing an older backup) without reading or
/// writing through it: the entry itself is renamed, so a link keeps pointing where it did and
/// the next save makes a file of our own.
void moveAside(const std::filesystem::path& url, const std::filesystem::path& backup) {
    std::error_code ignored;
    std::filesystem::rename(url, backup, ignored);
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
    ReadResult read = readSettingsPath(url);
    const std::filesystem::path backup = backupURL(url);
    const auto report = [&](const std::string& why) {
        if (logLine) logLine("Halvora: settings unreadable (" + why + "), backup at " + backup.string());
    };
    switch (read.kind) {
    case ReadResult::Kind::absent:
        return StoredSettings{};
    case ReadResult::Kind::notRegular:
        moveAside(url, backup);
        report("not a regular file");
        return StoredSettings{};
    case ReadResult::Kind::tooLarge:
        moveAside(url, backup);
        report("larger than " + std::to_string(kMaxFileBytes >> 20) + " MB");
        return StoredSettings{};
    case ReadResult::Kind::bytes:
        break;
    }
    try {
        std::vector<std::string> dropped;
        StoredSettings stored = decodeStoredSettings(read.bytes, &dropped);
        if (logLine) {
            for (const auto& line : dropped)
                logLine("Halvora: settings: " + line);
        }
        return stored;
    } catch (const SettingsDecodeError& error) {
        if (isSymlink(url)) {
            // The file it points to may not be ours; it keeps its content, and the next save
            // writes a settings file of our own in place of the link.
            moveAside(url, backup);
        } else {
            std::error_code ignored;
            std::filesystem::remove(backup, ignored);
            std::filesystem::copy_file(url, backup, ignored);
        }
        report(error.what());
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
