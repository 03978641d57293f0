#pragma once

#include "app/AboutPanel.h"
#include "app/Backend.h"
#include "app/TrayDecisions.h"
#include "app/UpdateChecker.h"
#include "audio/controller/AudioController.h"
#include "ui/UIState.h"

#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QQuickView>
#include <QSystemTrayIcon>

#include <memory>

namespace halvora::app {

// The application delegate: owns the tray icon, the panel window, the menu and, created once and
// kept for the run, the live controller. Main thread only.
class Shell : public QObject {
    Q_OBJECT

public:
    Shell(Backend& backend, UpdateChecker& updates, AboutPanel& about, QObject* parent = nullptr);
    ~Shell() override;

    // Creates the controller, starts the update checker, the tray icon and the panel. Where the
    // desktop has no tray, the panel opens as a normal window and the user is told once.
    void start();
    // Ends the run: the controller shuts down (taps, recordings, pending save).
    void shutdown();

    bool hasTrayIcon() const { return m_tray != nullptr; }
    QQuickView* panelWindow() const { return m_panel.get(); }
    controller::AudioController& audioController();

    void showPanel();
    void hidePanel();
    void togglePanel();
    void showMenu();
    void run(MenuCommand command);

public Q_SLOTS:
    void openPermissionSettings() { m_backend.openPermissionSettings(); }
    void showAbout();
    // Before the about window or an alert, and on Escape: the tray's panel goes; a panel that is
    // the program's window (no tray) stays.
    void closeTransientPanel();

Q_SIGNALS:
    // The panel's first frame after being opened reached the screen, this long after the request.
    void panelShown(qint64 nanosecondsSinceRequest);

private:
    void createPanel();
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void placePanel();
    void panelMapped(int triesLeft);
    QSize panelContentSize() const;
    void fillMenu(QMenu& menu);
    void panelDidClose();
    // Everything outside the panel's drawing follows the chosen theme.
    void followAppearance();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The wheel over the tray icon, in eighths of a degree (up positive): the system volume.
    void turnWheel(int angleDeltaY);

    Backend& m_backend;
    UpdateChecker& m_updates;
    AboutPanel& m_about;
    std::unique_ptr<controller::AudioController> m_controller;
    ui::UIState m_ui;
    std::unique_ptr<QMenu> m_trayMenu; // exported to a StatusNotifier host; absent on XEmbed trays
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QQuickView> m_panel;
    std::unique_ptr<QMessageBox> m_notice;
    std::unique_ptr<QPropertyAnimation> m_fade; // the opening fade, when animations are on
    PopoverToggle m_toggle;
    WheelSteps m_wheel;   // over the tray icon: the system volume
    QPoint m_panelOrigin; // where the panel was last put
    bool m_waitingForFirstFrame = false;
    bool m_desktopIsDark = false;
    bool m_dark = false;
    bool m_paletteSet = false;
    QElapsedTimer m_sinceOpenRequest;
};

} // namespace halvora::app
