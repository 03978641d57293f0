/*
 * Builds settings texts of extreme size, depth or magnitude in memory and passes them to the
 * decoder. The inputs that can be read are compared with exact clamped values, so the ordinary
 * rules have to hold at this scale too. The others must end in SettingsDecodeError; any other
 * exception would escape the handlers and fail the test.
 */
#include "model/settings/SettingsJson.h"

#include <gtest/gtest.h>

namespace halvora::settings {
namespace {

// Hostile or absurd files: each must end in a record or a decoding error, never a crash, a
// stack overflow or a hang. The sanitizer builds run these too.

TEST(SettingsLargeInput, HundredThousandApplicationsLoadWithTheirRulesApplied) {
    std::string text = R"({"volumeLimit":1.5,"apps":{)";
    constexpr int kApps = 100000;
    for (int i = 0; i < kApps; ++i) {
        if (i > 0) text += ',';
        text += "\"app." + std::to_string(i) + "\":";
        text +=
            (i % 10 == 0) ? R"({"muted":"broken"})" : R"({"volume":1.9,"eqGains":[20,0,0,0,0,0,0,0,0,-20]})";
    }
    text += "}}";
    const SettingsData settings = decodeSettings(text);
    // Every tenth entry has text for "muted" and is dropped on its own, which leaves 90,000 of
    // 100,000.
    EXPECT_EQ(settings.apps.size(), static_cast<std::size_t>(kApps - kApps / 10));
    // ASSERT stops at the first wrong entry instead of printing up to 90,000 failures. The volume
    // 1.9 comes down to the file's limit of 1.5, and the gains 20 and -20 to 12 and -12.
    for (const auto& [id, app] : settings.apps) {
        ASSERT_EQ(app.volume, 1.5f) << id;
        ASSERT_EQ(app.eqGains.front(), 12.0f) << id;
        ASSERT_EQ(app.eqGains.back(), -12.0f) << id;
    }
}

TEST(SettingsLargeInput, DeepNestingIsRefusedWithoutRecursing) {
    struct Case {
        const char* name;
        std::string text;
    };
    constexpr std::size_t kDepth = 1'000'000;
    const std::vector<Case> cases = {
        {"arrays", std::string(kDepth, '[') + std::string(kDepth, ']')},
        {"objects",
         [] {
             std::string t;
             for (std::size_t i = 0; i < kDepth; ++i)
                 t += "{\"a\":";
             return t + "0" + std::string(kDepth, '}');
         }()},
        {"inside apps",
         [] {
             std::string t = R"({"apps":{"x":)";
             t += std::string(kDepth, '[');
             return t + std::string(kDepth, ']') + "}}";
         }()},
        {"unterminated", std::string(kDepth, '[')},
    };
    for (const auto& c : cases) {
        try {
            decodeSettings(c.text);
            ADD_FAILURE() << c.name << " decoded";
        } catch (const SettingsDecodeError& error) {
            // The message must mention nesting even for the unterminated text, so the depth is
            // refused before the missing end is noticed. Inside "apps" it also fails the whole
            // document, unlike other damage to an entry.
            EXPECT_NE(std::string(error.what()).find("nesting"), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
}

TEST(SettingsLargeInput, FiftyMegabytesOfWhitespace) {
    std::string blank(50u << 20, ' ');
    EXPECT_THROW(decodeSettings(blank), SettingsDecodeError);
    // Two blanks are replaced by two characters, so the size stays at 52,428,800 bytes with the
    // object in the middle.
    blank.replace(blank.size() / 2, 2, "{}");
    EXPECT_EQ(decodeSettings(blank), SettingsData{});
}

TEST(SettingsLargeInput, HugeStringsAndNumbersStayInRange) {
    const std::string name(4u << 20, 'n');
    const std::string text = R"({"knownAppNames":{"a":")" + name + R"("},"focus":{"duckLevel":1e308},)" +
                             R"("apps":{"a":{"volume":-1e308,"eqPreamp":123456789012345678901234567890}}})";
    const StoredSettings stored = decodeStoredSettings(text);
    const SettingsData& settings = stored.settings;
    // The decoder returns the 4,194,304-byte name uncut; the length bound belongs to
    // KnownAppNames.
    EXPECT_EQ(stored.knownAppNames.at("a").size(), name.size());
    // 1e308 fits a double but lies far outside the range of float, and still ends at the nearest
    // bound.
    EXPECT_EQ(settings.focus.duckLevel, 1.0f);
    EXPECT_EQ(settings.apps.at("a").volume, 0.0f);
    EXPECT_EQ(settings.apps.at("a").eqPreamp, 12.0f);
}

} // namespace
} // namespace halvora::settings
