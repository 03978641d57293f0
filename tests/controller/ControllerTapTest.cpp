// Tap management: building, failure keys, retries, missing outputs, the road of one volume
// change to the device, call ducking and the capture permission.

#include "ControllerFixture.h"

#include "audio/dsp/Equalizer.h"
#include "model/settings/SettingsFile.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <functional>

using namespace halvora;
using halvora::testing::ControllerTest;
using halvora::testing::deviceSetup;

namespace {

constexpr const char* kMusic = "com.example.music";

// Converts an amplitude ratio, hence the factor 20: 0.2 gives about -14 dB. Zero gives minus
// infinity, so it suits signals that are known to be audible.
double dB(double linear) {
    return 20.0 * std::log10(linear);
}

} // namespace

TEST_F(ControllerTest, TapIsBuiltOnTheDefaultDeviceWithTheLoggedFacts) {
    const auto process = launch(200, kMusic, "Music");
    auto& c = start();
    const auto tap = c.tap(kMusic);
    ASSERT_TRUE(tap);
    EXPECT_EQ(tap->outputUID(), kSpeakers);
    EXPECT_EQ(tap->processIDs(), std::vector<hal::AudioObjectID>{process});
    EXPECT_EQ(logged("tap ready: "),
              std::vector<std::string>{
                  "tap ready: com.example.music \u2192 sim.speakers @ 48000.0 Hz, 1 process(es), "
                  "mic streams off: 0"});
    // The same process list and device again: nothing is rebuilt or logged.
    c.poll();
    // Compares the pointers, so a rebuilt tap with the same contents would fail here.
    EXPECT_EQ(c.tap(kMusic), tap);
    // The shorter prefix takes in the other log lines about taps too, so an update or a removal
    // would be noticed as well.
    EXPECT_EQ(logged("tap ").size(), 1u);
}

TEST_F(ControllerTest, TheDeviceAnAppChoseItselfHoldsUntilTheUserChoosesOne) {
    const auto process = launch(200, kMusic, "Music");
    // Set before start(), so the first tap is built straight on the application's own device and
    // not moved there later.
    hw.setProcessDevice(process, headphones); // as `pw-play --target headphones` does
    auto& c = start();
    ASSERT_TRUE(c.tap(kMusic));
    EXPECT_EQ(c.tap(kMusic)->outputUID(), kHeadphones) << "the app's own device, not the default";
    ASSERT_EQ(c.apps().size(), 1u);
    EXPECT_EQ(c.apps().front().ownOutputUID, kHeadphones) << "the row shows where it plays";

    // The user's choice here wins, "System Output" chosen here included, and taking it back
    // returns the app to its own device.
    struct Choice {
        const char* label;
        std::optional<std::string> device;
        bool systemOutput;
        std::string expected;
    };
    // The last two differ in systemOutput alone: without a device, the flag separates a deliberate
    // choice of the system output from no choice at all. "None" comes last because the step after
    // the loop needs the application back on its own device.
    for (const auto& choice : {Choice{"a device", kSpeakers, false, kSpeakers},
                               Choice{"System Output", std::nullopt, true, kSpeakers},
                               Choice{"none", std::nullopt, false, kHeadphones}}) {
        c.updateAppSettings(std::string(kMusic), [&](settings::AppAudioSettings& s) {
            s.outputUID = choice.device;
            s.systemOutputChosen = choice.systemOutput;
        });
        settle();
        ASSERT_TRUE(c.tap(kMusic));
        EXPECT_EQ(c.tap(kMusic)->outputUID(), choice.expected) << "chosen: " << choice.label;
    }

    // An app that stops asking follows the system output again.
    hw.setProcessDevice(process, std::nullopt);
    c.poll();
    EXPECT_EQ(c.tap(kMusic)->outputUID(), kSpeakers);
    EXPECT_EQ(c.apps().front().ownOutputUID, "");
}

