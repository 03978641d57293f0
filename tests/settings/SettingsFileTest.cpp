/*
 * Exercises locating, loading and saving a settings file, with the disk tests working on real
 * entries inside a temporary folder. The load tests put text, links or pipes at the settings path
 * and compare the returned record, the lines caught by the log sink and what the folder holds
 * afterwards. The save tests can pass in a fault that stops the save at a chosen stage, then load
 * the file again, so damage shows as wrong content and not just as a wrong return value. The last
 * test runs several saving threads against one loading thread.
 */
#include "model/settings/SettingsFile.h"

#include "SettingsTestRecords.h"
#include "TempFolder.h"
#include "model/settings/SettingsJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace halvora::settings {
namespace {

using halvora::testing::readFile;
using halvora::testing::TempFolder;
using halvora::testing::writeFile;

/// Collects the diagnostic lines of load().
struct LogLines {
    std::vector<std::string> lines;
    // The returned callback keeps a pointer to this object, so the object must stay alive and in
    // place as long as the callback may be called. The text is copied into the vector because a
    // string_view does not own its characters.
    SettingsFile::LogLine sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

// The stage reports an error to the save, which can still clean up after itself. That sets it
// apart from a simulated crash, where a temporary file may remain.
WriteFaults failingAt(WriteStage stage, std::error_code failure = std::make_error_code(std::errc::io_error)) {
    WriteFaults faults;
    faults.failAt = stage;
    faults.failure = failure;
    return faults;
}

// Stops the save ahead of the given stage, so the earlier stages have taken effect and this one
// has not. With rename, for example, the new text is already written and flushed while the
// settings file still holds the old version.
WriteFaults crashingBefore(WriteStage stage) {
    WriteFaults faults;
    faults.crashBefore = stage;
    return faults;
}

// Sorted because directory_iterator promises no order, which would make a comparison with a
// literal list unstable. Hidden names are included, so a leftover temporary file shows up as an
// additional entry.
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
    // Replaces the process environment, so the result does not depend on the machine running the
    // test. With both variables present, the expected path shows that XDG_CONFIG_HOME wins over
    // HOME.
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
    // Looks at the parent folder and not only at the file, because loading must not create
    // directories as a side effect.
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "Halvora"));
    EXPECT_TRUE(log.lines.empty());
}

// A directory at the path gets neither the log line nor the backup that a FIFO or a device link
// gets, so these kinds of non-regular entry have to stay separate cases in the load.
TEST(SettingsFileLoad, UnreadablePathGivesDefaultsSilently) {
    TempFolder temp;
    LogLines log;
    std::filesystem::create_directories(temp.path() / "settings.json"); // a folder, not a file
    EXPECT_EQ(SettingsFile::load(temp.path() / "settings.json", log.sink()), SettingsData{});
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "settings.broken.json"));
}

// An object without members is a valid document. A file of zero length is not, and is expected to
// be backed up and logged.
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
    // Entry "a" has a string where a flag belongs and is dropped on its own. Entry "b" stays, with
    // its volume of 9 lowered to 1.0, the default volumeLimit. The unknown member "extra" is
    // ignored.
    writeFile(temp.path() / "settings.json", R"({"apps":{"a":{"muted":"x"},"b":{"volume":9}},"extra":1})");
    const SettingsData loaded = SettingsFile::load(temp.path() / "settings.json", log.sink());
    EXPECT_EQ(loaded.apps.size(), 1u);
    EXPECT_EQ(loaded.apps.at("b").volume, 1.0f);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "settings.broken.json"));
}

// Each case loads two bad texts in turn from the same path. The second backup must take the place
// of the first, so the folder ends with two names and backups do not pile up. The second texts
// also cover valid JSON that has a wrong type or an invalid preset.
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
        // Has to be an ASSERT: the next lines read lines[0], which does not exist when nothing was
        // logged.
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

// If this line were used as a printf format, %s would read an argument that was not passed and %n
// would write through one. The backup name is built from the file name, so the directives turn up
// there too.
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

