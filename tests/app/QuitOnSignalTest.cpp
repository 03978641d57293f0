// SIGTERM ends the program at any moment: before the event loop runs by the signal itself, once
// it runs through a normal quit.
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(QuitOnSignal, ATerminationSignalEndsTheProgramBeforeAndAfterItsEventLoopStarts) {
    struct Case {
        const char* mode;
        QProcess::ExitStatus status;
    };
    // Stuck: ended by the signal itself. Running: a normal quit, exit status 0.
    const Case cases[] = {
        {"stuck", QProcess::CrashExit},
        {"running", QProcess::NormalExit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        QProcess probe;
        probe.start(QStringLiteral(HALVORA_QUIT_PROBE), {QString::fromLatin1(c.mode)});
        ASSERT_TRUE(probe.waitForStarted(10'000));
        for (int i = 0; i < 200 && !probe.canReadLine(); ++i)
            probe.waitForReadyRead(50);
        ASSERT_EQ(probe.readLine().trimmed(), "ready");
        ::kill(static_cast<pid_t>(probe.processId()), SIGTERM);
        if (!probe.waitForFinished(10'000)) {
            probe.kill();
            probe.waitForFinished();
            FAIL() << "SIGTERM did not end it";
        }
        EXPECT_EQ(probe.exitStatus(), c.status);
        if (c.status == QProcess::NormalExit) {
            EXPECT_EQ(probe.exitCode(), 0);
        }
    }
}

} // namespace
