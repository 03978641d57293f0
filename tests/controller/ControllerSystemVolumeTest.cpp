// The system output's own volume and mute, and what the applications' streams say they play.

#include "ControllerFixture.h"

#include <QSignalSpy>

#include <cmath>
#include <fstream>
#include <sstream>

namespace halvora::testing {
namespace {

const hal::PropertyAddress kVolume{hal::kPropertyVolumeScalar, hal::kScopeOutput, hal::kElementMain};

// Reads the simulated device directly, past the controller, so a test can tell a value that was
// written from one that is merely shown. A failed read gives -1, which no real volume between 0
// and 1 equals.
float deviceVolume(sim::SimAudioSystem& hw, hal::AudioObjectID device) {
    return hal::DeviceVolumes::read(hw, device).value_or(hal::DeviceVolume{-1.0f, false}).scalar;
}

TEST_F(ControllerTest, SystemVolumeFollowsTheDefaultOutputAndChangesMadeElsewhere) {
    // The two devices get different volumes, so the value shown tells which of them is being
    // followed.
    hw.setDeviceVolume(speakers, 0.4f);
    hw.setDeviceVolume(headphones, 0.8f);
    auto& c = start();
    ASSERT_TRUE(c.hasSystemVolume());
    EXPECT_FLOAT_EQ(c.systemVolume()->scalar, 0.4f);
    EXPECT_FALSE(c.systemMuted());

    QSignalSpy changed(&c, &controller::AudioController::systemVolumeChanged);
    hw.setDeviceVolume(speakers, 0.3f); // another program (the desktop's applet)
    hw.setDeviceMute(speakers, true);
    settle();
    EXPECT_FLOAT_EQ(c.systemVolume()->scalar, 0.3f);
    EXPECT_TRUE(c.systemMuted());
    // At least one, because volume and mute are two device properties and may be announced
    // together or separately.
    EXPECT_GE(changed.count(), 1);

    hw.setDefaultOutputDevice(headphones);
    settle();
    EXPECT_FLOAT_EQ(c.systemVolume()->scalar, 0.8f);
    EXPECT_FALSE(c.systemMuted());
    // The old default is no longer followed.
    changed.clear();
    // The spy was cleared just before, so announcements of the switch to the headphones do not
    // count. What remains would come from a listener left on the speakers.
    hw.setDeviceVolume(speakers, 0.9f);
    settle();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FLOAT_EQ(c.systemVolume()->scalar, 0.8f);
}

TEST_F(ControllerTest, SettingTheSystemVolumeReachesTheDevice) {
    auto& c = start();
    EXPECT_TRUE(c.setSystemVolume(0.35));
    EXPECT_FLOAT_EQ(deviceVolume(hw, speakers), 0.35f);
    EXPECT_FLOAT_EQ(c.systemVolume()->scalar, 0.35f) << "shown at once";
    // Above the range the value is limited to 1.0 and still counts as success.
    EXPECT_TRUE(c.setSystemVolume(3.0));
    EXPECT_FLOAT_EQ(deviceVolume(hw, speakers), 1.0f);
    // NaN cannot be limited to a range, so it is refused as a whole and the device keeps its 1.0.
    EXPECT_FALSE(c.setSystemVolume(std::nan("")));
    EXPECT_FLOAT_EQ(deviceVolume(hw, speakers), 1.0f);

    EXPECT_TRUE(c.setSystemMuted(true));
    EXPECT_TRUE(hal::DeviceVolumes::read(hw, speakers)->muted);
    EXPECT_TRUE(c.toggleSystemMute());
    EXPECT_FALSE(hal::DeviceVolumes::read(hw, speakers)->muted);
    settle();
    EXPECT_FALSE(c.systemMuted());
    EXPECT_FLOAT_EQ(deviceVolume(hw, headphones), 1.0f) << "only the default output changes";
}

TEST_F(ControllerTest, SystemVolumeStepsLandOnWholePercentsWithinRangeAndARaiseUnmutes) {
    struct Case {
        float from;
        bool muted;
        double delta;
        float to;
        bool mutedAfter;
    };
    // 0.33 + 0.05 gives 0.38; 0.98 + 0.05 would be 1.03 and stops at 1.0; 0.02 - 0.05 stops at 0.
    // Raising a muted output makes it audible again, lowering it leaves the mute on.
    const Case cases[] = {
        {0.33f, false, 0.05, 0.38f, false}, {0.98f, false, 0.05, 1.0f, false},
        {0.02f, false, -0.05, 0.0f, false}, {0.5f, true, 0.05, 0.55f, false},
        {0.5f, true, -0.05, 0.45f, true},   {0.0f, false, -0.05, 0.0f, false},
    };
    auto& c = start();
    for (const auto& item : cases) {
        SCOPED_TRACE(std::to_string(item.from) + (item.muted ? " muted " : " ") + std::to_string(item.delta));
        hw.setDeviceVolume(speakers, item.from);
        hw.setDeviceMute(speakers, item.muted);
        // Lets the controller take in the values just set on the device, since the step starts
        // from the volume it knows.
        settle();
        EXPECT_TRUE(c.adjustSystemVolume(item.delta));
        settle();
        EXPECT_FLOAT_EQ(deviceVolume(hw, speakers), item.to);
        EXPECT_EQ(c.systemMuted(), item.mutedAfter);
    }
    // Twenty steps from silence reach exactly full volume.
    hw.setDeviceVolume(speakers, 0.0f);
    settle();
    // Compared exactly afterwards: adding 0.05 twenty times in floating point can miss 1.0
    // slightly, but landing on a whole percent at each step keeps the error from building up.
    for (int i = 0; i < 20; ++i)
        c.adjustSystemVolume(0.05);
    EXPECT_EQ(deviceVolume(hw, speakers), 1.0f);
}

// An output that lacks a volume property refuses the controls instead of passing them to another
// device, which the untouched mute of the headphones shows.
TEST_F(ControllerTest, WithoutAVolumeOfItsOwnTheSystemOutputOffersNone) {
    hw.failProperty(speakers, hal::kPropertyVolumeScalar, hal::kStatusUnknownProperty);
    auto& c = start();
    EXPECT_FALSE(c.hasSystemVolume());
    EXPECT_FALSE(c.setSystemVolume(0.5));
    EXPECT_FALSE(c.adjustSystemVolume(0.05));
    EXPECT_FALSE(c.setSystemMuted(true));
    EXPECT_FALSE(hal::DeviceVolumes::read(hw, headphones)->muted);

    // A refused write is said, and the shown volume stays what the device has.
    hw.clearFailures();
    hw.setDefaultOutputDevice(headphones);
    settle();
    ASSERT_TRUE(c.hasSystemVolume());
    // Set after start-up and the switch of outputs, so that the refusal meets the volume write
    // that follows.
    hw.failOperation(sim::SimOperation::setPropertyData, hal::kStatusUnspecified, 1);
    EXPECT_FALSE(c.setSystemVolume(0.2));
    EXPECT_FALSE(c.errorMessage().value_or("").empty());
    // Setting a volume is normally shown at once, so after a refusal the display must hold the
    // device's 1.0 and not the 0.2 that was asked for.
    EXPECT_FLOAT_EQ(c.systemVolume()->scalar, 1.0f);
}

TEST_F(ControllerTest, RowShowsTheLatestTitleOfItsPlayingStreamsAndHowManyMore) {
    // A browser: its own process and a helper that plays for it.
    const auto browser = launch(200, "org.example.browser", "Browser");
    // Assembled by hand, because it needs a helper's extension and activation policy. It has its
    // own bundle id, yet it must be folded into the browser's row.
    hal::RunningApplication helper;
    helper.pid = 201;
    helper.bundleIdentifier = "org.example.browser.helper";
    helper.bundlePathExtension = "xpc";
    helper.activationPolicy = hal::ActivationPolicy::prohibited;
    workspace.addApplication(helper);
    const auto audioHelper = addProcess(201, "org.example.browser.helper");
    auto& c = start();
    ASSERT_EQ(c.apps().size(), 1u);
    EXPECT_EQ(c.apps().front().mediaTitle, "");

    // Two streams in this process: one title is shown and the other is counted, so one more
    // remains.
    hw.setProcessMediaTitle(audioHelper, "Lecture 4 — Entropy", 2);
    settle();
    EXPECT_EQ(c.apps().front().mediaTitle, "Lecture 4 — Entropy");
    EXPECT_EQ(c.apps().front().moreMediaTitles, 1u);

    // Adds a third stream, so the count of further titles rises to two. The latest title wins
    // across the processes of the row, not within each process.
    hw.setProcessMediaTitle(browser, "Radio Paradise"); // started later, in the other process
    settle();
    EXPECT_EQ(c.apps().front().mediaTitle, "Radio Paradise");
    EXPECT_EQ(c.apps().front().moreMediaTitles, 2u);
    // The panel gets the row as a map; the same title and count have to arrive under these keys.
    const QVariantMap row = c.appsForQml().front().toMap();
    EXPECT_EQ(row.value("mediaTitle").toString(), "Radio Paradise");
    EXPECT_EQ(row.value("moreMediaTitles").toInt(), 2);

    // A process that stops playing no longer says what it plays.
    hw.setProcessRunningOutput(browser, false);
    settle();
    EXPECT_EQ(c.apps().front().mediaTitle, "Lecture 4 — Entropy");
    EXPECT_EQ(c.apps().front().moreMediaTitles, 1u);

    // Titles are shown, never kept: the saved settings and the log carry none.
    c.updateAppSettings("org.example.browser", [](settings::AppAudioSettings& s) { s.volume = 0.5f; });
    // Writes now instead of after the delay, and waitForSaves() makes sure the file is complete
    // before it is read.
    c.saveNow();
    c.waitForSaves();
    std::ifstream file(settingsFile());
    std::stringstream text;
    text << file.rdbuf();
    // Shows that the application really was saved; otherwise the missing title in the next check
    // could simply mean an empty file.
    EXPECT_NE(text.str().find("org.example.browser"), std::string::npos);
    EXPECT_EQ(text.str().find("Lecture"), std::string::npos);
    for (const auto& [kind, line] : lines)
        EXPECT_EQ(line.find("Lecture"), std::string::npos) << line;
    EXPECT_EQ(logged("apps: ").size(), 1u) << "a new title is no new line in the log";
}

TEST_F(ControllerTest, ControlCharactersInATitleCannotBreakTheStatusLine) {
    const auto process = launch(200, "org.example.player", "Player");
    auto& c = start();
    // The title comes from the application that plays and may contain anything. A line break in it
    // would split output that is read line by line.
    hw.setProcessMediaTitle(process, "Track\nInjected");
    settle();
    ASSERT_EQ(c.apps().size(), 1u);
    EXPECT_EQ(c.apps().front().mediaTitle.find('\n'), std::string::npos);
}

} // namespace
} // namespace halvora::testing
