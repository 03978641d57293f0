// The control service on the simulated audio system, called over a private session bus: each
// method as the panel's own control, bad arguments refused without a trace, recordings, devices,
// signals, meters and the bus the program registers on.

#include "ControlFixture.h"
#include "../support/FileSizeLimit.h"

#include "audio/dsp/EQPreset.h"
#include "model/settings/SettingsFile.h"

#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <unistd.h>

using namespace halvora;
using halvora::testing::ControlTest;
using halvora::testing::PrivateBus;

namespace {

// The parameterised test compares whole settings structs, so this starts from the defaults and
// changes one field. A call that also touched some other field would then fail the comparison.
settings::AppAudioSettings withVolume(float v) {
    settings::AppAudioSettings s;
    s.volume = v;
    return s;
}

// Matches the name exactly, case included, and returns a reference into the container that all()
// hands out, so that container has to outlive the call. An unknown name throws. withPreset also
// runs while the parameter list is being built, outside any test body, so a misspelt name there
// ends the run and does not show up as one failed test.
const dsp::EQPreset& builtIn(const std::string& name) {
    for (const auto& p : dsp::EQPresets::all()) {
        if (p.name == name) return p;
    }
    throw std::runtime_error("no built-in preset " + name);
}

// What applying a built-in preset is expected to leave behind: the equalizer switched on, the
// preset's own spelling of its name and a copy of its gains. std::copy does not check the target,
// so eqGains must have room for as many bands as the preset holds.
settings::AppAudioSettings withPreset(const std::string& name) {
    settings::AppAudioSettings s;
    s.eqEnabled = true;
    s.eqPresetName = name;
    const auto& gains = builtIn(name).gains;
    std::copy(gains.begin(), gains.end(), s.eqGains.begin());
    return s;
}

/// Receives the service's signals on the client connection.
class SignalLog : public QObject {
    Q_OBJECT
public:
    // Application identifiers in order of arrival, duplicates kept. Comparing this with a
    // one-element list therefore checks both which application was announced and that it was
    // announced once.
    QStringList settingsChanged;
    int appsChanged = 0;
    int devicesChanged = 0;

    // Call this after startService, because the fixture's client has no bus connection before
    // that. The slots are named by SLOT strings, which are matched at run time: a slot renamed
    // below, or given another argument type, still compiles but no longer receives its signal.
    // Signals arrive while the event loop runs, so a test has to wait before it reads the log.
    void listen(QDBusConnection& bus) {
        const QString service = QString::fromLatin1(control::kServiceName);
        const QString path = QString::fromLatin1(control::kObjectPath);
        const QString iface = QString::fromLatin1(control::kInterfaceName);
        bus.connect(service, path, iface, QStringLiteral("AppSettingsChanged"), this,
                    SLOT(onSettings(QString)));
        bus.connect(service, path, iface, QStringLiteral("AppsChanged"), this, SLOT(onApps()));
        bus.connect(service, path, iface, QStringLiteral("DevicesChanged"), this, SLOT(onDevices()));
    }

public Q_SLOTS:
    void onSettings(const QString& app) { settingsChanged.append(app); }
    void onApps() { ++appsChanged; }
    void onDevices() { ++devicesChanged; }
};

// One D-Bus call on an application that starts with default settings. The name becomes the test's
// suffix and must be unique, while the method may repeat: SetOutput is called by both the
// SetOutput and the SetOutputSystem case.
struct MethodCase {
    const char* name;
    const char* method;
    QVariantList args; // after the application
    // The complete settings after the call, not just the changed field, so side effects on other
    // fields count as failures.
    settings::AppAudioSettings expected;
};

// googletest prints a parameter through this operator when a test fails. Without it the report
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const MethodCase& c) {
    return os << c.name;
}

// ControlTest already brings the googletest base class, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base and make the fixture ambiguous.
class ControlMethodTest : public ControlTest, public ::testing::WithParamInterface<MethodCase> {};

} // namespace

// Follows one change through each place it must reach: the reply, the controller's stored
// settings, the values handed to the audio, the tap's output, the file on disk and the signal to
// clients. The order matters, because the first checks have to run before the delayed save.
TEST_P(ControlMethodTest, ChangesTheSettingsAsThePanelDoes) {
    const MethodCase& c = GetParam();
    launch(200, kMusic, "Music");
    auto& controller = startService();
    ASSERT_TRUE(controller.parameters(kMusic));
    SignalLog log;
    log.listen(client);
    // A spy counts emissions from its construction on, so it is set up before the call; a save
    // made too early would otherwise go unseen.
    QSignalSpy saves(&controller, &controller::AudioController::settingsSaved);

    // The application comes first in each of these calls. ToggleMute adds nothing to it, so its
    // call carries a single argument.
    QVariantList args{QString::fromLatin1(kMusic)};
    args.append(c.args);
    // From before the call: the save timer cannot start earlier than that.
    QElapsedTimer sinceCall;
    sinceCall.start();
    const QDBusMessage reply = call(QString::fromLatin1(c.method), args);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();

    EXPECT_EQ(controller.binding(std::string(kMusic)), c.expected);
    // Pushed to the audio at once, before any save.
    const auto pushed = values(kMusic);
    EXPECT_FLOAT_EQ(pushed.volume, c.expected.volume);
    EXPECT_EQ(pushed.muted, c.expected.muted);
    EXPECT_EQ(pushed.eqEnabled, c.expected.eqEnabled);
    EXPECT_EQ(pushed.balance, c.expected.balance);
    EXPECT_EQ(pushed.leveler, c.expected.leveler);
    // An expected outputUID that is unset means the application follows the system output, which
    // is the speakers here. The SetOutput case expects sim.headphones, and the other cases fall
    // back to kSpeakers.
    EXPECT_EQ(controller.tap(kMusic)->outputUID(), c.expected.outputUID.value_or(kSpeakers));
    // Waiting for the reply already ran the event loop, so a save made directly by the call would
    // have been counted by now.
    EXPECT_EQ(saves.count(), 0);

    // The save delay is 500 ms. Less 5 % that is 475 ms, and the bound below rounds it down to
    // 470. The clock was started before the call, so the measured time can be longer than the
    // timer's own run but not shorter.
    ASSERT_TRUE(saves.wait(3000));
    // A coarse Qt timer may fire up to 5 % early.
    EXPECT_GE(sinceCall.elapsed(), 470) << "the file is written half a second after the change";
    // 700 ms is longer than the save delay, so a second write still pending after the first would
    // fall into this wait and raise the count to 2.
    QTest::qWait(700);
    EXPECT_EQ(saves.count(), 1) << "one change, one write";
    // Reads the file back through the loader, so the check covers what a later start would get and
    // not just what the controller holds in memory. at() throws if the application has no entry.
    EXPECT_EQ(settings::SettingsFile::load(settingsFile()).apps.at(kMusic), c.expected);
    EXPECT_EQ(log.settingsChanged, QStringList{QString::fromLatin1(kMusic)});
}

