#pragma once

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace halvora::testing {

/// A session bus of the test's own: a dbus-daemon started for it and killed (by its process
/// handle) when it goes. Connections made through connect() are closed first. Its socket lives
/// in a temporary folder of its own, removed with it: a daemon that is killed cannot remove its
/// socket itself, and the session default (the system temporary folder) would collect them.
class PrivateBus {
public:
    PrivateBus() {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        if (!m_socketDir.isValid()) return;
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1"),
                               QStringLiteral("--address=unix:dir=") + m_socketDir.path()});
        m_daemon.start();
        if (!m_daemon.waitForStarted(5000)) return;
        QDeadlineTimer deadline(5000);
        while (!m_daemon.canReadLine() && !deadline.hasExpired())
            m_daemon.waitForReadyRead(100);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const auto& name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ready() const { return !m_address.isEmpty(); }
    const QString& address() const { return m_address; }

    /// A connection of its own to this bus; `name` must be unique in the process.
    QDBusConnection connect(const QString& name) {
        m_connections.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QTemporaryDir m_socketDir; // declared first, so it is removed after the daemon has gone
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

} // namespace halvora::testing
