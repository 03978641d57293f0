// Settings editing and saving, presets, appearance, launch at login, the demonstration
// controller.

#include "ControllerFixture.h"

#include "model/settings/SettingsFile.h"
#include "model/settings/SettingsJson.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <fstream>

using namespace halvora;
using halvora::testing::ControllerTest;
using halvora::testing::deviceSetup;

namespace {

constexpr const char* kMusic = "com.example.music";
constexpr const char* kVideo = "com.example.video";

// Gives all bands the same gain, so a test can recognise the preset by a single number.
dsp::EQPreset preset(const std::string& name, float gain) {
    dsp::EQPreset p;
    p.name = name;
    p.gains.assign(dsp::kBandCount, gain);
    return p;
}

// Keeps the stored order, so a comparison with a list checks the sorting as well as the names.
std::vector<std::string> userPresetNames(const controller::AudioController& c) {
    std::vector<std::string> names;
    for (const auto& p : c.settings().userPresets)
        names.push_back(p.name);
    return names;
}

} // namespace

// A volume of 1.0 is the default, so the second edit leaves nothing worth storing. binding() still
// answers for an application without an entry, with default values.
TEST_F(ControllerTest, DefaultValuesRemoveTheEntry) {
    auto& c = start();
    c.updateAppSettings(std::string(kMusic), [](settings::AppAudioSettings& s) { s.volume = 0.5f; });
    ASSERT_EQ(c.settings().apps.count(kMusic), 1u);
    c.updateAppSettings(std::string(kMusic), [](settings::AppAudioSettings& s) { s.volume = 1.0f; });
    EXPECT_EQ(c.settings().apps.count(kMusic), 0u);
    EXPECT_EQ(c.binding(std::string(kMusic)), settings::AppAudioSettings{});
}

// Differs from the edit in place, where an equal value is not announced. Here the signal goes out
// regardless, and the comparison decides only about the save.
TEST_F(ControllerTest, EqualAssignmentNotifiesButChangesNothing) {
    auto& c = start();
    QSignalSpy spy(&c, &controller::AudioController::settingsChanged);
    c.setSettings(c.settings());
    EXPECT_EQ(spy.count(), 1) << "every assignment notifies";
    EXPECT_FALSE(c.saveScheduled()) << "but an equal value schedules no save";
}

// Music covers the volume and the route, Video the mute, so a reset that misses one kind of
// setting is noticed.
TEST_F(ControllerTest, EmptyingTheAppsPushesDefaultsAndMovesTapsBack) {
    launch(200, kMusic, "Music");
    launch(201, kVideo, "Video");
    auto& c = start();
    c.updateAppSettings(std::string(kMusic), [](settings::AppAudioSettings& s) {
        s.volume = 0.3f;
        s.outputUID = kHeadphones;
    });
    c.updateAppSettings(std::string(kVideo), [](settings::AppAudioSettings& s) { s.muted = true; });
    settle();
    // Confirms that the tap did move to the headphones; without it the final check on the speakers
    // would also pass if the route had never changed.
    ASSERT_EQ(c.tap(kMusic)->outputUID(), kHeadphones);
    c.resetAppSettings();
    settle();
    EXPECT_FLOAT_EQ(values(kMusic).volume, 1.0f);
    EXPECT_FALSE(values(kVideo).muted);
    EXPECT_EQ(c.tap(kMusic)->outputUID(), kSpeakers);
}

