#pragma once

// Runs the real halvora-ctl binary (HALVORA_CTL_PATH, set by the test's CMake target) against a
// given session bus.

#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace halvora::testing {

struct CtlRun {
    int exitCode = -1;
    QString out;
    QString err;
};

/// Runs halvora-ctl with `busAddress` as its session bus, keeping this thread's event loop (and
/// with it the service) running meanwhile. A run that has not ended within 20 s is killed and
/// reported with exit code -1, as is one that crashed.
inline CtlRun runCtl(const QStringList& args, const QString& busAddress) {
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    process.setProcessEnvironment(env);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    process.start(QStringLiteral(HALVORA_CTL_PATH), args);
    if (process.state() != QProcess::NotRunning) loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace halvora::testing
