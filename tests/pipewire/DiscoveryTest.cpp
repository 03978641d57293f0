// Devices, the default output and the audio processes of a real (private) PipeWire session.

#include "PipeWireFixture.h"

#include "audio/hal/HAL.h"
#include "platform/pipewire/PipeWireWorkspace.h"

#include <algorithm>

#include <csignal>

namespace halvora::pwtest {
namespace {

using hal::kSystemObject;

// These tests drive the hardware backend on a live session and compare what its properties,
// listeners and process list report with what pw-cat, pw-link and pw-metadata do to the graph.
// Changes reach the backend some time after they are made, so a test that causes one polls until
// the expected value holds instead of reading once. Listeners are registered before the change
// they are to hear and count into variables of the test, which therefore have to outlive the
// registration. Playing and recording programs are child processes, matched to the backend's
// entries by process id.
class PipeWireDiscovery : public PipeWireFixture {};

TEST_F(PipeWireDiscovery, ListsTheSinksAsDevicesWithTheirLayoutAndRate) {
    auto devices = hal::OutputDevices::all(*m_hw);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].uid, "speakers");
    EXPECT_EQ(devices[0].name, "Speakers");
    EXPECT_EQ(devices[1].uid, "headphones");
    EXPECT_EQ(devices[1].name, "Headphones");
    for (const auto& d : devices) {
        // Channel numbers count from 1, so a left and right pair in the usual order is 1 and 2,
        // not 0 and 1.
        EXPECT_EQ(hal::OutputDevices::stereoChannels(*m_hw, d.id), (hal::StereoChannels{1, 2})) << d.uid;
        // A stereo sink answers with two streams in the output scope and an empty list in the
        // input scope.
        EXPECT_EQ(hal::HAL::getArray(*m_hw, d.id, hal::kPropertyStreams, hal::kScopeOutput).size(), 2u)
            << d.uid;
        EXPECT_TRUE(hal::HAL::getArray(*m_hw, d.id, hal::kPropertyStreams, hal::kScopeInput).empty())
            << d.uid;
        EXPECT_EQ(hal::HAL::value<double>(*m_hw, d.id, hal::kPropertyNominalSampleRate), 48000.0) << d.uid;
    }
    // The source of the session is not an output device.
    for (const auto& d : devices)
        EXPECT_NE(d.uid, "microphone");
}

