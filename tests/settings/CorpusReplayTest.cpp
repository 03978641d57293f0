/*
 * Replays each regular file of a settings corpus through the same check the fuzzing code uses, and
 * then tests that the range check can itself find faults. checkSettingsInput() returns a list of
 * problems, and each one becomes a test failure carrying the file's name. The second test damages
 * a default record in one way at a time and expects rangeViolations() to name the damaged value,
 * since a check that reported nothing would let the whole corpus pass.
 */
#include "SettingsFuzzCheck.h"

#include "model/settings/SettingsJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace halvora::settings::fuzzing {
namespace {

// Binary mode keeps the bytes as stored, line endings included. A file that cannot be opened reads
// as an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SettingsCorpus, EveryInputDecodesInRangeAndReadsBackOrFailsCleanly) {
    const std::filesystem::path corpus = HALVORA_SETTINGS_CORPUS;
    // directory_iterator throws on a missing folder; the assertion stops first and prints the
    // path.
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    bool sawRecord = false;
    bool sawFailure = false;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = readFile(entry.path());
        for (const auto& problem : checkSettingsInput(bytes))
            ADD_FAILURE() << entry.path().filename() << ": " << problem;
        (decodes(bytes) ? sawRecord : sawFailure) = true;
    }
    // A corpus of only one kind would leave either the range checks or the failure path untried.
    EXPECT_TRUE(sawRecord);
    EXPECT_TRUE(sawFailure);
}

TEST(SettingsCorpus, RangeCheckFlagsEachKindOfOutOfRangeValue) {
    struct Case {
        std::string reported;
        void (*damage)(SettingsData&);
    };
    const std::vector<Case> cases = {
        {"volumeLimit", [](SettingsData& s) { s.volumeLimit = 1.75f; }},
        {"apps.a.volume = 2.5",
         [](SettingsData& s) {
             // With the limit raised to 2, the limit itself is valid and 2.5 breaks the volume's
             // own upper bound.
             s.volumeLimit = 2.0f;
             s.apps["a"].volume = 2.5f;
         }},
        {"apps.a.volume above the limit", [](SettingsData& s) { s.apps["a"].volume = 1.2f; }},
        {"apps.a.volume = -0.1", [](SettingsData& s) { s.apps["a"].volume = -0.1f; }},
        {"apps.a.eqGains[3]", [](SettingsData& s) { s.apps["a"].eqGains[3] = 12.5f; }},
        {"apps.a.eqPreamp", [](SettingsData& s) { s.apps["a"].eqPreamp = -13.0f; }},
        {"preset p has 9 gains",
         [](SettingsData& s) {
             s.userPresets.push_back({"p", std::vector<float>(9, 0.0f)});
         }},
        {"preset p gain",
         [](SettingsData& s) {
             // Ten gains make the count right, so only the last value, 40, can be reported.
             s.userPresets.push_back({"p", {0, 0, 0, 0, 0, 0, 0, 0, 0, 40}});
         }},
        {"focus.duckLevel = 1.01", [](SettingsData& s) { s.focus.duckLevel = 1.01f; }},
        {"focus.duckLevel = nan",
         [](SettingsData& s) { s.focus.duckLevel = std::numeric_limits<float>::quiet_NaN(); }},
    };
    EXPECT_TRUE(rangeViolations(SettingsData{}).empty());
    for (const auto& c : cases) {
        SettingsData settings;
        c.damage(settings);
        const auto problems = rangeViolations(settings);
        // One damaged value may break more than one rule, so it is enough that some problem starts
        // with the expected text.
        const bool named = std::any_of(problems.begin(), problems.end(),
                                       [&](const std::string& p) { return p.starts_with(c.reported); });
        EXPECT_TRUE(named) << c.reported << " not among " << ::testing::PrintToString(problems);
    }
}

} // namespace
} // namespace halvora::settings::fuzzing
