// The real halvora-ctl binary against the control service on a private session bus, on the
// simulated audio system: what a desktop shortcut would run.

#include "ControlFixture.h"
#include "CtlRunner.h"

#include "model/settings/SettingsFile.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace halvora;
using halvora::testing::ControlTest;
using halvora::testing::CtlRun;
using halvora::testing::PrivateBus;
using halvora::testing::runCtl;

namespace {

// Runs the halvora-ctl binary as a child process with bus.address() as its session bus and checks
// its exit code and output, in most tests next to the state of the controller that lives in this
// process. Service and test share one thread: runCtl spins an event loop while the child runs, and
// that is what lets the service answer it. Applications come from launch() and the service from
// startService(), so a test that skips the latter sees a bus without the service. Commands within
// a test act on one running service, so each starts from the state the earlier ones left.
class CtlEndToEndTest : public ControlTest {
protected:
    // Splits at every single blank, so an argument that itself holds a blank cannot be passed this
    // way, and two blanks in a row would hand over an empty argument.
    CtlRun ctl(const char* line) { return runCtl(QString::fromUtf8(line).split(u' '), bus.address()); }
};

} // namespace

TEST_F(CtlEndToEndTest, CommandsChangeTheRunningMixer) {
    launch(200, kMusic, "Music");
    launch(201, "org.mozilla.firefox", "Firefox");
    auto& controller = startService();
    struct Case {
        const char* line;
        const char* out;
        std::function<void()> check;
    };
    // The checks below capture this string by reference, so it has to stay in scope until the last
    // case has run.
    const std::string music = kMusic;
    // The order matters, as the state carries over: -5% gives 45% only because the line before set
    // 50%. The lines also vary how the application is named: by name in either case, by
    // identifier, and by prefixes such as "mus" and "fire".
    const std::vector<Case> cases{
        {"volume music 50%", "Music: 50%\n",
         [&] {
             // The controller's binding and what values() reports are checked separately, so a
             // change that reaches only one of the two fails.
             EXPECT_FLOAT_EQ(controller.binding(music).volume, 0.5f);
             EXPECT_FLOAT_EQ(values(music).volume, 0.5f);
         }},
        {"volume Music -5%", "Music: 45%\n",
         [&] { EXPECT_FLOAT_EQ(controller.binding(music).volume, 0.45f); }},
        {"mute mus", "Music: muted\n", [&] { EXPECT_TRUE(values(music).muted); }},
        {"mute com.example.music off", "Music: not muted\n", [&] { EXPECT_FALSE(values(music).muted); }},
        {"eq fire rock", "Firefox: equalizer on, Rock\n",
         [&] {
             // The command said "rock"; the binding has to hold the preset's own spelling, since
             // the match ignores case.
             EXPECT_EQ(controller.binding(std::string("org.mozilla.firefox")).eqPresetName,
                       std::optional<std::string>("Rock"));
         }},
        {"output firefox head", "Firefox: Headphones\n",
         [&] { EXPECT_EQ(controller.tap("org.mozilla.firefox")->outputUID(), kHeadphones); }},
        {"output firefox system", "Firefox: system output\n",
         [&] { EXPECT_EQ(controller.tap("org.mozilla.firefox")->outputUID(), kSpeakers); }},
        {"balance music -0.3", "Music: balance 30% left\n",
         [&] {
             // The sign picks the side and the size becomes a percentage: -0.3 is printed as 30%
             // left but kept as -0.3.
             EXPECT_FLOAT_EQ(controller.binding(music).balance, -0.3f);
             EXPECT_FLOAT_EQ(values(music).balance, -0.3f);
         }},
        {"balance music center", "Music: balance center\n", [&] { EXPECT_EQ(values(music).balance, 0.0f); }},
        {"leveler music on", "Music: leveler on\n", [&] { EXPECT_TRUE(values(music).leveler); }},
        {"default-output Headphones", "System output: Headphones\n",
         [&] {
             // This case alone calls settle() before it reads the controller; the others read it
             // as soon as the command has exited.
             settle();
             EXPECT_EQ(controller.defaultDeviceUID(), std::optional<std::string>(kHeadphones));
         }},
    };
    // The loop uses EXPECT, so a failing line does not stop the later ones. As those build on it,
    // the first failure reported is the one to look at.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto r = ctl(c.line);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.toStdString(), c.out);
        c.check();
    }

    const auto listed = ctl("list --json");
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    // Text that is not valid JSON gives a null document and so an empty array, which the size
    // check turns into a failure.
    const auto apps = QJsonDocument::fromJson(listed.out.toUtf8()).array();
    ASSERT_EQ(apps.size(), 2);
    // The volume is checked only inside the loop, so without this flag a list lacking the
    // application would pass unnoticed.
    bool musicListed = false;
    for (const auto& a : apps) {
        if (a.toObject().value("id").toString() != QString::fromLatin1(kMusic)) continue;
        musicListed = true;
        // The mixer's volume is a float widened to double on its way into the JSON: 0.45f arrives
        // as about 0.44999999, too far from the double 0.45 for EXPECT_DOUBLE_EQ.
        EXPECT_DOUBLE_EQ(a.toObject().value("volume").toDouble(), double(0.45f));
    }
    EXPECT_TRUE(musicListed);
}

