#include "model/settings/AppLanguage.h"

#include "TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace halvora::settings {
namespace {

using halvora::testing::readFile;
using halvora::testing::TempFolder;
using halvora::testing::writeFile;
using nlohmann::json;

/// Records what relaunch() asks of the platform; the open attempt completes when the test says.
struct FakeRelauncher {
    std::vector<std::string> calls;
    std::function<void()> pendingCompletion;

    // Both callbacks capture this, so the fake must stay in place and outlive every AppLanguage
    // built from it; the tests declare it first, so it is destroyed last.
    Relauncher relauncher() {
        return {[this](std::function<void()> done) {
                    calls.push_back("open");
                    // Keeping the callback instead of calling it leaves the open attempt
                    // unfinished, which lets a test look at the state in between.
                    pendingCompletion = std::move(done);
                },
                [this] { calls.push_back("terminate"); }};
    }
};

// Only the first element decides, yet the whole list must be well formed: ["de", "pl"] gives
// "system" because "de" comes first, and ["pl", 3] gives "system" although "pl" is supported.
TEST(AppLanguage, CurrentIsTheStoredSupportedCodeOrSystem) {
    struct Case {
        const char* name;
        std::optional<std::string> file; // absent: no preferences file
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt, "system"},
        {"no key", R"({"other": 1})", "system"},
        {"polish", R"({"AppleLanguages": ["pl"]})", "pl"},
        {"english", R"({"AppleLanguages": ["en"]})", "en"},
        {"explicit system", R"({"AppleLanguages": ["system"]})", "system"},
        {"unsupported first element, even with pl after it", R"({"AppleLanguages": ["de", "pl"]})", "system"},
        {"first of several supported", R"({"AppleLanguages": ["pl", "en"]})", "pl"},
        {"empty list", R"({"AppleLanguages": []})", "system"},
        {"not a list", R"({"AppleLanguages": "pl"})", "system"},
        {"list with a non-string", R"({"AppleLanguages": ["pl", 3]})", "system"},
        {"codes are exact", R"({"AppleLanguages": ["PL"]})", "system"},
        {"not JSON", "AppleLanguages=pl", "system"},
        {"not an object", R"(["pl"])", "system"},
        {"empty file", "", "system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const auto file = temp.path() / "preferences.json";
        if (c.file) writeFile(file, *c.file);
        FakeRelauncher fake;
        EXPECT_EQ(AppLanguage(fake.relauncher(), file).current(), c.expected);
    }
}

TEST(AppLanguage, SetStoresAOneElementListAndSystemRemovesTheKey) {
    TempFolder temp;
    // The test does not create the "Halvora" folder, so the first set() has to make it before it
    // can write.
    const auto file = temp.path() / "Halvora" / "preferences.json";
    FakeRelauncher fake;
    AppLanguage language(fake.relauncher(), file);

    EXPECT_FALSE(language.set("pl"));
    EXPECT_EQ(language.current(), "pl");
    EXPECT_EQ(json::parse(readFile(file)), json({{"AppleLanguages", {"pl"}}}));

    EXPECT_FALSE(language.set("en"));
    EXPECT_EQ(json::parse(readFile(file)), json({{"AppleLanguages", {"en"}}}));

    EXPECT_FALSE(language.set("system"));
    EXPECT_EQ(language.current(), "system");
    // The file must still parse after the key is gone: choosing "system" removes one member and
    // leaves a valid document.
    EXPECT_FALSE(json::parse(readFile(file)).contains("AppleLanguages"));
    EXPECT_TRUE(fake.calls.empty());
}

TEST(AppLanguage, SetKeepsOtherPreferencesAndIsSeparateFromTheSettingsFile) {
    TempFolder temp;
    const auto file = temp.path() / "preferences.json";
    writeFile(file, R"({"windowFrame": [1, 2, 3, 4]})");
    writeFile(temp.path() / "settings.json", "{}");
    FakeRelauncher fake;
    AppLanguage language(fake.relauncher(), file);
    ASSERT_FALSE(language.set("pl"));
    EXPECT_EQ(json::parse(readFile(file)),
              json::parse(R"({"windowFrame": [1, 2, 3, 4], "AppleLanguages": ["pl"]})"));
    EXPECT_EQ(readFile(temp.path() / "settings.json"), "{}");
}

TEST(AppLanguage, SetReportsAFolderThatCannotBeCreated) {
    TempFolder temp;
    writeFile(temp.path() / "blocked", "x");
    FakeRelauncher fake;
    // "blocked" is a regular file, so no folder can be made at that path and set() has nowhere to
    // write.
    AppLanguage language(fake.relauncher(), temp.path() / "blocked" / "preferences.json");
    EXPECT_TRUE(language.set("pl"));
    EXPECT_EQ(language.current(), "system");
}

TEST(AppLanguage, DefaultPreferencesLiveBesideTheSettings) {
    const auto reader = [](const char* name) -> std::optional<std::string> {
        // Comparing through string_view compares the text; a bare == on two const char* would
        // compare addresses.
        if (std::string_view(name) == "XDG_CONFIG_HOME") return "/cfg";
        return std::nullopt;
    };
    EXPECT_EQ(AppLanguage::defaultPreferencesURL(reader), "/cfg/Halvora/preferences.json");
    EXPECT_EQ(AppLanguage::supportedCodes, (std::array<std::string_view, 3>{"system", "en", "pl"}));
}

TEST(AppLanguage, RelaunchEndsThisInstanceOnlyAfterTheOpenAttemptCompletes) {
    TempFolder temp;
    FakeRelauncher fake;
    AppLanguage language(fake.relauncher(), temp.path() / "preferences.json");
    language.relaunch();
    EXPECT_EQ(fake.calls, std::vector<std::string>{"open"})
        << "must not end before the new instance is asked for";
    // Calling an empty std::function throws, so the test stops here if relaunch() handed over no
    // completion.
    ASSERT_TRUE(fake.pendingCompletion);
    fake.pendingCompletion();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open", "terminate"}));
}

TEST(AppLanguage, RelaunchStillEndsThisInstanceWhenTheNewOneCannotStart) {
    TempFolder temp;
    std::vector<std::string> calls;
    Relauncher failing{[&](std::function<void()> done) {
                           calls.push_back("open failed");
                           // Completion runs inside the open call, before relaunch() has returned,
                           // so both orders of events are covered.
                           done();
                       },
                       [&] { calls.push_back("terminate"); }};
    AppLanguage language(failing, temp.path() / "preferences.json");
    ASSERT_FALSE(language.set("pl"));
    language.relaunch();
    EXPECT_EQ(calls, (std::vector<std::string>{"open failed", "terminate"}));
    EXPECT_EQ(language.current(), "pl") << "the choice stays for the next start";
}

} // namespace
} // namespace halvora::settings
