/*
 * Checks the settings decoder with a table of JSON texts, each paired with the record it must give
 * or with words its error must contain. A row that reads starts from a default SettingsData and
 * applies only its own changes, so members it does not mention are checked against their defaults
 * as well. One test walks the table and takes the record path or the failure path for each row.
 * Two smaller tests cover what the table cannot show: the known names returned beside the
 * settings, and the decoding of a single application entry.
 */
#include "model/settings/SettingsJson.h"

#include "SettingsTestRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace halvora::settings {
namespace {

/// One input document and what it must read as: the default record changed by `expect`, or a
/// failure of the whole document whose description names `failureMentions`.
struct DecodeCase {
    const char* name;
    std::string input;
    // Null in rows that must fail, and calling an empty std::function throws, so failureMentions
    // has to be looked at first.
    std::function<void(SettingsData&)> expect;
    std::optional<std::string> failureMentions = std::nullopt;
};

// The initializer stops after three members, so failureMentions keeps its default of nullopt, and
// that marks the row as one that reads.
DecodeCase reads(const char* name, std::string input, std::function<void(SettingsData&)> expect) {
    return {name, std::move(input), std::move(expect)};
}

// The words in mentions need only occur somewhere in the error text, so a member path such as
// "focus.callApps[1]" is enough and the rest of the wording may change.
DecodeCase fails(const char* name, std::string input, std::string mentions) {
    return {name, std::move(input), nullptr, std::move(mentions)};
}

// Starts from a default entry so that a row states only what differs. If a default changes, the
// expected records follow it.
AppAudioSettings appWith(const std::function<void(AppAudioSettings&)>& change) {
    AppAudioSettings app;
    change(app);
    return app;
}

// A valid list of ten gains. The failing rows that use it have nothing wrong but the name, so the
// error has to be about the name.
const std::string kTenZeros = "[0,0,0,0,0,0,0,0,0,0]";

// The rows fix how far damage spreads. A number out of range is corrected in place, a wrong type
// inside an application entry drops that entry, and a wrong type in most other places fails the
// document. Types are checked before counts: nine gains become ten zeros, but nine gains with a
// text among them ("g9") drop the entry. For depth, 60 arrays inside one object make 61 levels and
// pass, while 65 are refused.
std::vector<DecodeCase> cases() {
    return {
        reads("empty object", "{}", [](SettingsData&) {}),
        reads("null members take defaults",
              R"({"apps":null,"focus":null,"recordingsFolder":null,"knownAppNames":null,"userPresets":null,
                  "appearance":null,"volumeLimit":null,"eqAutoHeadroom":null})",
              [](SettingsData&) {}),
        reads("leading byte order mark and whitespace", "\xEF\xBB\xBF \n\t{}\n", [](SettingsData&) {}),

        // volume limit and the cross-field rule
        reads("limit 1.75 is not a limit: 1.0, and louder apps come down to it",
              R"({"volumeLimit":1.75,"apps":{"a":{"volume":1.5},"b":{"volume":0.5},"c":{"volume":1.0}}})",
              [](SettingsData& s) {
                  // The limit 1.75 is not accepted and falls back to 1.0 rather than to a
                  // neighbour such as 1.5 or 2. The volumes are then held to that fallback, so 1.5
                  // becomes 1.0 while 0.5 stays.
                  s.apps["a"] = appWith([](auto& a) { a.volume = 1.0f; });
                  s.apps["b"] = appWith([](auto& a) { a.volume = 0.5f; });
                  // The volume 1.0 is the default, so the entry equals an untouched one, but it
                  // must still be present in the map.
                  s.apps["c"] = AppAudioSettings{};
              }),
        reads("limit 2 keeps 1.8", R"({"volumeLimit":2,"apps":{"a":{"volume":1.8}}})",
              [](SettingsData& s) {
                  // The limit has to be in the expected record too: under the default limit of
                  // 1.0, the volume 1.8 would come down to 1.0.
                  s.volumeLimit = 2.0f;
                  s.apps["a"] = appWith([](auto& a) { a.volume = 1.8f; });
              }),
        reads("each allowed limit is kept",
              R"({"volumeLimit":1.25,"apps":{"a":{"volume":1.25},"b":{"volume":1.3}}})",
              [](SettingsData& s) {
                  s.volumeLimit = 1.25f;
                  s.apps["a"] = appWith([](auto& a) { a.volume = 1.25f; });
                  // 1.3 exceeds the limit of 1.25 and comes down to it, while "a" sits exactly on
                  // the limit and is kept.
                  s.apps["b"] = appWith([](auto& a) { a.volume = 1.25f; });
              }),
        reads("limit 1.5", R"({"volumeLimit":1.5})", [](SettingsData& s) { s.volumeLimit = 1.5f; }),
        reads("limit near but not equal to 1.25", R"({"volumeLimit":1.2501})", [](SettingsData&) {}),
        reads("limit 0", R"({"volumeLimit":0})", [](SettingsData&) {}),
        reads("limit huge", R"({"volumeLimit":1e300})", [](SettingsData&) {}),
        fails("limit as text", R"({"volumeLimit":"1.5"})", "volumeLimit"),

