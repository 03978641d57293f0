// Start-up, discovery polling, row building and ordering, listeners and their merging.

#include "ControllerFixture.h"

#include "log/EngineLog.h"

#include <QSignalSpy>
#include <QTest>

#include <fstream>
#include <sstream>

using namespace halvora;
using halvora::testing::ControllerTest;
using halvora::testing::deviceSetup;

namespace {

// Returns the whole file as text. A file that can't be opened yields an empty string and no error,
// so a caller notices it only when its own search in the text fails.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// GoogleTest builds a new fixture for each test, so the counts here start from zero. The first
// poll has already run when start() returns, which is why devices and default are checked without
// settling.
TEST_F(ControllerTest, StartsWithDefaultsLogsTheStartLineAndPollsOnce) {
    auto& c = start();
    EXPECT_EQ(c.settings(), settings::SettingsData{});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().second, "started 1.0, permission: granted, output: sim.speakers");
    EXPECT_EQ(c.pollCount(), 1u);
    EXPECT_EQ(c.devices().size(), 2u);
    EXPECT_EQ(c.defaultDeviceUID(), std::optional<std::string>(kSpeakers));
    EXPECT_FALSE(std::filesystem::exists(settingsFile())) << "loading must not write";
}

// Each case builds its own controller from changed services. A missing version is printed as "?"
// and a missing output device as "none", so the line keeps its shape whatever is absent.
TEST_F(ControllerTest, StartLineNamesMissingPiecesPlainly) {
    struct Case {
        bool devices;
        std::optional<std::string> version;
        std::int32_t preflight;
        std::string line;
    };
    const Case cases[] = {
        {false, "1.0", sim::SimPermissionService::kGranted, "started 1.0, permission: granted, output: none"},
        {true, std::nullopt, sim::SimPermissionService::kDenied,
         "started ?, permission: denied, output: sim.speakers"},
        {true, "2.3", sim::SimPermissionService::kNotDetermined,
         "started 2.3, permission: notDetermined, output: sim.speakers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Without this, front() would still be the start line of the previous case.
        lines.clear();
        if (!c.devices) {
            hw.removeDevice(speakers);
            hw.removeDevice(headphones);
        }
        permission.setPreflight(c.preflight);
        auto s = services();
        s.shortVersion = c.version;
        controller::AudioController live(s);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().second, c.line);
        // The later cases expect sim.speakers again, so both devices return before the next pass.
        // Their new object IDs replace the old ones in the fixture, where other code looks them
        // up.
        if (!c.devices) {
            speakers = hw.addDevice(deviceSetup(kSpeakers, "Speakers"));
            headphones = hw.addDevice(deviceSetup(kHeadphones, "Headphones"));
        }
    }
}

TEST_F(ControllerTest, EngineLogFileGetsTheStartLineInItsFormat) {
    const auto folder = std::filesystem::path(dir.path().toStdString()) / "log";
    // The log has to be pointed at the folder before the controller exists, because the start line
    // is written during construction.
    log::engineLog::configure(folder, log::discardSink);
    auto s = services();
    s.log = controller::engineLogFunction();
    { controller::AudioController live(s); }
    // Reading comes after waitIdle(), so a line still on its way to the file is not missed.
    log::engineLog::waitIdle();
    const std::string text = readFile(folder / "engine.log");
    // The search begins at the "Z" that ends the time stamp, since the time itself differs on each
    // run. The newline at the end makes sure nothing follows the output name.
    EXPECT_NE(text.find("Z INFO  started 1.0, permission: granted, output: sim.speakers\n"),
              std::string::npos)
        << text;
}