INSTANTIATE_TEST_SUITE_P(
    EachMethod, ControlMethodTest,
    ::testing::Values(
        MethodCase{"SetVolume", "SetVolume", {0.5}, withVolume(0.5f)},
        MethodCase{"AdjustVolumeDown", "AdjustVolume", {-0.25}, withVolume(0.75f)},
        MethodCase{"SetMute",
                   "SetMute",
                   {true},
                   [] {
                       // The lambda is called on the spot, which lets a struct with one changed
                       // field be written inside the parameter list. The cases below do the same.
                       settings::AppAudioSettings s;
                       s.muted = true;
                       return s;
                   }()},
        MethodCase{"ToggleMute",
                   "ToggleMute",
                   {},
                   [] {
                       // The application starts unmuted, so a single toggle has to end in muted.
                       settings::AppAudioSettings s;
                       s.muted = true;
                       return s;
                   }()},
        MethodCase{"SetOutput",
                   "SetOutput",
                   {QStringLiteral("sim.headphones")},
                   [] {
                       settings::AppAudioSettings s;
                       s.outputUID = "sim.headphones";
                       return s;
                   }()},
        MethodCase{"SetOutputSystem",
                   "SetOutput",
                   {QStringLiteral("system")},
                   [] {
                       // The word system leaves outputUID unset and records the choice in a flag
                       // of its own. Following the system output because the user asked for it is
                       // thus stored differently from never having chosen, though the audio goes
                       // to the same speakers.
                       settings::AppAudioSettings s;
                       s.systemOutputChosen = true;
                       return s;
                   }()},
        MethodCase{"SetEqualizer",
                   "SetEqualizer",
                   {true},
                   [] {
                       // Switching the equalizer on must not pick a preset or alter the gains, so
                       // both stay at their defaults in the comparison.
                       settings::AppAudioSettings s;
                       s.eqEnabled = true;
                       return s;
                   }()},
        MethodCase{"SetBalance",
                   "SetBalance",
                   {-0.3},
                   [] {
                       // The call sends the double -0.3 and the settings hold a float. Narrowing
                       // the double gives the same value as the literal -0.3f, so the exact
                       // comparison in the test holds.
                       settings::AppAudioSettings s;
                       s.balance = -0.3f;
                       return s;
                   }()},
        MethodCase{"SetLeveler",
                   "SetLeveler",
                   {true},
                   [] {
                       settings::AppAudioSettings s;
                       s.leveler = true;
                       return s;
                   }()},
        MethodCase{"ApplyPresetIgnoringCase", "ApplyPreset", {QStringLiteral("rock")}, withPreset("Rock")},
        MethodCase{
            "ApplyPresetWithBlank", "ApplyPreset", {QStringLiteral("Bass Boost")}, withPreset("Bass Boost")}),
    [](const auto& info) { return std::string(info.param.name); });