TEST_F(CtlEndToEndTest, RecordPrintsTheFileOfTheUsersFolder) {
    launch(200, kMusic, "Music");
    auto& controller = startService();
    const auto started = ctl("record music start");
    ASSERT_EQ(started.exitCode, 0) << started.err.toStdString();
    const std::filesystem::path file = started.out.trimmed().toStdString();
    EXPECT_EQ(file.parent_path(), controller.recordingsFolder());
    // Runs the simulated audio between start and stop; the size check below needs the recording to
    // hold more than its header.
    hw.runCycles(20);
    const auto stopped = ctl("record music stop");
    ASSERT_EQ(stopped.exitCode, 0) << stopped.err.toStdString();
    EXPECT_EQ(stopped.out.trimmed().toStdString(), file.string());
    // Stopping returns before the file is necessarily complete, so its size is read only once no
    // recording is left closing. qWaitFor keeps processing events meanwhile, for at most 5 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.closingCount() == 0; }, 5000));
    EXPECT_GT(std::filesystem::file_size(file), 44u) << "a WAV header and audio";

    // The recording has already ended, so a second stop is refused with status 1 rather than
    // printing the old path again.
    const auto again = ctl("record music stop");
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("Music is not being recorded.")))
        << again.err.toStdString();
}

TEST_F(CtlEndToEndTest, UnknownAndAmbiguousNamesExitTwoListingTheCandidates) {
    launch(200, kMusic, "Music");
    launch(201, "com.example.musicbox", "Music Box");
    auto& controller = startService();
    const auto unknown = ctl("mute vlc");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("Music (com.example.music)")))
        << unknown.err.toStdString();
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("Music Box (com.example.musicbox)")));
    // "mus" begins both "Music" and "Music Box". The full name "music" below is settled by the
    // exact match before prefixes are considered.
    const auto ambiguous = ctl("mute mus");
    EXPECT_EQ(ambiguous.exitCode, 2);
    EXPECT_TRUE(ambiguous.err.contains(QStringLiteral("more than one application")))
        << ambiguous.err.toStdString();
    EXPECT_EQ(ctl("mute music").exitCode, 0) << "the name exactly is not ambiguous";
    const auto device = ctl("output music usb");
    EXPECT_EQ(device.exitCode, 2);
    EXPECT_TRUE(device.err.contains(QStringLiteral("Headphones (sim.headphones)")))
        << device.err.toStdString();
    // The failed device lookup must leave no trace: the application still has no output of its
    // own.
    EXPECT_FALSE(controller.binding(std::string(kMusic)).outputUID);
}

