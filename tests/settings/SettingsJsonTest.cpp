/*
 * Pins down the JSON text of the settings in both directions: which members are written, in what
 * order and with which digits, and what reading the text gives back. Exact-text tests fix the
 * layout, round trips compare the decoded record with the encoded one, and a check of key sets
 * shows that unknown members are dropped. Where order matters the text is parsed as ordered_json,
 * because plain json sorts its keys and would hide a wrong order. Nothing here touches the disk;
 * strings go straight from the encoder to the decoder.
 */
#include "model/settings/SettingsJson.h"

#include "SettingsTestRecords.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

namespace halvora::settings {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

/// Every leaf of a document in the order the text holds it, with its path; arrays count as
/// leaves so that their elements are compared in order too.
void flatten(const ordered_json& value, const std::string& path,
             std::vector<std::pair<std::string, json>>& out) {
    // An empty object counts as a leaf. If it were descended into, it would add nothing to the
    // list and look the same as a missing member.
    if (value.is_object() && !value.empty()) {
        for (const auto& [key, member] : value.items())
            flatten(member, path.empty() ? key : path + " → " + key, out);
    } else {
        // Going through text turns the ordered value into a plain json that can be compared with
        // the expected ones. Key order inside array elements, such as a preset's, no longer
        // matters after this step.
        out.emplace_back(path, json::parse(value.dump()));
    }
}

TEST(SettingsJson, WorkedExampleIsWrittenMemberByMemberInKeyOrder) {
    const std::string text = encodeSettings(testing::workedExample(), testing::workedExampleNames());

    std::vector<std::pair<std::string, json>> written;
    flatten(ordered_json::parse(text), "", written);

    const json defaultCallApps = FocusSettings::defaultCallApps();
    // The position of each pair counts, since the lists are compared index by index. Numbers are
    // compared by value, so the integer -3 matches a written -3.0, while 0.2 matches only if the
    // float was written with its short digits.
    const std::vector<std::pair<std::string, json>> expected = {
        {"appearance → animations", true},
        {"appearance → glass", false},
        {"appearance → levelMeters", true},
        {"appearance → theme", "dark"},
        {"apps → com.apple.Music → eqEnabled", true},
        {"apps → com.apple.Music → eqGains", json::array({4, 3, 1, 0, 0, 0, 0, 1, 3, 4})},
        {"apps → com.apple.Music → eqPreamp", -3},
        {"apps → com.apple.Music → eqPresetName", nullptr},
        {"apps → com.apple.Music → muted", false},
        {"apps → com.apple.Music → outputUID", "alsa_output.usb-Focusrite_Scarlett_2i2-00.analog-stereo"},
        {"apps → com.apple.Music → volume", 1.25},
        {"eqAutoHeadroom", true},
        {"focus → callApps", defaultCallApps},
        {"focus → duckLevel", 0.2},
        {"focus → enabled", true},
        {"knownAppNames → com.apple.Music", "Music"},
        {"recordingsFolder", "/home/ada/Music/Takes"},
        {"userPresets", json::array({{{"gains", {2, 2, 1, 0, -1, -1, 0, 1, 2, 2.5}}, {"name", "My Mix"}}})},
        {"volumeLimit", 1.5},
    };
    // Stops the test on a length mismatch, because the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(written.size(), expected.size()) << text;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(written[i].first, expected[i].first) << "member " << i;
        EXPECT_EQ(written[i].second, expected[i].second) << expected[i].first;
    }
}

TEST(SettingsJson, WorkedExampleReadsBackEqualAndObeysTheLimit) {
    const SettingsData original = testing::workedExample();
    EXPECT_EQ(decodeSettings(encodeSettings(original)), original);

    json document = json::parse(encodeSettings(original));
    // Lowers the limit in the text alone, from 1.5 to 1.0. The stored volume of 1.25 is then above
    // it and must come back as 1.0.
    document["volumeLimit"] = 1.0;
    EXPECT_EQ(decodeSettings(document.dump()).apps.at("com.apple.Music").volume, 1.0f);
}

