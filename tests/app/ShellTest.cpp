// The application delegate on the simulated audio system, off screen: the offscreen platform has
// no tray, so this also covers the panel opening as a normal window.

#include "../ui/QmlHarness.h"

#include "app/AboutPanel.h"
#include "app/Backend.h"
#include "app/DemoData.h"
#include "app/MakerSite.h"
#include "app/Shell.h"
#include "app/UpdateChecker.h"
#include "platform/sim/SimAudioSystem.h"
#include "platform/sim/SimPermissionService.h"
#include "platform/sim/SimWorkspace.h"

#include <QQuickView>
#include <QSettings>
#include <QTemporaryDir>

using namespace halvora;
using halvora::app::MenuCommand;

namespace {

// Stands in for the desktop's login entry: both calls succeed, and the public flag lets a test see
// what reached it.
class FakeLoginItem final : public controller::LoginItem {
public:
    bool isEnabled() const override { return enabled; }
    std::optional<std::string> registerItem() override {
        enabled = true;
        return std::nullopt;
    }
    std::optional<std::string> unregisterItem() override {
        enabled = false;
        return std::nullopt;
    }
    bool enabled = false;
};

// Supplies the shell with simulated services and a login item that the test can inspect. The
// service pointers refer to this object's own members, so the tests declare the backend before the
// shell, and it is destroyed after it.
class TestBackend final : public app::Backend {
public:
    explicit TestBackend(const QTemporaryDir& dir)
        : Backend(Kind::simulated, qApp)
        , m_hardware(m_mainQueue) {
        m_hardware.addDevice(sim::SimDeviceSetup::output("sim.speakers", "Speakers"));
        m_permission.setPreflight(sim::SimPermissionService::kGranted);
        m_services.hardware = &m_hardware;
        m_services.workspace = &m_workspace;
        m_services.permission = &m_permission;
        m_services.loginItem = &loginItem;
        // Settings live in the caller's folder, so two backends built on the same folder share one
        // settings.json.
        m_services.settingsFile = dir.filePath("settings.json").toStdString();
        m_services.musicFolder = dir.path().toStdString();
        m_services.log = [](controller::LogKind, std::string_view) {};
    }
    void openPermissionSettings() override { ++permissionSettingsOpened; }

    FakeLoginItem loginItem;
    int permissionSettingsOpened = 0;

private:
    sim::SimAudioSystem m_hardware;
    sim::SimWorkspace m_workspace;
    sim::SimPermissionService m_permission;
};

// GoogleTest builds a new fixture for each test, so the folder and the collected warnings are not
// shared between tests.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Must come before any QSettings object is made, since a path change does not affect
        // existing ones. It keeps user preferences inside the temporary folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("preferences"));
    }

    QTemporaryDir dir;
    WarningCollector warnings;
};

TEST_F(ShellTest, WithoutATrayThePanelOpensAsAWindowAndTheNoticeComesOnce) {
    // Both rounds use the fixture's folder while the backend and shell are built anew, so the
    // second start finds what the first one stored, as a restarted program would.
    for (const bool firstRun : {true, false}) {
        SCOPED_TRACE(firstRun ? "first run" : "second run");
        TestBackend backend(dir);
        app::UpdateChecker updates({});
        app::AboutPanel about(std::nullopt, "0.1.0");
        app::Shell shell(backend, updates, about);
        shell.start();
        EXPECT_FALSE(shell.hasTrayIcon());
        ASSERT_NE(shell.panelWindow(), nullptr);
        // The window may appear only after start() has returned, so this runs the event loop for
        // up to five seconds until it does.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shell.panelWindow()->isVisible(); }, 5000));
        EXPECT_EQ(shell.panelWindow()->width(), 380);
        // The notice is looked for as a visible QMessageBox among the application's top-level
        // widgets, so no access to the shell's internals is needed. It must be there in round one
        // and absent in round two.
        const auto topLevels = QApplication::topLevelWidgets();
        const bool noticeShown = std::any_of(topLevels.begin(), topLevels.end(), [](QWidget* w) {
            return w->isVisible() && qobject_cast<QMessageBox*>(w);
        });
        EXPECT_EQ(noticeShown, firstRun);
        shell.shutdown();
    }
    const QStringList seen = warnings.take();
    // Only messages that mention QML in any letter case count; other warnings from the run are
    // tolerated.
    EXPECT_TRUE(seen.filter("qml", Qt::CaseInsensitive).isEmpty()) << seen.join('\n').toStdString();
}

