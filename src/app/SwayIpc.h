#pragma once

#include <QByteArray>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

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

    // Criteria for one of this process's windows: its X11 window id where it has one (Xwayland),
    // else the process and the window's title.
    static QString windowCriteria(qint64 pid, const QString& title, std::optional<quint64> x11Window);
    // The command that floats the window at `size` (a window tiled a moment before would otherwise
    // keep the tile's size) and, given an origin, moves its top-left corner there (in the layout's
    // coordinates; else sway centres it).
    static QByteArray floatCommand(const QString& criteria, const QSize& size, const std::optional<QPoint>& origin);
    // Whether a RUN_COMMAND reply says every command ran (an unmatched window counts as a failure).
    static bool commandSucceeded(const QByteArray& reply);
};

} // namespace halvora::app
