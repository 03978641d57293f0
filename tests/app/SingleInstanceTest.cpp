/*
 * Runs several instances inside one process against a socket path in a fresh temporary directory.
 * claim() comes back as primary when nobody listens at the path and as handedToRunningInstance
 * when an earlier instance does, which then emits activationRequested from the event loop. Because
 * of that, the tests poll or wait before they read their activation counts. The last part forks
 * real children to time waitForProcessToEnd.
 */
#include "app/SingleInstance.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using halvora::app::SingleInstance;

namespace {

TEST(SingleInstance, ASecondLaunchHandsOverAndTheFirstShowsItsPanel) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("halvora.sock");

    SingleInstance first(path);
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    ASSERT_EQ(first.claim(), SingleInstance::Claim::primary);

    // Only the owner may connect to the socket.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // 077 covers the group and other bits: mode 0600 leaves 0, while 0755 would leave 055 and
    // fail.
    EXPECT_EQ(info.st_mode & 077, 0u);

    // Two rounds show that the first instance goes on listening after a handover: the count must
    // reach 1, then 2.
    for (int launch = 1; launch <= 2; ++launch) {
        SCOPED_TRACE(launch);
        SingleInstance second(path);
        EXPECT_EQ(second.claim(), SingleInstance::Claim::handedToRunningInstance);
        EXPECT_TRUE(QTest::qWaitFor([&] { return activations == launch; }, 5000));
    }
}

TEST(SingleInstance, ASocketLeftByACrashedInstanceIsTakenOver) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("halvora.sock");
    {
        // A listener that goes away without removing its file, as after a crash.
        QLocalServer stale;
        stale.setSocketOptions(QLocalServer::UserAccessOption);
        ASSERT_TRUE(stale.listen(path));
        stale.close();
        // Closing a QLocalServer can take its socket file along, so a file is put at the path
        // again: claim() meets an occupied name with no listener.
        QFile(path).open(QIODevice::WriteOnly);
    }
    SingleInstance instance(path);
    EXPECT_EQ(instance.claim(), SingleInstance::Claim::primary);
}

TEST(SingleInstance, BytesOtherThanTheShowRequestAreIgnored) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("halvora.sock");
    SingleInstance first(path);
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    ASSERT_EQ(first.claim(), SingleInstance::Claim::primary);

    QLocalSocket other;
    other.connectToServer(path);
    ASSERT_TRUE(other.waitForConnected(2000));
    other.write("quit\n");
    ASSERT_TRUE(other.waitForBytesWritten(2000));
    // Ignored bytes give no sign to wait for, so the event loop gets 100 ms to deliver them first.
    QTest::qWait(100);
    EXPECT_EQ(activations, 0);
}

} // namespace

namespace {

// A child that ends on its own after `delay`; a thread reaps it so that it does not linger as a
// zombie (which still counts as existing).
pid_t childEndingAfter(std::chrono::milliseconds delay, std::thread& reaper) {
    // The child leaves through _exit, so the exit handlers and buffered output copied from the
    // test process do not run twice.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::usleep(static_cast<useconds_t>(delay.count() * 1000));
        ::_exit(0);
    }
    // Join `reaper` before passing it in again, since assigning to a joinable std::thread
    // terminates the program.
    reaper = std::thread([pid] { ::waitpid(pid, nullptr, 0); });
    return pid;
}

TEST(WaitForProcessToEnd, ReturnsOnceTheReplacedInstanceHasGoneAndGivesUpAtTheLimit) {
    using namespace std::chrono_literals;
    std::thread reaper;
    const pid_t quitting = childEndingAfter(300ms, reaper);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(halvora::app::waitForProcessToEnd(quitting, 10s));
    // The child's 300 ms began before `start` was taken, hence the lower bound of 250 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms) << "returned while the process still ran";
    EXPECT_NE(::kill(quitting, 0), 0);
    reaper.join();

    const pid_t staying = childEndingAfter(5s, reaper);
    // The child sleeps for 5 s, far past the 200 ms limit; killing it afterwards lets the join
    // return early.
    EXPECT_FALSE(halvora::app::waitForProcessToEnd(staying, 200ms));
    ::kill(staying, SIGKILL);
    reaper.join();
}

} // namespace