TEST_F(ShellTest, MenuCommandsSwitchPagesFlipTheLoginItemAndOpenTheAboutWindow) {
    TestBackend backend(dir);
    app::UpdateChecker updates({});
    app::AboutPanel about(std::nullopt, "0.1.0");
    app::Shell shell(backend, updates, about);
    shell.start();
    QQuickView* panel = shell.panelWindow();
    ASSERT_NE(panel, nullptr);
    auto* root = QmlHarness::findIn(panel->rootObject(), QLatin1String("rootView"));
    ASSERT_NE(root, nullptr);
    // Reads the property from the live QML root at every call, so it shows what the view has
    // received and not just what the shell asked for.
    const auto showsSettings = [&] { return root->property("showSettings").toBool(); };

    // The state expected after one command. The steps run on one shell, so each starts from the
    // result of the one before.
    struct Step {
        MenuCommand command;
        bool panelVisible;
        bool settings;
        bool launchAtLogin;
    };
    // Opening the settings twice must leave them open, so that command is not a toggle. Launch at
    // login is one: two runs take it from false to true and back to false, with the page
    // unchanged.
    const Step steps[] = {
        {MenuCommand::openSettings, true, true, false},
        {MenuCommand::openSettings, true, true, false},
        {MenuCommand::openMixer, true, false, false},
        {MenuCommand::toggleLaunchAtLogin, true, false, true},
        {MenuCommand::toggleLaunchAtLogin, true, false, false},
        // Without a tray the panel is the program's window: it stays while the about window opens.
        {MenuCommand::showAbout, true, false, false},
        {MenuCommand::openSettings, true, true, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.command));
        shell.run(step.command);
        // Lets queued events and deferred updates run before the state is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(panel->isVisible(), step.panelVisible);
        EXPECT_EQ(showsSettings(), step.settings);
        EXPECT_EQ(shell.audioController().launchAtLogin(), step.launchAtLogin);
        // The controller's value alone could change without any registration, so the fake must
        // agree with it.
        EXPECT_EQ(backend.loginItem.enabled, step.launchAtLogin);
        // The meters sample exactly while the panel is open.
        EXPECT_EQ(shell.audioController().levelStore()->wanted(), step.panelVisible);
    }
    // Every step above leaves the panel visible, so this is where the closed half of the rule is
    // tested: the meters are no longer wanted and sampling has stopped.
    shell.hidePanel();
    EXPECT_FALSE(shell.audioController().levelStore()->wanted());
    EXPECT_FALSE(shell.audioController().levelStore()->isRunning());
    // The shell was given this same panel object, so the window opened by the showAbout step is
    // reachable here. Hiding the main panel must not have closed it.
    ASSERT_NE(about.window(), nullptr);
    EXPECT_TRUE(about.window()->isVisible());
    // Opening it again brings the same window back.
    QQuickView* first = about.window();
    about.show(false);
    EXPECT_EQ(about.window(), first);
    shell.shutdown();
}

TEST_F(ShellTest, TheLiveControllerIsCreatedOnceAndKept) {
    TestBackend backend(dir);
    app::UpdateChecker updates({});
    app::AboutPanel about(std::nullopt, "0.1.0");
    app::Shell shell(backend, updates, about);
    // Taken before start(), so the comparison below proves that starting the shell does not
    // replace a controller that others may already point to.
    controller::AudioController* first = &shell.audioController();
    shell.start();
    EXPECT_EQ(&shell.audioController(), first);
    shell.shutdown();
}

TEST_F(ShellTest, AboutWindowShowsTheVersionAndLinksTheSiteOnlyWhenThereIsOne) {
    struct Case {
        std::optional<QUrl> site;
        bool linkVisible;
        QString linkText;
    };
    const Case cases[] = {{std::nullopt, false, ""},
                          {app::validatedSite("https://halvora.example"), true, "halvora.example"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linkText.toStdString());
        // The site is fixed at construction, so each case needs a panel of its own.
        app::AboutPanel about(c.site, "0.1.0");
        about.show(false);
        QQuickView* window = about.window();
        ASSERT_NE(window, nullptr);
        // If the QML failed to load there would be no root object to search below.
        ASSERT_EQ(window->status(), QQuickView::Ready);
        auto* version = QmlHarness::findIn(window->rootObject(), QLatin1String("aboutVersion"));
        auto* link = QmlHarness::findIn(window->rootObject(), QLatin1String("aboutLink"));
        ASSERT_TRUE(version && link);
        EXPECT_TRUE(version->property("text").toString().contains("0.1.0"));
        EXPECT_EQ(link->isVisible(), c.linkVisible);
        // Without a site the link is not just hidden, its text is empty as well.
        EXPECT_EQ(link->property("text").toString(), c.linkText);
    }
    const QStringList seen = warnings.take();
    EXPECT_TRUE(seen.filter("qml", Qt::CaseInsensitive).isEmpty()) << seen.join('\n').toStdString();
}