TEST_F(PipeWireDiscovery, FollowsAndChangesTheDefaultOutput) {
    EXPECT_EQ(hal::OutputDevices::defaultOutputUID(*m_hw), "speakers");
    int heard = 0;
    hal::ListenerToken token = hal::kNoListener;
    ASSERT_EQ(m_hw->addPropertyListener(
                  kSystemObject, {hal::kPropertyDefaultOutputDevice},
                  [&](hal::AudioObjectID, const hal::PropertyAddress&) { ++heard; }, token),
              hal::kStatusOk);

    // The headphones come first because the speakers are the default already. In this order both
    // rounds are real changes, and the session ends on the default it began with.
    for (const std::string uid : {"headphones", "speakers"}) {
        // The count is taken before the write, so a notification left from the round before cannot
        // satisfy the wait below.
        const int before = heard;
        std::uint32_t id = device(uid).id;
        // The property is written as the device's object id, while the session's metadata stores
        // the choice by node name, so the backend has to translate one into the other.
        ASSERT_EQ(m_hw->setPropertyData(kSystemObject, {hal::kPropertyDefaultOutputDevice}, sizeof id, &id),
                  hal::kStatusOk);
        // An accepted write is not yet a changed default. Both halves are needed: a listener call,
        // and a fresh read that gives the new device.
        EXPECT_TRUE(wait([&] {
            return heard > before && hal::OutputDevices::defaultOutputUID(*m_hw) == uid;
        })) << "default never became "
            << uid;
        // The choice is written where the session manager keeps the user's choice.
        std::string metadata =
            capture({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink"});
        EXPECT_NE(metadata.find("{\"name\":\"" + uid + "\"}"), std::string::npos) << metadata;
    }
    EXPECT_EQ(m_hw->removePropertyListener(token), hal::kStatusOk);
}

// One way for a playing program to say who it is: the properties handed to pw-cat, the identifier
// expected for them, and whether the workspace should present it as an application with the "app"
// extension.
struct IdentityCase {
    const char* label;
    std::string properties;
    std::string identifier;
    bool userApp;
};

class PipeWireIdentity : public PipeWireFixture, public ::testing::WithParamInterface<IdentityCase> {};

// Follows one program from its start to its end, through the process list and through the
// workspace, which have to agree on its identity.
TEST_P(PipeWireIdentity, APlayingAppIsOneProcessWithItsIdentifierAndRunningState) {
    int listChanges = 0;
    hal::ListenerToken token = hal::kNoListener;
    // Registered before the program starts, otherwise its arrival in the list could be missed and
    // the count would stay at 0.
    ASSERT_EQ(m_hw->addPropertyListener(
                  kSystemObject, {hal::kPropertyProcessObjectList},
                  [&](hal::AudioObjectID, const hal::PropertyAddress&) { ++listChanges; }, token),
              hal::kStatusOk);
    Child app = play(tone(1000, 0.5), GetParam().properties);
    auto process = processOf(app.pid());
    ASSERT_TRUE(process) << "pw-cat never showed up as a playing process";
    EXPECT_EQ(process->bundleID, GetParam().identifier);
    EXPECT_FALSE(process->isUsingMic);
    // At least one, not exactly one: the list may be announced more than once while the program
    // appears.
    EXPECT_GE(listChanges, 1);

    // The workspace tells the same identity, and whether it is an application of its own.
    pw::PipeWireWorkspace workspace(*m_hw);
    auto apps = workspace.runningApplications();
    auto running =
        std::find_if(apps.begin(), apps.end(), [&](const auto& a) { return a.pid == process->pid; });
    ASSERT_NE(running, apps.end());
    EXPECT_EQ(running->bundleIdentifier, GetParam().identifier);
    // Compares two truth values: a missing extension, or one other than "app", counts as not being
    // an application of its own.
    EXPECT_EQ(running->bundlePathExtension == std::optional<std::string>("app"), GetParam().userApp);
    EXPECT_FALSE(running->isTerminated);

    app.stop(SIGTERM);
    // A pass that still finds the process id returns false and is tried again; only a whole pass
    // without it ends the wait.
    EXPECT_TRUE(wait([&] {
        for (const auto& p : m_processes->all(false))
            if (p.pid == process->pid) return false;
        return true;
    })) << "the ended app stayed in the list";
    m_hw->removePropertyListener(token);
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeWireIdentity,
                         // No identifier of its own and no owning ancestor: an application
                         // of its own, under its binary.
                         ::testing::Values(IdentityCase{"binary", "", "pw-cat", true},
                                           IdentityCase{"applicationId",
                                                        "{ application.id = \"org.example.Tone\" }",
                                                        "org.example.Tone", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The process list is read in two steps, its size and then its data, and it can grow in between.
// Only what grew it may be cut off then: a newcomer with a lower process id (started earlier, or
// after the ids wrapped) must not push a process that was listed before out of the answer.
TEST_F(PipeWireDiscovery, AListThatGrowsBetweenItsSizeAndItsDataKeepsWhatWasListedBefore) {
    const std::string file = tone(500, 0.2);
    // The shell's exec keeps the process id, so the id known now is also that of the pw-cat which
    // joins the graph after the sleep.
    Child late({"sh", "-c", "sleep 1.5; exec pw-cat -p " + file}); // the lower pid, on the graph later
    Child early = play(file);
    // The case needs the late program to have the lower id. If the ids wrapped, the newcomer would
    // sort behind the early one and nothing would be tested.
    if (late.pid() > early.pid()) GTEST_SKIP() << "process ids wrapped between the two starts";
    const auto listedBefore = processOf(early.pid(), false);
    ASSERT_TRUE(listedBefore);
    const hal::PropertyAddress list{hal::kPropertyProcessObjectList, hal::kScopeGlobal, hal::kElementMain};
    std::uint32_t size = 0;
    // The size is taken while the late program still sleeps, and the wait after it makes sure the
    // list has outgrown that size before the data is read.
    ASSERT_EQ(m_hw->getPropertyDataSize(kSystemObject, list, size), hal::kStatusOk);
    ASSERT_TRUE(processOf(late.pid(), false)) << "the later app never appeared";

    std::vector<std::uint32_t> ids(size / 4);
    // Goes in as the buffer's capacity in bytes and comes back as the bytes written. With one
    // process listed before, that is 4 bytes for a list that now has two ids, and the one
    // delivered must be the early program's.
    std::uint32_t delivered = size;
    ASSERT_EQ(m_hw->getPropertyData(kSystemObject, list, delivered, ids.data()), hal::kStatusOk);
    ids.resize(delivered / 4);
    EXPECT_NE(std::find(ids.begin(), ids.end(), listedBefore->objectID), ids.end())
        << "the process listed before was cut off by the newcomer";
}

TEST_F(PipeWireDiscovery, RunningOutputChangesAreAnnouncedPerProcess) {
    // Not linked by the session manager: the stream exists but does not run until we link it.
    Child app = play(tone(1000, 0.5), "", "0");
    // The false lets the lookup accept a process that is not playing, which is the state this one
    // starts in.
    auto process = processOf(app.pid(), false);
    ASSERT_TRUE(process);
    EXPECT_FALSE(process->isPlaying);
    int heard = 0;
    hal::ListenerToken token = hal::kNoListener;
    ASSERT_EQ(m_hw->addPropertyListener(
                  process->objectID, {hal::kPropertyProcessIsRunningOutput},
                  [&](hal::AudioObjectID object, const hal::PropertyAddress&) {
                      EXPECT_EQ(object, process->objectID);
                      ++heard;
                  },
                  token),
              hal::kStatusOk);
    // A read that fails counts as not playing, so the waits below go on polling instead of ending
    // on an error.
    auto playing = [&] {
        return hal::HAL::value<std::uint32_t>(*m_hw, process->objectID, hal::kPropertyProcessIsRunningOutput)
            .value_or(0);
    };
    for (const char* channel : {"FL", "FR"})
        capture({"pw-link", "pw-cat:output_" + std::string(channel),
                 "speakers:playback_" + std::string(channel)});
    // Both are asked for, because a notification without the new value, or a value nobody was told
    // of, would leave a listener with the wrong state.
    EXPECT_TRUE(wait([&] { return heard >= 1 && playing() != 0; })) << "linking it never made it play";
    for (const char* channel : {"FL", "FR"})
        capture({"pw-link", "-d", "pw-cat:output_" + std::string(channel),
                 "speakers:playback_" + std::string(channel)});
    EXPECT_TRUE(wait([&] { return heard >= 2 && playing() == 0; })) << "unlinking it never stopped it";
    EXPECT_EQ(m_hw->removePropertyListener(token), hal::kStatusOk);
}

TEST_F(PipeWireDiscovery, RecordingFromASourceUsesTheMicButAMonitorCaptureDoesNot) {
    Child caller({"pw-cat", "-r", "--target", "microphone", "-P", "{ application.id = \"org.example.Call\" }",
                  "/dev/null"});
    // This one records too, but with stream.capture.sink it takes what the speakers play, so it
    // must not be reported as using the microphone.
    Child meter({"pw-cat", "-r", "--target", "speakers", "-P",
                 "{ stream.capture.sink = true application.id = \"org.example.Meter\" }", "/dev/null"});
    std::optional<hal::AudioProcess> callerProcess, meterProcess;
    // Both results are cleared on every pass, so an entry seen earlier cannot stand in for a
    // process that has since left the list.
    EXPECT_TRUE(wait([&] {
        callerProcess.reset();
        meterProcess.reset();
        for (const auto& p : m_processes->all(true)) {
            if (p.pid == caller.pid()) callerProcess = p;
            if (p.pid == meter.pid()) meterProcess = p;
        }
        return callerProcess && callerProcess->isUsingMic && meterProcess;
    }));
    // The wait above only records a failure and lets the test run on, so this check has to stop it
    // before the empty optionals are read.
    ASSERT_TRUE(callerProcess && meterProcess);
    EXPECT_EQ(callerProcess->bundleID, "org.example.Call");
    EXPECT_TRUE(callerProcess->isUsingMic);
    EXPECT_FALSE(callerProcess->isPlaying);
    EXPECT_FALSE(meterProcess->isUsingMic);
    EXPECT_FALSE(meterProcess->isPlaying);
}

TEST_F(PipeWireDiscovery, MalformedRequestsAreStatuses) {
    std::uint32_t size = 0;
    std::uint32_t value = 0;
    // Two bytes cannot hold a 4-byte object id. A single value is refused then, unlike the array
    // at the end of this test, which is cut to whole elements.
    std::uint32_t small = 2;
    EXPECT_EQ(m_hw->getPropertyDataSize(4242, {hal::kPropertyDeviceUID}, size), hal::kStatusBadObject);
    EXPECT_EQ(m_hw->getPropertyData(kSystemObject, {hal::kPropertyDefaultOutputDevice}, small, &value),
              hal::kStatusBadPropertySize);
    EXPECT_EQ(m_hw->getPropertyData(kSystemObject, {hal::kPropertyDevices}, size, nullptr),
              hal::kStatusParamError);
    // The object and the property are valid here and only the value names no device, hence a
    // different status from the unknown object above.
    std::uint32_t notADevice = 4242;
    EXPECT_EQ(m_hw->setPropertyData(kSystemObject, {hal::kPropertyDefaultOutputDevice}, sizeof notADevice,
                                    &notADevice),
              hal::kStatusBadDevice);
    // An array read into a smaller buffer delivers the whole elements that fit.
    std::uint32_t first = 0;
    // Six bytes have room for one 4-byte id and a half. One id is delivered, the size comes back
    // as 4, and the id is that of the first device in the list.
    std::uint32_t capacity = 6;
    EXPECT_EQ(m_hw->getPropertyData(kSystemObject, {hal::kPropertyDevices}, capacity, &first),
              hal::kStatusOk);
    EXPECT_EQ(capacity, 4u);
    EXPECT_EQ(first, device("speakers").id);
}

} // namespace
} // namespace halvora::pwtest
