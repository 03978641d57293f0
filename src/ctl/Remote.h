#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariantList>

namespace halvora::ctl {

/// The answer to one method call on the control service.
struct Reply {
    bool ok = false;
    /// The reply's arguments; a{sv} lists arrive as QVariantList of QVariantMap.
    QVariantList values;
    QString errorName;
    QString errorMessage;

    QVariant first() const { return values.isEmpty() ? QVariant() : values.front(); }
};

/// The control service as halvora-ctl sees it: method calls by name. The D-Bus implementation
/// below is the real one; tests put a scripted one in its place.
class Remote {
public:
    virtual ~Remote() = default;
    virtual Reply call(const QString& method, const QVariantList& args = {}) = 0;
};

/// Calls com.halvora.Halvora on a bus connection, waiting for each answer.
class DBusRemote final : public Remote {
public:
    explicit DBusRemote(QDBusConnection bus, int timeoutMs = 5000);
    Reply call(const QString& method, const QVariantList& args = {}) override;

private:
    QDBusConnection m_bus;
    int m_timeoutMs;
};

/// True for the errors that mean nobody answers at the service's name: no bus, no owner, gone.
bool meansNotRunning(const QString& errorName);

} // namespace halvora::ctl