TEST_F(ControllerTest, RowAppearsOnlyOnceTheAppHasPlayed) {
    const auto process = launch(200, "com.example.music", "Music", /*playing=*/false);
    auto& c = start();
    EXPECT_TRUE(c.apps().empty());
    EXPECT_FALSE(c.tap("com.example.music"));

    hw.setProcessRunningOutput(process, true); // the per-process listener schedules a poll
    settle();
    ASSERT_EQ(rowIDs(), std::vector<std::string>{"com.example.music"});
    EXPECT_TRUE(c.tap("com.example.music"));
    // The triangle directly after the identifier marks an app that is playing. A single entry also
    // shows that the empty list at start was not logged.
    EXPECT_EQ(logged("apps: "), std::vector<std::string>{"apps: com.example.music\u25B6"});

    // Silence keeps the row; it only stops showing as playing.
    hw.setProcessRunningOutput(process, false);
    settle();
    ASSERT_EQ(rowIDs(), std::vector<std::string>{"com.example.music"});
    EXPECT_FALSE(c.apps().front().isPlaying);
    EXPECT_EQ(*c.knownAppNames().find("com.example.music"), "Music");
}

// Ownership by prefix: "com.example.browser.helper" extends "com.example.browser", so the helper's
// process joins the browser's row instead of opening a second one.
TEST_F(ControllerTest, TwoProcessesOfOneAppGiveOneRowWithBothObjects) {
    const auto first = launch(200, "com.example.browser", "Browser");
    // A helper process with its own pid, owned through its bundle identifier's prefix.
    hal::RunningApplication helper;
    helper.pid = 201;
    helper.bundleIdentifier = "com.example.browser.helper";
    // The extension and the prohibited activation policy make this a background helper and not an
    // app a user would see, even though the workspace does list it under pid 201.
    helper.bundlePathExtension = "xpc";
    helper.activationPolicy = hal::ActivationPolicy::prohibited;
    workspace.addApplication(helper);
    const auto second = addProcess(201, "com.example.browser.helper");
    auto& c = start();
    ASSERT_EQ(c.apps().size(), 1u);
    // The row holds its process objects in ascending order. min and max build that order without
    // relying on which ID the simulation handed out first.
    EXPECT_EQ(c.apps().front().processIDs,
              (std::vector<hal::AudioObjectID>{std::min(first, second), std::max(first, second)}));
    EXPECT_EQ(c.tap("com.example.browser")->processIDs().size(), 2u);
}

TEST_F(ControllerTest, RowsOrderPlayingFirstThenByLowerCasedName) {
    struct App {
        std::string bundleID;
        std::string name;
        // Applied only after start(). Every app is launched playing, because one that had never
        // played would have no row to sort.
        bool playingAtEnd;
    };
    struct Case {
        std::vector<App> apps;
        std::vector<std::string> order;
    };
    // In the second case "zed" precedes "Alpha" because only it still plays. In the third,
    // lower-casing puts "apple" before "Zebra", which a plain comparison would reverse as capitals
    // come first. "Éclair" lands last because é has a higher code than z, so no language-specific
    // collation is at work.
    const Case cases[] = {
        {{{"b.beta", "beta", true}, {"a.alpha", "Alpha", true}}, {"a.alpha", "b.beta"}},
        {{{"a.alpha", "Alpha", false}, {"z.zed", "zed", true}}, {"z.zed", "a.alpha"}},
        {{{"e.eclair", "\u00C9clair", true}, {"e.zebra", "Zebra", true}, {"e.apple", "apple", true}},
         {"e.apple", "e.zebra", "e.eclair"}},
    };
    // Runs on across the cases, so no pid is used twice.
    std::int32_t pid = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order.front());
        std::vector<hal::AudioObjectID> processes;
        for (const auto& app : c.apps)
            processes.push_back(launch(pid++, app.bundleID, app.name));
        start();
        for (std::size_t i = 0; i < c.apps.size(); ++i)
            hw.setProcessRunningOutput(processes[i], c.apps[i].playingAtEnd);
        settle();
        EXPECT_EQ(rowIDs(), c.order);
        // The controller goes before its processes do, so the next case starts with no rows
        // carried over and the removals are not handled by the old one.
        controller.reset();
        for (const auto p : processes)
            hw.removeProcess(p);
    }
}