// Going from 2.0 to 1.0 brings 1.8 and 1.2 down to 1.0 and leaves 0.9 alone. The stored values
// themselves are rewritten, so nothing remembers the 1.8 when the limit is raised again.
TEST_F(ControllerTest, LoweringTheLimitLowersStoredVolumesRaisingKeepsThem) {
    auto& c = start();
    c.setVolumeLimit(2.0);
    const std::pair<std::string, float> stored[] = {{"a", 1.8f}, {"b", 1.2f}, {"c", 0.9f}};
    for (const auto& [bundleID, volume] : stored) {
        // A plain copy for the lambda to capture, since C++17 does not allow capturing a
        // structured binding.
        const float v = volume;
        c.updateAppSettings(bundleID, [v](settings::AppAudioSettings& s) { s.volume = v; });
    }
    c.setVolumeLimit(1.0);
    EXPECT_FLOAT_EQ(c.binding(std::string("a")).volume, 1.0f);
    EXPECT_FLOAT_EQ(c.binding(std::string("b")).volume, 1.0f);
    EXPECT_FLOAT_EQ(c.binding(std::string("c")).volume, 0.9f);
    EXPECT_EQ(c.settings().apps.count("a"), 0u) << "back at the defaults, the entry goes";
    c.setVolumeLimit(2.0);
    EXPECT_FLOAT_EQ(c.binding(std::string("a")).volume, 1.0f);
    // A value outside the offered steps is refused rather than rounded or limited, so 2.0 stays.
    c.setVolumeLimit(1.75); // not one of the offered limits
    EXPECT_FLOAT_EQ(c.settings().volumeLimit, 2.0f);
}

TEST_F(ControllerTest, BuiltInPresetNamesAreRefusedIgnoringCaseAndBlanks) {
    auto& c = start();
    for (const std::string typed : {" rock ", "ROCK", "\tFlat\n", "late night"}) {
        SCOPED_TRACE(typed);
        // Cleared on each pass, so a message left by the previous name cannot satisfy the check.
        c.setErrorMessage(std::nullopt);
        c.saveUserPreset(typed, std::string(kMusic));
        // The message quotes the name trimmed but in the typed case: " rock " is reported as rock,
        // although the comparison that refused it ignores case.
        const std::string name = QString::fromStdString(typed).trimmed().toStdString();
        EXPECT_EQ(c.errorMessage(),
                  "\u201C" + name + "\u201D is a built-in preset name. Choose another name.");
        EXPECT_TRUE(c.settings().userPresets.empty());
    }
    c.setErrorMessage(std::nullopt);
    c.saveUserPreset(std::string("   "), std::string(kMusic));
    EXPECT_FALSE(c.errorMessage()) << "a blank name is ignored silently";
    EXPECT_TRUE(c.settings().userPresets.empty());
}

// " my mix " is trimmed and matches "My Mix" without regard to case. It takes that preset's place
// with the new spelling and the gains of 3.0, so three names remain after four saves.
TEST_F(ControllerTest, SavedPresetReplacesItsNamesakeAndTheListStaysSorted) {
    auto& c = start();
    // Sets the application's curve, which is what saveUserPreset() stores; the differing gains
    // show which save a preset came from.
    auto gains = [&](float g) {
        c.updateAppSettings(std::string(kMusic), [g](settings::AppAudioSettings& s) { s.eqGains.fill(g); });
    };
    gains(1.0f);
    c.saveUserPreset(std::string("My Mix"), std::string(kMusic));
    gains(2.0f);
    c.saveUserPreset(std::string("zebra"), std::string(kMusic));
    c.saveUserPreset(std::string("Alpha"), std::string(kMusic));
    gains(3.0f);
    c.saveUserPreset(std::string(" my mix "), std::string(kMusic));
    EXPECT_EQ(userPresetNames(c), (std::vector<std::string>{"Alpha", "my mix", "zebra"}));
    EXPECT_EQ(c.settings().userPresets.at(1).gains, std::vector<float>(dsp::kBandCount, 3.0f));
    // Saving also marks the application as using the preset, under the trimmed name.
    EXPECT_EQ(c.binding(std::string(kMusic)).eqPresetName, std::optional<std::string>("my mix"));
}