// The service is never started here. Both kinds of absence have to look alike to a script: status
// 3, the message on stderr and nothing on stdout.
TEST_F(CtlEndToEndTest, WithoutHalvoraExitThree) {
    // A bus with nobody at the service's name, and no bus at all.
    for (const QString& address :
         {bus.address(), QStringLiteral("unix:path=/nonexistent/halvora-test-bus")}) {
        SCOPED_TRACE(address.toStdString());
        const auto r = runCtl({QStringLiteral("list")}, address);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_TRUE(r.err.contains(QStringLiteral("Halvora is not running"))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST_F(CtlEndToEndTest, AChangeThatCannotBeSavedExitsFourWithTheReason) {
    launch(200, kMusic, "Music");
    auto& controller = startService();
    // A folder where the settings file should be: the change is made, its save fails.
    std::filesystem::create_directories(settingsFile() / "inside");
    // The result still goes to stdout and only the warning to stderr, so the exit status is what
    // tells a script that the change will not outlast the service.
    const auto r = ctl("volume music 50%");
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Music: 50%\n"));
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("halvora-ctl: warning: Could not save settings: ")))
        << r.err.toStdString();
    EXPECT_FLOAT_EQ(values(kMusic).volume, 0.5f) << "the change is in effect";

    // With the directory gone, the next change can be saved and must not repeat the earlier
    // warning.
    std::filesystem::remove_all(settingsFile());
    const auto again = ctl("mute music");
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(again.err.isEmpty()) << again.err.toStdString();
    // Reads the file back from disk, so this proves that the change was written and not merely
    // held in memory.
    EXPECT_TRUE(settings::SettingsFile::load(settingsFile()).apps.at(kMusic).muted);
    // Equal serials mean that the latest change is also the latest one saved.
    EXPECT_EQ(controller.savedSerial(), controller.changeSerial());
}

TEST_F(CtlEndToEndTest, WrongCommandLineExitsWithUsage) {
    // The service is running, so the status can only come from the refused command line and not
    // from a missing service.
    startService();
    const auto r = ctl("volume music loud");
    EXPECT_EQ(r.exitCode, 64);
    EXPECT_TRUE(r.err.contains(QStringLiteral("not a volume: loud")));
}

TEST_F(CtlEndToEndTest, BashCompletionOffersTheRunningNames) {
    launch(200, kMusic, "Music");
    launch(201, "org.mozilla.firefox", "Firefox");
    startService();
    // Fills COMP_WORDS as bash would (the program by its full path) and prints COMPREPLY.
    const QString script = QStringLiteral(
        "source \"$1\"; COMP_WORDS=(\"$2\" \"${@:3}\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
        "_halvora_ctl; printf '%s\\n' \"${COMPREPLY[@]}\"");
    struct Case {
        // The last word is the one being completed; an empty one stands for a cursor placed after
        // a blank.
        QStringList words;
        QStringList offered;
    };
    // Offers are in the form bash puts on the line, hence the backslashes before the blank and the
    // ampersand. Applications and devices are offered by identifier, although a name such as
    // "music" is accepted as an earlier word.
    const std::vector<Case> cases{
        {{"vol"}, {"volume"}},
        {{"mute", ""}, {"com.example.music", "org.mozilla.firefox"}},
        {{"mute", "org"}, {"org.mozilla.firefox"}},
        {{"mute", "music", "t"}, {"toggle"}},
        {{"balance", "music", "c"}, {"center"}},
        {{"leveler", "music", ""}, {"on", "off"}},
        {{"output", "music", ""}, {"sim.speakers", "sim.headphones", "system"}},
        {{"eq", "music", "Bass"}, {"Bass\\ Boost"}},
        {{"eq", "music", "R"}, {"Reggae", "R\\&B", "Rock"}},
        {{"default-output", "sim.h"}, {"sim.headphones"}},
        {{"list", "--j"}, {"--json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.join(u' ').toStdString());
        QProcess bash;
        auto env = QProcessEnvironment::systemEnvironment();
        // The completion asks for the names of running applications, so whatever it starts has to
        // reach the private bus and not the desktop's own.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        bash.setProcessEnvironment(env);
        // A blocking wait would stop the service, which runs in this thread, from answering while
        // bash waits for it. The loop keeps both going, and the timer bounds it at 20 s.
        QEventLoop loop;
        QObject::connect(&bash, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        // The first argument after the script becomes $0, so "bash" fills that place, the
        // completion file is $1, the program $2 and the case's words start at $3. For {"mute", ""}
        // COMP_WORDS has three entries and COMP_CWORD is 2, the empty word.
        bash.start(QStringLiteral("bash"),
                   QStringList{QStringLiteral("-c"), script, QStringLiteral("bash"),
                               QStringLiteral(HALVORA_CTL_COMPLETION), QStringLiteral(HALVORA_CTL_PATH)} +
                       c.words);
        loop.exec();
        // For an empty COMPREPLY printf still prints one newline; skipping empty parts turns that
        // into no offers.
        QStringList offered =
            QString::fromUtf8(bash.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        // Both sides are sorted because only the set of offers counts, not the order in which they
        // come.
        offered.sort();
        QStringList expected = c.offered;
        expected.sort();
        EXPECT_EQ(offered, expected) << QString::fromUtf8(bash.readAllStandardError()).toStdString();
    }
}