// What is at the settings path but is no regular file is never opened for reading (a FIFO would
// block start-up, a link to a device would read without end): it is moved aside as it is, and
// the program starts with the defaults and one line.
TEST(SettingsFileLoad, WhatIsNotARegularFileIsMovedAsideUnread) {
    struct Case {
        const char* name;
        // The folder is passed as well because one case needs a second entry beside the settings
        // path. The function returns void, which gtest requires wherever a fatal ASSERT is used.
        std::function<void(const std::filesystem::path&, const std::filesystem::path& folder)> make;
        bool link; // the backup is the link itself
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const auto& url, const auto&) { ASSERT_EQ(::mkfifo(url.c_str(), 0600), 0); }, false},
        {"a link to a device", [](const auto& url, const auto&) { std::filesystem::create_symlink("/dev/zero", url); },
         true},
        {"a link to a FIFO",
         [](const auto& url, const auto& folder) {
             // The pipe has its own name and only the link sits at the settings path. The load
             // must therefore judge the entry by what the link leads to, yet move the link itself.
             ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
             std::filesystem::create_symlink(folder / "pipe", url);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        LogLines log;
        const auto url = temp.path() / "settings.json";
        const auto backup = temp.path() / "settings.broken.json";
        c.make(url, temp.path());
        EXPECT_EQ(SettingsFile::load(url, log.sink()), SettingsData{});
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "Halvora: settings unreadable (not a regular file), backup at " + backup.string());
        // symlink_status looks at the entry itself. Plain exists(url) follows links and would also
        // say false for a link that is still there but whose target is gone.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(url)));
        EXPECT_EQ(std::filesystem::is_symlink(backup), c.link);
        // The load has vacated the path, so this save finds no link to follow. Had the link
        // stayed, the save would have gone to its target, as it does for a link to a readable
        // settings file.
        ASSERT_EQ(SettingsFile::save(testing::workedExample(), url), std::nullopt);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(url)))
            << "the next save makes a file of its own";
    }
}

// The size limit: a file at it is read, one byte more is moved aside unread.
TEST(SettingsFileLoad, AFileAboveTheSizeLimitIsMovedAsideUnread) {
    TempFolder temp;
    const auto url = temp.path() / "settings.json";
    const auto backup = temp.path() / "settings.broken.json";
    // Spaces after a JSON document are allowed, so the padded text stays valid and the two halves
    // of the test differ in size alone. The value 2 is not the default of 1.0, which shows that
    // the file at the limit was really decoded.
    const std::string head = R"({"volumeLimit":2})";
    std::string atLimit(SettingsFile::kMaxFileBytes, ' ');
    // Overwrites the first head.size() spaces instead of inserting before them, so the total
    // length remains exactly kMaxFileBytes.
    atLimit.replace(0, head.size(), head);
    writeFile(url, atLimit);
    LogLines atLimitLog;
    EXPECT_EQ(SettingsFile::load(url, atLimitLog.sink()).volumeLimit, 2.0f);
    EXPECT_TRUE(atLimitLog.lines.empty());

    writeFile(url, atLimit + " ");
    LogLines aboveLog;
    EXPECT_EQ(SettingsFile::load(url, aboveLog.sink()), SettingsData{});
    ASSERT_EQ(aboveLog.lines.size(), 1u);
    EXPECT_EQ(aboveLog.lines[0], "Halvora: settings unreadable (larger than 16 MB), backup at " + backup.string());
    // The full length proves that the whole file was moved and not a copy cut off at the limit.
    EXPECT_EQ(std::filesystem::file_size(backup), SettingsFile::kMaxFileBytes + 1);
    // Differs from a file of acceptable size with damaged text, which stays at its path beside the
    // backup until the next save.
    EXPECT_FALSE(std::filesystem::exists(url));
}

// A link to a file that does not decode: that file may not be ours (a mistyped dotfile link, or
// one planted to make us overwrite something), so neither the load nor later saves write to it.
TEST(SettingsFileLoad, ALinkWhoseTargetDoesNotDecodeNeverHasItsTargetWritten) {
    TempFolder temp;
    const auto target = temp.path() / "notes.txt";
    const auto url = temp.path() / "settings.json";
    const auto backup = temp.path() / "settings.broken.json";
    const std::string notes = "my notes, not JSON\n";
    writeFile(target, notes);
    std::filesystem::create_symlink(target, url);

    LogLines log;
    EXPECT_EQ(SettingsFile::load(url, log.sink()), SettingsData{});
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].ends_with("), backup at " + backup.string())) << log.lines[0];
    EXPECT_TRUE(std::filesystem::is_symlink(backup)) << "set aside as the link it was";
    // The load took the link away from the path, so this save creates a regular file there.
    // Through a link still in place it would have replaced notes.txt.
    ASSERT_EQ(SettingsFile::save(testing::workedExample(), url), std::nullopt);
    EXPECT_FALSE(std::filesystem::is_symlink(url));
    EXPECT_EQ(readFile(url), encodeSettings(testing::workedExample()));

    // A second bad load replaces the backup link, never the file it pointed to.
    writeFile(url, "{{{");
    // The temporary collector lives until the end of the full expression, so its sink stays valid
    // for the whole load and the lines are then discarded.
    SettingsFile::load(url, LogLines().sink());
    EXPECT_EQ(readFile(target), notes);
    EXPECT_FALSE(std::filesystem::is_symlink(backup));
}

