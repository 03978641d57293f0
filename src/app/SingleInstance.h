#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace halvora::app {

// One Halvora per user: the first instance listens on a local socket that only its user may open;
// a later launch connects, asks it to show its panel and exits.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `socketPath` defaults to "halvora.sock" in the user's runtime directory (mode 700 by design),
    // or a per-user name in the temporary directory when there is none.
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Claim { primary, handedToRunningInstance, failed };
    // Becomes the running instance, or hands the launch to the one already running.
    Claim claim();

    static QString defaultSocketPath();

Q_SIGNALS:
    // A later launch asked this instance to show its panel.
    void activationRequested();

private:
    bool notifyRunningInstance();

    QString m_socketPath;
    QLocalServer m_server;
};

// Waits until process `pid` has ended, at most `limit`; true when it is gone. A relaunched instance
// uses it so that the instance it replaces has quit (and given up the socket) before it claims it.
bool waitForProcessToEnd(qint64 pid, std::chrono::milliseconds limit);

} // namespace halvora::app
