// Runs the real halvora program: the screenshot mode and the start without a display.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct ProgramRun {
    int exitCode = -1;
    QStringList out;
    QString err;
};

ProgramRun runHalvora(const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(HALVORA_EXECUTABLE), arguments);
    ProgramRun run;
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "halvora did not finish";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QProcessEnvironment isolatedEnvironment(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.remove("HALVORA_SITE");
    return env;
}

/// Off screen (no tray: the panel opens as a window) and with no sound server to find.
QProcessEnvironment offScreenWithoutSoundServer(const QTemporaryDir& home) {
    QProcessEnvironment env = isolatedEnvironment(home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("PIPEWIRE_REMOTE");
    env.remove("PIPEWIRE_RUNTIME_DIR");
    return env;
}

// Lightness of the panel's background, sampled below the header where the page is empty or
// plain background at its edge.
int backgroundLightness(const QImage& image) {
    return image.pixelColor(4, image.height() - 4).lightness();
}

TEST(Program, ScreenshotModeWritesThreePanelsAtScaleTwoInBothAppearances) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    struct Case {
        QStringList extra;
        QString suffix;
        bool dark;
    };
    const Case cases[] = {
        {{"-pl", "light"}, "-pl", false},
        {{}, "", true},
        {{"-de"}, "-de", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.join(' ').toStdString());
        const QString dir = home.filePath("shots" + c.suffix + (c.dark ? "-dark" : "-light"));
        const ProgramRun run =
            runHalvora(QStringList{"--render-screenshots", dir} << c.extra, isolatedEnvironment(home));
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        ASSERT_EQ(run.out.size(), 3) << run.out.join('\n').toStdString() << run.err.toStdString();
        const QString names[] = {"panel", "eq", "settings"};
        for (int i = 0; i < 3; ++i) {
            const QString path = QDir(dir).filePath(names[i] + c.suffix + ".png");
            const QRegularExpression line("^✅ " + QRegularExpression::escape(path) + " (\\d+)×(\\d+) pt$");
            const auto match = line.match(run.out.at(i));
            ASSERT_TRUE(match.hasMatch()) << run.out.at(i).toStdString();
            const int w = match.captured(1).toInt();
            const int h = match.captured(2).toInt();
            EXPECT_EQ(w, 380);
            const QImage image(path);
            ASSERT_FALSE(image.isNull()) << path.toStdString();
            EXPECT_EQ(image.width(), 2 * w);
            EXPECT_EQ(image.height(), 2 * h);
            if (c.dark)
                EXPECT_LT(backgroundLightness(image), 100);
            else
                EXPECT_GT(backgroundLightness(image), 180);
        }
    }
}

TEST(Program, ScreenshotModeReportsEveryFileOfAnUnwritableFolderAndStillExitsZero) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // A regular file where the folder should be: it can be neither created nor written into.
    const QString blocker = home.filePath("not-a-folder");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString dir = blocker + "/shots";
    const ProgramRun run = runHalvora({"--render-screenshots", dir}, isolatedEnvironment(home));
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.out.size(), 3) << run.out.join('\n').toStdString();
    for (const QString& line : run.out)
        EXPECT_TRUE(line.startsWith("❌ " + dir + "/")) << line.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir));
}

TEST(Program, WithoutADisplayItSaysSoInOneLine) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    struct Case {
        const char* name;
        const char* display; // nullptr: unset
    };
    // No display at all, and a DISPLAY that names a server nobody runs.
    const Case cases[] = {{"unset", nullptr}, {"stale", ":987"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = isolatedEnvironment(home);
        env.remove("DISPLAY");
        if (c.display) env.insert("DISPLAY", c.display);
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        const ProgramRun run = runHalvora({}, env);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.isEmpty());
        const QStringList lines = run.err.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << run.err.toStdString();
        // The command it names is the one that started it, so it works where it was typed.
        EXPECT_TRUE(lines.front().contains(QStringLiteral("run: " HALVORA_EXECUTABLE " --render-screenshots")))
            << lines.front().toStdString();
    }
}

TEST(Program, HelpAndVersionGoToStandardOutputAndExitZeroWithoutADisplay) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = isolatedEnvironment(home);
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const ProgramRun run = runHalvora({option}, env);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        ASSERT_FALSE(run.out.isEmpty());
        EXPECT_TRUE(run.out.front().startsWith(option == std::string("--help") ? "Usage: halvora" : "halvora "));
    }
}

