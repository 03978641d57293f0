/*
 * Checks how AudioProcesses turns the hardware layer's process objects into records, and when it
 * keeps or drops what it has cached about them. Each test scripts a ScriptedHardware, builds an
 * AudioProcesses over it and calls all(), whose flag says whether the input state is read. The
 * cache lives in the AudioProcesses object, so tests that call all() more than once rescript the
 * same hardware in between and keep the same object. The fake's read counts tell a value that was
 * fetched again from one that was remembered.
 */
#include "audio/hal/AudioProcesses.h"

#include "ScriptedHardware.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace halvora::hal {
namespace {

using testing::ScriptedHardware;

struct ProcessRow {
    AudioObjectID object;
    std::optional<std::int32_t> pid;     // absent: the read fails
    std::optional<std::string> bundleID; // absent: success without a string
    // An absent output or input is left unscripted, so the fake gives kStatusUnknownProperty,
    // whereas an absent pid is scripted to fail with kStatusBadObject.
    std::optional<std::uint32_t> output; // absent: the read fails
    std::optional<std::uint32_t> input;
};

// The order of the rows becomes the order of the object list, which the expected vectors rely on.
void script(ScriptedHardware& hw, const std::vector<ProcessRow>& rows) {
    std::vector<AudioObjectID> objects;
    for (const auto& row : rows) {
        objects.push_back(row.object);
        if (row.pid)
            hw.setValue(row.object, kPropertyProcessPID, kScopeGlobal, *row.pid);
        else
            hw.setAnswer(row.object, kPropertyProcessPID, kScopeGlobal,
                         ScriptedHardware::Answer::dataFails(kStatusBadObject));
        // The status stays kStatusOk without a bundle ID, so the code under test has to cope with
        // a success that delivers no string.
        hw.setString(row.object, kPropertyProcessBundleID,
                     ScriptedHardware::StringAnswer{kStatusOk, row.bundleID});
        if (row.output) hw.setValue(row.object, kPropertyProcessIsRunningOutput, kScopeGlobal, *row.output);
        if (row.input) hw.setValue(row.object, kPropertyProcessIsRunningInput, kScopeGlobal, *row.input);
    }
    hw.setValues(kSystemObject, kPropertyProcessObjectList, kScopeGlobal, objects);
}

// Replaces only the object list. The answers scripted for each object stay, so a process can
// vanish from the list and come back with the same identity.
void listObjects(ScriptedHardware& hw, const std::vector<AudioObjectID>& objects) {
    hw.setValues(kSystemObject, kPropertyProcessObjectList, kScopeGlobal, objects);
}

// Sorted so that comparisons do not depend on the order in which identity() iterates.
std::vector<AudioObjectID> cachedObjects(const AudioProcesses& processes) {
    std::vector<AudioObjectID> objects;
    for (const auto& [object, identity] : processes.identity())
        objects.push_back(object);
    std::sort(objects.begin(), objects.end());
    return objects;
}

TEST(AudioProcessesAll, ReadsEachRecordWithSilentDefaults) {
    ScriptedHardware hw;
    script(hw, {
                   {101, 4100, "org.example.Player", 1, 0},
                   {102, std::nullopt, std::nullopt, 0, 1}, // unreadable identity
                   {103, 4300, "org.example.Call", 7, 7},   // any non-zero is "on"
                   {104, 4400, "org.example.Quiet", std::nullopt, std::nullopt},
               });
    AudioProcesses processes(hw);
    // Object 102 shows the defaults, pid -1 and an empty bundle ID, while its input value of 1
    // still arrives as true. Unreadable states, as on 104, become false and do not drop the
    // record.
    const std::vector<AudioProcess> expected = {
        {101, 4100, "org.example.Player", true, false},
        {102, -1, "", false, true},
        {103, 4300, "org.example.Call", true, true},
        {104, 4400, "org.example.Quiet", false, false},
    };
    EXPECT_EQ(processes.all(true), expected);
}

TEST(AudioProcessesAll, WithoutReadMicNoInputIsReadOrReported) {
    ScriptedHardware hw;
    // Both rows have input 1, so a microphone flag that slipped through would show up as true.
    script(hw, {{101, 4100, "a", 1, 1}, {102, 4200, "b", 0, 1}});
    AudioProcesses processes(hw);
    const auto list = processes.all(false);
    ASSERT_EQ(list.size(), 2u);
    for (const auto& p : list)
        EXPECT_FALSE(p.isUsingMic) << p.objectID;
    // The fake counts failed reads too, so a sum of 0 proves that no query was made, not just that
    // its result was ignored.
    EXPECT_EQ(hw.reads(101, kPropertyProcessIsRunningInput) + hw.reads(102, kPropertyProcessIsRunningInput),
              0);
}

TEST(AudioProcessesAll, EmptyWhenTheProcessListCannotBeRead) {
    ScriptedHardware hw;
    script(hw, {{101, 4100, "a", 1, 0}});
    // Replaces the list that script() has just set. Object 101 stays readable, so the empty result
    // comes from the list failing.
    hw.setAnswer(kSystemObject, kPropertyProcessObjectList, kScopeGlobal,
                 ScriptedHardware::Answer::sizeFails(kStatusUnspecified));
    AudioProcesses processes(hw);
    EXPECT_TRUE(processes.all(true).empty());
    EXPECT_TRUE(processes.identity().empty());
}

TEST(AudioProcessesIdentity, ReadOncePerObjectThenTakenFromTheCache) {
    ScriptedHardware hw;
    script(hw, {{101, 4100, "org.example.Player", 1, 0}});
    AudioProcesses processes(hw);
    processes.all(true);
    // The layer now answers differently (as a reused object ID might): the cache still holds.
    hw.setValue(101, kPropertyProcessPID, kScopeGlobal, std::int32_t{9999});
    hw.setString(101, kPropertyProcessBundleID, "org.example.Other");
    hw.setValue(101, kPropertyProcessIsRunningOutput, kScopeGlobal, std::uint32_t{0});
    const auto second = processes.all(true);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].pid, 4100);
    EXPECT_EQ(second[0].bundleID, "org.example.Player");
    EXPECT_FALSE(second[0].isPlaying) << "playing state is read every time";
    // The one read of each comes from the first all(); the second call added none, although new
    // answers were ready.
    EXPECT_EQ(hw.reads(101, kPropertyProcessPID), 1);
    EXPECT_EQ(hw.reads(101, kPropertyProcessBundleID), 1);
}