// Sends each bad call and then checks that nothing moved: settings, audio values, change signals,
// recordings, default device and error message. The cases run one after another on the same
// controller, so they all measure against one snapshot.
TEST_F(ControlTest, BadArgumentsAreRefusedWithReadableErrorsAndChangeNothing) {
    launch(200, kMusic, "Music");
    auto& controller = startService();
    // A volume other than the default gives the application an entry that a bad call could damage.
    // Its delayed save is awaited and cleared from the spy below; otherwise that write would be
    // counted in the final check for no saves.
    controller.updateAppSettings(std::string(kMusic), [](settings::AppAudioSettings& s) { s.volume = 0.8f; });
    QSignalSpy saves(&controller, &controller::AudioController::settingsSaved);
    ASSERT_TRUE(saves.wait(3000));
    saves.clear();

    const QString music = QString::fromLatin1(kMusic);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* method;
        QVariantList args;
        // The D-Bus error name, which scripts can tell apart without reading the message. It is
        // compared in full, while the message only has to contain the text in mentions.
        const char* error;
        const char* mentions; // the message names what was wrong or what exists
    };
    // Several cases are near misses: com.example is just the beginning of a known identifier,
    // System differs from the accepted word in its capital letter, and Headphones is not the
    // identifier sim.headphones. They show that applications and devices are matched exactly,
    // unlike preset names, where rock finds Rock.
    const std::vector<Case> cases{
        {"SetVolume", {QStringLiteral("org.nobody"), 0.5}, control::errors::kUnknownApp, "com.example.music"},
        {"SetVolume",
         {QStringLiteral("com.example"), 0.5},
         control::errors::kUnknownApp,
         "com.example.music"},
        {"SetVolume", {music, nan}, control::errors::kInvalidArgument, "nan"},
        {"SetVolume", {music, inf}, control::errors::kInvalidArgument, "0 to 2"},
        {"SetVolume", {music, -0.01}, control::errors::kInvalidArgument, "-0.01"},
        {"SetVolume", {music, 2.01}, control::errors::kInvalidArgument, "2.01"},
        // Beyond what a 32-bit float rounds to 2: refused, and the message shows the value.
        {"SetVolume", {music, 2.000001}, control::errors::kInvalidArgument, "not 2.000001."},
        {"AdjustVolume", {music, nan}, control::errors::kInvalidArgument, "nan"},
        {"AdjustVolume", {music, -inf}, control::errors::kInvalidArgument, "inf"},
        {"AdjustVolume", {music, 3.0}, control::errors::kInvalidArgument, "3"},
        {"SetBalance", {music, nan}, control::errors::kInvalidArgument, "nan"},
        {"SetBalance", {music, -1.5}, control::errors::kInvalidArgument, "not -1.5."},
        {"SetBalance", {music, inf}, control::errors::kInvalidArgument, "-1 (left) to 1 (right)"},
        {"SetBalance", {QStringLiteral("org.nobody"), 0.5}, control::errors::kUnknownApp, "com.example.music"},
        {"SetLeveler", {QStringLiteral("org.nobody"), true}, control::errors::kUnknownApp, "com.example.music"},
        {"ToggleMute", {QStringLiteral("")}, control::errors::kUnknownApp, "Applications: com.example.music"},
        {"SetOutput",
         {music, QStringLiteral("sim.nowhere")},
         control::errors::kUnknownDevice,
         "sim.headphones"},
        {"SetOutput", {music, QStringLiteral("System")}, control::errors::kUnknownDevice, "system"},
        {"ApplyPreset", {music, QStringLiteral("Rock Hard")}, control::errors::kUnknownPreset, "Bass Boost"},
        {"StopRecording", {music}, control::errors::kNotRecording, "Music"},
        {"StartRecording", {QStringLiteral("org.nobody")}, control::errors::kUnknownApp, "org.nobody"},
        {"SetSystemOutput",
         {QStringLiteral("Headphones")},
         control::errors::kUnknownDevice,
         "sim.headphones"},
        // Wrong argument types never reach the controller.
        {"SetVolume",
         {music, QStringLiteral("50%")},
         "org.freedesktop.DBus.Error.UnknownMethod",
         "SetVolume"},
    };

    // Created after the starting edit, so its count is zero until one of the cases changes
    // something.
    QSignalSpy edits(&controller, &controller::AudioController::settingsChanged);
    // auto makes a copy here even if settings() returns a reference. With a reference the loop
    // would compare the live settings with themselves and could not fail.
    const auto settingsBefore = controller.settings();
    const auto valuesBefore = values(kMusic);
    const auto defaultBefore = controller.defaultDeviceUID();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + QVariant(c.args).toStringList().join(' ').toStdString());
        const QDBusMessage reply = call(QString::fromLatin1(c.method), c.args);
        // ASSERT and not EXPECT: a call that was wrongly accepted may have changed the state, and
        // the comparisons of the cases after it would then fail without being at fault.
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName().toStdString(), c.error);
        EXPECT_TRUE(reply.errorMessage().contains(QString::fromUtf8(c.mentions)))
            << reply.errorMessage().toStdString();
        EXPECT_EQ(controller.settings(), settingsBefore);
        EXPECT_EQ(values(kMusic), valuesBefore);
        EXPECT_EQ(edits.count(), 0) << "not even an equal assignment";
        EXPECT_TRUE(controller.recordings().empty());
        EXPECT_EQ(controller.defaultDeviceUID(), defaultBefore);
        // The optional is dereferenced in the streamed text, which googletest evaluates only when
        // the check fails, that is, when there is a message.
        EXPECT_FALSE(controller.errorMessage()) << *controller.errorMessage();
    }
    // Longer than the half-second save delay, so a write set off by the last case would still be
    // counted.
    QTest::qWait(700);
    EXPECT_EQ(saves.count(), 0);
}

// An argument is first checked against the fixed range of 0 to 2 and the result is then held to
// the user's limit. Going over the limit is therefore no error: the call succeeds and replies with
// the volume it really stored.
TEST_F(ControlTest, VolumesStayWithinTheLimit) {
    launch(200, kMusic, "Music");
    auto& controller = startService();
    struct Case {
        float limit;
        float start;
        const char* method;
        double argument;
        float stored;
    };
    // With a limit of 1.25, setting 2.0 stores 1.25; stepping 0.2 by -0.5 would give -0.3 and
    // stores 0. Floats just above 2 lie about 0.00000024 apart, so 2.0000001 rounds to 2 and is
    // accepted, while the 2.000001 of the test above lands about four steps higher and is refused.
    const std::vector<Case> cases{
        {1.0f, 1.0f, "SetVolume", 1.5, 1.0f},     {2.0f, 1.0f, "SetVolume", 1.5, 1.5f},
        {1.25f, 0.5f, "SetVolume", 2.0, 1.25f},   {1.0f, 0.98f, "AdjustVolume", 0.05, 1.0f},
        {1.0f, 0.2f, "AdjustVolume", -0.5, 0.0f}, {2.0f, 1.9f, "AdjustVolume", 2.0, 2.0f},
        {1.0f, 0.0f, "SetVolume", 0.0, 0.0f},     {1.5f, 0.5f, "AdjustVolume", 0.05, 0.55f},
        // Stored as a 32-bit float this is 2: a script's rounding is not refused.
        {2.0f, 1.0f, "SetVolume", 2.0000001, 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.argument) + " from " +
                     std::to_string(c.start) + " under limit " + std::to_string(c.limit));
        // The limit is set before the start volume, so that the start volume is stored under this
        // case's limit. The start of 1.9, for example, follows a case whose limit was 1.0.
        controller.setVolumeLimit(c.limit);
        controller.updateAppSettings(std::string(kMusic),
                                     [&](settings::AppAudioSettings& s) { s.volume = c.start; });
        const QDBusMessage reply =
            call(QString::fromLatin1(c.method), {QString::fromLatin1(kMusic), c.argument});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_FLOAT_EQ(reply.arguments().at(0).toDouble(), c.stored) << "the reply is the stored volume";
        EXPECT_FLOAT_EQ(controller.binding(std::string(kMusic)).volume, c.stored);
        EXPECT_FLOAT_EQ(values(kMusic).volume, c.stored);
    }
}

