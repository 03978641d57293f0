#pragma once

#include <QKeySequence>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QSystemTrayIcon>

#include <chrono>
#include <optional>
#include <vector>

namespace halvora::app {

enum class TrayAction { togglePanel, showMenu, nothing };

// Left click toggles the panel; a right click, or a left click with Control held, opens the menu.
// The second click of a quick pair arrives as a double click instead of a click (X11 tray icons);
// it is a click all the same, so opening and at once closing the panel works.
TrayAction trayActionFor(QSystemTrayIcon::ActivationReason reason, Qt::KeyboardModifiers modifiers);

// The tray glyph: one colour, light on a dark desktop's panel and dark on a light one, as tray
// icons on Linux desktops are. (The full-colour mark is the launcher's and the about window's.)
QString trayIconResource(bool desktopIsDark);

enum class MenuCommand { showAbout, openMixer, openSettings, toggleLaunchAtLogin, checkForUpdates, quit };

struct MenuEntry {
    std::optional<MenuCommand> command; // absent: a separator
    QString title;
    QKeySequence shortcut;
    bool checkable = false;
    bool checked = false;
    bool operator==(const MenuEntry&) const = default;
};

// The status menu, top to bottom; "Launch at Login" carries a check mark while it is on.
std::vector<MenuEntry> statusMenu(bool launchAtLogin);

// Where the panel's top-left corner goes: centred under the tray icon when the icon sits in the top
// half of its screen, above it otherwise (a bottom panel), kept inside the available area. Without an
// icon geometry (hosts that do not report it) the panel goes to the top-right corner.
QPoint popoverOrigin(const QRect& iconGeometry, const QSize& panelSize, const QRect& availableGeometry);

// The tray host takes focus on a click, so the panel loses focus — and hides itself — just before
// the click that was meant to close it arrives. A click right after such a hide therefore closes.
class PopoverToggle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kClickAfterHide{350};

    void hiddenByFocusLoss(Clock::time_point at) { m_lastFocusHide = at; }
    // True when a click at `at` should open the panel (it is closed and was not just closed by the
    // same click's focus change).
    bool clickOpens(bool panelVisible, Clock::time_point at) const;

private:
    std::optional<Clock::time_point> m_lastFocusHide;
};

} // namespace halvora::app
