/*
 * Drives FileManagerReveal against a private D-Bus with a fake file manager, a private bus without
 * one, and a connection that was never opened. Each test passes in an opener path, calls reveal()
 * and reads the outcome from the finished signal. The fake opener leaves its arguments in a file,
 * so a test can tell whether the fallback ran and exactly what it was given. The signal spy has to
 * exist before reveal(), because the outcome can be emitted inside that call.
 */
#include "../support/PrivateBus.h"
#include "platform/linux/FileManagerReveal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using halvora::platform::FileManagerReveal;

namespace {

// Built on first use and kept until the process ends. The arguments are static as well, because
// QCoreApplication holds on to argc and argv for as long as it lives.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "linux-desktop-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

/// A file manager on the test's own bus that records what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QString startupID;
public Q_SLOTS:
    // ExportAllSlots publishes this slot under its own name, so the name and the two parameters
    // are the D-Bus method itself. A second call overwrites the first.
    void ShowItems(const QStringList& uris, const QString& startupId) {
        shown = uris;
        startupID = startupId;
    }
};

using halvora::testing::PrivateBus;

class RevealTest : public ::testing::Test {
protected:
    // The spies' wait() needs an application object for its event loop, so it is made before any
    // test body runs.
    void SetUp() override { app(); }

    /// A folder and a file whose names a shell would split or run.
    std::filesystem::path trickyFile() const {
        const auto folder = std::filesystem::path(dir.path().toStdString()) / "takes; touch pwned $(id)";
        std::filesystem::create_directories(folder);
        // The umlaut and the spaces must survive being turned into a URI and back.
        const auto file = folder / "Müsic 2026-03-14 09.41.07.wav";
        std::ofstream(file) << "RIFF";
        return file;
    }

    /// An opener that writes each argument it gets on a line of `argsFile`.
    QString fakeOpener() {
        const QString script = dir.filePath("opener.sh");
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        // The list is written to a .tmp file and then renamed, so args.txt appears only when
        // complete and openerArguments() can wait for mere existence. The quoted "$@" keeps an
        // argument with spaces on one line.
        f.write(
            QStringLiteral(
                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.tmp' && mv '%1.tmp' '%1'\n")
                .arg(argsFile())
                .toUtf8());
        // Linux refuses to execute a file that is still open for writing, so it is closed before
        // use.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return script;
    }

    QString argsFile() const { return dir.filePath("args.txt"); }

    QStringList openerArguments() {
        // Polls for up to five seconds, since the script may still be running when finished
        // arrives. On a timeout the open below fails and the list is empty.
        QDeadlineTimer deadline(5000);
        while (!QFile::exists(argsFile()) && !deadline.hasExpired())
            QTest::qWait(20);
        QFile f(argsFile());
        if (!f.open(QIODevice::ReadOnly)) return {};
        // The last line ends in a newline too; without SkipEmptyParts one argument would read as
        // two, the second empty.
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Each test gets a new fixture and so a new folder, which keeps one test's args.txt from being
    // seen by the next.
    QTemporaryDir dir;
};

} // namespace

TEST_F(RevealTest, AskedFileManagerShowsTheFileByItsUri) {
    PrivateBus bus;
    if (!bus.ready()) GTEST_SKIP() << "dbus-daemon did not start";
    auto service = bus.connect(QStringLiteral("service"));
    FakeFileManager manager;
    // The object is registered before the service name is claimed, so a caller that finds the name
    // also finds the object.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    FileManagerReveal reveal(bus.connect(QStringLiteral("client")), fakeOpener());
    QSignalSpy done(&reveal, &FileManagerReveal::finished);
    const auto file = trickyFile();
    reveal.reveal(file);
    // wait() counts only signals that arrive after it starts, so an outcome emitted inside
    // reveal() would time out here.
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(done.takeFirst().at(0).value<FileManagerReveal::Outcome>(),
              FileManagerReveal::Outcome::fileManager);
    ASSERT_EQ(manager.shown.size(), 1);
    EXPECT_EQ(QUrl(manager.shown.front()).toLocalFile().toStdString(), file.string());
    EXPECT_FALSE(QFile::exists(argsFile())) << "no fallback when the file manager answered";
}

TEST_F(RevealTest, WithoutAFileManagerTheFolderOpensAsOneArgument) {
    PrivateBus bus;
    if (!bus.ready()) GTEST_SKIP() << "dbus-daemon did not start";
    FileManagerReveal reveal(bus.connect(QStringLiteral("client")), fakeOpener());
    QSignalSpy done(&reveal, &FileManagerReveal::finished);
    const auto file = trickyFile();
    reveal.reveal(file);
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(done.takeFirst().at(0).value<FileManagerReveal::Outcome>(), FileManagerReveal::Outcome::opener);
    // The opener gets the parent folder, not the file, and its spaces and semicolon must not split
    // it.
    EXPECT_EQ(openerArguments(), QStringList{QString::fromStdString(file.parent_path().string())});
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path().toStdString()) / "pwned"));
}

TEST_F(RevealTest, NoBusAtAllFallsBackAtOnce) {
    FileManagerReveal reveal(QDBusConnection(QStringLiteral("never-connected")), fakeOpener());
    QSignalSpy done(&reveal, &FileManagerReveal::finished);
    reveal.reveal(trickyFile());
    // There is no wait: with no bus to ask, the outcome must have been emitted before reveal()
    // returned.
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.takeFirst().at(0).value<FileManagerReveal::Outcome>(), FileManagerReveal::Outcome::opener);
    EXPECT_EQ(openerArguments().size(), 1);
}

TEST_F(RevealTest, MissingOpenerIsReportedNotHidden) {
    FileManagerReveal reveal(QDBusConnection(QStringLiteral("never-connected")),
                             QStringLiteral("/nonexistent/opener"));
    QSignalSpy done(&reveal, &FileManagerReveal::finished);
    reveal.reveal(trickyFile());
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.takeFirst().at(0).value<FileManagerReveal::Outcome>(), FileManagerReveal::Outcome::failed);
}

#include "FileManagerRevealTest.moc"
