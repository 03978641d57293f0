/*
 * Turns a method name and arguments into one blocking D-Bus call and the answer into a plain
 * Reply. Errors, including a missing bus, come back as names and texts in the Reply, which
 * meansNotRunning() can then classify. Return values pass through unpack(), so callers need not
 * handle D-Bus types for lists of maps.
 */
#include "ctl/Remote.h"

#include "control/ControlNames.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QList>
#include <QVariantMap>

namespace halvora::ctl {

namespace {

/// a{sv} lists arrive as a QDBusArgument; everything else Qt unpacks by itself.
QVariant unpack(const QVariant& value) {
    if (value.userType() != qMetaTypeId<QDBusArgument>()) return value;
    const auto arg = value.value<QDBusArgument>();
    if (arg.currentSignature() == QLatin1String("aa{sv}")) {
        QVariantList list;
        for (const auto& map : qdbus_cast<QList<QVariantMap>>(arg))
            list.append(map);
        return list;
    }
    if (arg.currentSignature() == QLatin1String("a{sv}")) return qdbus_cast<QVariantMap>(arg);
    // Other signatures stay a QDBusArgument, so a method returning a new compound type needs its
    // own case here.
    return value;
}

} // namespace

DBusRemote::DBusRemote(QDBusConnection bus, int timeoutMs)
    : m_bus(std::move(bus))
    , m_timeoutMs(timeoutMs) {
    // Makes the list-of-maps type known to Qt's D-Bus type system.
    qDBusRegisterMetaType<QList<QVariantMap>>();
}

Reply DBusRemote::call(const QString& method, const QVariantList& args) {
    Reply reply;
    if (!m_bus.isConnected()) {
        // No message can be sent, so an error name is filled in that meansNotRunning() recognizes;
        // the user then gets the same status as for an absent service.
        reply.errorName = QStringLiteral("org.freedesktop.DBus.Error.NoServer");
        reply.errorMessage = m_bus.lastError().message();
        return reply;
    }
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(control::kServiceName),
                                                  QString::fromLatin1(control::kObjectPath),
                                                  QString::fromLatin1(control::kInterfaceName), method);
    message.setArguments(args);
    // Without auto-start: a shortcut must not launch a second program when Halvora is not running.
    message.setAutoStartService(false);
    // Blocks the calling thread for at most m_timeoutMs; a timeout arrives as an error message
    // too.
    const QDBusMessage answer = m_bus.call(message, QDBus::Block, m_timeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        reply.errorName = answer.errorName();
        reply.errorMessage = answer.errorMessage();
        return reply;
    }
    reply.ok = answer.type() == QDBusMessage::ReplyMessage;
    for (const auto& v : answer.arguments())
        reply.values.append(unpack(v));
    return reply;
}

// UnknownObject is included because the name can have an owner while no object exists at the path.
bool meansNotRunning(const QString& errorName) {
    static const QStringList names{
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
    };
    return names.contains(errorName);
}

} // namespace halvora::ctl