TEST(SettingsJson, PrettyPrintsWithTwoSpaceIndentationOneMemberPerLine) {
    SettingsData settings;
    // The default list depends on the platform, so a single fixed entry keeps the expected text
    // the same everywhere.
    settings.focus.callApps = {"us.zoom.xos"};
    settings.apps["org.example.Player"].volume = 0.85f;
    settings.apps["org.example.Player"].eqGains = {1, 0, 0, 0, 0, 0, 0, 0, 0, -1.5f};
    // The unset recordingsFolder and outputUID do not appear at all, whereas an empty map or list
    // is written as {} or []. Whole numbers keep their ".0", and the text ends with a newline.
    const std::string expected = R"({
  "appearance": {
    "animations": true,
    "glass": true,
    "levelMeters": true,
    "theme": "system"
  },
  "apps": {
    "org.example.Player": {
      "eqEnabled": false,
      "eqGains": [
        1.0,
        0.0,
        0.0,
        0.0,
        0.0,
        0.0,
        0.0,
        0.0,
        0.0,
        -1.5
      ],
      "eqPreamp": 0.0,
      "eqPresetName": "Flat",
      "muted": false,
      "volume": 0.85
    }
  },
  "eqAutoHeadroom": true,
  "focus": {
    "callApps": [
      "us.zoom.xos"
    ],
    "duckLevel": 0.2,
    "enabled": true
  },
  "knownAppNames": {},
  "userPresets": [],
  "volumeLimit": 1.0
}
)";
    EXPECT_EQ(encodeSettings(settings), expected);
}

TEST(SettingsJson, EmptyObjectDecodesToExactlyTheDefaults) {
    const SettingsData decoded = decodeSettings("{}");
    EXPECT_EQ(decoded, SettingsData{});
    // The platform's list: the eleven macOS identifiers first (CallAppsTest), then, on Linux, the
    // same services' Linux identifiers.
    EXPECT_EQ(decoded.focus.callApps, FocusSettings::defaultCallApps());
    EXPECT_EQ(decoded.focus.callApps.front(), "us.zoom.xos");
}

TEST(SettingsJson, DefaultsHaveTheDocumentedValues) {
    // Tests that compare with a default-constructed record would silently follow a changed
    // default. The literals here would not.
    const SettingsData d;
    EXPECT_TRUE(d.apps.empty());
    EXPECT_TRUE(d.focus.enabled);
    EXPECT_EQ(d.focus.duckLevel, 0.2f);
    EXPECT_FALSE(d.recordingsFolder.has_value());
    EXPECT_TRUE(StoredSettings{}.knownAppNames.empty());
    EXPECT_TRUE(d.userPresets.empty());
    EXPECT_EQ(d.appearance, (AppearanceSettings{Theme::system, true, true, true}));
    EXPECT_EQ(d.volumeLimit, 1.0f);
    EXPECT_TRUE(d.eqAutoHeadroom);

    const AppAudioSettings app;
    EXPECT_EQ(app.volume, 1.0f);
    EXPECT_FALSE(app.muted);
    EXPECT_FALSE(app.outputUID.has_value());
    EXPECT_FALSE(app.eqEnabled);
    EXPECT_EQ(app.eqPresetName, "Flat");
    EXPECT_EQ(app.eqGains, EQGains{});
    EXPECT_EQ(app.eqPreamp, 0.0f);
}

TEST(SettingsJson, EveryDefaultCallAppHasAKnownName) {
    const auto& names = FocusSettings::knownNames();
    const auto& ids = FocusSettings::defaultCallApps();
    // Equal sizes, together with a name for each identifier, leave no room for a stray name as
    // long as the list has no duplicates.
    EXPECT_EQ(names.size(), ids.size());
    for (const auto& id : ids)
        EXPECT_TRUE(names.contains(id)) << id;
    EXPECT_EQ(names.at("Cisco-Systems.Spark"), "Webex");
    EXPECT_EQ(names.at("com.google.Chrome.app.kjgfgldnnfoeklkmfkjfagphfepbbdan"), "Google Meet");
    EXPECT_EQ(names.at("com.microsoft.teams"), "Microsoft Teams (classic)");
}

TEST(SettingsJson, ThemesRoundTripThroughTheirNamesInPickerOrder) {
    const std::vector<std::pair<Theme, std::string_view>> cases = {
        {Theme::system, "system"}, {Theme::light, "light"}, {Theme::dark, "dark"}};
    ASSERT_EQ(allThemes.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(allThemes[i], cases[i].first);
        EXPECT_EQ(themeName(cases[i].first), cases[i].second);
        EXPECT_EQ(themeFromName(cases[i].second), cases[i].first);
    }
    // Names match only in their exact case, and an unknown one gives nullopt instead of some
    // default theme, which leaves the choice of fallback to the caller.
    EXPECT_EQ(themeFromName("Dark"), std::nullopt);
    EXPECT_EQ(themeFromName(""), std::nullopt);
}

