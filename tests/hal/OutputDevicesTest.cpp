/*
 * Checks how OutputDevices picks the devices that can play, finds the UID of the default one and
 * chooses a device's stereo channel pair. script() describes whole devices to a ScriptedHardware,
 * and some tests then replace one answer to break a single read. To be listed, a device needs a
 * readable output stream list that is not empty, a UID and a name that can both be read, and a UID
 * without the program's own prefix. The last test covers equality and hashing of the OutputDevice
 * record.
 */
#include "audio/hal/OutputDevices.h"

#include "ScriptedHardware.h"

#include <gtest/gtest.h>

#include <array>
#include <unordered_set>

namespace halvora::hal {
namespace {

using testing::ScriptedHardware;
using Answer = ScriptedHardware::Answer;

/// One device as the layer describes it.
struct DeviceRow {
    AudioObjectID id;
    // No expected result holds a stream ID; what matters is whether the output list is empty.
    std::vector<std::uint32_t> outputStreams;
    std::vector<std::uint32_t> inputStreams;
    std::optional<std::string> uid; // absent: the read fails
    // Absent here means a read that succeeds without a string, unlike `uid`, whose read fails.
    std::optional<std::string> name;
};

// Each device gets an answer for both stream scopes. An empty list is thus a successful read of
// size 0 and not an unknown property.
void script(ScriptedHardware& hw, const std::vector<DeviceRow>& rows) {
    std::vector<AudioObjectID> ids;
    for (const auto& row : rows) {
        ids.push_back(row.id);
        hw.setValues(row.id, kPropertyStreams, kScopeOutput, row.outputStreams);
        hw.setValues(row.id, kPropertyStreams, kScopeInput, row.inputStreams);
        if (row.uid)
            hw.setString(row.id, kPropertyDeviceUID, *row.uid);
        else
            hw.setString(row.id, kPropertyDeviceUID, ScriptedHardware::StringAnswer{kStatusBadObject, {}});
        if (row.name)
            hw.setString(row.id, kPropertyName, *row.name);
        else
            hw.setString(row.id, kPropertyName, ScriptedHardware::StringAnswer{kStatusOk, std::nullopt});
    }
    hw.setValues(kSystemObject, kPropertyDevices, kScopeGlobal, ids);
}

// The IDs are not in numeric order, so a result sorted by ID would put device 10 first and fail.
TEST(OutputDevicesAll, ListsPlayableDevicesInTheLayersOrder) {
    ScriptedHardware hw;
    script(hw, {
                   {30, {301}, {}, "speakers", "Speakers"},
                   {20, {}, {201}, "mic", "Microphone"},                         // input only
                   {50, {501}, {}, "com.halvora.tap.8A2F", "Halvora Player"},    // ours
                   {60, {601}, {}, "com.apple.aggregate.x", "Studio Aggregate"}, // someone else's
                   {65, {651}, {}, "com.halvora.tapped", "Almost ours"},         // prefix needs the dot
                   {70, {701}, {}, std::nullopt, "No UID"},
                   {80, {801}, {}, "no-name", std::nullopt},
                   {10, {101, 102}, {103}, "headset", "Headset"},
               });
    // Four of the eight rows remain: 20 has no output stream, 50 has the prefix with its dot, 70
    // has no UID and 80 has no name. Device 10 stays although it also has an input stream.
    const std::vector<OutputDevice> expected = {
        {30, "speakers", "Speakers"},
        {60, "com.apple.aggregate.x", "Studio Aggregate"},
        {65, "com.halvora.tapped", "Almost ours"},
        {10, "headset", "Headset"},
    };
    EXPECT_EQ(OutputDevices::all(hw), expected);
}

TEST(OutputDevicesAll, EmptyWhenTheDeviceListCannotBeRead) {
    ScriptedHardware hw;
    script(hw, {{30, {301}, {}, "speakers", "Speakers"}});
    // Device 30 itself stays fully readable; only the size query for the list fails.
    hw.setAnswer(kSystemObject, kPropertyDevices, kScopeGlobal, Answer::sizeFails(kStatusUnspecified));
    EXPECT_TRUE(OutputDevices::all(hw).empty());
}

TEST(OutputDevicesAll, AnOutputStreamListThatFailsSkipsTheDevice) {
    ScriptedHardware hw;
    script(hw, {{30, {301}, {}, "speakers", "Speakers"}, {31, {311}, {}, "hdmi", "HDMI"}});
    // A failure on one device must not end the walk: 31 comes after 30 and is still listed.
    hw.setAnswer(30, kPropertyStreams, kScopeOutput, Answer::dataFails(kStatusBadDevice, {std::byte{1}}));
    EXPECT_EQ(OutputDevices::all(hw), (std::vector<OutputDevice>{{31, "hdmi", "HDMI"}}));
}

TEST(OutputDevicesDefault, UIDOfTheDefaultDeviceOrAbsent) {
    struct Case {
        const char* what;
        // Absent leaves the property unscripted, so the query gives kStatusUnknownProperty.
        std::optional<ScriptedHardware::Answer> dOut;
        std::optional<std::string> expected;
    };
    // A successful answer of 0 counts as no device. The short answer has two bytes where an object
    // ID takes four, so its 30 must not be read as device 30, which would give "speakers".
    const std::vector<Case> cases = {
        {"the default device", Answer::of(ScriptedHardware::bytesOf(std::vector<AudioObjectID>{30})),
         "speakers"},
        {"device 0", Answer::of(ScriptedHardware::bytesOf(std::vector<AudioObjectID>{0})), std::nullopt},
        {"query fails", Answer::dataFails(kStatusUnspecified), std::nullopt},
        {"short answer", Answer::of({std::byte{30}, std::byte{0}}), std::nullopt},
        {"device without a UID", Answer::of(ScriptedHardware::bytesOf(std::vector<AudioObjectID>{70})),
         std::nullopt},
        {"unknown property", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScriptedHardware hw;
        // Device 70 is scripted in each case, so the row that names it fails at the UID read and
        // not because the device is unknown.
        script(hw, {{30, {301}, {}, "speakers", "Speakers"}, {70, {701}, {}, std::nullopt, "No UID"}});
        if (c.dOut) hw.setAnswer(kSystemObject, kPropertyDefaultOutputDevice, kScopeGlobal, *c.dOut);
        EXPECT_EQ(OutputDevices::defaultOutputUID(hw), c.expected) << c.what;
    }
}

// A pair is kept only if both channels are non-zero: {3, 0} becomes {1, 2}, not {3, 2}. Equal
// channels {1, 1} and swapped ones {2, 1} are kept as reported.
TEST(OutputDevicesStereo, OddPairsFallBackToOneAndTwo) {
    struct Case {
        std::optional<std::array<std::uint32_t, 2>> reported; // absent: the query fails
        StereoChannels expected;
    };
    const std::vector<Case> cases = {
        {std::array<std::uint32_t, 2>{0, 0}, {1, 2}},
        {std::array<std::uint32_t, 2>{3, 0}, {1, 2}},
        {std::array<std::uint32_t, 2>{0, 4}, {1, 2}},
        {std::array<std::uint32_t, 2>{3, 4}, {3, 4}},
        {std::array<std::uint32_t, 2>{1, 1}, {1, 1}},
        {std::array<std::uint32_t, 2>{2, 1}, {2, 1}},
        {std::nullopt, {1, 2}},
    };
    constexpr AudioObjectID device = 30;
    for (const auto& c : cases) {
        ScriptedHardware hw;
        if (c.reported)
            hw.setValue(device, kPropertyPreferredChannelsForStereo, kScopeOutput, *c.reported);
        else
            hw.setAnswer(device, kPropertyPreferredChannelsForStereo, kScopeOutput,
                         Answer::dataFails(kStatusUnknownProperty));
        const auto got = OutputDevices::stereoChannels(hw, device);
        // The message looks inside `reported` only when it holds a pair, since dereferencing an
        // empty optional is undefined.
        EXPECT_EQ(got, c.expected) << (c.reported ? std::to_string((*c.reported)[0]) + "," +
                                                        std::to_string((*c.reported)[1])
                                                  : "failing query")
                                   << " gave " << got.left << "," << got.right;
    }
}

TEST(OutputDevicesStereo, ReadsTheOutputScopeAndRejectsHalfAPair) {
    constexpr AudioObjectID device = 30;
    ScriptedHardware hw;
    // A pair offered in the wrong scope is not the device's output pair.
    hw.setValue(device, kPropertyPreferredChannelsForStereo, kScopeGlobal,
                std::array<std::uint32_t, 2>{5, 6});
    // The output scope has no answer yet, so the query fails and the default pair is used.
    EXPECT_EQ(OutputDevices::stereoChannels(hw, device), (StereoChannels{1, 2}));
    // Only the first value delivered: a malformed answer, not "left 3, right default".
    hw.setValues<std::uint32_t>(device, kPropertyPreferredChannelsForStereo, kScopeOutput, {3});
    // 4 of the 8 bytes of a pair arrive, and both channels fall back together.
    EXPECT_EQ(OutputDevices::stereoChannels(hw, device), (StereoChannels{1, 2}));
}

TEST(OutputDeviceRecord, EqualityAndHashTakeAllThreeFields) {
    const OutputDevice a{30, "speakers", "Speakers"};
    // Each entry differs from `a` in exactly one field, so an equality that skipped a field would
    // take one of them for `a`.
    const std::vector<OutputDevice> others = {
        {31, "speakers", "Speakers"}, {30, "hdmi", "Speakers"}, {30, "speakers", "HDMI"}};
    std::unordered_set<OutputDevice> set{a};
    for (const auto& other : others) {
        EXPECT_NE(a, other);
        EXPECT_FALSE(set.contains(other)) << other.id << " " << other.uid << " " << other.name;
    }
    // Finding a separately built record needs equal hashes as well as equality.
    EXPECT_TRUE(set.contains(OutputDevice{30, "speakers", "Speakers"}));
}

} // namespace
} // namespace halvora::hal
