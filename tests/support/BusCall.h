#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>

namespace halvora::testing {

/// Sends `message` and waits for the answer in the event loop, so that a service of the test's
/// own process (on the same thread) answers it too.
inline QDBusMessage callAndWait(const QDBusConnection& connection, const QDBusMessage& message,
                                int timeoutMs = 5000) {
    QDBusPendingCall pending = connection.asyncCall(message, timeoutMs);
    QDBusPendingCallWatcher watcher(pending);
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return pending.reply();
}

} // namespace halvora::testing