// 0.05 has no exact binary form, so plainly adding it up can end beside 1 instead of on it. The
// test demands that a script or key stepping up from silence lands on full volume itself.
TEST_F(ControlTest, TwentyStepsOfFivePercentReachExactlyFullVolume) {
    launch(200, kMusic, "Music");
    auto& controller = startService();
    controller.updateAppSettings(std::string(kMusic), [](settings::AppAudioSettings& s) { s.volume = 0.0f; });
    for (int i = 0; i < 20; ++i)
        call(QStringLiteral("AdjustVolume"), {QString::fromLatin1(kMusic), 0.05});
    // Compared exactly on purpose. EXPECT_FLOAT_EQ would accept a neighbouring float, which is not
    // equal to the default volume of 1.
    EXPECT_EQ(controller.binding(std::string(kMusic)).volume, 1.0f);
    EXPECT_FALSE(controller.settings().apps.contains(kMusic)) << "back at the defaults: the entry goes";
}

// One hundred steps of -0.005 take the volume from 1.0 to 0.5. Each must reach the audio at once,
// while the file is written a single time after the last one.
TEST_F(ControlTest, BurstOfRelativeChangesWritesTheFileOnce) {
    launch(200, kMusic, "Music");
    auto& controller = startService();
    QSignalSpy saves(&controller, &controller::AudioController::settingsSaved);
    const QString music = QString::fromLatin1(kMusic);
    // The save waits for a pause as long as its delay; only a pause between two calls that long
    // (a slow machine) would rightly save within the burst.
    QElapsedTimer sinceLastCall;
    sinceLastCall.start();
    qint64 longestPause = 0;
    for (int i = 0; i < 100; ++i) {
        const QDBusMessage reply = call(QStringLiteral("AdjustVolume"), {music, -0.005});
        // restart() returns the time since the previous reply and starts the clock again, so each
        // round measures one full gap including the call itself.
        longestPause = std::max(longestPause, sinceLastCall.restart());
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << "step " << i;
        // Every step reaches the audio at once.
        ASSERT_FLOAT_EQ(values(kMusic).volume, controller.binding(std::string(kMusic)).volume)
            << "step " << i;
    }
    // The delay is 500 ms and its timer may fire at 475, so 450 leaves some margin. If the machine
    // stalled for longer, the test stops here, because a save within the burst would then be
    // correct and the count below would prove nothing.
    ASSERT_LT(longestPause, 450) << "a pause in the burst as long as the save delay: this check means nothing";
    EXPECT_EQ(saves.count(), 0);
    ASSERT_TRUE(saves.wait(3000));
    QTest::qWait(700);
    EXPECT_EQ(saves.count(), 1);
    EXPECT_FLOAT_EQ(settings::SettingsFile::load(settingsFile()).apps.at(kMusic).volume, 0.5f);
}

// Gives two applications opposite states, so that each key in the answer is seen with a value
// other than its default in at least one of them or is checked against a plain one beside it.
TEST_F(ControlTest, ListsAppsWithTheirSettingsAndStatus) {
    launch(200, kMusic, "Music");
    launch(201, "com.example.video", "Video");
    auto& controller = startService();
    controller.updateAppSettings(std::string(kMusic), [](settings::AppAudioSettings& s) {
        s.volume = 1.5f;
        s.muted = true;
        s.outputUID = kHeadphones;
        s.balance = 0.25f;
        s.leveler = true;
    });
    controller.applyPreset(builtIn("Jazz"), "com.example.video");
    controller.startRecording(std::string("com.example.video"));

    const QDBusMessage reply = call(QStringLiteral("ListApps"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // Scripts and other languages decode the reply by its signature, so the type is part of the
    // contract: an array of dictionaries from string to variant.
    EXPECT_EQ(reply.signature(), QStringLiteral("aa{sv}"));
    const auto apps = qdbus_cast<QList<QVariantMap>>(reply.arguments().at(0));
    ASSERT_EQ(apps.size(), 2);
    // Keyed by identifier because the test does not rely on the order in which the service lists
    // the applications.
    std::map<QString, QVariantMap> byID;
    for (const auto& a : apps)
        byID[a.value("id").toString()] = a;
    const auto music = byID.at(QString::fromLatin1(kMusic));
    const auto video = byID.at(QStringLiteral("com.example.video"));
    EXPECT_EQ(music.value("name").toString(), QStringLiteral("Music"));
    EXPECT_TRUE(music.value("playing").toBool());
    EXPECT_FALSE(music.value("usingMic").toBool());
    EXPECT_FLOAT_EQ(music.value("volume").toDouble(), 1.5)
        << "the stored volume, as the panel's label shows it";
    EXPECT_TRUE(music.value("muted").toBool());
    EXPECT_EQ(music.value("output").toString(), QString::fromLatin1(kHeadphones));
    EXPECT_FALSE(music.value("eqEnabled").toBool());
    // The application is muted as well, yet its status stays playing. Muting is reported through
    // its own key and does not change the status.
    EXPECT_EQ(music.value("status").toString(), QStringLiteral("playing"));
    // 0.25 is exact both as a float and as a double, so widening it for the reply loses nothing
    // and the values can be compared directly.
    EXPECT_EQ(music.value("balance").toDouble(), 0.25);
    EXPECT_TRUE(music.value("leveler").toBool());
    // No output was chosen for this application. The service reports that as system, the same word
    // SetOutput accepts, so a listed value can be passed back.
    EXPECT_EQ(video.value("output").toString(), QStringLiteral("system"));
    EXPECT_EQ(video.value("balance").toDouble(), 0.0);
    EXPECT_FALSE(video.value("leveler").toBool());
    EXPECT_TRUE(video.value("eqEnabled").toBool());
    EXPECT_EQ(video.value("preset").toString(), QStringLiteral("Jazz"));
    EXPECT_TRUE(video.value("recording").toBool());
    EXPECT_EQ(video.value("status").toString(), QStringLiteral("recording"));
}

TEST_F(ControlTest, StatusFollowsThePanelsOrder) {
    launch(200, kMusic, "Music");
    auto& controller = startService();
    // Asks the service again each time, so every check sees the current state. An empty list
    // yields an empty string, which fails the comparison instead of reading the front of an empty
    // list.
    const auto status = [&] {
        const auto apps = qdbus_cast<QList<QVariantMap>>(call(QStringLiteral("ListApps")).arguments().at(0));
        return apps.isEmpty() ? QString() : apps.front().value("status").toString();
    };
    EXPECT_EQ(status(), QStringLiteral("playing"));
    controller.startRecording(std::string(kMusic));
    EXPECT_EQ(status(), QStringLiteral("recording"));
    // A missing output outranks the recording.
    controller.updateAppSettings(std::string(kMusic),
                                 [](settings::AppAudioSettings& s) { s.outputUID = "sim.gone"; });
    // Lets the controller deal with the unknown output before the status is asked for again.
    settle();
    EXPECT_EQ(status(), QStringLiteral("outputMissing"));
}

TEST_F(ControlTest, ListsDevicesDefaultAndPresets) {
    startService();
    const auto devices =
        qdbus_cast<QList<QVariantMap>>(call(QStringLiteral("ListDevices")).arguments().at(0));
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].value("uid").toString(), QString::fromLatin1(kSpeakers));
    EXPECT_EQ(devices[0].value("name").toString(), QStringLiteral("Speakers"));
    EXPECT_TRUE(devices[0].value("default").toBool());
    EXPECT_FALSE(devices[1].value("default").toBool());
    EXPECT_EQ(call(QStringLiteral("DefaultDevice")).arguments().at(0).toString(),
              QString::fromLatin1(kSpeakers));

    // Takes a copy of the settings, extends it and puts it back whole, so the other settings are
    // kept. The fixture's own controller member is used because the reference returned by
    // startService was not kept in this test.
    auto userSettings = controller->settings();
    userSettings.userPresets.push_back({"My Mix", std::vector<float>(dsp::kBandCount, 3.0f)});
    controller->setSettings(userSettings);
    const QStringList presets = call(QStringLiteral("ListPresets")).arguments().at(0).toStringList();
    // The list holds the built-in presets first, beginning with Flat, and the user's own after
    // them; hence one more than the built-in count, with My Mix at the end.
    ASSERT_EQ(presets.size(), qsizetype(dsp::EQPresets::all().size() + 1));
    EXPECT_EQ(presets.front(), QStringLiteral("Flat"));
    EXPECT_EQ(presets.back(), QStringLiteral("My Mix"));
}