// The bound applies to the number of presets, not to the act of saving: a new name is refused at
// the limit, while one that replaces an existing preset leaves the number as it was.
TEST_F(ControllerTest, APresetBeyondWhatTheFileKeepsIsRefusedButANamesakeIsStillReplaced) {
    auto& c = start();
    settings::SettingsData full = c.settings();
    // The list is filled by a whole assignment instead of hundreds of saves. Counting from 1000
    // gives names of equal length, so their text order is also their numeric order.
    for (std::size_t i = 0; i < settings::kMaxUserPresets; ++i)
        full.userPresets.push_back(preset("Preset " + std::to_string(1000 + i), 1.0f));
    c.setSettings(full);
    c.updateAppSettings(std::string(kMusic), [](settings::AppAudioSettings& s) { s.eqGains.fill(5.0f); });
    // Kept for comparison: a refused save must not mark the application as using a preset that
    // does not exist.
    const auto presetBefore = c.binding(std::string(kMusic)).eqPresetName;

    c.saveUserPreset(std::string("One Too Many"), std::string(kMusic));
    EXPECT_EQ(c.errorMessage(), "Halvora keeps at most 500 presets. Delete one to save \u201COne Too Many\u201D.");
    EXPECT_EQ(c.settings().userPresets.size(), settings::kMaxUserPresets);
    EXPECT_EQ(c.binding(std::string(kMusic)).eqPresetName, presetBefore);

    c.setErrorMessage(std::nullopt);
    // Differs from the stored "Preset 1000" in case alone, so it counts as its namesake and is
    // accepted although the list is full.
    c.saveUserPreset(std::string("preset 1000"), std::string(kMusic));
    EXPECT_FALSE(c.errorMessage());
    EXPECT_EQ(c.settings().userPresets.size(), settings::kMaxUserPresets);
    EXPECT_EQ(c.binding(std::string(kMusic)).eqPresetName, std::optional<std::string>("preset 1000"));
}

TEST_F(ControllerTest, DeletingAPresetClearsItsUsersNamesAndKeepsTheirGains) {
    auto& c = start();
    const auto mine = preset("Mine", 4.0f);
    // The preset is passed as a value, so it can be applied before it stands in the list of user
    // presets.
    for (const std::string bundleID : {kMusic, kVideo})
        c.applyPreset(mine, bundleID);
    // Uses a different preset name, which has to survive: the deletion clears the name where it
    // matches, not wherever one is set.
    c.updateAppSettings(std::string("com.example.other"),
                        [](settings::AppAudioSettings& s) { s.eqPresetName = "Rock"; });
    // Copied after the edits above, because setSettings() replaces everything; an older copy would
    // wipe out the entries just made.
    auto s = c.settings();
    s.userPresets = {mine};
    c.setSettings(s);

    c.deleteUserPreset(mine);
    EXPECT_TRUE(c.settings().userPresets.empty());
    for (const std::string bundleID : {kMusic, kVideo}) {
        SCOPED_TRACE(bundleID);
        const auto app = c.binding(bundleID);
        EXPECT_FALSE(app.eqPresetName);
        // The curve lives in the application's own entry and not behind the preset's name, so the
        // sound stays the same when the preset goes.
        settings::EQGains expected;
        expected.fill(4.0f);
        EXPECT_EQ(app.eqGains, expected);
    }
    EXPECT_EQ(c.binding(std::string("com.example.other")).eqPresetName, std::optional<std::string>("Rock"));
}