        // per-application numbers
        reads("volume below 0 reads as 0", R"({"apps":{"a":{"volume":-0.5}}})",
              [](SettingsData& s) { s.apps["a"] = appWith([](auto& a) { a.volume = 0.0f; }); }),
        reads("volume 3 reads as 2, then the limit", R"({"apps":{"a":{"volume":3}}})",
              [](SettingsData& s) { s.apps["a"] = appWith([](auto& a) { a.volume = 1.0f; }); }),
        reads("volume 3 under limit 2 reads as 2", R"({"volumeLimit":2.0,"apps":{"a":{"volume":3}}})",
              [](SettingsData& s) {
                  s.volumeLimit = 2.0f;
                  // Two bounds apply in turn, the volume's own range of 0 to 2 and then the limit.
                  // Here 3 becomes 2 and the limit leaves it there; in the row before, the default
                  // limit takes it on to 1.0.
                  s.apps["a"] = appWith([](auto& a) { a.volume = 2.0f; });
              }),
        reads("volume beyond any float",
              R"({"volumeLimit":2,"apps":{"a":{"volume":1e300},"b":{"volume":-1e300}}})",
              [](SettingsData& s) {
                  s.volumeLimit = 2.0f;
                  // 1e300 is finite as a double but too large for a float, so it must come out as
                  // the bound and not as infinity.
                  s.apps["a"] = appWith([](auto& a) { a.volume = 2.0f; });
                  s.apps["b"] = appWith([](auto& a) { a.volume = 0.0f; });
              }),
        reads("nine gains read as ten zeros", R"({"apps":{"a":{"eqGains":[1,2,3,4,5,6,7,8,9]}}})",
              [](SettingsData& s) { s.apps["a"] = AppAudioSettings{}; }),
        reads("eleven gains read as ten zeros", R"({"apps":{"a":{"eqGains":[1,1,1,1,1,1,1,1,1,1,1]}}})",
              [](SettingsData& s) { s.apps["a"] = AppAudioSettings{}; }),
        reads("gains clamped one by one", R"({"apps":{"a":{"eqGains":[20,-20,12,-12,0.5,0,0,0,0,11.9]}}})",
              [](SettingsData& s) {
                  // Each gain is held to -12 to 12 on its own: 20 becomes 12, while 0.5 and 11.9
                  // pass unchanged. Only a wrong number of gains resets the whole list, as the two
                  // rows above show.
                  s.apps["a"] =
                      appWith([](auto& a) { a.eqGains = {12, -12, 12, -12, 0.5f, 0, 0, 0, 0, 11.9f}; });
              }),
        reads("preamp clamped",
              R"({"apps":{"a":{"eqPreamp":-30},"b":{"eqPreamp":12.5},"c":{"eqPreamp":-3}}})",
              [](SettingsData& s) {
                  s.apps["a"] = appWith([](auto& a) { a.eqPreamp = -12; });
                  // The preamp has the same range as the gains, so 12.5 loses only its excess.
                  s.apps["b"] = appWith([](auto& a) { a.eqPreamp = 12; });
                  s.apps["c"] = appWith([](auto& a) { a.eqPreamp = -3; });
              }),
        reads("balance clamped to either end",
              R"({"apps":{"l":{"balance":-4},"r":{"balance":1e300},"c":{"balance":0},"p":{"balance":-0.3}}})",
              [](SettingsData& s) {
                  // Balance runs from -1 to 1. Both ends are overshot, by -4 and by 1e300, and
                  // -0.3 shows that a value inside the range is not rounded to an end or to the
                  // centre.
                  s.apps["l"] = appWith([](auto& a) { a.balance = -1; });
                  s.apps["r"] = appWith([](auto& a) { a.balance = 1; });
                  s.apps["c"] = AppAudioSettings{};
                  s.apps["p"] = appWith([](auto& a) { a.balance = -0.3f; });
              }),
        reads("system output chosen, and ignored beside a device",
              R"({"apps":{"s":{"systemOutputChosen":true},"d":{"systemOutputChosen":true,"outputUID":"x"}}})",
              [](SettingsData& s) {
                  s.apps["s"] = appWith([](auto& a) { a.systemOutputChosen = true; });
                  // The flag is expected at its default here although the file sets it to true: a
                  // stored device takes precedence, so an entry never reads back with both.
                  s.apps["d"] = appWith([](auto& a) { a.outputUID = "x"; });
              }),
        reads("leveller on and off", R"({"apps":{"on":{"leveler":true},"off":{"leveler":false}}})",
              [](SettingsData& s) {
                  s.apps["on"] = appWith([](auto& a) { a.leveler = true; });
                  s.apps["off"] = AppAudioSettings{};
              }),

