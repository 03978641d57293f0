#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace halvora::app {

// What the desktop tells of where the tray icon is. XEmbed trays report the icon's rectangle;
// StatusNotifier hosts report nothing usable (waybar passes coordinates inside the icon, and a
// Wayland client never learns the global pointer position), so there the panel goes by the bars.
struct TrayAnchor {
    QRect icon;                  // on the screen, when the tray reports it
    std::optional<QPoint> click; // the pointer at the click, where the display server knows it (X11)
};

// The screen and its part that the bars leave free: the difference says on which edge a bar sits.
struct ScreenAreas {
    QRect screen;
    QRect usable;
};

// Where the panel's top-left corner goes. With an icon (or a click point) the panel hangs under it,
// or stands above it on a bottom bar. Without either, it goes to the tray's end of the bar (trays sit
// at the right end of a horizontal bar, the bottom end of a vertical one), just inside the free
// area, so it never covers the bar. With no bar known at all, the top-right corner of the screen.
QPoint panelOrigin(const TrayAnchor& anchor, const QSize& panel, const ScreenAreas& areas);

// The free area of `screen` as sway or i3 reports it: the rectangle of the workspace shown there,
// from the window manager's GET_WORKSPACES reply (JSON). Absent when no shown workspace lies on it.
std::optional<QRect> usableAreaFromWorkspaces(const QByteArray& workspacesJson, const QRect& screen);

} // namespace halvora::app