// A user's preset is found without regard to case, like a built-in one. The reply and the stored
// name use the spelling of the preset, My Mix, and not the my mix that the caller typed.
TEST_F(ControlTest, UserPresetAppliesByName) {
    launch(200, kMusic, "Music");
    auto& controller = startService();
    auto userSettings = controller.settings();
    userSettings.userPresets.push_back({"My Mix", std::vector<float>(dsp::kBandCount, 3.0f)});
    controller.setSettings(userSettings);
    const QDBusMessage reply =
        call(QStringLiteral("ApplyPreset"), {QString::fromLatin1(kMusic), QStringLiteral("my mix")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().at(0).toString(), QStringLiteral("My Mix"));
    const auto s = controller.binding(std::string(kMusic));
    EXPECT_TRUE(s.eqEnabled);
    EXPECT_EQ(s.eqPresetName, std::optional<std::string>("My Mix"));
    // One band can speak for the others, since the preset was filled with the same gain of 3
    // throughout.
    EXPECT_EQ(s.eqGains[9], 3.0f);
}

TEST_F(ControlTest, RecordingGoesIntoTheUsersFolderAndGivesAValidWav) {
    launch(200, kMusic, "Music");
    auto& controller = startService();
    const QDBusMessage started = call(QStringLiteral("StartRecording"), {QString::fromLatin1(kMusic)});
    ASSERT_EQ(started.type(), QDBusMessage::ReplyMessage) << started.errorMessage().toStdString();
    const std::filesystem::path file = started.arguments().at(0).toString().toStdString();
    EXPECT_EQ(file.parent_path(), controller.recordingsFolder());
    // rfind with position 0 looks at the very start and nowhere else, so this tests for a prefix.
    // The rest of the file name is left open.
    EXPECT_EQ(file.filename().string().rfind("Music ", 0), 0u) << file;
    EXPECT_TRUE(controller.recordings().contains(kMusic));

    const QDBusMessage again = call(QStringLiteral("StartRecording"), {QString::fromLatin1(kMusic)});
    EXPECT_EQ(again.arguments().at(0).toString().toStdString(), file.string())
        << "the running one, not a second";

    // The simulated audio moves only when told to. Without these cycles the recording would hold
    // no frames and the check on the length below would fail.
    hw.runCycles(50);
    const QDBusMessage stopped = call(QStringLiteral("StopRecording"), {QString::fromLatin1(kMusic)});
    ASSERT_EQ(stopped.type(), QDBusMessage::ReplyMessage) << stopped.errorMessage().toStdString();
    EXPECT_EQ(stopped.arguments().at(0).toString().toStdString(), file.string());
    // The file closes half a second after the stop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.closingCount() == 0; }, 5000));

    // libsndfile wants the format field to be zero when a file is opened for reading, which the
    // empty braces ensure. The file is opened only after closingCount has dropped to zero, when
    // its writer is done with it.
    SF_INFO info{};
    SNDFILE* wav = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_GT(info.frames, 0);
    sf_close(wav);
}

// The test bus listens on a socket in a folder of its own, gone with it: a killed daemon cannot
// remove its socket, and in the system temporary folder every run would leave one behind.
TEST(PrivateBusTest, LeavesNoSocketBehind) {
    // Declared outside the block so that the path is still known after the bus has been destroyed.
    QString socket;
    {
        halvora::testing::PrivateBus bus;
        ASSERT_TRUE(bus.ready());
        const QString address = bus.address();
        // A D-Bus address lists its keys separated by commas, as in
        // unix:path=/some/folder/socket,guid=... The text is cut after the five characters of
        // path= and ends at the next comma.
        const qsizetype start = address.indexOf(QStringLiteral("path="));
        ASSERT_GE(start, 0) << address.toStdString();
        socket = address.mid(start + 5).section(',', 0, 0);
        // Confirms that the path was read correctly while the daemon is alive. A wrongly parsed
        // path would not exist either, and the check after the block would pass without proving
        // anything.
        EXPECT_TRUE(QFileInfo::exists(socket)) << socket.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(socket)) << socket.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(socket).path())) << "its folder goes too";
}