        // preset name
        reads(
            "preset name missing reads as Flat, null as absent, unknown names stay",
            R"({"apps":{"missing":{"eqEnabled":true},"null":{"eqPresetName":null},"odd":{"eqPresetName":"Nope"}}})",
            [](SettingsData& s) {
                s.apps["missing"] = appWith([](auto& a) { a.eqEnabled = true; });
                // Null is a value of its own here. A missing preset name takes the default, but an
                // explicit null means no preset, whereas null for a top-level member reads as that
                // member's default.
                s.apps["null"] = appWith([](auto& a) { a.eqPresetName = std::nullopt; });
                // A name that matches no known preset is kept as it stands; the decoder does not
                // look presets up.
                s.apps["odd"] = appWith([](auto& a) { a.eqPresetName = "Nope"; });
            }),
        reads("output device kept", R"({"apps":{"a":{"outputUID":"usb-dac","muted":true}}})",
              [](SettingsData& s) {
                  s.apps["a"] = appWith([](auto& a) {
                      a.outputUID = "usb-dac";
                      a.muted = true;
                  });
              }),

        // one damaged application entry goes on its own
        reads("muted as text drops only that entry",
              R"({"apps":{"bad":{"muted":"yes"},"good":{"volume":0.5}}})",
              [](SettingsData& s) { s.apps["good"] = appWith([](auto& a) { a.volume = 0.5f; }); }),
        reads("entries that are not objects are dropped",
              R"({"apps":{"n":3,"s":"x","a":[1],"t":true,"good":{}}})",
              [](SettingsData& s) { s.apps["good"] = AppAudioSettings{}; }),
        reads("an entry that is null is dropped", R"({"apps":{"n":null}})", [](SettingsData&) {}),
        reads("wrong types inside an entry drop it",
              R"({"apps":{"v":{"volume":"1"},"g":{"eqGains":"flat"},"ge":{"eqGains":[0,0,0,0,0,0,0,0,0,"0"]},
                  "g9":{"eqGains":[0,0,0,0,0,0,0,0,"0"]},"p":{"eqPresetName":5},"o":{"outputUID":1},
                  "e":{"eqEnabled":0},"pa":{"eqPreamp":[]},"b":{"balance":"left"},"lv":{"leveler":1}}})",
              [](SettingsData&) {}),
        fails("apps as a list", R"({"apps":[{"volume":1}]})", "apps"),

        // focus
        reads("focus without callApps keeps the default list", R"({"focus":{"enabled":false}})",
              [](SettingsData& s) { s.focus.enabled = false; }),
        reads("empty callApps stays empty", R"({"focus":{"callApps":[]}})",
              [](SettingsData& s) { s.focus.callApps.clear(); }),
        reads("callApps in the user's order", R"({"focus":{"callApps":["b","a","b"]}})",
              [](SettingsData& s) {
                  // The list is neither sorted nor stripped of repeats: "b" stays first and
                  // appears twice.
                  s.focus.callApps = {"b", "a", "b"};
              }),
        reads("duck level above 1 reads as 1", R"({"focus":{"duckLevel":1.5}})",
              [](SettingsData& s) { s.focus.duckLevel = 1.0f; }),
        reads("duck level below 0 reads as 0", R"({"focus":{"duckLevel":-1}})",
              [](SettingsData& s) { s.focus.duckLevel = 0.0f; }),
        reads("duck level in range kept", R"({"focus":{"duckLevel":0.35}})",
              [](SettingsData& s) { s.focus.duckLevel = 0.35f; }),
        fails("callApps with a number", R"({"focus":{"callApps":["a",1]}})", "focus.callApps[1]"),
        fails("focus enabled as text", R"({"focus":{"enabled":"true"}})", "focus.enabled"),
        fails("focus as a list", R"({"focus":[]})", "focus"),

        // appearance
        fails("glass as text fails the whole document", R"({"appearance":{"glass":"no"},"apps":{"a":{}}})",
              "appearance.glass"),
        reads("unknown theme reads as system and the rest still loads",
              R"({"appearance":{"theme":"sepia","glass":false,"levelMeters":false}})",
              [](SettingsData& s) {
                  // The expected theme is left at its default. An unknown theme costs only the
                  // theme, while a wrong type for "glass" in the row above fails the whole
                  // document.
                  s.appearance.glass = false;
                  s.appearance.levelMeters = false;
              }),
        reads("theme as a number reads as system", R"({"appearance":{"theme":2,"animations":false}})",
              [](SettingsData& s) { s.appearance.animations = false; }),
        reads("theme names are exact", R"({"appearance":{"theme":"Dark"}})", [](SettingsData&) {}),
        reads("theme dark", R"({"appearance":{"theme":"dark"}})",
              [](SettingsData& s) { s.appearance.theme = Theme::dark; }),

        // user presets
        reads(
            "a preset with 8 gains is dropped, the others keep their order",
            R"({"userPresets":[{"name":"B","gains":)" + kTenZeros +
                R"(},{"name":"Short","gains":[1,1,1,1,1,1,1,1]},
                  {"name":"A","gains":[1,2,3,4,5,6,7,8,9,10]}]})",
            [](SettingsData& s) {
                // "Short" has 8 gains and disappears, and "B" stays ahead of "A" because file
                // order counts, not the alphabet. A preset with a wrong count is dropped, whereas
                // an application entry with a wrong count keeps its place with ten zeros.
                s.userPresets = {{"B", std::vector<float>(10, 0.0f)}, {"A", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
            }),
        reads("preset gains held to the equalizer's range",
              R"({"userPresets":[{"name":"Loud","gains":[40,-40,0,0,0,0,0,0,0,0]}]})",
              [](SettingsData& s) {
                  // Preset gains share the bounds of an application's gains, so 40 and -40 become
                  // 12 and -12.
                  s.userPresets = {{"Loud", {12, -12, 0, 0, 0, 0, 0, 0, 0, 0}}};
              }),
        fails("a preset without name fails the whole document",
              R"({"userPresets":[{"gains":)" + kTenZeros + "}]}", "userPresets[0].name"),
        fails("a preset without gains", R"({"userPresets":[{"name":"X"}]})", "userPresets[0].gains"),
        fails("a preset with a text gain",
              R"({"userPresets":[{"name":"X","gains":[0,0,0,0,0,0,0,0,0,"0"]}]})", "userPresets[0].gains[9]"),
        fails("a preset name that is a number", R"({"userPresets":[{"name":1,"gains":)" + kTenZeros + "}]}",
              "userPresets[0].name"),
        fails("a preset that is not an object", R"({"userPresets":["Rock"]})", "userPresets[0]"),
        fails("presets as an object", R"({"userPresets":{}})", "userPresets"),

        // the other top-level members
        reads("recordings folder kept", R"({"recordingsFolder":"/home/ada/Takes"})",
              [](SettingsData& s) { s.recordingsFolder = "/home/ada/Takes"; }),
        fails("recordings folder as a number", R"({"recordingsFolder":1})", "recordingsFolder"),
        fails("known name that is not text", R"({"knownAppNames":{"a":"Alpha","b":2}})", "knownAppNames.b"),
        fails("known names as a list", R"({"knownAppNames":["a"]})", "knownAppNames"),
        reads("auto headroom off", R"({"eqAutoHeadroom":false})",
              [](SettingsData& s) { s.eqAutoHeadroom = false; }),
        fails("auto headroom as a number", R"({"eqAutoHeadroom":1})", "eqAutoHeadroom"),

        // not a settings document at all
        fails("empty text", "", "unexpected end of input"),
        fails("not JSON", "volume = 1", "syntax error"),
        fails("truncated", R"({"apps":{"a":{"volume":0.5})", "unexpected end of input"),
        fails("trailing garbage", "{} {}", "syntax error"),
        fails("a list", "[]", "expected an object"),
        fails("null", "null", "expected an object"),
        fails("a number", "42", "expected an object"),
        fails("a number beyond any double", R"({"apps":{"a":{"volume":1e400}}})", "number overflow"),
        fails("comments are not JSON", "{ // mine\n}", "syntax error"),
        fails("invalid UTF-8 in a string", "{\"recordingsFolder\":\"\xff\"}", "UTF-8"),
        fails("nesting deeper than the limit", std::string(65, '[') + std::string(65, ']'), "nesting"),
        reads(
            "brackets inside strings do not count as nesting",
            R"({"recordingsFolder":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"{{{{"})",
            [](SettingsData& s) {
                // The escaped quote is part of the string. A depth count that took it for the end
                // of the string would go on to count the four braces after it as nesting.
                s.recordingsFolder =
                    "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"{{{{";
            }),
        reads("deep but allowed nesting in an unknown member is ignored",
              R"({"future":)" + std::string(60, '[') + std::string(60, ']') + "}", [](SettingsData&) {}),
    };
}

TEST(SettingsDecode, EachDocumentReadsAsItsRecordOrFailsAsAWhole) {
    // The returned vector lives until the loop ends, because the range-based for binds it to a
    // reference, so c stays valid.
    for (const DecodeCase& c : cases()) {
        SCOPED_TRACE(c.name);
        if (c.failureMentions) {
            try {
                // Getting past this line is already the failure. The record is printed to show
                // what the decoder made of the text.
                const SettingsData unexpected = decodeSettings(c.input);
                ADD_FAILURE() << "decoded although it should fail: " << unexpected;
            } catch (const SettingsDecodeError& error) {
                EXPECT_NE(std::string(error.what()).find(*c.failureMentions), std::string::npos)
                    << "description: " << error.what();
            }
        } else {
            // Built anew for each row, so the changes of one row cannot leak into the next.
            SettingsData expected;
            c.expect(expected);
            try {
                // A row that throws unexpectedly is reported with the decoder's message, and the
                // loop goes on, so one run shows all the rows that are wrong.
                EXPECT_EQ(decodeSettings(c.input), expected);
            } catch (const SettingsDecodeError& error) {
                ADD_FAILURE() << "failed: " << error.what();
            }
        }
    }
}

TEST(SettingsDecode, KnownNamesAreReadBesideTheSettings) {
    const StoredSettings stored =
        decodeStoredSettings(R"({"knownAppNames":{"a":"Alpha","b":""},"volumeLimit":2})");
    // An empty name is kept as an entry; the decoder does not treat it as missing.
    EXPECT_EQ(stored.knownAppNames, (std::map<std::string, std::string>{{"a", "Alpha"}, {"b", ""}}));
    SettingsData expected;
    expected.volumeLimit = 2.0f;
    // The names travel only in the separate map, so a settings record equal to one with just the
    // limit changed shows that they left no trace there.
    EXPECT_EQ(stored.settings, expected);
}

TEST(SettingsDecode, LenientEntryIsAbsentExactlyWhenTheEntryIsDamaged) {
    using nlohmann::json;
    // value is an optional, and comparing it with a plain entry is true only if it holds an equal
    // one, so presence needs no check of its own.
    EXPECT_EQ(decodeLenientAppSettings(json::parse(R"({"volume":0.5})")).value,
              appWith([](auto& a) { a.volume = 0.5f; }));
    // nlohmann::json turns true into 1 when asked for a float, so the decoder has to check the
    // type itself for this entry to count as damaged.
    EXPECT_EQ(decodeLenientAppSettings(json::parse(R"({"volume":true})")).value, std::nullopt);
    EXPECT_EQ(decodeLenientAppSettings(json::parse("[]")).value, std::nullopt);
    // A default-constructed json is null, which counts as damage here, in line with the table row
    // that drops a null entry.
    EXPECT_EQ(decodeLenientAppSettings(json()).value, std::nullopt);
}

} // namespace
} // namespace halvora::settings
