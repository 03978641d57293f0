#pragma once

#include <QByteArray>
#include <QPoint>
#include <QString>

#include <cstdint>

namespace halvora::app {

// The IPC of sway and i3 (a Unix socket named by SWAYSOCK or I3SOCK): the one way to learn where a
// tiling window manager's bars leave room, and, on sway, to put a window somewhere — a Wayland
// client cannot, and sway places floating X11 windows itself.
class SwayIpc {
public:
    enum class Message : std::uint32_t { runCommand = 0, getWorkspaces = 1 };

    // The socket of the window manager running in this session; empty when neither runs.
    static QString socketPath();
    static bool onSway() { return !qEnvironmentVariableIsEmpty("SWAYSOCK"); }

    // The reply's payload, or empty when no window manager answers within a short wait.
    static QByteArray request(Message type, const QByteArray& payload = {});

    // The command that moves this process's window titled `title` so its top-left corner is at
    // `origin` in the layout's coordinates.
    static QByteArray moveCommand(qint64 pid, const QString& title, const QPoint& origin);
    // Whether a RUN_COMMAND reply says every command ran (an unmatched window counts as a failure).
    static bool commandSucceeded(const QByteArray& reply);
};

} // namespace halvora::app