// A recording the disk ended: a later stop is answered with why it ended, not with success.
TEST_F(ControlTest, StoppingARecordingTheDiskEndedReportsWhy) {
    launch(200, kMusic, "Music");
    auto& controller = startService();
    const QDBusMessage started = call(QStringLiteral("StartRecording"), {QString::fromLatin1(kMusic)});
    ASSERT_EQ(started.type(), QDBusMessage::ReplyMessage) << started.errorMessage().toStdString();
    const std::filesystem::path file = started.arguments().at(0).toString().toStdString();
    {
        // Leaves room for 600 more bytes. A stereo frame of 24-bit samples takes 6 bytes, so that
        // is 100 frames, and the cycles below have to produce more than that. The limit is
        // confined to this block, so it no longer applies when the stop is sent.
        halvora::testing::FileSizeLimit full(static_cast<rlim_t>(std::filesystem::file_size(file) + 600));
        ASSERT_TRUE(full.active());
        hw.runCycles(50);
        // The recording must leave the list by itself, before any stop. The controller then has to
        // remember the reason, because the StopRecording call that follows is the first chance to
        // tell the caller.
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller.recordings().empty(); }, 5000));
    }
    const QDBusMessage stopped = call(QStringLiteral("StopRecording"), {QString::fromLatin1(kMusic)});
    ASSERT_EQ(stopped.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(stopped.errorName().toStdString(), control::errors::kFailed);
    // The ending is the system's text for a write beyond the file size limit, passed on after the
    // application's name.
    EXPECT_EQ(stopped.errorMessage().toStdString(), "Recording of Music stopped: File too large");
}

// Both methods take just the application. A call with a second string matches no method signature
// and is refused, so a caller cannot choose where a file is written.
TEST_F(ControlTest, RecordingPathsCannotComeFromTheCaller) {
    launch(200, kMusic, "Music");
    auto& controller = startService();
    const auto elsewhere = std::filesystem::path(dir.path().toStdString()) / "elsewhere.wav";
    for (const auto& method : {QStringLiteral("StartRecording"), QStringLiteral("StopRecording")}) {
        const QDBusMessage reply =
            call(method, {QString::fromLatin1(kMusic), QString::fromStdString(elsewhere.string())});
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << method.toStdString();
    }
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    EXPECT_TRUE(controller.recordings().empty());
}

TEST_F(ControlTest, RecordingThatCannotStartReturnsThePanelsMessage) {
    launch(200, kMusic, "Music");
    // Set before the service and controller start, so that the application's tap already fails to
    // be built at launch. The assertion below confirms that there is no tap, which is the state
    // this test needs.
    hw.failOperation(sim::SimOperation::createAggregateDevice, hal::kStatusParamError);
    auto& controller = startService();
    ASSERT_FALSE(controller.tap(kMusic));
    const QDBusMessage reply = call(QStringLiteral("StartRecording"), {QString::fromLatin1(kMusic)});
    ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName().toStdString(), control::errors::kFailed);
    EXPECT_EQ(reply.errorMessage(), QStringLiteral("Start playback in this app first, then press record."));
    EXPECT_TRUE(controller.recordings().empty());

    // The same message twice is still a failure, not taken for an old one.
    const QDBusMessage second = call(QStringLiteral("StartRecording"), {QString::fromLatin1(kMusic)});
    EXPECT_EQ(second.type(), QDBusMessage::ErrorMessage);
}

TEST_F(ControlTest, SystemOutputSwitchesOrReportsWhyNot) {
    auto& controller = startService();
    const QDBusMessage reply = call(QStringLiteral("SetSystemOutput"), {QString::fromLatin1(kHeadphones)});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    settle();
    EXPECT_EQ(controller.defaultDeviceUID(), std::optional<std::string>(kHeadphones));

    // The headphones are the default by now, so asking for the speakers is a real change that has
    // to reach the simulated hardware, where it fails.
    hw.failOperation(sim::SimOperation::setPropertyData, hal::kStatusParamError, 1);
    const QDBusMessage refused = call(QStringLiteral("SetSystemOutput"), {QString::fromLatin1(kSpeakers)});
    ASSERT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(refused.errorName().toStdString(), control::errors::kFailed);
    // The caller gave the device's identifier, but the message names the device as the user knows
    // it.
    EXPECT_EQ(refused.errorMessage(), QStringLiteral("Could not switch output to Speakers."));
    settle();
    EXPECT_EQ(controller.defaultDeviceUID(), std::optional<std::string>(kHeadphones));
}