// Requests made before the event loop runs collapse into one poll. With a count of 1 after
// start(), ten notifications bring it to 2, and ten direct schedulePoll() calls bring it to 3.
TEST_F(ControllerTest, TenNotificationsInABurstGiveOnePoll) {
    std::vector<hal::AudioObjectID> processes;
    for (int i = 0; i < 10; ++i)
        processes.push_back(launch(400 + i, "com.example.app" + std::to_string(i), "App"));
    auto& c = start();
    const auto before = c.pollCount();
    for (const auto p : processes)
        hw.setProcessRunningInput(p, true);
    EXPECT_EQ(c.pollCount(), before) << "the poll runs from the event loop, after the current work";
    settle();
    EXPECT_EQ(c.pollCount(), before + 1);

    for (int i = 0; i < 10; ++i)
        c.schedulePoll();
    settle();
    EXPECT_EQ(c.pollCount(), before + 2);
}

TEST_F(ControllerTest, IdlePollAssignsNothing) {
    launch(200, "com.example.music", "Music");
    auto& c = start();
    // Lets anything start() left pending finish before the spies are attached, otherwise its
    // signals would be counted against the idle polls.
    settle();
    QSignalSpy apps(&c, &controller::AudioController::appsChanged);
    QSignalSpy errors(&c, &controller::AudioController::tapErrorsChanged);
    QSignalSpy missing(&c, &controller::AudioController::missingOutputChanged);
    QSignalSpy devices(&c, &controller::AudioController::devicesChanged);
    QSignalSpy settingsSpy(&c, &controller::AudioController::settingsChanged);
    const auto linesBefore = lines.size();
    c.poll();
    c.poll();
    // A signal count can't be negative, so a sum of zero proves that each of the five is zero.
    EXPECT_EQ(apps.count() + errors.count() + missing.count() + devices.count() + settingsSpy.count(), 0);
    EXPECT_EQ(lines.size(), linesBefore) << "an unchanged poll logs nothing";
}

TEST_F(ControllerTest, QuittingAppLosesItsTapAndBlockInTheSamePoll) {
    const auto process = launch(200, "com.example.music", "Music");
    auto& c = start();
    ASSERT_TRUE(c.tap("com.example.music"));
    hw.removeProcess(process);
    settle();
    EXPECT_FALSE(c.tap("com.example.music"));
    EXPECT_FALSE(c.parameters("com.example.music"));
    EXPECT_TRUE(c.apps().empty());
    EXPECT_EQ(logged("tap removed"), std::vector<std::string>{"tap removed (app quit): com.example.music"});
    // The controller dropping its tap is not enough: the aggregate device and process tap it
    // created on the hardware must be destroyed too, or they would outlive the app.
    EXPECT_TRUE(hw.aggregateDevices().empty());
    EXPECT_TRUE(hw.processTaps().empty());
}

TEST_F(ControllerTest, SkipsOwnProcessUnknownOwnersAndTerminatedApps) {
    launch(1000, "com.halvora.app", "Halvora"); // our own pid
    // This identifier starts with our own, yet it belongs to another app. Its row proves that the
    // own-app check compares whole identifiers and not prefixes.
    launch(201, "com.halvora.app.other", "Other");
    workspace.addApplication(
        sim::SimWorkspace::userApp(202, "com.halvora.app", "Halvora copy")); // own bundle ID
    addProcess(202, "com.halvora.app");
    addProcess(203, "org.unknown.daemon"); // no running application owns it
    launch(204, "com.example.gone", "Gone");
    workspace.setTerminated(204);
    auto& c = start();
    EXPECT_EQ(rowIDs(), std::vector<std::string>{"com.halvora.app.other"});
    // The five are pids 1000, 201, 202, 203 and 204, while only 201 has a row.
    EXPECT_EQ(c.processListenerCount(), 5u) << "listeners follow every process, also skipped ones";
}

