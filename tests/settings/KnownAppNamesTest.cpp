// The cache of application names: bounded in entries and in length, least recently seen out
// first, call applications kept through a flood of strangers and through loading a large file.

#include "model/settings/KnownAppNames.h"

#include <gtest/gtest.h>

#include <string>

namespace halvora::settings {
namespace {

// The tests scale with the bound, so they keep their meaning if kMaxEntries changes.
constexpr std::size_t kMax = KnownAppNames::kMaxEntries;

std::string stranger(std::size_t i) {
    return "org.example.stranger" + std::to_string(i);
}

TEST(KnownAppNames, AFloodKeepsTheBoundTheCallAppAndTheMostRecentlySeen) {
    KnownAppNames names;
    const auto isCallApp = [](const std::string& id) { return id == "us.zoom.xos"; };
    ASSERT_TRUE(names.record("us.zoom.xos", "Zoom", isCallApp));
    ASSERT_TRUE(names.record("org.example.player", "Player", isCallApp));
    // Three times the bound forces evictions long after the cache is full. Zoom is recorded once,
    // before everything else, so by age alone it would go first; only the isCallApp predicate
    // keeps it.
    for (std::size_t i = 0; i < 3 * kMax; ++i) {
        names.record(stranger(i), "Stranger", isCallApp);
        // The player is seen at every poll; the strangers each once.
        names.record("org.example.player", "Player", isCallApp);
    }
    EXPECT_EQ(names.size(), kMax);
    ASSERT_NE(names.find("us.zoom.xos"), nullptr) << "a call application's name survives the flood";
    ASSERT_NE(names.find("org.example.player"), nullptr) << "an application seen all along stays";
    EXPECT_NE(names.find(stranger(3 * kMax - 1)), nullptr) << "the newest entry is kept";
    EXPECT_EQ(names.find(stranger(0)), nullptr) << "the oldest stranger went first";
}

TEST(KnownAppNames, IdentifiersAndNamesAreBoundedInLength) {
    struct Case {
        const char* what;
        std::string id;
        std::string name;
        bool recorded;
        std::string stored;
    };
    const std::string longest(KnownAppNames::kMaxIDBytes, 'a');
    // The last case is "x" followed by 200 bytes. The stored name has 127 bytes, "x" and 63 whole
    // characters of two bytes; a 128th byte would be half of the next character and leave invalid
    // UTF-8.
    std::string e100;
    for (int i = 0; i < 100; ++i)
        e100 += "\xC3\xA9"; // é, two bytes each
    const Case cases[] = {
        {"an identifier at the bound", longest, "A", true, "A"},
        {"an identifier beyond it is not a name worth keeping", longest + "a", "A", false, ""},
        {"an empty identifier", "", "A", false, ""},
        {"a long name is cut at the bound", "b", std::string(1000, 'n'), true,
         std::string(KnownAppNames::kMaxNameBytes, 'n')},
        {"and never inside a character", "c", "x" + e100, true, "x" + e100.substr(0, 126)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KnownAppNames names;
        EXPECT_EQ(names.record(c.id, c.name), c.recorded);
        const std::string* stored = names.find(c.id);
        // The lookup must agree with what record() returned: a refused identifier leaves no entry
        // behind, not even an empty one.
        ASSERT_EQ(stored != nullptr, c.recorded);
        if (stored) {
            EXPECT_EQ(*stored, c.stored);
        }
    }
}

// The result is true for a new entry and for a changed name, and false when the same name comes
// again. A rename replaces the entry, so the size stays at one.
TEST(KnownAppNames, RecordingSaysWhetherTheStoredNameChanged) {
    KnownAppNames names;
    EXPECT_TRUE(names.record("a", "Alpha"));
    EXPECT_FALSE(names.record("a", "Alpha"));
    EXPECT_TRUE(names.record("a", "Alpha 2"));
    EXPECT_EQ(*names.find("a"), "Alpha 2");
    EXPECT_EQ(names.size(), 1u);
}

TEST(KnownAppNames, AStoredMapBeyondTheBoundKeepsTheGivenIdentifiersFirst) {
    KnownAppNames::Map stored;
    // With the call entry added below, the map holds 2 * kMax + 1 names, of which kMax may stay.
    for (std::size_t i = 0; i < 2 * kMax; ++i)
        stored.emplace(stranger(i), "Stranger");
    stored.emplace("zz.last.in.order", "Call"); // sorts after every stranger
    // Taking entries in map order until the cache is full would lose the last one, so the given
    // identifiers must be taken first. "not.stored" has no entry in the map and must not disturb
    // the count.
    const auto names = KnownAppNames::fromStored(stored, {"zz.last.in.order", "not.stored"});
    EXPECT_EQ(names.size(), kMax);
    ASSERT_NE(names.find("zz.last.in.order"), nullptr);
    EXPECT_EQ(*names.find("zz.last.in.order"), "Call");

    KnownAppNames::Map small{{"a", "Alpha"}, {"b", "Beta"}};
    EXPECT_EQ(KnownAppNames::fromStored(small, {}).entries(), small)
        << "a file within the bound loses nothing";
}

} // namespace
} // namespace halvora::settings