// Lists the panel shows in full are cut at their bound; the rest of the file loads, and the line
// says what was left out.
TEST(SettingsFileLoad, ListsBeyondTheirBoundsAreCutAndSaySo) {
    struct Case {
        const char* name;
        std::size_t count;
        std::string member; // the list, from a JSON element maker
        std::string line;
    };
    // Makes n valid presets named P0 to P(n-1) and then one damaged entry, so the list has n + 1
    // elements. The damaged entry brings its own leading comma, so n must be at least 1 for the
    // text to be valid JSON. The volumeLimit of 1.5 lets a test see whether the rest of the file
    // was loaded.
    const auto presets = [](std::size_t n) {
        std::string t = R"({"volumeLimit":1.5,"userPresets":[)";
        for (std::size_t i = 0; i < n; ++i)
            t += (i ? "," : "") + std::string(R"({"name":"P)") + std::to_string(i) +
                 R"(","gains":[0,0,0,0,0,0,0,0,0,0]})";
        // Beyond the bound even a damaged entry costs nothing.
        return t + R"(,{"name":7}]})";
    };
    const auto callApps = [](std::size_t n) {
        std::string t = R"({"volumeLimit":1.5,"focus":{"callApps":[)";
        for (std::size_t i = 0; i < n; ++i)
            t += (i ? "," : "") + std::string("\"app.") + std::to_string(i) + "\"";
        return t + "]}}";
    };
    TempFolder temp;
    const auto url = temp.path() / "settings.json";
    {
        // With the bound at 500 this writes 599 valid presets and the damaged one, 600 in all. The
        // first 500 are kept and 100 are reported as dropped, the damaged one among them.
        writeFile(url, presets(kMaxUserPresets + 99));
        LogLines log;
        const SettingsData loaded = SettingsFile::load(url, log.sink());
        EXPECT_EQ(loaded.volumeLimit, 1.5f);
        ASSERT_EQ(loaded.userPresets.size(), kMaxUserPresets);
        // The last name kept is P499, so the cut takes the end of the list and leaves the order of
        // the file alone.
        EXPECT_EQ(loaded.userPresets.back().name, "P" + std::to_string(kMaxUserPresets - 1));
        EXPECT_EQ(log.lines, std::vector<std::string>{"Halvora: settings: 100 user presets beyond the first 500 dropped"});
    }
    {
        // One more than the bound of 200 is the smallest list that gets cut, so the line must
        // report exactly 1.
        writeFile(url, callApps(kMaxCallApps + 1));
        LogLines log;
        const SettingsData loaded = SettingsFile::load(url, log.sink());
        EXPECT_EQ(loaded.volumeLimit, 1.5f);
        EXPECT_EQ(loaded.focus.callApps.size(), kMaxCallApps);
        EXPECT_EQ(log.lines,
                  std::vector<std::string>{"Halvora: settings: 1 call applications beyond the first 200 dropped"});
    }
    // Now 499 valid presets put the damaged one at position 500, the last that is still decoded.
    // The single line therefore reports an unreadable file and not a cut list.
    writeFile(url, presets(kMaxUserPresets - 1));
    LogLines atBound;
    SettingsFile::load(url, atBound.sink());
    EXPECT_EQ(atBound.lines.size(), 1u) << "the damaged preset within the bound fails the file";
}

// One wrong-typed member outside the application entries still fails the whole file, and the
// line names that member.
TEST(SettingsFileLoad, TheLineNamesTheWrongTypedTopLevelMember) {
    // The first string is the member that the log line has to name, the second a document that
    // gives just this member a wrong type. A list for "apps" fails the whole file although a
    // damaged entry inside it would not, and the 1 for eqAutoHeadroom shows that numbers are not
    // accepted as booleans.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"apps", R"({"apps":[]})"},
        {"focus", R"({"focus":true})"},
        {"recordingsFolder", R"({"recordingsFolder":3})"},
        {"knownAppNames", R"({"knownAppNames":"x"})"},
        {"userPresets", R"({"userPresets":{}})"},
        {"appearance", R"({"appearance":[]})"},
        {"volumeLimit", R"({"volumeLimit":"2"})"},
        {"eqAutoHeadroom", R"({"eqAutoHeadroom":1})"},
    };
    TempFolder temp;
    const auto url = temp.path() / "settings.json";
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        writeFile(url, text);
        LogLines log;
        EXPECT_EQ(SettingsFile::load(url, log.sink()), SettingsData{});
        ASSERT_EQ(log.lines.size(), 1u);
        // The colon directly after the name makes the match exact: a line about a nested path such
        // as focus.enabled would not pass for "focus".
        EXPECT_TRUE(log.lines[0].starts_with("Halvora: settings unreadable (" + name + ": expected "))
            << log.lines[0];
    }
}

