// Runs the real halvora program: the screenshot mode and the start without a display.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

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
        EXPECT_TRUE(lines.front().contains("--render-screenshots"));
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

TEST(Program, UsesPipeWireWhenASessionRunsAndTheSimulatedSystemOtherwise) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = isolatedEnvironment(home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("PIPEWIRE_REMOTE");
    env.remove("PIPEWIRE_RUNTIME_DIR");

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

} // namespace