TEST_F(ControllerTest, ListenersFollowTheProcessList) {
    const auto a = launch(200, "com.example.a", "A");
    launch(201, "com.example.b", "B");
    auto& c = start();
    EXPECT_EQ(c.processListenerCount(), 2u);
    hw.removeProcess(a);
    settle();
    EXPECT_EQ(c.processListenerCount(), 1u);
}

TEST_F(ControllerTest, OwnerLookupIsCachedUntilThePidLeaves) {
    // A process whose owner is unknown stays unowned while its pid is listed...
    const auto late = addProcess(200, "com.example.late");
    auto& c = start();
    workspace.addApplication(sim::SimWorkspace::userApp(200, "com.example.late", "Late"));
    // The app is known to the workspace by now, but pid 200 has stayed listed, so the cached "no
    // owner" answer still applies and no row appears.
    c.poll();
    EXPECT_TRUE(c.apps().empty());
    // ...and is resolved afresh once the pid has left the list and comes back.
    hw.removeProcess(late);
    // A poll must run while the pid is absent. If removal and return fell into the same poll, pid
    // 200 would seem never to have left and the old answer would stay.
    settle();
    addProcess(200, "com.example.late");
    settle();
    EXPECT_EQ(rowIDs(), std::vector<std::string>{"com.example.late"});
}

TEST_F(ControllerTest, SetSystemOutputWritesTheDefaultAndPolls) {
    auto& c = start();
    const auto before = c.pollCount();
    c.setSystemOutput(c.devices().at(1));
    settle();
    EXPECT_EQ(hw.defaultOutputDevice(), headphones);
    EXPECT_EQ(c.defaultDeviceUID(), std::optional<std::string>(kHeadphones));
    // A lower bound only, as the switch may lead to more than one poll.
    EXPECT_GE(c.pollCount(), before + 1);
    EXPECT_FALSE(c.errorMessage());

    // The write fails this time. The message is set before setSystemOutput() returns, so no
    // settling is needed, and it uses the device's display name, not its UID. The default stays on
    // the headphones.
    hw.failOperation(sim::SimOperation::setPropertyData, hal::kStatusParamError, 1);
    c.setSystemOutput(c.devices().at(0));
    EXPECT_EQ(c.errorMessage(), std::optional<std::string>("Could not switch output to Speakers."));
    EXPECT_EQ(hw.defaultOutputDevice(), headphones);
}

TEST_F(ControllerTest, RepeatedDeviceNotificationsWithoutChangeAssignNothing) {
    auto& c = start();
    QSignalSpy devices(&c, &controller::AudioController::devicesChanged);
    QSignalSpy defaults(&c, &controller::AudioController::defaultDeviceUIDChanged);
    hw.setDefaultOutputDevice(speakers); // already the default
    settle();
    EXPECT_EQ(devices.count(), 0);
    EXPECT_EQ(defaults.count(), 0);
    // The counterpart to the check above: a real change gives exactly one signal, which also
    // proves that the spy is connected.
    hw.addDevice(deviceSetup("sim.usb", "USB"));
    settle();
    EXPECT_EQ(devices.count(), 1);
    EXPECT_EQ(c.devices().size(), 3u);
}

TEST_F(ControllerTest, PermissionRequestPollsWhenTheAnswerArrives) {
    permission.setPreflight(sim::SimPermissionService::kNotDetermined);
    launch(200, "com.example.music", "Music");
    auto& c = start();
    EXPECT_FALSE(c.tap("com.example.music"));
    c.requestPermission();
    permission.answerPending(true);
    // The answer has to be delivered before settling, since the poll that creates the tap follows
    // from it.
    permission.waitForAnswers();
    settle();
    EXPECT_EQ(c.permission(), hal::AudioPermission::State::granted);
    EXPECT_EQ(logged("permission: "), std::vector<std::string>{"permission: granted"});
    EXPECT_TRUE(c.tap("com.example.music"));
    c.openPermissionSettings();
    EXPECT_EQ(permission.openSettingsCount(), 1u);
}