// A preset brings the curve, its name and the switched-on equaliser. Preamp, volume and device
// belong to the application, so values other than the defaults are set first to make an overwrite
// visible.
TEST_F(ControllerTest, ApplyingAPresetKeepsVolumePreampAndDevice) {
    auto& c = start();
    c.updateAppSettings(std::string(kMusic), [](settings::AppAudioSettings& s) {
        s.volume = 0.7f;
        s.eqPreamp = -3.0f;
        s.outputUID = kHeadphones;
    });
    // The panel's overload takes the preset by name instead of by value.
    c.applyPreset(QStringLiteral("Bass Boost"), QString::fromLatin1(kMusic));
    const auto app = c.binding(std::string(kMusic));
    EXPECT_TRUE(app.eqEnabled);
    EXPECT_EQ(app.eqPresetName, std::optional<std::string>("Bass Boost"));
    EXPECT_FLOAT_EQ(app.eqGains[0], 7.0f);
    EXPECT_FLOAT_EQ(app.volume, 0.7f);
    EXPECT_FLOAT_EQ(app.eqPreamp, -3.0f);
    EXPECT_EQ(app.outputUID, std::optional<std::string>(kHeadphones));
}

// The panel sends loosely typed maps. Numbers out of range are limited, values that are not
// numbers are ignored, and keys that are absent leave their setting alone.
TEST_F(ControllerTest, PanelFormsRoundTripAndRejectBadNumbers) {
    auto& c = start();
    const QString music = QString::fromLatin1(kMusic);
    QVariantList gains;
    // Ten gains with one out of range: the 30.0 at index 3 comes back as 12.0, which shows that
    // bands are limited one by one.
    for (int i = 0; i < 10; ++i)
        gains.append(i == 3 ? 30.0 : 1.0);
    // Volume 5.0 becomes 2.0 and balance -3.0 becomes -1.0. The empty preset name stands for no
    // preset and is stored as an empty optional, not as an empty string.
    c.updateAppSettings(music, QVariantMap{{"volume", 5.0},
                                           {"eqGains", gains},
                                           {"eqPresetName", ""},
                                           {"outputUID", QString::fromLatin1(kHeadphones)},
                                           {"balance", -3.0},
                                           {"leveler", true}});
    auto app = c.binding(std::string(kMusic));
    EXPECT_FLOAT_EQ(app.volume, 2.0f) << "limited to the stored range";
    EXPECT_FLOAT_EQ(app.balance, -1.0f) << "limited to the stored range";
    EXPECT_TRUE(app.leveler);
    // The same values are read back through the map form and through the model's entry, so the
    // ways to the panel cannot drift apart.
    EXPECT_EQ(c.binding(music).value("balance").toDouble(), -1.0);
    EXPECT_EQ(c.binding(music).value("leveler").toBool(), true);
    const auto* entry = c.appSettingsModel()->entry(std::string(kMusic));
    EXPECT_EQ(entry->balance(), -1.0);
    EXPECT_TRUE(entry->leveler());
    EXPECT_FLOAT_EQ(app.eqGains[3], 12.0f);
    EXPECT_FALSE(app.eqPresetName);
    EXPECT_EQ(c.binding(music).value("outputUID").toString(), QString::fromLatin1(kHeadphones));
    // NaN needs a check of its own, as it fails every ordered comparison and can slip through a
    // range limit. The two texts do not convert to numbers.
    c.updateAppSettings(music, QVariantMap{{"volume", std::nan("")}, {"eqPreamp", "loud"}, {"balance", "left"}});
    // binding() was copied into app earlier, so it has to be fetched again to see the outcome of
    // the second edit.
    app = c.binding(std::string(kMusic));
    EXPECT_FLOAT_EQ(app.volume, 2.0f) << "not a number: ignored";
    EXPECT_FLOAT_EQ(app.balance, -1.0f) << "not a number: ignored";
    EXPECT_FLOAT_EQ(app.eqPreamp, 0.0f);
}

