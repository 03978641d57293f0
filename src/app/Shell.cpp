#include "app/Shell.h"

#include "app/AppearancePalette.h"
#include "app/Compositing.h"
#include "app/MakerSite.h"
#include "app/PanelPlacement.h"
#include "app/StatusNotifierWheel.h"
#include "app/SwayIpc.h"
#include "app/TrayGlyph.h"
#include "control/ControlService.h"
#include "ui/Panel.h"
#include "ui/PanelLogic.h"
#include "ui/ScreenFit.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWheelEvent>
#include <QtMath>

#include <cstdio>

namespace halvora::app {

namespace {
constexpr const char* kNoTrayNoticeKey = "notices/noTrayShown";
constexpr int kOpenAnimationMs = 120;
constexpr int kSwayMoveTries = 40;
constexpr int kSwayRetryMs = 25;

// Qt speaks StatusNotifierItem exactly when a host has registered with the watcher, else XEmbed.
bool statusNotifierHostRunning() {
    QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                           QStringLiteral("org.kde.StatusNotifierWatcher"), QDBusConnection::sessionBus());
    return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

// Only a display server of its own knows where the pointer is on the whole screen; under a
// Wayland compositor Xwayland sees the pointer only over X11 windows.
bool globalPointerKnown() {
    return QGuiApplication::platformName() == QLatin1String("xcb") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool alertFirstButtonChosen(const UpdateAlert& alert) {
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Halvora"));
    box.setIcon(QMessageBox::Information);
    box.setText(alert.title);
    box.setInformativeText(alert.text);
    QAbstractButton* first = nullptr;
    if (alert.buttons.isEmpty()) {
        first = box.addButton(QMessageBox::Ok);
    } else {
        auto* primary = box.addButton(alert.buttons.front(), QMessageBox::AcceptRole);
        for (qsizetype i = 1; i < alert.buttons.size(); ++i)
            box.addButton(alert.buttons.at(i), QMessageBox::RejectRole);
        box.setDefaultButton(primary);
        first = primary;
    }
    box.exec();
    return box.clickedButton() == first;
}
} // namespace

Shell::Shell(Backend& backend, UpdateChecker& updates, AboutPanel& about, QObject* parent)
    : QObject(parent)
    , m_backend(backend)
    , m_updates(updates)
    , m_about(about) {}

Shell::~Shell() = default;

controller::AudioController& Shell::audioController() {
    if (!m_controller) {
        m_controller = std::make_unique<controller::AudioController>(m_backend.services());
        // Scripts and desktop shortcuts drive the live mixer through the same operations as the
        // panel; without a session bus the program simply runs on without them.
        control::registerControlService(*m_controller);
    }
    return *m_controller;
}

void Shell::start() {
    audioController();
    m_updates.start();
    // The desktop's own scheme, read before the first palette of ours replaces it.
    m_desktopIsDark = ui::Panel::desktopIsDark();
    followAppearance();
    connect(m_controller.get(), &controller::AudioController::settingsChanged, this, &Shell::followAppearance);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = std::make_unique<QSystemTrayIcon>();
        const QIcon icon = trayGlyph(m_desktopIsDark);
        if (!icon.isNull()) m_tray->setIcon(icon);
        m_tray->setToolTip(QStringLiteral("Halvora"));
        connect(m_tray.get(), &QSystemTrayIcon::activated, this, &Shell::onTrayActivated);
        // On an XEmbed tray Qt hands the icon's wheel events to the tray object; a StatusNotifier
        // host calls the item's Scroll instead, which Qt's own item drops, so there the wheel is
        // heard beside Qt's item once it is exported (below).
        m_tray->installEventFilter(this);
        const bool statusNotifier = statusNotifierHostRunning();
        if (statusNotifier) {
            // A StatusNotifier host draws the menu itself, at the icon, from the exported copy; a
            // menu of our own would open wherever Qt last saw the pointer.
            m_trayMenu = std::make_unique<QMenu>();
            fillMenu(*m_trayMenu);
            // Built once: the host holds on to the items' ids, so only the check mark is refreshed.
            connect(m_trayMenu.get(), &QMenu::aboutToShow, this, [this] {
                for (QAction* action : m_trayMenu->actions())
                    if (action->isCheckable()) action->setChecked(m_controller->launchAtLogin());
            });
            m_tray->setContextMenu(m_trayMenu.get());
        }
        m_tray->show();
        if (statusNotifier) {
            const ScrollUnits units = scrollUnitsOn(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
            statusnotifier::hearScroll([this, units](int delta, const QString& orientation) {
                if (const std::optional<int> angle = wheelAngleForScroll(delta, orientation, units))
                    turnWheel(*angle);
            });
        }
    }
    createPanel();
    if (!m_tray) {
        std::fprintf(stderr, "halvora: this desktop shows no tray icons; the panel opens as a window\n");
        showPanel();
        QSettings preferences;
        if (!preferences.value(QLatin1String(kNoTrayNoticeKey)).toBool()) {
            preferences.setValue(QLatin1String(kNoTrayNoticeKey), true);
            // Not modal: the program runs on while the notice is up.
            m_notice = std::make_unique<QMessageBox>(
                QMessageBox::Information, QStringLiteral("Halvora"),
                QCoreApplication::translate("Shell",
                                            "This desktop does not show tray icons, so Halvora opens as a "
                                            "window. Closing the window quits Halvora; starting Halvora "
                                            "again brings it back."),
                QMessageBox::Ok);
            m_notice->show();
        }
    }
}

void Shell::createPanel() {
    m_panel = std::make_unique<QQuickView>();
    ui::prepareEngine(*m_panel->engine());
    QSurfaceFormat format = m_panel->format();
    format.setAlphaBufferSize(8);
    m_panel->setFormat(format);
    m_panel->setColor(Qt::transparent);
    m_panel->setTitle(QStringLiteral("Halvora"));
    if (m_tray) m_panel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_panel->setResizeMode(QQuickView::SizeViewToRootObject);
    const auto& site = m_updates.options().site;
    m_panel->setInitialProperties({{"composited", desktopComposites()},
                                   {"makerSiteText", site ? siteDisplayText(*site) : QString()},
                                   {"makerSiteURL", site ? *site : QUrl()},
                                   {"controller", QVariant::fromValue<QObject*>(m_controller.get())},
                                   {"ui", QVariant::fromValue<QObject*>(&m_ui)},
                                   {"updates", QVariant::fromValue<QObject*>(&m_updates)}});
    m_panel->setSource(QUrl(QStringLiteral("qrc:/Halvora/UI/PopoverFrame.qml")));
    if (QQuickItem* root = m_panel->rootObject()) {
        connect(root, SIGNAL(quitRequested()), qApp, SLOT(quit()));
        connect(root, SIGNAL(permissionSettingsRequested()), this, SLOT(openPermissionSettings()));
        connect(root, SIGNAL(aboutRequested()), this, SLOT(showAbout()));
        connect(root, SIGNAL(dismissRequested()), this, SLOT(closeTransientPanel()));
    }
    connect(m_panel.get(), &QQuickView::activeChanged, this, [this] {
        // The panel is transient: it goes when the user works anywhere else.
        if (m_tray && m_panel->isVisible() && !m_panel->isActive()) {
            m_toggle.hiddenByFocusLoss(PopoverToggle::Clock::now());
            hidePanel();
        }
    });
    connect(m_panel.get(), &QQuickView::frameSwapped, this, [this] {
        if (m_waitingForFirstFrame) {
            m_waitingForFirstFrame = false;
            panelMapped(kSwayMoveTries);
            Q_EMIT panelShown(m_sinceOpenRequest.nsecsElapsed());
        }
    });
    // A card opening or closing changes the height: a panel above a bottom tray keeps its edge at
    // the icon. sway may also hand the window a tile's size after floating it (its layout changes
    // land in transactions); either way the panel is put, and on sway floated, at its own size.
    const auto followSize = [this] {
        if (!m_panel->isVisible() || m_waitingForFirstFrame) return;
        placePanel();
        panelMapped(kSwayMoveTries);
    };
    connect(m_panel.get(), &QWindow::widthChanged, this, followSize);
    connect(m_panel.get(), &QWindow::heightChanged, this, followSize);
    connect(m_panel.get(), &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible) panelDidClose();
    });
    m_panel->installEventFilter(this);
    // The native window exists before the first click, so opening only maps and renders it.
    m_panel->create();
}

