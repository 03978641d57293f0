/*
 * Turns tray clicks, wheel calls and screen geometry into plain values that the caller acts on;
 * nothing here shows a window or changes the volume itself. A host's Scroll call is read in the
 * units scrollUnitsOn() picks, becomes an angle in wheelAngleForScroll() and is meant for
 * WheelSteps::add(), which yields whole steps. Only WheelSteps and PopoverToggle remember anything
 * between calls, so each needs one lasting object.
 */
#include "app/TrayDecisions.h"

#include <QCoreApplication>

#include <algorithm>

namespace halvora::app {

namespace {
// The translation context of these texts, in a form lupdate reads as well as the program.
struct MenuTexts {
    Q_DECLARE_TR_FUNCTIONS(StatusMenu)
};
} // namespace

TrayAction trayActionFor(QSystemTrayIcon::ActivationReason reason, Qt::KeyboardModifiers modifiers) {
    switch (reason) {
    case QSystemTrayIcon::Context:
        return TrayAction::showMenu;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
        return modifiers.testFlag(Qt::ControlModifier) ? TrayAction::showMenu : TrayAction::togglePanel;
    case QSystemTrayIcon::MiddleClick:
        return TrayAction::toggleSystemMute;
    case QSystemTrayIcon::Unknown:
        break;
    }
    return TrayAction::nothing;
}

int WheelSteps::add(int angleDeltaY) {
    m_pending += angleDeltaY;
    // Three deltas of 50 give 0, 0 and 1 step, with 30 left over; a single -150 gives -1 and
    // leaves -30.
    const int steps = m_pending / kNotch; // toward zero: the rest keeps its sign
    m_pending -= steps * kNotch;
    return steps;
}

ScrollUnits scrollUnitsOn(const QString& currentDesktop) {
    const QStringList desktops = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& desktop : desktops)
        if (desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0 ||
            desktop.compare(QLatin1String("LXQt"), Qt::CaseInsensitive) == 0)
            return ScrollUnits::wheelAngle;
    return ScrollUnits::stepsDownward;
}

std::optional<int> wheelAngleForScroll(int delta, const QString& orientation, ScrollUnits units) {
    // Hosts differ in the orientation's case ("Vertical", "vertical").
    if (delta == 0 || orientation.compare(QLatin1String("vertical"), Qt::CaseInsensitive) != 0) return std::nullopt;
    // With stepsDownward, 240 passes unchanged, while 15 becomes -120 and -1 becomes 120; with
    // wheelAngle, 15 stays 15.
    if (delta % WheelSteps::kNotch == 0 || units == ScrollUnits::wheelAngle) return delta;
    return delta > 0 ? -WheelSteps::kNotch : WheelSteps::kNotch;
}

// Titles are translated and the check mark is set during the call, so a change to either needs a
// new list.
std::vector<MenuEntry> statusMenu(bool launchAtLogin) {
    return {
        {MenuCommand::showAbout, MenuTexts::tr("About Halvora"), {}, false, false},
        {std::nullopt, {}, {}, false, false},
        {MenuCommand::openMixer, MenuTexts::tr("Open Mixer"), {}, false, false},
        {MenuCommand::openSettings, MenuTexts::tr("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), false,
         false},
        {MenuCommand::toggleLaunchAtLogin, MenuTexts::tr("Launch at Login"), {}, true, launchAtLogin},
        {MenuCommand::checkForUpdates, MenuTexts::tr("Check for Updates…"), {}, false, false},
        {std::nullopt, {}, {}, false, false},
        {MenuCommand::quit, MenuTexts::tr("Quit Halvora"), QKeySequence(Qt::CTRL | Qt::Key_Q), false, false},
    };
}

QString trayIconResource(bool desktopIsDark) {
    return desktopIsDark ? QStringLiteral(":/halvora/icons/halvora-tray-dark.svg")
                         : QStringLiteral(":/halvora/icons/halvora-tray-light.svg");
}

QPoint popoverOrigin(const QRect& iconGeometry, const QSize& panelSize, const QRect& availableGeometry) {
    constexpr int kGap = 4;
    const QRect area = availableGeometry;
    if (!iconGeometry.isValid() || iconGeometry.isEmpty())
        return {area.right() + 1 - panelSize.width() - kGap, area.top() + kGap};
    const bool iconOnTop = iconGeometry.y() + iconGeometry.height() / 2 < area.y() + area.height() / 2;
    int x = iconGeometry.x() + iconGeometry.width() / 2 - panelSize.width() / 2;
    int y = iconOnTop ? iconGeometry.bottom() + 1 + kGap : iconGeometry.top() - kGap - panelSize.height();
    // Keep the panel on the screen; when it is larger than the area, its top-left corner stays visible.
    x = std::max(area.left(), std::min(x, area.right() + 1 - panelSize.width()));
    // The lower bound is applied last, so it wins when the panel does not fit.
    y = std::max(area.top(), std::min(y, area.bottom() + 1 - panelSize.height()));
    return {x, y};
}

bool PopoverToggle::clickOpens(bool panelVisible, Clock::time_point at) const {
    if (panelVisible) return false;
    // After a hide at 1000 ms, a click at 1349 does not open the panel and one at 1350 does. A
    // click stamped before the hide is not held back.
    return !(m_lastFocusHide && at - *m_lastFocusHide < kClickAfterHide && at >= *m_lastFocusHide);
}

bool PopoverToggle::freshActivation(Clock::time_point at) {
    const bool repeat = m_lastActivation && at >= *m_lastActivation && at - *m_lastActivation < kSameClick;
    // Repeats are stored too, so the window slides: of activations at 0, 50 and 100 ms only the
    // first is fresh.
    m_lastActivation = at;
    return !repeat;
}

} // namespace halvora::app
