/*
 * Pins the built-in preset table, then the JSON form and the hash of a preset. The table tests
 * compare groups() and all() with fixed counts, names and sample rows, and pass the flat preset
 * through the equalizer functions. The JSON tests encode to text and back and feed in malformed
 * objects. The hash test looks presets up in an unordered set, which needs hashing and equality to
 * agree.
 */
#include "audio/dsp/EQPreset.h"
#include "audio/dsp/Equalizer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <unordered_set>

using halvora::dsp::eqCoefficients;
using halvora::dsp::eqLoudnessGainDB;
using halvora::dsp::EQPreset;
using halvora::dsp::EQPresets;
using halvora::dsp::EQSections;
using nlohmann::json;

TEST(EQPresets, GroupsInMenuOrder) {
    const auto& groups = EQPresets::groups();
    ASSERT_EQ(groups.size(), 4u);
    // Title and preset count in display order; the counts add up to 4 + 16 + 6 + 10 = 36, the size
    // the next test expects of all().
    const std::pair<const char*, std::size_t> expected[] = {
        {"Basic", 4}, {"Genres", 16}, {"Moods", 6}, {"Use Cases", 10}};
    for (std::size_t g = 0; g < 4; ++g) {
        EXPECT_EQ(groups[g].title, expected[g].first);
        EXPECT_EQ(groups[g].presets.size(), expected[g].second) << groups[g].title;
    }
}

TEST(EQPresets, AllIsTheGroupsConcatenated) {
    const auto& all = EQPresets::all();
    ASSERT_EQ(all.size(), 36u);
    EXPECT_EQ(all.front().name, "Flat");
    EXPECT_EQ(all.back().name, "Vocal");
    std::vector<EQPreset> concatenated;
    for (const auto& group : EQPresets::groups())
        concatenated.insert(concatenated.end(), group.presets.begin(), group.presets.end());
    // Compares order as well as content, so a preset added to a group must appear at the matching
    // place in all().
    EXPECT_EQ(all, concatenated);
}

TEST(EQPresets, EveryBuiltInIsTenWholeDecibelsInRangeWithAUniqueName) {
    std::set<std::string> names;
    for (const auto& preset : EQPresets::all()) {
        SCOPED_TRACE(preset.name);
        EXPECT_TRUE(names.insert(preset.name).second) << "duplicate name";
        ASSERT_EQ(preset.gains.size(), 10u);
        for (const float gain : preset.gains) {
            // A whole number equals its own rounding, so a gain such as 2.5 fails here although it
            // lies within ±12.
            EXPECT_EQ(gain, std::round(gain));
            EXPECT_GE(gain, -12.0f);
            EXPECT_LE(gain, 12.0f);
        }
    }
}

TEST(EQPresets, SampleRowsOfTheTable) {
    struct Case {
        const char* name;
        std::vector<float> gains;
    };
    const Case cases[] = {
        {"Bass Boost", {7, 6, 5, 3, 1, 0, 0, 0, 0, 0}},
        {"Reggae", {0, 0, 0, -3, 0, 3, 3, 0, 0, 0}},
        {"R&B", {3, 6, 5, 1, -2, -1, 2, 3, 3, 2}},
        {"Rock", {5, 4, 3, 1, -1, -1, 1, 3, 4, 5}},
        {"Lounge", {-1, 1, 2, 1, -1, -1, 0, 1, 2, 1}},
        {"Small Speakers", {5, 4, 3, 2, 1, 0, -1, -2, -1, 0}},
        {"Spoken Word", {-3, -1, 0, 2, 4, 5, 5, 4, 2, 0}},
    };
    const auto& all = EQPresets::all();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found =
            std::find_if(all.begin(), all.end(), [&](const EQPreset& p) { return p.name == c.name; });
        // Must stop the test on a miss, because the next line dereferences the iterator.
        ASSERT_NE(found, all.end());
        EXPECT_EQ(found->gains, c.gains);
    }
}

TEST(EQPresets, FlatIsIdentityWithNoHeadroom) {
    const EQPreset& flat = EQPresets::all().front();
    // Exact equality is intended: a 0 dB band yields the identity section itself, not a filter
    // that merely comes close to it.
    EXPECT_EQ(eqCoefficients(flat.gains, 48000.0), EQSections{});
    EXPECT_EQ(eqLoudnessGainDB(flat.gains, 48000.0), 0.0f);
}

TEST(EQPresetJson, RoundTripGivesAnEqualPreset) {
    std::vector<EQPreset> presets = EQPresets::all();
    // Three gains, and none in the next preset, show that a round trip keeps the list's length and
    // does not pad it to ten.
    presets.push_back({"Mine", {0.5f, -11.75f, 12.0f}});
    presets.push_back({"", {}});
    presets.push_back({"Ünïcode ✓", {1e-3f, -0.1f, 3.3f, 0, 0, 0, 0, 0, 0, 7.25f}});
    for (const auto& preset : presets) {
        SCOPED_TRACE(preset.name);
        const json encoded = preset;
        EXPECT_EQ(encoded.size(), 2u);
        EXPECT_TRUE(encoded.at("name").is_string());
        EXPECT_TRUE(encoded.at("gains").is_array());
        // Going through dump() and parse() also exercises number formatting and UTF-8. Values like
        // 3.3f have no exact binary form, yet must come back as the identical float.
        EXPECT_EQ(json::parse(encoded.dump()).get<EQPreset>(), preset);
    }
}

TEST(EQPresetJson, DecodingNeedsBothMembersWithTheirTypes) {
    const char* rejected[] = {
        R"({"name": "X"})",
        R"({"gains": [1, 2, 3]})",
        R"({})",
        R"({"name": 5, "gains": [1]})",
        R"({"name": null, "gains": [1]})",
        R"({"name": "X", "gains": "loud"})",
        R"({"name": "X", "gains": [1, "2"]})",
        R"({"name": "X", "gains": {"0": 1}})",
        R"([])",
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        // json::exception is the base of the library's error types, so a missing member and a
        // wrong type both satisfy this check.
        EXPECT_THROW((void)json::parse(text).get<EQPreset>(), json::exception);
    }
    // Extra members do not matter; the two required ones decide.
    EXPECT_EQ(json::parse(R"({"name": "X", "gains": [1, -2.5], "extra": true})").get<EQPreset>(),
              (EQPreset{"X", {1.0f, -2.5f}}));
}

TEST(EQPresetHash, EqualPresetsHashAlike) {
    std::unordered_set<EQPreset> set(EQPresets::all().begin(), EQPresets::all().end());
    EXPECT_EQ(set.size(), 36u);
    // +0 and −0 compare equal but differ in their sign bit, so a hash taken over the raw bits
    // would miss the stored preset.
    EXPECT_TRUE(set.contains(EQPreset{"Flat", std::vector<float>(10, -0.0f)})) << "−0 equals +0";
    EXPECT_FALSE(set.contains(EQPreset{"Flat", std::vector<float>(10, 1.0f)}));
    // Names are compared with case, so "flat" is a different preset even with the same gains.
    EXPECT_FALSE(set.contains(EQPreset{"flat", std::vector<float>(10, 0.0f)}));
}
