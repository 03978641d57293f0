// Files that hold what the user does (which applications, which folders, what they played) are
// created readable by the user only, whatever the umask lets through.

#include "audio/engine/Recording.h"
#include "audio/engine/TapError.h"
#include "log/EngineLog.h"
#include "model/settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace halvora::reliability {
namespace {

// Creates a settings file, an engine log and a recording with the umask cleared and checks that
// each ends up with mode 0600, then checks that a recording refuses a symbolic link but replaces a
// regular file. The umask belongs to the whole process, so UmaskScope keeps the value umask()
// returned and puts it back on destruction. It can't be copied, since a second destructor would
// restore the mask again.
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

// Permission bits of the file, without the file type. A failed stat gives 07777, which can't equal
// the expected 0600, so a missing file fails the check too.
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
             // The subfolder doesn't exist yet, so save has to create it as well as the file.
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
        // Every case uses this same path. A leftover file could keep its old mode when reopened
        // and hide what the writer asks for.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::path file;
        {
            // With a mask of 0 the requested mode reaches the disk unchanged: a request for 0666
            // would show as 0666, where a mask of 077 would turn it into 0600 and pass.
            const UmaskScope permissive(0);
            file = c.create(folder);
        }
        EXPECT_EQ(modeOf(file), 0600) << file;
        std::filesystem::remove_all(folder);
    }
}

TEST(PrivateFiles, ARecordingNeverWritesThroughASymbolicLink) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("halvora-link-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto elsewhere = folder / "someone else's file";
    { std::ofstream(elsewhere) << "precious"; }
    const auto take = folder / "take.wav";
    std::filesystem::create_symlink(elsewhere, take);

    std::optional<engine::TapError> refused;
    try {
        engine::Recording recording(take, 48000.0);
    } catch (const engine::TapError& e) {
        refused = e;
    }
    ASSERT_TRUE(refused) << "the recording followed the link";
    EXPECT_EQ(refused->step, "Create recording file");
    EXPECT_EQ(refused->status, ELOOP);
    // An intact target shows that the refusal came before anything was truncated or written
    // through the link.
    std::ifstream in(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");

    // A regular file in the way is still replaced.
    std::filesystem::remove(take);
    { std::ofstream(take) << "old take"; }
    engine::Recording replacing(take, 48000.0);
    replacing.close();
    std::ifstream replaced(take, std::ios::binary);
    // A WAV file starts with "RIFF"; had the old content survived, these four bytes would be "old
    // ".
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}).substr(0, 4), "RIFF");
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace halvora::reliability