// A tap is worth keeping when the settings change the sound or its route, because the next process
// would otherwise be heard unprocessed until a new tap is built. With default settings it is
// dropped together with the process.
TEST_F(ControllerTest, ATapTheUserSetUpStaysForTheAppsNextProcess) {
    struct Case {
        const char* label;
        std::function<void(settings::AppAudioSettings&)> edit;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"muted", [](auto& s) { s.muted = true; }, true},
        {"lowered", [](auto& s) { s.volume = 0.5f; }, true},
        {"equalised", [](auto& s) { s.eqEnabled = true; }, true},
        {"sent elsewhere", [&](auto& s) { s.outputUID = kHeadphones; }, true},
        {"as it plays by itself", [](auto&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The log is shared by the cases, so it is emptied for the exact comparisons below.
        lines.clear();
        const auto first = launch(200, kMusic, "Music");
        auto& c0 = start();
        c0.updateAppSettings(std::string(kMusic), c.edit);
        settle();
        const auto tap = c0.tap(kMusic);
        ASSERT_TRUE(tap);

        hw.removeProcess(first);
        settle();
        ASSERT_EQ(c0.tap(kMusic) != nullptr, c.kept);
        if (c.kept) {
            // While waiting, the tap exists without a process, so code that uses processIDs() must
            // cope with an empty list.
            EXPECT_TRUE(c0.tap(kMusic)->processIDs().empty());
            EXPECT_EQ(logged("tap kept"), std::vector<std::string>{"tap kept for the next stream: com.example.music"});
            // It follows the application's device while it waits.
            const auto device = c0.tap(kMusic)->outputUID();
            const auto other = device == kSpeakers ? headphones : speakers;
            if (!c0.binding(std::string(kMusic)).outputUID) {
                hw.setDefaultOutputDevice(other);
                settle();
                ASSERT_TRUE(c0.tap(kMusic));
                EXPECT_NE(c0.tap(kMusic)->outputUID(), device) << "still on the old default";
                // Puts the original default back, so the remaining steps and the next case start
                // from the same device.
                hw.setDefaultOutputDevice(device == kSpeakers ? speakers : headphones);
                settle();
            }
            // Taken again after the changes of device, since following the default may have
            // replaced the tap object.
            const auto waiting = c0.tap(kMusic);
            // The next process of the app joins the same tap: nothing is built anew.
            const auto next = addProcess(200, kMusic);
            settle();
            EXPECT_EQ(c0.tap(kMusic), waiting);
            EXPECT_EQ(c0.tap(kMusic)->processIDs(), std::vector<hal::AudioObjectID>{next});
            hw.removeProcess(next);
        } else {
            EXPECT_EQ(logged("tap removed"), std::vector<std::string>{"tap removed (app quit): com.example.music"});
        }
        // The controller goes first, so that no pending save can write the file again after the
        // folder is removed. A file left behind would give the next case these settings.
        controller.reset();
        std::filesystem::remove_all(settingsFile().parent_path());
    }
}

// A second process of the same application changes the tap's process list but not its device, so
// the running tap can be adjusted without an interruption.
TEST_F(ControllerTest, JoiningProcessUpdatesTheTapInPlace) {
    launch(200, kMusic, "Music");
    auto& c = start();
    const auto tap = c.tap(kMusic);
    addProcess(200, kMusic);
    settle();
    EXPECT_EQ(c.tap(kMusic), tap) << "same tap object";
    EXPECT_EQ(tap->processIDs().size(), 2u);
    EXPECT_EQ(logged("tap updated: "),
              std::vector<std::string>{"tap updated: com.example.music, 2 process(es)"});
}

TEST_F(ControllerTest, RefusedInPlaceUpdateRebuildsTheTap) {
    launch(200, kMusic, "Music");
    auto& c = start();
    // A weak pointer, because a shared one would keep the old tap alive and hide whether the
    // controller let go of it.
    const std::weak_ptr<engine::AppTap> tap = c.tap(kMusic);
    // Refuses the update in place, which leaves building a new tap as the way to take in the
    // second process.
    hw.failOperation(sim::SimOperation::setTapDescription, hal::kStatusUnspecified, 1);
    addProcess(200, kMusic);
    settle();
    ASSERT_TRUE(c.tap(kMusic));
    EXPECT_TRUE(tap.expired()) << "a new tap replaced the old one";
    EXPECT_EQ(c.tap(kMusic)->processIDs().size(), 2u);
    EXPECT_EQ(hw.aggregateDevices().size(), 1u) << "the old tap was torn down";
}

// A failure is remembered under its processes and device. Polling with the same pair does not try
// again, which keeps a lasting fault from filling the log; a change in either of them, or
// retryTap(), does.
TEST_F(ControllerTest, FailedTapIsShownAndRetriedOnlyForANewConfiguration) {
    hw.failOperation(sim::SimOperation::createAggregateDevice, hal::kStatusParamError);
    launch(200, kMusic, "Music");
    auto& c = start();
    // The row says what failed in words; the log keeps the step and the layer's status.
    EXPECT_EQ(c.tapErrors(), (std::map<std::string, std::string>{
                                 {kMusic, "Could not connect the app to its output device."}}));
    // The failure must be the latest line and of the error kind, not just present somewhere in the
    // log.
    ASSERT_EQ(lines.back().first, controller::LogKind::error);
    EXPECT_EQ(logged("tap failed: "), std::vector<std::string>{"tap failed: com.example.music: Create aggregate "
                                                               "device failed (OSStatus -50)"});

    // Same processes, same device: not tried again.
    c.poll();
    // Two polls, so that an attempt made on every second round would not slip through either.
    c.poll();
    EXPECT_EQ(logged("tap failed: ").size(), 1u);

    // Another process: a new key, tried at once (and still failing here).
    addProcess(200, kMusic);
    settle();
    EXPECT_EQ(logged("tap failed: ").size(), 2u);

    // Another device: tried at once.
    c.updateAppSettings(std::string(kMusic),
                        [](settings::AppAudioSettings& s) { s.outputUID = kHeadphones; });
    settle();
    EXPECT_EQ(logged("tap failed: ").size(), 3u);

    // The cause gone, the row's retry builds it and clears the error.
    hw.clearFailures();
    // Removing the cause does not change the processes or the device, so the poll has no reason to
    // try again by itself.
    c.poll();
    EXPECT_FALSE(c.tap(kMusic)) << "the failed key is still remembered";
    // Forgets the remembered failure for this application and builds at once, which is why the
    // result can be checked without settle().
    c.retryTap(std::string(kMusic));
    EXPECT_TRUE(c.tap(kMusic));
    EXPECT_TRUE(c.tapErrors().empty());
}

// The steps fail at different depths of the build. Whatever was created before the failing step
// has to be taken down again, so neither an aggregate device nor a process tap may remain.
TEST_F(ControllerTest, EveryBuildStepFailureReachesTheRow) {
    struct Case {
        sim::SimOperation operation;
        std::string text;
    };
    const Case cases[] = {
        {sim::SimOperation::createProcessTap, "Could not take over the app's sound."},
        {sim::SimOperation::createIOProcID, "Could not start processing the app's sound."},
        {sim::SimOperation::deviceStart, "Could not start the output device."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        hw.clearFailures();
        hw.failOperation(k.operation, hal::kStatusParamError);
        const auto process = launch(200, kMusic, "Music");
        auto& c = start();
        // at() throws if the application has no error, so a missing entry fails the test as well.
        EXPECT_EQ(c.tapErrors().at(kMusic), k.text);
        EXPECT_TRUE(hw.aggregateDevices().empty());
        EXPECT_TRUE(hw.processTaps().empty());
        // The controller goes before the process, so that it does not react to the process's end
        // while the case is being cleared.
        controller.reset();
        hw.removeProcess(process);
    }
}

TEST_F(ControllerTest, AppsQuittingWhileTheirTapsAreBuiltShowNoError) {
    // Two applications quit in the same instant, after the poll listed them and before their
    // taps were built over them: the layer no longer knows their processes.
    const auto music = launch(200, kMusic, "Music");
    const auto video = launch(201, "com.example.video", "Video");
    // Armed before start(), so the processes still exist when the list is made and vanish while
    // the taps are built. Two of them show that handling the first does not upset the second.
    hw.endProcessDuringNextTap(music);
    hw.endProcessDuringNextTap(video);
    auto& c = start();
    settle();
    EXPECT_TRUE(c.tapErrors().empty());
    EXPECT_TRUE(logged("tap failed: ").empty());
    // Asks only that the notice is there; how many attempts ran into the vanished processes is
    // left open.
    EXPECT_FALSE(logged("tap not built, app quitting: ").empty());
    EXPECT_TRUE(c.apps().empty()) << "the rows of the applications that quit stayed";
}

// The mute on the fallback device protects against sudden sound from the wrong output and is
// separate from the user's own mute. Both starting values are tried, because a device that returns
// must restore what the user had set and not simply unmute.
TEST_F(ControllerTest, UnpluggedDeviceFallsBackMutedAndReturns) {
    for (const bool userMuted : {false, true}) {
        SCOPED_TRACE(userMuted);
        lines.clear();
        const auto process = launch(200, kMusic, "Music");
        auto& c = start();
        c.updateAppSettings(std::string(kMusic), [&](settings::AppAudioSettings& s) {
            s.outputUID = kHeadphones;
            s.muted = userMuted;
        });
        settle();
        ASSERT_EQ(c.tap(kMusic)->outputUID(), kHeadphones);

        hw.removeDevice(headphones);
        settle();
        EXPECT_EQ(c.tap(kMusic)->outputUID(), kSpeakers) << "falls back to the default device";
        EXPECT_TRUE(values(kMusic).muted);
        EXPECT_EQ(c.missingOutput(), std::set<std::string>{kMusic});
        EXPECT_EQ(logged("output "), std::vector<std::string>{"output missing, muting: com.example.music"});
        EXPECT_LT(measure(speakers, 20), 1e-6f) << "nothing of it is heard on the fallback device";

        // A plugged-in device gets a new object id under the same UID. The fixture's variable
        // takes it over, so the next pass removes the right device.
        headphones = hw.addDevice(deviceSetup(kHeadphones, "Headphones"));
        settle();
        EXPECT_EQ(c.tap(kMusic)->outputUID(), kHeadphones);
        EXPECT_EQ(values(kMusic).muted, userMuted);
        EXPECT_TRUE(c.missingOutput().empty());
        // Only the last line is looked at, since the earlier one about the missing output has the
        // same prefix.
        EXPECT_EQ(logged("output ").back(), "output back: com.example.music");
        controller.reset();
        hw.removeProcess(process);
        // Removes the stored choice of the headphones and the mute, which the next pass would
        // otherwise load at start.
        std::filesystem::remove_all(settingsFile().parent_path());
    }
}

// Follows one volume change along both ways: to the parameter block and the device without delay,
// and to the file once the moves have come to rest.
TEST_F(ControllerTest, VolumeChangeReachesTheDeviceAtOnceAndTheFileOnce) {
    launch(200, kMusic, "Music", true, 0.9f);
    auto& c = start();
    c.setVolumeLimit(2.0);
    QSignalSpy saves(&c, &controller::AudioController::settingsSaved);
    ASSERT_TRUE(saves.wait(2000)); // the first save (the limit and the app's name) lands first
    saves.clear();
    // Establishes the level before any change: at full volume the source's 0.9 arrives unaltered,
    // though the limit is already at 2.0.
    EXPECT_NEAR(measure(speakers, 30), 0.9f, 0.01f);

    // Ten moves within a third of a second, the last at 150 %.
    QElapsedTimer sinceLast;
    for (int i = 1; i <= 10; ++i) {
        c.updateAppSettings(std::string(kMusic),
                            [i](settings::AppAudioSettings& s) { s.volume = 1.0f + 0.05f * i; });
        EXPECT_FLOAT_EQ(values(kMusic).volume, 1.0f + 0.05f * i) << "each move is pushed at once";
        // Restarted at each move, so the time measured below counts from the last one. The moves
        // are 30 ms apart, well inside the delay, and each must push the save back.
        sinceLast.start();
        QTest::qWait(30);
    }
    // The gain glides to 1.5, and the limiter holds 0.9 · 1.5 at −1 dBFS.
    const float peak = measure(speakers, 100);
    // 0.9 times 1.5 is 1.35, above full scale. A ceiling of -1 dBFS is 10^(-1/20), about 0.891,
    // which is the peak expected here.
    EXPECT_NEAR(dB(peak), dB(0.891), 0.1) << peak;

    ASSERT_TRUE(saves.wait(2000));
    const auto elapsed = sinceLast.elapsed();
    // The 50 ms below the half second allow for a timer that fires slightly early; the upper bound
    // is wide for slow machines.
    EXPECT_GE(elapsed, 450) << "the file waits half a second after the last change";
    EXPECT_LE(elapsed, 1500);
    // Longer than the delay, so a second write that was still scheduled would be counted.
    QTest::qWait(700);
    EXPECT_EQ(saves.count(), 1) << "ten changes, one write";
    c.waitForSaves();
    const auto saved = settings::SettingsFile::load(settingsFile());
    EXPECT_FLOAT_EQ(saved.apps.at(kMusic).volume, 1.5f);
}

// The parameter block holds the values the audio works with: the volume after the limit and the
// preamp as a linear factor with the headroom taken off. Each case assigns the complete settings,
// so nothing carries over from the one before.
TEST_F(ControllerTest, BlockValuesFollowTheSettings) {
    struct Case {
        std::string what;
        float limit;
        settings::AppAudioSettings app;
        bool autoHeadroom;
        float volume;
        float preamp;
    };
    settings::AppAudioSettings loud;
    loud.volume = 1.5f;
    settings::AppAudioSettings flatEQ;
    flatEQ.eqEnabled = true;
    settings::AppAudioSettings boosted;
    boosted.eqEnabled = true;
    boosted.eqPreamp = -6.0f;
    boosted.eqGains.fill(6.0f);
    // Computed with the program's own function at the device's rate of 48000 Hz, so the test
    // checks that the headroom is applied and not how it is calculated.
    const float boostHeadroom = dsp::eqLoudnessGainDB(boosted.eqGains, 48000.0);
    settings::AppAudioSettings balancedLevelled;
    balancedLevelled.balance = -0.4f;
    balancedLevelled.leveler = true;
    // A preamp of -6 dB alone gives 10^(-6/20), about 0.501. The headroom is subtracted in
    // decibels before the conversion: if it were 6 dB, the result would be 10^(-12/20), about
    // 0.251.
    const Case cases[] = {
        {"balance and leveller reach the block", 1.0f, balancedLevelled, true, 1.0f, 1.0f},
        {"volume above the limit is clamped", 1.0f, loud, true, 1.0f, 1.0f},
        {"a flat curve has no headroom", 2.0f, flatEQ, true, 1.0f, 1.0f},
        {"preamp lowered by the headroom", 2.0f, boosted, true, 1.0f,
         float(std::pow(10.0, (-6.0 - boostHeadroom) / 20.0))},
        {"no headroom when switched off", 2.0f, boosted, false, 1.0f, float(std::pow(10.0, -6.0 / 20.0))},
    };
    launch(200, kMusic, "Music");
    auto& c = start();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto s = c.settings();
        s.volumeLimit = k.limit;
        s.eqAutoHeadroom = k.autoHeadroom;
        s.apps[kMusic] = k.app;
        c.setSettings(s);
        const auto v = values(kMusic);
        EXPECT_FLOAT_EQ(v.volume, k.volume);
        // The tolerance scales with the expected value, so small factors are held to the same
        // relative accuracy as large ones.
        EXPECT_NEAR(v.preamp, k.preamp, 1e-6f * k.preamp);
        EXPECT_EQ(v.eqEnabled, k.app.eqEnabled);
        EXPECT_EQ(v.balance, k.app.balance);
        EXPECT_EQ(v.leveler, k.app.leveler);
        // The filter sections follow the stored gains even in the cases where the equaliser is
        // off, and the headroom goes into the preamp, not into the curve.
        EXPECT_EQ(c.parameters(kMusic)->sections(), dsp::eqCoefficients(k.app.eqGains, 48000.0));
    }
}

TEST_F(ControllerTest, CallDucksEveryUnlistedAppWithAGlideAndEndsAtOnce) {
    const std::string zoom = "us.zoom.xos";
    launch(200, kMusic, "Music", true, 0.5f);
    const auto call = launch(201, zoom, "Zoom", true, 0.5f);
    launch(202, "com.example.recorder", "Recorder", true, 0.5f);
    auto& c = start();
    // Moves the call application to the headphones, so the speakers carry the two ducked
    // applications alone and the call's level can be measured separately.
    c.updateAppSettings(zoom, [](settings::AppAudioSettings& s) { s.outputUID = kHeadphones; });
    settle();
    EXPECT_FALSE(c.callApp());
    // The later measurements are divided by this one, so the sum of two sources on the speakers
    // cancels out.
    const float before = measure(speakers, 20);

    hw.setProcessRunningInput(call, true);
    settle();
    EXPECT_EQ(c.callApp(), std::optional<std::string>(zoom));
    // The block holds the target of 0.2 at once; the gradual change takes place in the audio and
    // shows only in the measurements below.
    EXPECT_FLOAT_EQ(values(kMusic).duck, 0.2f);
    EXPECT_FLOAT_EQ(values("com.example.recorder").duck, 0.2f);
    EXPECT_FLOAT_EQ(values(zoom).duck, 1.0f);

    // The two unlisted apps share the speakers; they glide down to the duck level with a 300 ms
    // time constant: 300 ms in, the factor has gone 1 − 1/e of the way (0.2 + 0.8/e ≈ 0.49).
    hw.runCycles(29);
    // The 29 cycles just run and this measured one make up the 300 ms, so a change to the cycle
    // length needs another number here.
    const float at300ms = measure(speakers, 1) / before;
    EXPECT_NEAR(at300ms, 0.2 + 0.8 * std::exp(-1.0), 0.02);
    // Lets the glide run out: after so many time constants the rest is negligible, and the level
    // is expected at 0.2 of the start, about -14 dB.
    measure(speakers, 400);
    EXPECT_NEAR(dB(measure(speakers, 20)) - dB(before), dB(0.2), 0.1);
    EXPECT_NEAR(measure(headphones, 20), 0.5f, 0.01f) << "the call itself stays at full level";

    // Switching the feature off ends the call although the microphone is still in use, and the
    // block returns to 1.0 without waiting for a poll.
    c.setFocusEnabled(false);
    EXPECT_FALSE(c.callApp());
    EXPECT_FLOAT_EQ(values(kMusic).duck, 1.0f);
}

// A call needs both conditions, being on the list and using the microphone. The first two cases
// each lack one of them.
TEST_F(ControllerTest, OnlyListedAppsUsingTheMicStartACall) {
    struct Case {
        std::string what;
        std::string bundleID;
        bool micOn;
        bool call;
    };
    const Case cases[] = {
        {"a call app that only plays", "us.zoom.xos", false, false},
        {"an unlisted app using the mic", "com.example.recorder", true, false},
        {"a listed app using the mic", "com.hnc.Discord", true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const auto process = launch(210, k.bundleID, "App");
        // Set before start(), so the microphone's state is already there when the controller first
        // looks.
        hw.setProcessRunningInput(process, k.micOn);
        auto& c = start();
        EXPECT_EQ(c.callApp().has_value(), k.call);
        controller.reset();
        hw.removeProcess(process);
    }
}

// Here the microphone stays in use and the feature stays on; the list alone changes, so the call
// has to be judged anew when the list is edited.
TEST_F(ControllerTest, RemovingTheCallAppFromTheListEndsTheCall) {
    const std::string zoom = "us.zoom.xos";
    launch(200, kMusic, "Music");
    const auto call = launch(201, zoom, "Zoom");
    hw.setProcessRunningInput(call, true);
    auto& c = start();
    ASSERT_TRUE(c.callApp());
    // Starts from the current list and takes out one entry, so the end of the call cannot come
    // from an emptied list.
    auto apps = c.settings().focus.callApps;
    std::erase(apps, zoom);
    QStringList list;
    for (const auto& a : apps)
        list.append(QString::fromStdString(a));
    c.setCallApps(list);
    EXPECT_FALSE(c.callApp());
    EXPECT_FLOAT_EQ(values(kMusic).duck, 1.0f);
}

TEST_F(ControllerTest, NewDuckLevelDuringACallIsPushedAtOnce) {
    launch(200, kMusic, "Music");
    const auto call = launch(201, "us.zoom.xos", "Zoom");
    hw.setProcessRunningInput(call, true);
    auto& c = start();
    c.setDuckLevel(0.5);
    // Checked without settle() or poll(), so the new level has to reach the block within the
    // setter itself.
    EXPECT_FLOAT_EQ(values(kMusic).duck, 0.5f);
}

TEST_F(ControllerTest, WithdrawnPermissionDropsEveryTapUntilGrantedAgain) {
    launch(200, kMusic, "Music");
    launch(201, "com.example.video", "Video");
    auto& c = start();
    // A recording depends on its application's tap, so withdrawing the permission has to close it
    // properly; it must then appear as the last recording and not be lost.
    c.startRecording(std::string(kMusic));
    ASSERT_EQ(c.recordings().size(), 1u);

    permission.setPreflight(sim::SimPermissionService::kDenied);
    c.poll();
    EXPECT_EQ(c.permission(), hal::AudioPermission::State::denied);
    EXPECT_FALSE(c.tap(kMusic));
    EXPECT_FALSE(c.tap("com.example.video"));
    EXPECT_TRUE(c.recordings().empty());
    EXPECT_TRUE(c.lastRecording());
    EXPECT_TRUE(hw.aggregateDevices().empty());
    // A second poll in the denied state must neither build anything nor log the state again, as
    // the exact list of permission lines at the end confirms.
    c.poll();
    EXPECT_FALSE(c.tap(kMusic)) << "nothing is built while denied";

    // Choosing another device while denied must not build a tap behind the user's back.
    c.updateAppSettings(std::string(kMusic),
                        [](settings::AppAudioSettings& s) { s.outputUID = kHeadphones; });
    settle();
    EXPECT_FALSE(c.tap(kMusic));
    EXPECT_TRUE(hw.aggregateDevices().empty());

    permission.setPreflight(sim::SimPermissionService::kGranted);
    // The poll notices the regained permission and builds the taps in the same round, so no
    // settle() is needed before the check.
    c.poll();
    ASSERT_TRUE(c.tap(kMusic));
    EXPECT_EQ(c.tap(kMusic)->outputUID(), kHeadphones);
    EXPECT_TRUE(c.tap("com.example.video"));
    EXPECT_EQ(logged("permission: "),
              (std::vector<std::string>{"permission: denied", "permission: granted"}));
}

// The cycles come first, because the poll can report flowing audio only after some has passed
// through the tap. The second poll sees the same state and must stay silent.
TEST_F(ControllerTest, AudioFlowIsConfirmedOncePerTap) {
    launch(200, kMusic, "Music");
    auto& c = start();
    hw.runCycles(3);
    c.poll();
    c.poll();
    EXPECT_EQ(logged("audio flowing"),
              std::vector<std::string>{"audio flowing through tap: com.example.music"});
}

TEST_F(ControllerTest, StreamsThatStayOnTheirOwnDeviceAreNamedPerAppAndLoggedOnceWhenTheyAppear) {
    constexpr const char* kVideo = "com.example.video";
    launch(200, kMusic, "Music");
    launch(300, kVideo, "Video");
    auto& c = start();
    // Both taps must exist, because the helper below takes their ids without checking for null.
    ASSERT_TRUE(c.tap(kMusic) && c.tap(kVideo));
    QSignalSpy changes(&c, &controller::AudioController::unmovedStreamsChanged);
    // The simulation keeps the count with the tap, and the controller picks it up at the next
    // poll, so the two calls belong together in this order.
    const auto setUnmoved = [&](const char* bundleID, std::uint32_t count) {
        hw.setTapUnmovedStreams(c.tap(bundleID)->tapID(), count);
        c.poll();
    };
    struct Step {
        const char* what;
        const char* bundleID;
        std::uint32_t count;
        std::map<std::string, std::uint32_t> expected;
        int notifications; // since the previous step
        std::vector<std::string> newLines;
    };
    const std::string musicLine = "tap: 2 stream(s) of com.example.music refuse to be moved";
    // The steps build on each other, so their order matters. Any new count sends one signal,
    // whereas a log line appears only when an application goes from none to some: Music's 2 to 3
    // is signalled but not logged, while 0 to 2 is logged again.
    const Step steps[] = {
        {"none yet", kMusic, 0, {}, 0, {}},
        {"two of Music's appear", kMusic, 2, {{kMusic, 2}}, 1, {musicLine}},
        {"the same again", kMusic, 2, {{kMusic, 2}}, 0, {}},
        {"a third: the count changes, no second notice", kMusic, 3, {{kMusic, 3}}, 1, {}},
        {"Video's one",
         kVideo,
         1,
         {{kMusic, 3}, {kVideo, 1}},
         1,
         {"tap: 1 stream(s) of com.example.video refuse to be moved"}},
        {"Music's go", kMusic, 0, {{kVideo, 1}}, 1, {}},
        {"Music's come back: noticed again", kMusic, 2, {{kMusic, 2}, {kVideo, 1}}, 1, {musicLine}},
        {"Video's go", kVideo, 0, {{kMusic, 2}}, 1, {}},
        {"Music's go too", kMusic, 0, {}, 1, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        changes.clear();
        // The log is not cleared between steps; remembering its length lets the lines of this step
        // be cut out further down.
        const std::size_t before = logged("tap: ").size();
        setUnmoved(step.bundleID, step.count);
        EXPECT_EQ(c.unmovedStreams(), step.expected);
        EXPECT_EQ(changes.count(), step.notifications);
        const auto all = logged("tap: ");
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                  step.newLines);
        // The panel's map must hold the same applications and counts as the controller's own, with
        // the numbers as int.
        QVariantMap qml;
        for (const auto& [bundleID, count] : step.expected)
            qml.insert(QString::fromStdString(bundleID), static_cast<int>(count));
        EXPECT_EQ(c.unmovedStreamsForQml(), qml);
    }
}

TEST_F(ControllerTest, AnAppWithoutATapHasNoUnmovedStreams) {
    launch(200, kMusic, "Music");
    auto& c = start();
    hw.setTapUnmovedStreams(c.tap(kMusic)->tapID(), 2);
    c.poll();
    // Confirms that there was something to forget before the permission is withdrawn.
    ASSERT_EQ(c.unmovedStreams().size(), 1u);
    // Once the permission is withdrawn the taps are gone; the row no longer claims anything.
    permission.setPreflight(sim::SimPermissionService::kDenied);
    c.poll();
    // The count belongs to the tap, so it has to go with it although the application is still
    // running and no new count was reported.
    EXPECT_EQ(c.tap(kMusic), nullptr);
    EXPECT_TRUE(c.unmovedStreams().empty());
}
