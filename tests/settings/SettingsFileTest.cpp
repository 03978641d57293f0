#include "model/settings/SettingsFile.h"

#include "SettingsTestRecords.h"
#include "TempFolder.h"
#include "model/settings/SettingsJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace halvora::settings {
namespace {

using halvora::testing::readFile;
using halvora::testing::TempFolder;
using halvora::testing::writeFile;

/// Collects the diagnostic lines of load().
struct LogLines {
    std::vector<std::string> lines;
    SettingsFile::LogLine sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

WriteFaults failingAt(WriteStage stage, std::error_code failure = std::make_error_code(std::errc::io_error)) {
    WriteFaults faults;
    faults.failAt = stage;
    faults.failure = failure;
    return faults;
}

WriteFaults crashingBefore(WriteStage stage) {
    WriteFaults faults;
    faults.crashBefore = stage;
    return faults;
}

std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SettingsFileLocation, IsSettingsJsonInTheHalvoraConfigFolder) {
    const std::map<std::string, std::string> environment = {{"XDG_CONFIG_HOME", "/cfg"},
                                                            {"HOME", "/home/ada"}};
    const auto reader = [&](const char* name) -> std::optional<std::string> {
        auto it = environment.find(name);
        return it == environment.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(SettingsFile::defaultURL(reader), "/cfg/Halvora/settings.json");
    EXPECT_EQ(SettingsFile::backupURL("/cfg/Halvora/settings.json"), "/cfg/Halvora/settings.broken.json");
}

TEST(SettingsFileLoad, FirstStartReturnsDefaultsAndCreatesNothing) {
    TempFolder temp;
    LogLines log;
    const auto url = temp.path() / "Halvora" / "settings.json";
    EXPECT_EQ(SettingsFile::load(url, log.sink()), SettingsData{});
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "Halvora"));
    EXPECT_TRUE(log.lines.empty());
}

TEST(SettingsFileLoad, UnreadablePathGivesDefaultsSilently) {
    TempFolder temp;
    LogLines log;
    std::filesystem::create_directories(temp.path() / "settings.json"); // a folder, not a file
    EXPECT_EQ(SettingsFile::load(temp.path() / "settings.json", log.sink()), SettingsData{});
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "settings.broken.json"));
}

TEST(SettingsFileLoad, EmptyObjectLoadsAsDefaultsWithoutBackupOrLogLine) {
    TempFolder temp;
    LogLines log;
    writeFile(temp.path() / "settings.json", "{}");
    EXPECT_EQ(SettingsFile::load(temp.path() / "settings.json", log.sink()), SettingsData{});
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(entries(temp.path()), std::vector<std::filesystem::path>{"settings.json"});
}

TEST(SettingsFileLoad, DamagedEntriesInsideAppsMakeNoBackup) {
    TempFolder temp;
    LogLines log;
    writeFile(temp.path() / "settings.json", R"({"apps":{"a":{"muted":"x"},"b":{"volume":9}},"extra":1})");
    const SettingsData loaded = SettingsFile::load(temp.path() / "settings.json", log.sink());
    EXPECT_EQ(loaded.apps.size(), 1u);
    EXPECT_EQ(loaded.apps.at("b").volume, 1.0f);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "settings.broken.json"));
}

