// Files that hold what the user does (which applications, which folders, what they played) are
// created readable by the user only, whatever the umask lets through.

#include "audio/engine/Recording.h"
#include "log/EngineLog.h"
#include "model/settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace halvora::reliability {
namespace {

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask)
        : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t m_old;
};

mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 07777;
    return status.st_mode & 07777;
}

TEST(PrivateFiles, NewFilesAreTheUsersAloneUnderAPermissiveUmask) {
    struct Case {
        const char* what;
        std::function<std::filesystem::path(const std::filesystem::path& folder)> create;
    };
    const Case cases[] = {
        {"settings file",
         [](const std::filesystem::path& folder) {
             const auto file = folder / "Halvora" / "settings.json";
             EXPECT_FALSE(settings::SettingsFile::save(settings::SettingsData{}, file));
             return file;
         }},
        {"engine log",
         [](const std::filesystem::path& folder) {
             log::EngineLogWriter writer(folder / "Halvora", log::discardSink);
             writer.notice("engine: started");
             writer.waitIdle();
             return writer.fileURL();
         }},
        {"recording",
         [](const std::filesystem::path& folder) {
             const auto file = folder / "take.wav";
             engine::Recording recording(file, 48000.0);
             recording.close();
             return file;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("halvora-private-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::path file;
        {
            const UmaskScope permissive(0);
            file = c.create(folder);
        }
        EXPECT_EQ(modeOf(file), 0600) << file;
        std::filesystem::remove_all(folder);
    }
}

} // namespace
} // namespace halvora::reliability
