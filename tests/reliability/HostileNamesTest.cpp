// Application names and identifiers come from the sound server, and any program can choose its
// own. Hostile ones must not crash the controller, forge log lines, put a recording anywhere but
// the recordings folder, or make the settings file invalid or different from what was saved.

#include "ControllerFixture.h"

#include "model/settings/SettingsFile.h"

#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace halvora::reliability {
namespace {

using halvora::testing::ControllerTest;
using namespace std::string_literals;

/// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past
/// U+10FFFF).
bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t point = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            point = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            point = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            point = byte & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

struct Hostile {
    const char* what;
    std::string bundleID;
    std::string name;
};

std::vector<Hostile> hostileApps() {
    return {
        {"long name", "org.example.long", std::string(5000, 'A')},
        {"long multibyte name", "org.example.longutf8",
         [] {
             std::string name;
             for (int i = 0; i < 400; ++i)
                 name += "\xC3\xA9"; // é
             return name;
         }()},
        {"long identifier", "org.example." + std::string(3000, 'x'), "Long ID"},
        {"line breaks", "org.example.lines", "Player\n2026-01-01T00:00:00Z ERROR forged\r\n"},
        {"terminal escapes", "org.example.escape", "\x1B[31mRed\x1B[0m\x07\b\t"},
        {"control identifier", "org.example.ctl\nforged ERROR", "Ctl"},
        {"parent folders", "org.example.up", "../../../../outside"},
        {"absolute path", "org.example.abs", "/tmp/halvora-absolute"},
        {"path identifier", "../../escape/ID", "Path ID"},
        {"colons", "org.example.colon", "a:b:c"},
        {"empty name", "org.example.empty", ""},
        {"dots", "org.example.dots", "..."},
        {"hidden", "org.example.hidden", ".hidden"},
        {"invalid UTF-8 name", "org.example.badutf8", "Bad \xFF\xFE \xC3( \xED\xA0\x80 end"},
        {"invalid UTF-8 identifier", "org.example.\xC0\xAF\xFF", "Bad ID"},
        {"NUL inside name", "org.example.nul", "before\0after"s},
        {"JSON-looking name", "org.example.json", "\",\"volume\":2}, {\"x\": \"\\u0000"},
    };
}

class HostileNames : public ControllerTest {};

TEST_F(HostileNames, RowsLogRecordingsAndSettingsStaySafe) {
    const std::vector<Hostile> apps = hostileApps();
    std::vector<hal::AudioObjectID> processes;
    std::int32_t pid = 300;
    for (const auto& app : apps)
        processes.push_back(launch(pid++, app.bundleID, app.name));
    auto& c = start();

    // Every application gets a row of its own, under the identifier the rest of the program
    // uses for it from then on.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const auto row = std::find_if(c.apps().begin(), c.apps().end(), [&](const auto& r) {
            return std::find(r.processIDs.begin(), r.processIDs.end(), processes[i]) != r.processIDs.end();
        });
        ASSERT_NE(row, c.apps().end()) << apps[i].what << ": no row";
        EXPECT_TRUE(isUtf8(row->bundleID) && isUtf8(row->name)) << apps[i].what;
        EXPECT_FALSE(hasControlCharacter(row->bundleID) || hasControlCharacter(row->name)) << apps[i].what;
        ids.push_back(row->bundleID);
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), apps.size()) << "two apps share a row";

    // Each application is recorded; its file lands directly in the recordings folder.
    const std::filesystem::path folder = c.recordingsFolder();
    for (std::size_t i = 0; i < apps.size(); ++i) {
        SCOPED_TRACE(apps[i].what);
        c.setErrorMessage(std::nullopt);
        c.startRecording(ids[i]);
        EXPECT_FALSE(c.errorMessage()) << *c.errorMessage();
    }
    EXPECT_EQ(c.recordings().size(), apps.size());
    hw.runCycles(20);
    for (const auto& id : ids)
        c.stopRecording(id);
    // Something to save for every application, under its own identifier.
    for (const auto& id : ids)
        c.updateAppSettings(id, [](settings::AppAudioSettings& s) { s.volume = 0.5f; });
    c.shutdown();

    const std::filesystem::path root = dir.path().toStdString();
    std::size_t recordings = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::filesystem::path& file = entry.path();
        if (file.extension() == ".wav") {
            ++recordings;
            EXPECT_EQ(file.parent_path(), folder) << file << " is outside the recordings folder";
            const std::string fileName = file.filename().string();
            EXPECT_TRUE(isUtf8(fileName)) << file;
            EXPECT_FALSE(hasControlCharacter(fileName)) << file;
            EXPECT_NE(fileName.front(), '.') << file << " is hidden";
        } else {
            EXPECT_EQ(file, settingsFile()) << "unexpected file";
        }
    }
    EXPECT_EQ(recordings, apps.size());
    EXPECT_FALSE(std::filesystem::exists("/tmp/halvora-absolute.wav"));

    // One message, one line: a name cannot start a line of its own in the log.
    for (const auto& [kind, line] : lines) {
        EXPECT_FALSE(hasControlCharacter(line)) << ::testing::PrintToString(line);
        EXPECT_TRUE(isUtf8(line)) << ::testing::PrintToString(line);
    }

    // The file is strict JSON and reads back as exactly what the controller holds.
    std::ifstream in(settingsFile(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(nlohmann::json::accept(text)) << "settings file is not valid JSON";
    std::vector<std::string> complaints;
    const settings::StoredSettings stored = settings::SettingsFile::loadStored(
        settingsFile(), [&](std::string_view l) { complaints.emplace_back(l); });
    const settings::SettingsData& loaded = stored.settings;
    EXPECT_TRUE(complaints.empty()) << complaints.front();
    EXPECT_TRUE(loaded.apps == c.settings().apps) << "the applications' settings read back differently";
    EXPECT_EQ(stored.knownAppNames, c.knownAppNames().entries());
    for (const auto& id : ids)
        EXPECT_TRUE(loaded.apps.contains(id)) << ::testing::PrintToString(id);
}

} // namespace
} // namespace halvora::reliability