TEST(SettingsFileSave, FirstSaveCreatesFolderAndFileThatLoadsBackEqual) {
    TempFolder temp;
    // Neither "config" nor "Halvora" exists yet, so the save has to create more than one level of
    // folders.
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

// Runs the whole recovery: a load that falls back, a save over the bad file and a quiet second
// load. One collector serves both loads, so a total of one line proves that the second load added
// none.
TEST(SettingsFileSave, ReplacesAnUnreadableFileAfterAFallback) {
    TempFolder temp;
    const auto url = temp.path() / "settings.json";
    writeFile(url, "garbage");
    LogLines log;
    StoredSettings stored = SettingsFile::loadStored(url, log.sink());
    // Makes the record differ from the defaults. Without this change, a second fallback would
    // compare equal and go unnoticed.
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
    // No directory can be made below a regular file, so this save fails before there is a folder
    // for its temporary file. The returned error has to carry a code as well as a text that
    // mentions the path in the way.
    const auto error =
        SettingsFile::save(testing::workedExample(), temp.path() / "blocked" / "Halvora" / "settings.json");
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->code);
    EXPECT_NE(error->description.find("blocked"), std::string::npos) << error->description;
    EXPECT_EQ(readFile(temp.path() / "blocked"), "x");
    EXPECT_EQ(readFile(url), before);
}

TEST(SettingsFileSave, FailedOrInterruptedWritesNeverLeaveAHalfWrittenFile) {
    // The two flags are independent because the rename is the point where the new version takes
    // over. Before it, an error goes with the old content. After it the new content is in place: a
    // simulated crash still returns an error, while a failed folder flush returns none.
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
        // The old version must differ from the defaults too, or a load that fell back to them
        // could pass for it.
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
        // Comparing the text as well as the record catches leftovers that a decoder might ignore,
        // such as unknown members or trailing spaces.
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
    // flushFolder is not in the list because it comes after the rename, when the temporary file
    // has already become the settings file.
    for (WriteStage stage : {WriteStage::write, WriteStage::flush, WriteStage::rename}) {
        EXPECT_TRUE(SettingsFile::save(SettingsData{}, url, failingAt(stage)).has_value());
        // No save to this path has succeeded, so the folder must be entirely empty and not even
        // hold settings.json.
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
    // A rename onto the link's own path would replace the link, so the save has to find the target
    // first and replace that.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(real), encodeSettings(testing::workedExample()));
    // Leftovers are looked for in the target's folder, since an atomic rename needs the temporary
    // file on the same file system as the file it replaces.
    EXPECT_EQ(entries(temp.path() / "dotfiles"), std::vector<std::filesystem::path>{"halvora-settings.json"});
}

// Replacing by rename puts a new file with a mode of its own at the path, so the old file's mode
// does not survive by itself and has to be carried over.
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
        // The 200 added applications make the text long, which gives a reader more chance to meet
        // a partly written file. The writer's number in the keys makes the three versions unequal.
        for (int i = 0; i < 200; ++i)
            version.apps["writer" + std::to_string(w) + ".app" + std::to_string(i)].muted = true;
        versions.push_back(version);
    }
    // A version has to exist before the threads start. Otherwise the reader's first load could
    // return the defaults, which count as a foreign record.
    ASSERT_EQ(SettingsFile::save(versions[0], url), std::nullopt);

    std::atomic<bool> done{false};
    std::atomic<int> failedSaves{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // The writer's number is captured by value because the loop variable changes while the
        // threads run. What is captured by reference outlives the threads, which are joined before
        // the test ends.
        writers.emplace_back([&, w] {
            for (int i = 0; i < kSavesPerWriter; ++i) {
                // The save returns an optional error, so a value that tests true means failure.
                if (SettingsFile::save(versions[w], url)) failedSaves.fetch_add(1);
            }
        });
    }
    // Needs no lock: the reader thread alone touches it while running, and the main thread looks
    // at it after the join.
    std::vector<std::string> problems;
    std::thread reader([&] {
        // The check comes at the end so that there is at least one load even if the writers finish
        // first.
        do {
            LogLines log;
            const SettingsData seen = SettingsFile::load(url, log.sink());
            if (!log.lines.empty()) problems.push_back(log.lines.front());
            if (std::find(versions.begin(), versions.end(), seen) == versions.end())
                problems.push_back("foreign record");
        } while (!done.load());
    });
    // The writers are joined before the flag is set, so the reader keeps loading during all 3 × 40
    // = 120 saves. Setting the flag earlier could end it while saves are still running.
    for (auto& writer : writers)
        writer.join();
    done.store(true);
    reader.join();

    EXPECT_EQ(failedSaves.load(), 0);
    EXPECT_TRUE(problems.empty()) << problems.size() << " bad reads, first: " << problems.front();
    // Overlapping saves to one path must each clean up their own temporary file without disturbing
    // another's.
    EXPECT_EQ(entries(temp.path()), std::vector<std::filesystem::path>{"settings.json"});
}

} // namespace
} // namespace halvora::settings
