#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <QThread>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace halvora::app {

namespace {
constexpr int kConnectTimeoutMs = 500;
const QByteArray kShowRequest = "show\n";
} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath)) {
    // Only the owner may connect, whatever the directory's own mode is.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Any other bytes are not ours to act on.
                if (socket->canReadLine() && socket->readLine(64) == kShowRequest)
                    Q_EMIT activationRequested();
                socket->disconnectFromServer();
            });
        }
    });
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) return QDir(runtime).filePath(QStringLiteral("halvora.sock"));
    return QDir::temp().filePath(QStringLiteral("halvora-%1.sock").arg(::getuid()));
}

bool SingleInstance::notifyRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
    socket.write(kShowRequest);
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    return sent;
}

SingleInstance::Claim SingleInstance::claim() {
    // Two launches at the same moment must not both decide that they are first.
    QLockFile lock(m_socketPath + QStringLiteral(".lock"));
    if (!lock.tryLock(2000)) return Claim::failed;
    if (notifyRunningInstance()) return Claim::handedToRunningInstance;
    // Nobody answered: whatever socket file is left is from an instance that died.
    QLocalServer::removeServer(m_socketPath);
    return m_server.listen(m_socketPath) ? Claim::primary : Claim::failed;
}

bool waitForProcessToEnd(qint64 pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // kill(pid, 0) delivers nothing; it only asks whether the process exists (EPERM: it does,
    // as someone else's).
    const auto exists = [pid] { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; };
    while (exists()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace halvora::app
