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

enum class TrayAction { togglePanel, showMenu, toggleSystemMute, nothing };

// Left click toggles the panel; a right click, or a left click with Control held, opens the menu;
// a middle click mutes or unmutes the system output, as desktop sound icons do (a StatusNotifier
// host's SecondaryActivate arrives as a middle click).
// The second click of a quick pair arrives as a double click instead of a click (X11 tray icons);
// it is a click all the same, so opening and at once closing the panel works.
TrayAction trayActionFor(QSystemTrayIcon::ActivationReason reason, Qt::KeyboardModifiers modifiers);

// The mouse wheel over the tray icon: every notch (120 eighths of a degree, as wheels report it)
// is one step of the system volume, up for a turn away from the user. A touchpad's small deltas
// add up to whole notches before they count.
class WheelSteps {
public:
    static constexpr int kNotch = 120;
    static constexpr double kStep = 0.05; // 5 % of the volume control per notch
    // The whole steps `angleDeltaY` completes (negative: down); the rest is kept for the next.
    int add(int angleDeltaY);

private:
    int m_pending = 0;
};

// How a StatusNotifier host measures its Scroll(delta, orientation) calls. Hosts built on Qt
// (KDE Plasma, LXQt) pass Qt's wheel angle on: eighths of a degree, 120 a notch, up positive, a
// touchpad in smaller pieces. Hosts built on GTK or Clutter (GNOME's AppIndicator extension, Xfce,
// waybar, gtk-sni-tray) pass their toolkit's scroll steps: one a notch, down positive. Nothing in
// the call says which; the desktop (XDG_CURRENT_DESKTOP, a colon-separated list) does.
enum class ScrollUnits { wheelAngle, stepsDownward };
ScrollUnits scrollUnitsOn(const QString& currentDesktop);

// A host's Scroll call as a turn for WheelSteps, in eighths of a degree, up positive; nothing for a
// call that does not move the volume. Only vertical scrolling counts: a touchpad's vertical swipe
// carries some sideways motion too, which hosts send as horizontal calls of their own. A whole
// number of notches (a multiple of 120) is Qt's wheel angle on any desktop, no toolkit's steps come
// that large; a toolkit's steps count one notch a call at most, so that a Qt host's touchpad pieces,
// should one run on such a desktop, move the volume a step at a time and not by dozens of steps.
std::optional<int> wheelAngleForScroll(int delta, const QString& orientation, ScrollUnits units);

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

    // Some StatusNotifier hosts (GTK ones) call Activate for the button press and again for the
    // double-press event GTK adds to a quick second click, a few milliseconds later.
    static constexpr std::chrono::milliseconds kSameClick{60};

    void hiddenByFocusLoss(Clock::time_point at) { m_lastFocusHide = at; }
    // Notes an activation at `at`; false when it repeats the one just before (the same click).
    bool freshActivation(Clock::time_point at);
    // True when a click at `at` should open the panel (it is closed and was not just closed by the
    // same click's focus change).
    bool clickOpens(bool panelVisible, Clock::time_point at) const;

private:
    std::optional<Clock::time_point> m_lastFocusHide;
    std::optional<Clock::time_point> m_lastActivation;
};

} // namespace halvora::app
