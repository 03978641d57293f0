// The simulated backend's own desktop under a live controller: what a newcomer without a sound
// server sees (three outputs, one a headset with a microphone; two apps playing tones), and the
// call app joining a call on that microphone, which lowers the others, measured on the speakers.

#include "app/Backend.h"
#include "audio/controller/AudioController.h"
#include "audio/controller/QtMainQueue.h"
#include "platform/sim/SimAudioSystem.h"
#include "platform/sim/SimPermissionService.h"
#include "platform/sim/SimWorkspace.h"

#include "ScratchServices.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace halvora;

namespace {

class SimWorld : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        world = app::buildSimulatedWorld(hardware, workspace);
        permission.setPreflight(sim::SimPermissionService::kGranted);
        mixer = std::make_unique<controller::AudioController>(
            halvora::testing::scratchServices(hardware, queue, workspace, permission, dir.path().toStdString()));
    }

    void TearDown() override {
        if (mixer) mixer->shutdown();
    }

    std::vector<std::string> rows() const {
        std::vector<std::string> ids;
        for (const auto& row : mixer->apps())
            ids.push_back(row.bundleID);
        return ids;
    }

    bool tapped(const std::vector<std::string>& bundleIDs) {
        return QTest::qWaitFor([&] {
            return std::all_of(bundleIDs.begin(), bundleIDs.end(),
                               [&](const auto& b) { return bool(mixer->tap(b)); });
        });
    }

    /// The larger channel peak on the speakers over one second, after `settle` seconds.
    float speakersPeak(double settle) {
        hardware.runCycles(static_cast<std::size_t>(settle * 100));
        hardware.resetOutputPeaks(world.speakers);
        hardware.runCycles(100);
        return std::max(hardware.outputPeak(world.speakers, 1), hardware.outputPeak(world.speakers, 2));
    }

    QTemporaryDir dir;
    controller::QtMainQueue queue{qApp};
    sim::SimAudioSystem hardware{queue};
    sim::SimWorkspace workspace;
    sim::SimPermissionService permission;
    app::SimulatedWorld world;
    std::unique_ptr<controller::AudioController> mixer;
};

TEST_F(SimWorld, ANewcomerSeesThreeOutputsAHeadsetMicrophoneAndTwoAppsPlaying) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return mixer->devices().size() == 3; }));
    EXPECT_EQ(mixer->defaultDeviceUID(), "sim.speakers");
    std::uint32_t size = 0;
    EXPECT_EQ(hardware.getPropertyDataSize(world.headset, {hal::kPropertyStreams, hal::kScopeInput}, size),
              hal::kStatusOk);
    EXPECT_GT(size, 0u) << "the headset has a microphone";
    for (const auto device : {world.speakers, world.headphones}) {
        size = 0;
        hardware.getPropertyDataSize(device, {hal::kPropertyStreams, hal::kScopeInput}, size);
        EXPECT_EQ(size, 0u) << device;
    }

    EXPECT_EQ(workspace.runningApplications().size(), 4u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mixer->apps().size() == 2; }));
    auto ids = rows();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"org.example.Browser", "org.example.Music"}))
        << "the call app and the paused player have no row before they play";
    for (const auto& row : mixer->apps())
        EXPECT_FALSE(row.mediaTitle.empty()) << row.bundleID << " says what it plays";
    ASSERT_TRUE(tapped(ids));
    EXPECT_GT(speakersPeak(0.5), 0.3f) << "their tones reach the speakers";
}

TEST_F(SimWorld, TheCallAppOnTheHeadsetMicrophoneLowersTheOthersUntilTheCallEnds) {
    const std::string call = "us.zoom.xos";
    const auto& defaults = settings::FocusSettings::defaultCallApps();
    ASSERT_NE(std::find(defaults.begin(), defaults.end(), call), defaults.end())
        << "the call app ducks out of the box only when its identifier is a default";
    ASSERT_TRUE(tapped({"org.example.Music", "org.example.Browser"}));
    // The call's own voice goes to the headset, so that the speakers carry the others only.
    mixer->updateAppSettings(call, [](settings::AppAudioSettings& s) { s.outputUID = "sim.headset"; });
    const float before = speakersPeak(0.5);
    ASSERT_GT(before, 0.3f);

    app::setSimulatedCall(hardware, world, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mixer->callApp() == call; })) << "the call was never seen";
    EXPECT_TRUE(std::any_of(mixer->apps().begin(), mixer->apps().end(), [&](const auto& r) {
        return r.bundleID == call && r.isUsingMic && r.isPlaying;
    }));
    // The duck glides with a 300 ms time constant: three seconds leave nothing of the step.
    const float during = speakersPeak(3.0);
    EXPECT_NEAR(during / before, mixer->settings().focus.duckLevel, 0.02);

    app::setSimulatedCall(hardware, world, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mixer->callApp(); })) << "the call never ended";
    EXPECT_NEAR(speakersPeak(3.0) / before, 1.0, 0.02);
}

} // namespace