TEST_F(ShellTest, EscapeClosesTheAboutWindowAndItOpensAgain) {
    app::AboutPanel about(std::nullopt, "0.1.0");
    // The second round proves that Escape leaves the panel able to show its window again. The
    // window is asked for anew each time, so the test does not depend on it being the same one.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        about.show(false);
        QQuickView* window = about.window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->isVisible());
        QTest::keyClick(window, Qt::Key_Escape);
        EXPECT_FALSE(window->isVisible());
    }
}

TEST_F(ShellTest, EverythingShownOutsideThePanelFollowsTheChosenTheme) {
    TestBackend backend(dir);
    app::UpdateChecker updates({});
    app::AboutPanel about(std::nullopt, "0.1.0");
    app::Shell shell(backend, updates, about);
    shell.start();
    // Dark comes twice so that the change is tested in both directions, whatever theme the shell
    // started with.
    for (const bool dark : {true, false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        shell.audioController().setTheme(dark ? "dark" : "light");
        QCoreApplication::processEvents();
        // The tray menu, alerts and tool tips draw with the application's palette.
        const QPalette palette = QApplication::palette();
        // Lightness runs from 0 to 255, so 128 splits dark from light. Backgrounds must fall on
        // the theme's side and the text colour on the opposite one, or text would be hard to read.
        for (const auto role : {QPalette::Window, QPalette::Base, QPalette::ToolTipBase})
            EXPECT_EQ(palette.color(role).lightness() < 128, dark) << role;
        EXPECT_EQ(palette.color(QPalette::WindowText).lightness() > 128, dark);
        shell.showAbout();
        QQuickView* window = about.window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->rootObject()->property("dark").toBool(), dark);
        // Hidden but kept: the next round shows it through the same AboutPanel, which must then
        // carry the new theme.
        window->hide();
    }
    shell.shutdown();
}

// The root view against a real demonstration controller, whose properties have the shapes the
// live one publishes.
TEST_F(ShellTest, RootViewBindsToARealControllerWithoutWarnings) {
    for (const bool dark : {false, true}) {
        // Runs on demonstration data with an empty set of services, so no backend is needed.
        controller::AudioController demo(app::screenshotDemoData(dark), controller::ControllerServices{});
        ui::UIState state;
        app::UpdateChecker updates({});
        // An available version is what makes the update button visible, which is checked below.
        updates.setAvailable(app::RemoteVersion{"2.1", 999});
        // Declared after the controller, state and update checker, so it is destroyed first and
        // its bindings do not outlive the objects they read.
        QQuickView view;
        ui::prepareEngine(*view.engine());
        // Has to precede setSource(), which creates the root item and gives it these values from
        // the start.
        view.setInitialProperties({{"controller", QVariant::fromValue<QObject*>(&demo)},
                                   {"ui", QVariant::fromValue<QObject*>(&state)},
                                   {"updates", QVariant::fromValue<QObject*>(&updates)}});
        view.setSource(QUrl("qrc:/Halvora/UI/RootView.qml"));
        ASSERT_EQ(view.status(), QQuickView::Ready);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QQuickItem* root = view.rootObject();
        auto* background = QmlHarness::findIn(root, QLatin1String("panelBackground"));
        auto* update = QmlHarness::findIn(root, QLatin1String("updateButton"));
        ASSERT_TRUE(background && update);
        EXPECT_TRUE(update->isVisible());
        for (const bool glass : {false, true}) {
            for (const bool settings : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "dark=" << dark << " glass=" << glass << " settings=" << settings);
                // Both switches are set before the grab below, which renders a frame, so the
                // checks see this combination drawn. The image itself is not used.
                demo.setGlass(glass);
                state.setShowSettings(settings);
                (void)view.grabWindow();
                const QColor colour = background->property("color").value<QColor>();
                // With glass the background is fully transparent, so its lightness is checked only
                // without it.
                EXPECT_EQ(colour.alpha(), glass ? 0 : 255);
                if (!glass) {
                    // The limits leave a gap from 100 to 180, so a middling grey fails in either
                    // theme.
                    if (dark)
                        EXPECT_LT(colour.lightness(), 100);
                    else
                        EXPECT_GT(colour.lightness(), 180);
                }
                EXPECT_EQ(QmlHarness::findIn(root, QLatin1String("headerTitle"))->property("text").toString(),
                          settings ? "Settings" : "Halvora");
            }
        }
    }
    const QStringList seen = warnings.take();
    // Stricter than the other tests: a warning of any kind fails, including one raised while a
    // view was being destroyed.
    EXPECT_TRUE(seen.isEmpty()) << seen.join('\n').toStdString();
}

} // namespace