TEST(Program, ASecondLaunchHandsOverAndATerminationSignalEndsTheRunNormally) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = isolatedEnvironment(home);
    env.insert("QT_QPA_PLATFORM", "offscreen"); // no tray there: the panel opens as a window
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(HALVORA_EXECUTABLE), {"--demo"});
    ASSERT_TRUE(first.waitForStarted(10'000));
    QByteArray err;
    const auto waitForErr = [&](const char* text) {
        for (int i = 0; i < 200 && !err.contains(text); ++i) {
            first.waitForReadyRead(50);
            err += first.readAllStandardError();
        }
        return err.contains(text);
    };
    ASSERT_TRUE(waitForErr("opens as a window")) << err.toStdString();

    const ProgramRun second = runHalvora({"--demo"}, env);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_FALSE(second.err.contains("simulated")) << "the second launch started a program of its own";
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(10'000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

// Starts halvora (off screen: no tray, so the panel opens as a window) and returns what it wrote
// to standard error until it reported that window, then ends it with SIGTERM.
QString startupLines(const QProcessEnvironment& env) {
    QProcess halvora;
    halvora.setProcessEnvironment(env);
    halvora.start(QStringLiteral(HALVORA_EXECUTABLE), {});
    if (!halvora.waitForStarted(10'000)) return "<did not start>";
    QByteArray err;
    for (int i = 0; i < 300 && !err.contains("opens as a window"); ++i) {
        halvora.waitForReadyRead(50);
        err += halvora.readAllStandardError();
    }
    ::kill(static_cast<pid_t>(halvora.processId()), SIGTERM);
    halvora.waitForFinished(10'000);
    return QString::fromUtf8(err);
}

// A FIFO where the settings file belongs would block start-up in open(); the program comes up
// with the defaults instead, says so in one line, and has moved the FIFO aside.
TEST(Program, AFifoInPlaceOfTheSettingsFileDoesNotHoldUpTheStart) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // On the simulated system, whose settings are in a folder of their own.
    const QProcessEnvironment env = offScreenWithoutSoundServer(home);
    const QString folder = home.filePath("config/Halvora/simulated");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/settings.json").constData(), 0600), 0);

    const QString lines = startupLines(env);
    EXPECT_TRUE(lines.contains("opens as a window")) << lines.toStdString();
    EXPECT_TRUE(lines.contains("Halvora: settings unreadable (not a regular file), backup at")) << lines.toStdString();
    EXPECT_TRUE(QFileInfo(folder + "/settings.broken.json").exists());
}

TEST(Program, UsesPipeWireWhenASessionRunsAndTheSimulatedSystemOtherwise) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QProcessEnvironment env = offScreenWithoutSoundServer(home);

    const QString without = startupLines(env);
    EXPECT_TRUE(without.contains("no PipeWire session is running; using the simulated audio system"))
        << without.toStdString();

    // A private session of our own (stopped again below, and by itself if this test dies).
    const QString sessionDir = home.filePath("pw");
    QProcess start;
    start.start("bash", {QStringLiteral(HALVORA_SOURCE_DIR "/scripts/pw-session"), "start", sessionDir,
                         "--owner", QString::number(QCoreApplication::applicationPid())});
    ASSERT_TRUE(start.waitForFinished(60'000));
    ASSERT_EQ(start.exitCode(), 0) << start.readAllStandardError().toStdString();
    QProcessEnvironment session = env;
    for (const QString& line :
         QString::fromUtf8(start.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) session.insert(line.left(eq), line.mid(eq + 1));
    }
    // The program's own socket and settings stay in the test's folders.
    session.insert("HOME", home.path());
    session.insert("XDG_CONFIG_HOME", home.filePath("config"));
    const QString with = startupLines(session);
    QProcess::execute("bash", {QStringLiteral(HALVORA_SOURCE_DIR "/scripts/pw-session"), "stop", sessionDir});
    EXPECT_TRUE(with.contains("opens as a window")) << with.toStdString();
    EXPECT_FALSE(with.contains("simulated")) << with.toStdString();
}

// The watchdog: with its main thread held (stopped by ptrace, the rest of the program running on),
// the program must notice within the stall limit and start afresh in the same process, which then
// works: it shows its window again and ends normally on SIGTERM.
TEST(Program, AMainThreadThatStopsAnsweringStartsTheProgramAfreshInTheSameProcess) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = isolatedEnvironment(home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    std::vector<std::string> environment;
    for (const QString& entry : env.toStringList()) environment.push_back(entry.toStdString());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string errPath = home.filePath("err").toStdString();
    std::string executable = HALVORA_EXECUTABLE;
    std::string demo = "--demo";
    char* argv[] = {executable.data(), demo.data(), nullptr};

    // Started by hand rather than through QProcess: this test waits for the child itself.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0) ::_exit(97);
        ::dup2(err, STDERR_FILENO);
        ::execve(argv[0], argv, envp.data());
        ::_exit(98);
    }
    const auto errText = [&] {
        QFile file(QString::fromStdString(errPath));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const auto waitFor = [&](const QString& text, int times, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (errText().count(text) < times) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };
    const auto end = [&] {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, __WALL);
    };
    if (!waitFor("opens as a window", 1, std::chrono::seconds(30))) {
        end();
        FAIL() << "it never started: " << errText().toStdString();
    }

    if (::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) {
        end();
        GTEST_SKIP() << "this machine does not let a test hold its child's thread: " << std::strerror(errno);
    }
    ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, __WALL), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the main thread did not stop";
    const auto heldAt = std::chrono::steady_clock::now();

    const bool noticed = waitFor("watchdog: the main thread has not answered for 20 s; starting afresh", 1,
                                 std::chrono::seconds(60));
    const auto noticedAfter = std::chrono::steady_clock::now() - heldAt;
    // The exec ended the held thread and with it the tracing; nothing to let go of by now.
    const bool startedAgain = noticed && waitFor("opens as a window", 2, std::chrono::seconds(30));
    if (!startedAgain) {
        ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        end();
        FAIL() << "noticed: " << noticed << "; standard error:\n" << errText().toStdString();
    }
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    EXPECT_EQ(name, "halvora") << "what ps and top call the restarted program";
    // The limit is 20 s without a beat; the main thread may have been busy with its first frames
    // (slow under sanitizers) for some of that before it was held.
    EXPECT_GE(noticedAfter, std::chrono::seconds(10)) << "a stall noticed well before its limit";

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    pid_t reaped = 0;
    while ((reaped = ::waitpid(pid, &status, __WALL)) < 0 && errno == EINTR) {
    }
    ASSERT_EQ(reaped, pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << "; standard error:\n" << errText().toStdString();
}

} // namespace
