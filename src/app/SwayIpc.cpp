/*
 * Speaks the socket protocol of sway and i3, and builds and judges the commands sent through it.
 * Criteria from windowCriteria() go into floatCommand(), its bytes into request() as a runCommand
 * message, and the payload that comes back into commandSucceeded(). Each request opens its own
 * connection and blocks the caller until a reply or a timeout; failures come back as an empty
 * array, which commandSucceeded() counts as failure too.
 */
#include "app/SwayIpc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include <cstring>

namespace halvora::app {

namespace {
// "i3-ipc", then the payload's length and the message type, both 32-bit in the machine's byte
// order; a reply has the same header.
constexpr char kMagic[] = "i3-ipc";
constexpr qsizetype kMagicLength = sizeof(kMagic) - 1;
constexpr qsizetype kHeaderLength = kMagicLength + 2 * static_cast<qsizetype>(sizeof(std::uint32_t));
constexpr std::uint32_t kLargestReply = 1 << 20;
// Bounds each single wait in request(), not the whole exchange: a reply that arrives in pieces may
// take longer.
constexpr int kWaitMs = 250;
} // namespace

QString SwayIpc::socketPath() {
    const QString sway = qEnvironmentVariable("SWAYSOCK");
    return sway.isEmpty() ? qEnvironmentVariable("I3SOCK") : sway;
}

QByteArray SwayIpc::request(Message type, const QByteArray& payload) {
    const QString path = socketPath();
    if (path.isEmpty()) return {};
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kWaitMs)) return {};
    QByteArray message(kMagic, kMagicLength);
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), static_cast<std::uint32_t>(type)};
    message.append(reinterpret_cast<const char*>(header), sizeof(header));
    message.append(payload);
    socket.write(message);
    if (!socket.waitForBytesWritten(kWaitMs)) return {};
    QByteArray reply;
    std::uint32_t length = 0;
    // The header is parsed anew on each pass once its 14 bytes are there; with a length of 20 the
    // loop ends at 34 bytes.
    while (true) {
        if (reply.size() >= kHeaderLength) {
            if (!reply.startsWith(kMagic)) return {};
            std::memcpy(&length, reply.constData() + kMagicLength, sizeof(length));
            if (length > kLargestReply) return {};
            if (reply.size() >= kHeaderLength + static_cast<qsizetype>(length)) break;
        }
        if (!socket.waitForReadyRead(kWaitMs)) return {};
        reply.append(socket.readAll());
    }
    return reply.mid(kHeaderLength, static_cast<qsizetype>(length));
}

QString SwayIpc::windowCriteria(qint64 pid, const QString& title, std::optional<quint64> x11Window) {
    if (x11Window) return QStringLiteral("[id=%1]").arg(*x11Window);
    // The title is matched as a regular expression inside a quoted criterion: anything but a letter,
    // a digit or a space matches as any character, which needs no escaping at either level.
    QString pattern;
    // "Mixer (1)" becomes "Mixer .1."; a quote or backslash turns into a dot too, so it cannot end
    // the criterion early.
    for (const QChar c : title) pattern += c.isLetterOrNumber() || c == QLatin1Char(' ') ? c : QLatin1Char('.');
    return QStringLiteral("[pid=%1 title=\"^%2$\"]").arg(pid).arg(pattern);
}

QByteArray SwayIpc::floatCommand(const QString& criteria, const QSize& size, const std::optional<QPoint>& origin) {
    // Commas keep the criteria in force for the whole chain; a semicolon would drop them after the
    // first command.
    QString command = criteria + QStringLiteral(" floating enable, resize set %1 px %2 px").arg(size.width()).arg(size.height());
    if (origin)
        command += QStringLiteral(", move absolute position %1 px %2 px").arg(origin->x()).arg(origin->y());
    return command.toUtf8();
}

bool SwayIpc::commandSucceeded(const QByteArray& reply) {
    // Anything but a JSON array gives an empty one here, and so counts as failure.
    const QJsonArray results = QJsonDocument::fromJson(reply).array();
    if (results.isEmpty()) return false;
    for (const QJsonValue& result : results)
        if (!result.toObject().value(QLatin1String("success")).toBool()) return false;
    return true;
}

} // namespace halvora::app