TEST_F(ControllerTest, FailedSaveIsReportedAndLaterChangesTryAgain) {
    // A file where the settings folder should be: the folder cannot be created.
    std::filesystem::create_directories(settingsFile().parent_path().parent_path());
    { std::ofstream(settingsFile().parent_path()) << "in the way"; }
    auto& c = start();
    // The first argument says whether the write succeeded.
    QSignalSpy saves(&c, &controller::AudioController::settingsSaved);
    c.setGlass(false);
    ASSERT_TRUE(saves.wait(2000));
    EXPECT_FALSE(saves.takeFirst().at(0).toBool());
    ASSERT_TRUE(c.errorMessage());
    EXPECT_EQ(c.errorMessage()->rfind("Could not save settings: ", 0), 0u) << *c.errorMessage();
    EXPECT_FALSE(c.settings().appearance.glass) << "the settings in memory stay";

    // Clears the obstacle but triggers nothing by itself; it is the next change that leads to
    // another attempt.
    std::filesystem::remove(settingsFile().parent_path());
    // Touches another setting than before. That the file then also holds the switched-off glass
    // shows that the failed change was carried along.
    c.setAnimations(false);
    ASSERT_TRUE(saves.wait(2000));
    EXPECT_TRUE(saves.takeFirst().at(0).toBool());
    const auto saved = settings::SettingsFile::load(settingsFile());
    EXPECT_FALSE(saved.appearance.glass);
    EXPECT_FALSE(saved.appearance.animations);
}

// The event loop is not run between the change and shutdown(), so the delayed save cannot have
// happened by itself.
TEST_F(ControllerTest, ShutdownWritesThePendingSaveAtOnce) {
    auto& c = start();
    c.setTheme(QStringLiteral("dark"));
    c.shutdown();
    EXPECT_EQ(settings::SettingsFile::load(settingsFile()).appearance.theme, settings::Theme::dark);
}

// start() and stop() on the store stand for opening and closing the panel. The meters run only
// while the panel is open and the switch is on.
TEST_F(ControllerTest, MeterSwitchStartsAndStopsTheMetersWhileThePanelIsOpen) {
    auto& c = start();
    auto* levels = c.levelStore();
    levels->start();
    ASSERT_TRUE(levels->isRunning());
    // Gives the store a level to lose; otherwise the check for empty levels would prove nothing.
    levels->setLevels({{kMusic, 0.5f}});
    c.setLevelMeters(false);
    EXPECT_FALSE(levels->isRunning());
    EXPECT_TRUE(levels->levels().empty()) << "levels cleared at once";
    c.setLevelMeters(true);
    EXPECT_TRUE(levels->isRunning());
    levels->stop();
    c.setLevelMeters(false);
    c.setLevelMeters(true);
    EXPECT_FALSE(levels->isRunning()) << "switching on with the panel closed only records it";
}

// The switch shows what the platform reports after the request, not what was asked for. Waiting
// for approval therefore leaves it off without a message, while a refusal leaves it off with one.
TEST_F(ControllerTest, LaunchAtLoginSettlesOnTheRealStatus) {
    struct Case {
        std::string what;
        bool needsApproval;
        std::optional<std::string> failure;
        bool finallyOn;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"registered", false, std::nullopt, true, std::nullopt},
        {"waiting for approval", true, std::nullopt, false, std::nullopt},
        {"refused", false, "no autostart folder", false, "Launch at login: no autostart folder"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Reset before start(), because the controller takes its first status from the platform
        // service; a registration left by the previous case would make it begin switched on.
        login = {};
        login.needsApproval = k.needsApproval;
        login.failure = k.failure;
        auto& c = start();
        EXPECT_FALSE(c.launchAtLogin());
        c.setLaunchAtLogin(true);
        EXPECT_EQ(c.launchAtLogin(), k.finallyOn);
        EXPECT_EQ(login.enabled, k.finallyOn);
        EXPECT_EQ(c.errorMessage(), k.message);
    }
}

TEST_F(ControllerTest, LaunchAtLoginStartsFromThePlatformStatus) {
    login.enabled = true;
    auto& c = start();
    EXPECT_TRUE(c.launchAtLogin());
    c.setLaunchAtLogin(false);
    EXPECT_EQ(login.unregistrations, 1);
    EXPECT_FALSE(login.enabled);
}