TEST(SettingsJson, FloatsAreWrittenWithTheirShortestDigits) {
    // A float widened to double prints its long expansion: 0.85f would become 0.8500000238418579.
    // The expected texts require jsonNumber to give the double that belongs to the short decimal
    // instead.
    const std::vector<std::pair<float, std::string>> cases = {
        {0.85f, "0.85"},   {0.2f, "0.2"},    {1.25f, "1.25"}, {0.1f, "0.1"},
        {-3.0f, "-3.0"},   {12.0f, "12.0"},  {2.0f, "2.0"},   {1.0f / 3.0f, "0.33333334"},
        {-11.9f, "-11.9"}, {1e-7f, "1e-07"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(json(jsonNumber(value)).dump(), text) << value;
    }
}

TEST(SettingsJson, EveryFloatReadsBackAsTheSameFloat) {
    // The fixed seed repeats the same values on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20260314);
    std::uniform_real_distribution<float> gains(-12.0f, 12.0f);
    std::uniform_real_distribution<float> volumes(0.0f, 2.0f);
    std::uniform_int_distribution<std::uint32_t> bits;
    std::vector<float> values;
    for (int i = 0; i < 20000; ++i) {
        values.push_back(gains(random));
        values.push_back(volumes(random));
        // Random bit patterns reach very large and very small magnitudes that the two ranges
        // hardly touch. Infinities and NaN are skipped because JSON has no numbers for them.
        const float any = std::bit_cast<float>(bits(random));
        if (std::isfinite(any)) values.push_back(any);
    }
    // The extremes are added by hand because random patterns are unlikely to hit them: the largest
    // float, the smallest subnormal and the smallest normal one.
    values.push_back(std::numeric_limits<float>::max());
    values.push_back(std::numeric_limits<float>::denorm_min());
    values.push_back(std::numeric_limits<float>::min());
    for (float value : values) {
        const std::string text = json(jsonNumber(value)).dump();
        const float back = static_cast<float>(json::parse(text).get<double>());
        // Compares bits because == treats 0.0 and -0.0 as equal and would miss a lost sign.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(value))
            << "value " << value << " written as " << text;
        // The text names exactly the float's shortest decimal, not a longer expansion of it.
        char shortest[32];
        // Without a precision argument, to_chars gives the fewest digits that still read back as
        // the same float. Parsed as a double, they are the value the written text must have: 0.1
        // for 0.1f, not 0.10000000149011612.
        const auto end = std::to_chars(shortest, shortest + sizeof shortest, value).ptr;
        double shortestValue = 0;
        std::from_chars(shortest, end, shortestValue);
        ASSERT_EQ(json::parse(text).get<double>(), shortestValue)
            << "value " << value << " written as " << text;
    }
}

TEST(SettingsJson, AbsentOptionalsAreLeftOutOrWrittenAsNull) {
    SettingsData settings;
    // The two absent values are written differently. An outputUID that is not set is left out,
    // while eqPresetName is written as null, which keeps "no preset" apart from the default name
    // "Flat".
    settings.apps["a"].eqPresetName = std::nullopt;
    settings.apps["a"].outputUID = std::nullopt;
    const json document = json::parse(encodeSettings(settings));
    EXPECT_FALSE(document.contains("recordingsFolder"));
    EXPECT_FALSE(document["apps"]["a"].contains("outputUID"));
    ASSERT_TRUE(document["apps"]["a"].contains("eqPresetName"));
    EXPECT_TRUE(document["apps"]["a"]["eqPresetName"].is_null());

    const SettingsData back = decodeSettings(document.dump());
    EXPECT_EQ(back.apps.at("a").eqPresetName, std::nullopt);
    EXPECT_EQ(back.apps.at("a").outputUID, std::nullopt);
    EXPECT_EQ(back, settings);
}

// An application that never had its balance or leveller touched is written as before they existed.
TEST(SettingsJson, BalanceAndLevelerAreWrittenOnlyWhenSet) {
    struct Case {
        float balance;
        bool leveler;
        bool balanceWritten;
        bool levelerWritten;
    };
    // The two settings are covered alone, together and both untouched, so each must decide for
    // itself whether it is written.
    for (const Case c : {Case{0.0f, false, false, false}, Case{-0.3f, false, true, false},
                         Case{1.0f, true, true, true}, Case{0.0f, true, false, true}}) {
        SCOPED_TRACE(std::to_string(c.balance) + (c.leveler ? ", leveller on" : ""));
        SettingsData settings;
        settings.apps["a"].balance = c.balance;
        settings.apps["a"].leveler = c.leveler;
        // The indexing refers into a temporary document, so the entry is copied to outlive it.
        const json app = json::parse(encodeSettings(settings))["apps"]["a"];
        EXPECT_EQ(app.contains("balance"), c.balanceWritten);
        EXPECT_EQ(app.contains("leveler"), c.levelerWritten);
        if (c.balanceWritten) {
            // Compares with jsonNumber's result because -0.3f widened directly is not the double
            // that the text -0.3 reads as.
            EXPECT_EQ(app["balance"].get<double>(), jsonNumber(c.balance));
        }
        EXPECT_EQ(decodeSettings(encodeSettings(settings)), settings);
    }
}

/// The key sets of every object the writer produces, so that nothing read from a file but not
/// known to the record can come back.
void expectOnlyKnownMembers(const json& document) {
    using Keys = std::set<std::string>;
    const auto keys = [](const json& object) {
        Keys result;
        for (const auto& [key, value] : object.items())
            result.insert(key);
        return result;
    };
    // The sets must be equal, so a missing member fails just like an unknown one. The document
    // therefore needs recordingsFolder and an outputUID in each application, and balance and
    // leveler have to be at their defaults.
    EXPECT_EQ(keys(document), (Keys{"appearance", "apps", "eqAutoHeadroom", "focus", "knownAppNames",
                                    "recordingsFolder", "userPresets", "volumeLimit"}));
    EXPECT_EQ(keys(document["appearance"]), (Keys{"animations", "glass", "levelMeters", "theme"}));
    EXPECT_EQ(keys(document["focus"]), (Keys{"callApps", "duckLevel", "enabled"}));
    for (const auto& [id, app] : document["apps"].items()) {
        EXPECT_EQ(keys(app),
                  (Keys{"eqEnabled", "eqGains", "eqPreamp", "eqPresetName", "muted", "outputUID", "volume"}))
            << id;
    }
    for (const auto& preset : document["userPresets"])
        EXPECT_EQ(keys(preset), (Keys{"gains", "name"}));
}

TEST(SettingsJson, UnknownMembersAnywhereDisappearAtTheNextSave) {
    // Puts an unknown member at the top level and inside appearance, an application, focus and a
    // preset. The known members around them must still be read.
    const std::string input = R"({
        "futureTopLevel": {"nested": [1, 2, {"deep": true}]},
        "appearance": {"theme": "light", "blur": 12},
        "apps": {"com.example.A": {"volume": 0.5, "outputUID": "dev", "spatial": true}},
        "focus": {"enabled": false, "priority": "high"},
        "knownAppNames": {"com.example.A": "A"},
        "recordingsFolder": "/tmp/rec",
        "userPresets": [{"name": "Mine", "gains": [0,0,0,0,0,0,0,0,0,0], "colour": "red"}],
        "volumeLimit": 2
    })";
    const SettingsData decoded = decodeSettings(input);
    EXPECT_EQ(decoded.apps.at("com.example.A").volume, 0.5f);
    EXPECT_EQ(decoded.appearance.theme, Theme::light);
    EXPECT_FALSE(decoded.focus.enabled);
    expectOnlyKnownMembers(json::parse(encodeSettings(decoded)));
}

TEST(SettingsJson, InvalidUtf8InAStringDoesNotFailTheWrite) {
    SettingsData settings;
    // The bytes 0xff and 0xfe never occur in valid UTF-8. By default nlohmann's dump throws on
    // such a string, so the encoder has to ask for a more tolerant handling.
    settings.recordingsFolder = std::string("/home/ada/\xff\xfe-takes");
    const std::string text = encodeSettings(settings);
    const SettingsData back = decodeSettings(text);
    ASSERT_TRUE(back.recordingsFolder.has_value());
    // Only the text on either side of the bad bytes is checked, which leaves open what takes their
    // place. The valid part before them, "/home/ada/", is 10 bytes long.
    EXPECT_EQ(back.recordingsFolder->substr(0, 10), "/home/ada/");
    EXPECT_NE(back.recordingsFolder->find("-takes"), std::string::npos);
}

} // namespace
} // namespace halvora::settings