TEST_F(ControlTest, SystemVolumeIsReadSetAndSteppedOnTheDefaultOutput) {
    auto& controller = startService();
    const hal::AudioObjectID speakers = *hw.deviceWithUID(kSpeakers);
    // Changed on the device and not through the controller, as another program would do it.
    // settle() gives the controller time to notice before the service is asked.
    hw.setDeviceVolume(speakers, 0.4f);
    settle();
    QDBusMessage reply = call(QStringLiteral("SystemVolume"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QVariantMap now = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    // The device stores a 32-bit float, and 0.4f is really about 0.400000006, so the comparison
    // needs a tolerance.
    EXPECT_NEAR(now.value("volume").toDouble(), 0.4, 1e-6);
    EXPECT_FALSE(now.value("muted").toBool());

    struct Case {
        const char* method;
        QVariant argument;
        double volume;
        bool muted;
    };
    // The cases build on each other and must stay in this order. From 0.25 a step gives 0.30, then
    // the mute leaves the volume alone; stepping down gives 0.25 and stays muted, while stepping
    // up gives 0.30 and unmutes. The last step would reach 1.30 and stops at 1.0.
    const Case cases[] = {
        {"SetSystemVolume", 0.25, 0.25, false},    {"AdjustSystemVolume", 0.05, 0.30, false},
        {"SetSystemMute", true, 0.30, true},       {"AdjustSystemVolume", -0.05, 0.25, true},
        {"AdjustSystemVolume", 0.05, 0.30, false}, // a raise unmutes
        {"AdjustSystemVolume", 1.0, 1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        reply = call(QString::fromLatin1(c.method), {c.argument});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        settle();
        // Read from the simulated device itself, so the check does not depend on what the
        // controller believes the volume to be.
        const auto device = hal::DeviceVolumes::read(hw, speakers);
        EXPECT_NEAR(device->scalar, c.volume, 1e-6);
        EXPECT_EQ(device->muted, c.muted);
    }

    // The system volume ends at 1, so 1.5 is refused here although an application's volume may be
    // set to it. The same goes for a step of 2.0, which AdjustVolume accepts.
    for (const auto& [method, argument] : std::vector<std::pair<const char*, double>>{
             {"SetSystemVolume", 1.5}, {"SetSystemVolume", -0.1}, {"AdjustSystemVolume", 2.0}}) {
        SCOPED_TRACE(method);
        const QDBusMessage refused = call(QString::fromLatin1(method), {argument});
        ASSERT_EQ(refused.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(refused.errorName().toStdString(), control::errors::kInvalidArgument);
    }
    EXPECT_NEAR(controller.systemVolume()->scalar, 1.0, 1e-6) << "refused calls changed nothing";

    // An output without a volume of its own says so.
    hw.failProperty(speakers, hal::kPropertyVolumeScalar, hal::kStatusUnknownProperty);
    hw.setDeviceMute(speakers, true); // a notification: the controller reads again
    settle();
    const QDBusMessage none = call(QStringLiteral("SystemVolume"));
    ASSERT_EQ(none.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(none.errorName().toStdString(), control::errors::kFailed);
}

TEST_F(ControlTest, SignalsAnnounceChangesFromAnywhere) {
    launch(200, kMusic, "Music");
    auto& controller = startService();
    SignalLog log;
    log.listen(client);
    settle();

    // The panel's own edit is announced too.
    controller.updateAppSettings(std::string(kMusic), [](settings::AppAudioSettings& s) { s.muted = true; });
    launch(201, "com.example.video", "Video");
    hw.addDevice(halvora::testing::deviceSetup("sim.usb", "USB Speakers"));
    // The three signals come from separate changes and may arrive in any order, so the wait ends
    // once each has been seen.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return log.appsChanged > 0 && log.devicesChanged > 0 && !log.settingsChanged.isEmpty(); },
        3000));
    // Only the edited application may be announced. The launch of the second one must show up as
    // AppsChanged and not as a change of settings.
    EXPECT_EQ(log.settingsChanged, QStringList{QString::fromLatin1(kMusic)});
    // At least one, because how many announcements a launch or a new device causes is not fixed
    // here.
    EXPECT_GE(log.appsChanged, 1);
    EXPECT_GE(log.devicesChanged, 1);
    ASSERT_EQ(controller.apps().size(), 2u);
}

TEST_F(ControlTest, LevelsAreMeasuredOnlyWhileAskedFor) {
    launch(200, kMusic, "Music", true, 0.5f);
    launch(201, "com.example.video", "Video", true, 0.5f);
    auto& controller = startService();
    // The muted application plays the same signal as the other one, so its level of 0 shows that
    // the meter reflects muting and not just the incoming sound.
    controller.updateAppSettings(std::string("com.example.video"),
                                 [](settings::AppAudioSettings& s) { s.muted = true; });
    ASSERT_FALSE(controller.levelStore()->isRunning());
    // Levels come from running audio cycles. The other tests step them by hand, but here they must
    // go on while the service waits for a measurement.
    ASSERT_TRUE(hw.startRealtime());
    QTest::qWait(200);
    const QDBusMessage first = call(QStringLiteral("Levels")); // measures one interval afresh
    QTest::qWait(100);
    const QDBusMessage second = call(QStringLiteral("Levels")); // the peaks since the first
    const QDBusMessage third = call(QStringLiteral("Levels"));  // too soon for a new cycle: the same
    // After a pause two callers at once share one fresh measurement.
    QTest::qWait(control::ControlService::kLevelsSessionMs + 200);
    // A connection of its own makes the second caller a different client on the bus. Both calls
    // are sent without waiting, so they are pending together; call() would finish the first before
    // sending the second.
    auto other = bus.connect(QStringLiteral("other"));
    QDBusPendingCall a = client.asyncCall(methodCall(QStringLiteral("Levels"), {}));
    QDBusPendingCall b = other.asyncCall(methodCall(QStringLiteral("Levels"), {}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.isFinished() && b.isFinished(); }, 5000));
    hw.stopRealtime();
    for (const auto& reply : {first, second, third, a.reply(), b.reply()}) {
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // A sine of amplitude 0.5 lies at 20·log10(0.5) = -6.02 dB, and (60 - 6.02) / 60 gives
        // 0.8997. The tolerance of 2 % allows about 0.018 either way.
        const auto levels = qdbus_cast<QVariantMap>(reply.arguments().at(0));
        // A 0.5 sine is −6 dB: 54 of the meter's 60 dB.
        EXPECT_NEAR(levels.value(QString::fromLatin1(kMusic)).toDouble(), 0.9, 0.9 * 0.02);
        EXPECT_EQ(levels.value(QStringLiteral("com.example.video")).toDouble(), 0.0) << "muted";
    }
    EXPECT_FALSE(controller.levelStore()->isRunning()) << "the panel's meters stay off";
}

TEST_F(ControlTest, IsIntrospectable) {
    startService();
    auto message = QDBusMessage::createMethodCall(
        QString::fromLatin1(control::kServiceName), QString::fromLatin1(control::kObjectPath),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QString xml = call(message).arguments().value(0).toString();
    // The interface name is spelled out and not taken from the constant, so changing the constant
    // fails here. Existing scripts call the service by this name.
    EXPECT_TRUE(xml.contains(QStringLiteral("<interface name=\"com.halvora.Halvora\">")))
        << xml.toStdString();
    for (const char* member :
         {"ListApps", "ListDevices", "DefaultDevice", "ListPresets", "Levels", "SetVolume", "AdjustVolume",
          "SetMute", "ToggleMute", "SetOutput", "SetEqualizer", "SetBalance", "SetLeveler", "ApplyPreset",
          "StartRecording", "StopRecording", "SetSystemOutput", "SystemVolume", "SetSystemVolume",
          "AdjustSystemVolume", "SetSystemMute", "AppsChanged", "AppSettingsChanged", "DevicesChanged",
          "SystemVolumeChanged"}) {
        // The opening quote is part of the search text, so SetVolume is not satisfied by
        // SetSystemVolume, nor Levels by a longer name ending in it.
        EXPECT_TRUE(xml.contains(QStringLiteral("name=\"%1\"").arg(QLatin1String(member)))) << member;
    }
    EXPECT_TRUE(xml.contains(QStringLiteral("type=\"aa{sv}\""))) << "lists are arrays of dictionaries";
}

TEST_F(ControlTest, CallersOfAnotherUserAreRefused) {
    launch(200, kMusic, "Music");
    // Uses start() and not startService(), because the service has to be built with another
    // admitted user. The test therefore registers it and connects the client itself, in the same
    // order as the fixture does.
    auto& controller = start();
    // This process stands in for a stranger: the service admits a user it is not.
    service = std::make_unique<control::ControlService>(controller, nullptr, ::getuid() + 1);
    // Registration has to succeed even so: the user is checked when a call comes in, not when the
    // service takes its name.
    ASSERT_TRUE(service->registerOn(bus.connect(QStringLiteral("service"))));
    client = bus.connect(QStringLiteral("client"));
    QSignalSpy edits(&controller, &controller::AudioController::settingsChanged);

    const QString music = QString::fromLatin1(kMusic);
    // Includes calls that merely read, since the list of running applications is not for other
    // users either. StopRecording would fail for the right user too, as nothing is being recorded,
    // so the loop checks the error name and not just that an error came back.
    const std::vector<std::pair<const char*, QVariantList>> calls{
        {"ListApps", {}},
        {"ListDevices", {}},
        {"DefaultDevice", {}},
        {"ListPresets", {}},
        {"Levels", {}},
        {"SetVolume", {music, 0.5}},
        {"AdjustVolume", {music, 0.1}},
        {"SetBalance", {music, 0.5}},
        {"SetLeveler", {music, true}},
        {"SetMute", {music, true}},
        {"ToggleMute", {music}},
        {"SetOutput", {music, QString::fromLatin1(kHeadphones)}},
        {"SetEqualizer", {music, true}},
        {"ApplyPreset", {music, QStringLiteral("Rock")}},
        {"StartRecording", {music}},
        {"StopRecording", {music}},
        {"SetSystemOutput", {QString::fromLatin1(kHeadphones)}},
    };
    for (const auto& [method, args] : calls) {
        SCOPED_TRACE(method);
        const QDBusMessage reply = call(QString::fromLatin1(method), args);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    }
    // Gives an effect that was queued in spite of the refusal the time to appear before the state
    // is checked.
    settle();
    EXPECT_EQ(edits.count(), 0);
    EXPECT_TRUE(controller.recordings().empty());
    EXPECT_EQ(controller.defaultDeviceUID(), std::optional<std::string>(kSpeakers));
}

TEST_F(ControlTest, SecondServiceDoesNotTakeTheName) {
    auto& controller = startService();
    control::ControlService second(controller);
    // A D-Bus name belongs to one connection at a time. The second service comes over its own
    // connection while the first still holds the name, and it must report failure instead of
    // replacing it or waiting in line unnoticed.
    EXPECT_FALSE(second.registerOn(bus.connect(QStringLiteral("second"))));
}

TEST_F(ControlTest, TheProgramRegistersOnTheSessionBusOnly) {
    // Two private daemons stand in for the session and the system bus of this process.
    PrivateBus systemBus;
    ASSERT_TRUE(systemBus.ready());
    // Both addresses are set before the program's own registration runs, because Qt opens its
    // shared bus connections on first use and keeps them. Changing the variables afterwards would
    // have no effect on an open connection.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address().toUtf8());
    auto& controller = start();
    // The function under test creates and registers the service itself, so the fixture's service
    // member stays empty in this test.
    ASSERT_TRUE(control::registerControlService(controller));

    const QString name = QString::fromLatin1(control::kServiceName);
    // The name is looked up from a separate connection on each bus, which shows what other
    // programs see and does not rely on the service's own answer.
    auto watcher = bus.connect(QStringLiteral("watcher"));
    auto systemWatcher = systemBus.connect(QStringLiteral("system-watcher"));
    EXPECT_TRUE(watcher.interface()->isServiceRegistered(name).value());
    EXPECT_FALSE(systemWatcher.interface()->isServiceRegistered(name).value());
    EXPECT_NE(controller.findChild<control::ControlService*>(), nullptr) << "owned by the controller";
}

#include "ControlServiceTest.moc"