TEST_F(ControllerTest, LevelProviderReadsAndResetsEveryBlockPeak) {
    launch(200, "com.example.music", "Music", true, 1.0f);
    auto& c = start();
    hw.runCycles(5);
    auto* levels = c.levelStore();
    // Ticking by hand keeps the test independent of any timer. No audio cycle runs between the
    // tick and the last check, so the zero peak can come only from the reset.
    levels->tick();
    ASSERT_EQ(levels->levels().count("com.example.music"), 1u);
    EXPECT_GT(levels->levels().at("com.example.music"), 0.9f);
    EXPECT_EQ(c.parameters("com.example.music")->peak(), 0.0f) << "the tick resets the peak cell";
}

TEST_F(ControllerTest, TimerPollsUntilShutdown) {
    auto s = services();
    s.timing.pollInterval = std::chrono::milliseconds(40);
    controller = std::make_unique<controller::AudioController>(s);
    QTest::qWait(300);
    const auto polled = controller->pollCount();
    // 300 ms at 40 ms apiece leaves room for about seven timer polls. Asking for four tolerates
    // late timers on a busy machine.
    EXPECT_GE(polled, 4u);
    controller->shutdown();
    // Five intervals long, so a timer still running would show up in the count. The controller is
    // shut down but not destroyed, which is why its count can still be read.
    QTest::qWait(200);
    EXPECT_EQ(controller->pollCount(), polled) << "no poll after shutdown";
}

TEST_F(ControllerTest, PanelFormsOfTheState) {
    workspace.addApplication(
        sim::SimWorkspace::userApp(200, "com.example.music", "Music", "multimedia-player"));
    const auto process = addProcess(200, "com.example.music");
    auto& c = start();
    const QVariantList apps = c.appsForQml();
    ASSERT_EQ(apps.size(), 1);
    const QVariantMap row = apps.front().toMap();
    EXPECT_EQ(row.value("bundleID").toString(), "com.example.music");
    EXPECT_EQ(row.value("name").toString(), "Music");
    EXPECT_EQ(row.value("icon").toString(), "multimedia-player");
    EXPECT_TRUE(row.value("isPlaying").toBool());
    EXPECT_FALSE(row.value("isUsingMic").toBool());
    EXPECT_EQ(row.value("processIDs").toList(), QVariantList{process});

    const QVariantList devices = c.devicesForQml();
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices.front().toMap().value("uid").toString(), kSpeakers);
    EXPECT_EQ(c.defaultDeviceUIDForQml(), kSpeakers);
    EXPECT_EQ(c.permissionForQml(), "granted");
    // The panel sees an empty string where no call app is present.
    EXPECT_TRUE(c.callAppForQml().isEmpty());

    const QVariantMap settingsMap = c.settingsForQml();
    EXPECT_DOUBLE_EQ(settingsMap.value("volumeLimit").toDouble(), 1.0);
    // Qt's size type is signed and the standard library's is not, so the cast avoids a mixed
    // comparison.
    EXPECT_EQ(
        static_cast<std::size_t>(settingsMap.value("focus").toMap().value("callApps").toStringList().size()),
        settings::FocusSettings::defaultCallApps().size());
    EXPECT_EQ(settingsMap.value("appearance").toMap().value("theme").toString(), "system");
    // With default settings the key is left out altogether, so the panel must handle its absence
    // and not expect an empty value.
    EXPECT_FALSE(settingsMap.contains("recordingsFolder"));
    EXPECT_FALSE(settingsMap.contains("apps")) << "the applications' entries are read through appSettings";
    EXPECT_EQ(c.knownAppNamesForQml().value("com.example.music").toString(), "Music");
    EXPECT_EQ(c.presetGroupsForQml().size(), 4);

    c.setErrorMessageFromQml("shown");
    EXPECT_EQ(c.errorMessage(), std::optional<std::string>("shown"));
    c.setErrorMessageFromQml("");
    EXPECT_FALSE(c.errorMessage()) << "the panel dismisses by writing an empty text";
}