TEST(AudioProcessesIdentity, FailedReadsAreCachedToo) {
    ScriptedHardware hw;
    script(hw, {{102, std::nullopt, std::nullopt, 1, 0}});
    AudioProcesses processes(hw);
    processes.all(false);
    // The pid can be read now, but the -1 cached by the first call has to win.
    hw.setValue(102, kPropertyProcessPID, kScopeGlobal, std::int32_t{4200});
    EXPECT_EQ(processes.all(false).at(0).pid, -1);
    EXPECT_EQ(processes.identity().at(102), (AudioProcesses::Identity{-1, ""}));
}

// The trigger compares the number of cached entries with the length of the list, duplicates
// included. A vanished object can therefore stay cached until the list is shorter than the cache.
TEST(AudioProcessesIdentity, PrunedOnlyWhenTheCacheOutgrowsTheList) {
    ScriptedHardware hw;
    script(
        hw,
        {{1, 11, "a", 0, 0}, {2, 12, "b", 0, 0}, {3, 13, "c", 0, 0}, {4, 14, "d", 0, 0}, {5, 15, "e", 0, 0}});
    AudioProcesses processes(hw);

    struct Step {
        std::vector<AudioObjectID> listed;
        // Must be in ascending order, because cachedObjects() sorts.
        std::vector<AudioObjectID> cachedAfter;
    };
    // Each step starts from the cache the previous one left.
    const std::vector<Step> steps = {
        {{1, 2, 3}, {1, 2, 3}},
        {{1, 2}, {1, 2}},             // 3 entries > 2 listed: 3 goes
        {{1, 2, 4, 5}, {1, 2, 4, 5}}, // the list grew: nothing stale, nothing pruned
        {{1, 4, 4, 4}, {1, 2, 4, 5}}, // 2 and 5 vanished, but 4 entries = 4 listed: they stay
        {{4}, {4}},                   // 4 entries > 1 listed: pruned to the list
        {{}, {4}},                    // an empty list changes nothing
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        listObjects(hw, steps[i].listed);
        const auto list = processes.all(false);
        // One record comes back for each listed ID, repeats included: {1, 4, 4, 4} gives 4 records
        // from two distinct objects.
        EXPECT_EQ(list.size(), steps[i].listed.size()) << "step " << i;
        EXPECT_EQ(cachedObjects(processes), steps[i].cachedAfter) << "step " << i;
    }
}

} // namespace
} // namespace halvora::hal