TEST(SettingsFileLoad, UndecodableFilesAreBackedUpLoggedOnceAndTheBackupReplacedNextTime) {
    struct Case {
        const char* name;
        std::string first;
        std::string second;
    };
    const std::vector<Case> cases = {
        {"empty, then not JSON", "", "not json at all"},
        {"not JSON, then a whole-document type error", "{{{", R"({"appearance":{"glass":"no"}})"},
        {"a list, then a bad preset", "[1,2]", R"({"userPresets":[{"gains":[]}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const auto url = temp.path() / "settings.json";
        const auto backup = temp.path() / "settings.broken.json";

        LogLines firstLog;
        writeFile(url, c.first);
        EXPECT_EQ(SettingsFile::load(url, firstLog.sink()), SettingsData{});
        EXPECT_EQ(readFile(backup), c.first);
        EXPECT_EQ(readFile(url), c.first) << "the unreadable file stays for the next save to replace";
        ASSERT_EQ(firstLog.lines.size(), 1u);
        EXPECT_TRUE(firstLog.lines[0].starts_with("Halvora: settings unreadable (")) << firstLog.lines[0];
        EXPECT_TRUE(firstLog.lines[0].ends_with("), backup at " + backup.string())) << firstLog.lines[0];

        LogLines secondLog;
        writeFile(url, c.second);
        EXPECT_EQ(SettingsFile::load(url, secondLog.sink()), SettingsData{});
        EXPECT_EQ(readFile(backup), c.second);
        EXPECT_EQ(secondLog.lines.size(), 1u);
        EXPECT_EQ(entries(temp.path()),
                  (std::vector<std::filesystem::path>{"settings.broken.json", "settings.json"}));
    }
}

TEST(SettingsFileLoad, LogLineCarriesTheDescriptionAsPlainText) {
    TempFolder temp;
    LogLines log;
    // A file name with format directives: the line must carry them verbatim.
    const auto url = temp.path() / "%s%n settings.json";
    writeFile(url, R"({"focus":{"enabled":"%s"}})");
    SettingsFile::load(url, log.sink());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("focus.enabled"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[0].find("%s%n settings.broken.json"), std::string::npos) << log.lines[0];
}

TEST(SettingsFileSave, FirstSaveCreatesFolderAndFileThatLoadsBackEqual) {
    TempFolder temp;
    const auto url = temp.path() / "config" / "Halvora" / "settings.json";
    const SettingsData settings = testing::workedExample();
    EXPECT_EQ(SettingsFile::save(settings, url), std::nullopt);
    EXPECT_EQ(readFile(url), encodeSettings(settings));
    EXPECT_EQ(entries(url.parent_path()), std::vector<std::filesystem::path>{"settings.json"})
        << "no temporary file is left behind";
    LogLines log;
    EXPECT_EQ(SettingsFile::load(url, log.sink()), settings);
    EXPECT_TRUE(log.lines.empty());
}

TEST(SettingsFileSave, ReplacesAnUnreadableFileAfterAFallback) {
    TempFolder temp;
    const auto url = temp.path() / "settings.json";
    writeFile(url, "garbage");
    LogLines log;
    StoredSettings stored = SettingsFile::loadStored(url, log.sink());
    stored.knownAppNames["org.example.Player"] = "Player";
    ASSERT_EQ(SettingsFile::save(stored.settings, stored.knownAppNames, url), std::nullopt);
    EXPECT_EQ(SettingsFile::loadStored(url, log.sink()), stored);
    EXPECT_EQ(readFile(temp.path() / "settings.broken.json"), "garbage");
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST(SettingsFileSave, FolderThatCannotBeCreatedReturnsAnErrorAndLeavesTheOldFileWhole) {
    TempFolder temp;
    const auto url = temp.path() / "Halvora" / "settings.json";
    SettingsData old;
    old.volumeLimit = 2.0f;
    ASSERT_EQ(SettingsFile::save(old, url), std::nullopt);
    const std::string before = readFile(url);

    // A regular file where the save's folder would have to be.
    writeFile(temp.path() / "blocked", "x");
    const auto error =
        SettingsFile::save(testing::workedExample(), temp.path() / "blocked" / "Halvora" / "settings.json");
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->code);
    EXPECT_NE(error->description.find("blocked"), std::string::npos) << error->description;
    EXPECT_EQ(readFile(temp.path() / "blocked"), "x");
    EXPECT_EQ(readFile(url), before);
}

TEST(SettingsFileSave, FailedOrInterruptedWritesNeverLeaveAHalfWrittenFile) {
    struct Case {
        const char* name;
        WriteFaults faults;
        bool reportsError;
        bool newContent;
    };
    const std::vector<Case> cases = {
        {"disk full while writing",
         failingAt(WriteStage::write, std::make_error_code(std::errc::no_space_on_device)), true, false},
        {"flush fails", failingAt(WriteStage::flush), true, false},
        {"rename fails", failingAt(WriteStage::rename), true, false},
        {"crash after creating the temporary file", crashingBefore(WriteStage::write), true, false},
        {"crash between write and flush", crashingBefore(WriteStage::flush), true, false},
        {"crash between write and rename", crashingBefore(WriteStage::rename), true, false},
        {"crash after the rename", crashingBefore(WriteStage::flushFolder), true, true},
        {"folder flush fails after the rename", failingAt(WriteStage::flushFolder), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const auto url = temp.path() / "settings.json";
        SettingsData old;
        old.recordingsFolder = "/old";
        ASSERT_EQ(SettingsFile::save(old, url), std::nullopt);
        const SettingsData next = testing::workedExample();

        const auto error = SettingsFile::save(next, url, c.faults);
        EXPECT_EQ(error.has_value(), c.reportsError);

        // Whatever happened, the settings file is one of the two complete versions.
        LogLines log;
        EXPECT_EQ(SettingsFile::load(url, log.sink()), c.newContent ? next : old);
        EXPECT_TRUE(log.lines.empty());
        EXPECT_EQ(readFile(url), encodeSettings(c.newContent ? next : old));

        // A real crash may leave a hidden temporary file; it never takes the settings file's
        // name, and a later save still works.
        for (const auto& name : entries(temp.path())) {
            if (name != "settings.json") {
                EXPECT_TRUE(name.string().starts_with(".settings.json.tmp-")) << name;
            }
        }
        EXPECT_EQ(SettingsFile::save(next, url), std::nullopt);
        EXPECT_EQ(SettingsFile::load(url, log.sink()), next);
    }
}

TEST(SettingsFileSave, CleanFailuresRemoveTheirTemporaryFile) {
    TempFolder temp;
    const auto url = temp.path() / "settings.json";
    for (WriteStage stage : {WriteStage::write, WriteStage::flush, WriteStage::rename}) {
        EXPECT_TRUE(SettingsFile::save(SettingsData{}, url, failingAt(stage)).has_value());
        EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << static_cast<int>(stage);
    }
}

TEST(SettingsFileSave, ReplacesTheFileALinkPointsToAndKeepsTheLink) {
    TempFolder temp;
    std::filesystem::create_directories(temp.path() / "dotfiles");
    std::filesystem::create_directories(temp.path() / "Halvora");
    const auto real = temp.path() / "dotfiles" / "halvora-settings.json";
    const auto link = temp.path() / "Halvora" / "settings.json";
    writeFile(real, "{}");
    std::filesystem::create_symlink(real, link);

    ASSERT_EQ(SettingsFile::save(testing::workedExample(), link), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(real), encodeSettings(testing::workedExample()));
    EXPECT_EQ(entries(temp.path() / "dotfiles"), std::vector<std::filesystem::path>{"halvora-settings.json"});
}

TEST(SettingsFileSave, KeepsThePermissionsOfTheFileItReplaces) {
    TempFolder temp;
    const auto url = temp.path() / "settings.json";
    ASSERT_EQ(SettingsFile::save(SettingsData{}, url), std::nullopt);
    std::filesystem::permissions(url,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(SettingsFile::save(testing::workedExample(), url), std::nullopt);
    EXPECT_EQ(std::filesystem::status(url).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace
} // namespace halvora::settings

namespace halvora::settings {
namespace {

TEST(SettingsFileConcurrency, ReadersOnlyEverSeeAWholeSavedVersion) {
    TempFolder temp;
    const auto url = temp.path() / "settings.json";
    constexpr int kWriters = 3;
    constexpr int kSavesPerWriter = 40;
    std::vector<SettingsData> versions;
    for (int w = 0; w < kWriters; ++w) {
        SettingsData version = testing::workedExample();
        for (int i = 0; i < 200; ++i)
            version.apps["writer" + std::to_string(w) + ".app" + std::to_string(i)].muted = true;
        versions.push_back(version);
    }
    ASSERT_EQ(SettingsFile::save(versions[0], url), std::nullopt);

    std::atomic<bool> done{false};
    std::atomic<int> failedSaves{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kSavesPerWriter; ++i) {
                if (SettingsFile::save(versions[w], url)) failedSaves.fetch_add(1);
            }
        });
    }
    std::vector<std::string> problems;
    std::thread reader([&] {
        do {
            LogLines log;
            const SettingsData seen = SettingsFile::load(url, log.sink());
            if (!log.lines.empty()) problems.push_back(log.lines.front());
            if (std::find(versions.begin(), versions.end(), seen) == versions.end())
                problems.push_back("foreign record");
        } while (!done.load());
    });
    for (auto& writer : writers)
        writer.join();
    done.store(true);
    reader.join();

    EXPECT_EQ(failedSaves.load(), 0);
    EXPECT_TRUE(problems.empty()) << problems.size() << " bad reads, first: " << problems.front();
    EXPECT_EQ(entries(temp.path()), std::vector<std::filesystem::path>{"settings.json"});
}

} // namespace
} // namespace halvora::settings