// Runs with and without devices, since the first listed device serves as the default output and an
// empty list must give no default at all.
TEST_F(ControllerTest, DemonstrationControllerUsesItsDataAndNeverSaves) {
    for (const bool withDevices : {true, false}) {
        SCOPED_TRACE(withDevices);
        controller::AudioController::DemoData demo;
        controller::AppEntry row;
        row.bundleID = kMusic;
        row.name = "Music";
        row.isPlaying = true;
        demo.apps = {row};
        if (withDevices) demo.devices = {{1, "demo.speakers", "Speakers"}, {2, "demo.airpods", "AirPods"}};
        demo.levels = {{kMusic, 0.82f}};
        // The platform would deny the capture, yet the controller reports it as granted, so the
        // demonstration does not depend on the real permission.
        permission.setPreflight(sim::SimPermissionService::kDenied);
        // Built directly and local to the loop, because the demonstration data goes in through its
        // own constructor and not through start().
        controller::AudioController c(demo, services());
        EXPECT_TRUE(c.isDemo());
        EXPECT_EQ(c.apps().size(), 1u);
        EXPECT_EQ(c.defaultDeviceUID(),
                  withDevices ? std::optional<std::string>("demo.speakers") : std::optional<std::string>());
        EXPECT_EQ(c.permission(), hal::AudioPermission::State::granted);
        EXPECT_FLOAT_EQ(c.levelStore()->level(QString::fromLatin1(kMusic)), 0.82f);
        c.updateAppSettings(std::string(kMusic), [](settings::AppAudioSettings& s) { s.volume = 0.4f; });
        // A poll must not replace the demonstration's state with what the simulated system holds;
        // the volume of 0.4 has to be there afterwards.
        c.poll();
        EXPECT_FLOAT_EQ(c.binding(std::string(kMusic)).volume, 0.4f) << "its operations work on its state";
        // Longer than the half second a save normally waits. With the shutdown() after it, both
        // the delayed and the final save would have had their chance to create the file.
        QTest::qWait(700);
        c.shutdown();
        EXPECT_FALSE(std::filesystem::exists(settingsFile()));
        EXPECT_TRUE(lines.empty()) << "writes no log line";
        EXPECT_TRUE(hw.aggregateDevices().empty());
        // No listener on the simulated hardware means that the demonstration is not driven by
        // device changes either.
        EXPECT_EQ(hw.listenerCount(), 0u);
    }
}

TEST_F(ControllerTest, SavesLandInTheOrderTheyWereMade) {
    auto s = services();
    s.timing.saveDelay = std::chrono::milliseconds(0); // every change becomes a write of its own
    // Built by hand, because the delay has to be in the services when the constructor takes them.
    // It is kept in the fixture's member so that settle() and the clean-up find it as usual.
    controller = std::make_unique<controller::AudioController>(s);
    auto& c = *controller;
    QSignalSpy saves(&c, &controller::AudioController::settingsSaved);
    constexpr int kChanges = 60;
    for (int i = 1; i <= kChanges; ++i) {
        const float volume = 0.01f * i;
        c.updateAppSettings(std::string(kMusic),
                            [volume](settings::AppAudioSettings& a) { a.volume = volume; });
        // Returns to the event loop so that the zero delay can run out between two changes;
        // without it the changes would collapse into one save.
        QTest::qWait(1);
    }
    // The writes are finished first, and settle() then lets their results arrive, so the spy is
    // read when nothing is outstanding.
    c.waitForSaves();
    settle();
    // Asks for more than one write and not for 60, so a run in which several changes share a write
    // passes too. What counts is that an older state does not land on top of a newer one.
    EXPECT_GT(saves.count(), 1);
    for (const auto& save : saves)
        EXPECT_TRUE(save.at(0).toBool());
    EXPECT_FLOAT_EQ(settings::SettingsFile::load(settingsFile()).apps.at(kMusic).volume, 0.01f * kChanges)
        << "the last change is what the file holds";
}