bool Shell::eventFilter(QObject* watched, QEvent* event) {
    // A normal window (no tray): closing it ends the program, as closing any program's own window
    // would. The tray's panel only hides.
    if (watched == m_panel.get() && event->type() == QEvent::Close && !m_tray) QCoreApplication::quit();
    if (m_tray && watched == m_tray.get() && event->type() == QEvent::Wheel) {
        turnWheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void Shell::turnWheel(int angleDeltaY) {
    if (const int steps = m_wheel.add(angleDeltaY); steps != 0)
        m_controller->adjustSystemVolume(steps * WheelSteps::kStep);
}

void Shell::placePanel() {
    TrayAnchor anchor{m_tray ? m_tray->geometry() : QRect(), std::nullopt};
    const bool iconKnown = anchor.icon.isValid() && !anchor.icon.isEmpty();
    if (m_tray && !iconKnown && globalPointerKnown()) anchor.click = QCursor::pos();
    QScreen* screen = iconKnown      ? QGuiApplication::screenAt(anchor.icon.center())
                      : anchor.click ? QGuiApplication::screenAt(*anchor.click)
                                     : nullptr;
    if (!screen) screen = m_panel->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    ScreenAreas areas{screen->geometry(), screen->availableGeometry()};
    // sway and i3 publish no work area to X11 clients; their workspace rectangle leaves the bars out.
    if (areas.usable == areas.screen)
        areas.usable = usableAreaFromWorkspaces(SwayIpc::request(SwayIpc::Message::getWorkspaces), areas.screen)
                           .value_or(areas.usable);
    // The panel never grows past its screen: the room beside the tray icon's panel, and its
    // content scrolls inside. The window follows the root's height at once.
    if (QQuickItem* root = m_panel->rootObject())
        root->setProperty("maxHeight",
                          ui::panelMaxHeight(anchor.click ? QRect(*anchor.click, QSize(1, 1)) : anchor.icon, areas.usable));
    if (!m_tray) return;
    // Kept apart from the window's position, which a window manager's own placement overwrites.
    m_panelOrigin = panelOrigin(anchor, panelContentSize(), areas);
    m_panel->setPosition(m_panelOrigin);
}

QSize Shell::panelContentSize() const {
    // The root item keeps the panel's own size while a window manager resizes the window.
    const QQuickItem* root = m_panel->rootObject();
    return root ? QSize(qCeil(root->width()), qCeil(root->height())) : m_panel->size();
}

void Shell::panelMapped(int triesLeft) {
    // sway tiles a Wayland client's window (a panel stretched over the workspace), centres every
    // floating one whatever position it asks for, and takes no position from a Wayland client at
    // all: once the panel is there, it is floated and, under a tray, moved next to the bar. The
    // first frame can reach the screen before sway has taken the window in, so a command that finds
    // no window is tried again a little later.
    if (!SwayIpc::onSway() || !m_panel->isVisible()) return;
    const std::optional<QPoint> origin = m_tray ? std::optional<QPoint>(m_panelOrigin) : std::nullopt;
    const std::optional<quint64> x11Window =
        QGuiApplication::platformName() == QLatin1String("xcb") ? std::optional<quint64>(m_panel->winId())
                                                                 : std::nullopt;
    const QString criteria = SwayIpc::windowCriteria(QCoreApplication::applicationPid(), m_panel->title(), x11Window);
    const QByteArray reply =
        SwayIpc::request(SwayIpc::Message::runCommand, SwayIpc::floatCommand(criteria, panelContentSize(), origin));
    if (SwayIpc::commandSucceeded(reply) || triesLeft <= 1) return;
    QTimer::singleShot(kSwayRetryMs, this, [this, triesLeft] { panelMapped(triesLeft - 1); });
}

void Shell::showPanel() {
    if (!m_panel) return;
    m_sinceOpenRequest.start();
    m_controller->levelStore()->start();
    placePanel();
    const bool animate = m_controller->settings().appearance.animations;
    m_waitingForFirstFrame = true;
    if (!m_fade) {
        m_fade = std::make_unique<QPropertyAnimation>(m_panel.get(), "opacity");
        m_fade->setDuration(kOpenAnimationMs);
        m_fade->setStartValue(0.0);
        m_fade->setEndValue(1.0);
    }
    m_fade->stop();
    if (animate) {
        m_panel->setOpacity(0.0);
        m_fade->start();
    } else {
        m_panel->setOpacity(1.0);
    }
    m_panel->show();
    m_panel->raise();
    m_panel->requestActivate();
}

void Shell::hidePanel() {
    if (m_panel && m_panel->isVisible()) m_panel->hide();
}

void Shell::showAbout() {
    closeTransientPanel();
    m_about.show(m_dark);
}

void Shell::followAppearance() {
    const QString theme = QString::fromUtf8(settings::themeName(m_controller->settings().appearance.theme));
    const bool dark = ui::isDarkAppearance(theme, m_desktopIsDark);
    if (m_paletteSet && dark == m_dark) return;
    m_dark = dark;
    m_paletteSet = true;
    // The tray menu, alerts and tool tips take the application's palette.
    QApplication::setPalette(appearancePalette(dark));
    m_about.setDark(dark);
}

void Shell::closeTransientPanel() {
    if (m_tray) hidePanel();
}

void Shell::panelDidClose() {
    if (m_controller) m_controller->levelStore()->stop();
}

void Shell::togglePanel() {
    if (m_panel->isVisible()) {
        hidePanel();
        return;
    }
    if (m_toggle.clickOpens(false, PopoverToggle::Clock::now())) showPanel();
}

void Shell::onTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (!m_toggle.freshActivation(PopoverToggle::Clock::now())) return;
    switch (trayActionFor(reason, QGuiApplication::queryKeyboardModifiers())) {
    case TrayAction::togglePanel:
        togglePanel();
        break;
    case TrayAction::showMenu:
        // With a StatusNotifier host the host has opened the exported menu already.
        if (m_trayMenu) hidePanel();
        else showMenu();
        break;
    case TrayAction::toggleSystemMute:
        m_controller->toggleSystemMute();
        break;
    case TrayAction::nothing:
        break;
    }
}

void Shell::showMenu() {
    hidePanel();
    QMenu menu;
    fillMenu(menu);
    menu.exec(QCursor::pos());
}

void Shell::fillMenu(QMenu& menu) {
    for (const MenuEntry& entry : statusMenu(m_controller->launchAtLogin())) {
        if (!entry.command) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(entry.title);
        action->setShortcut(entry.shortcut);
        action->setShortcutVisibleInContextMenu(true);
        action->setCheckable(entry.checkable);
        action->setChecked(entry.checked);
        const MenuCommand command = *entry.command;
        connect(action, &QAction::triggered, this, [this, command] {
            // After the menu has closed, so a modal alert does not run inside the menu's loop.
            QMetaObject::invokeMethod(
                this, [this, command] { run(command); }, Qt::QueuedConnection);
        });
    }
}

void Shell::run(MenuCommand command) {
    switch (command) {
    case MenuCommand::showAbout:
        showAbout();
        break;
    case MenuCommand::openMixer:
        m_ui.setShowSettings(false);
        showPanel();
        break;
    case MenuCommand::openSettings:
        m_ui.setShowSettings(true);
        showPanel();
        break;
    case MenuCommand::toggleLaunchAtLogin:
        m_controller->setLaunchAtLogin(!m_controller->launchAtLogin());
        break;
    case MenuCommand::checkForUpdates:
        closeTransientPanel();
        m_updates.checkInteractively(&alertFirstButtonChosen,
                                     [](const QUrl& url) { QDesktopServices::openUrl(url); });
        break;
    case MenuCommand::quit:
        QCoreApplication::quit();
        break;
    }
}

void Shell::shutdown() {
    hidePanel();
    if (m_controller) m_controller->shutdown();
}

} // namespace halvora::app
