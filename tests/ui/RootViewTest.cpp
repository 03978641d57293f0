/*
 * Drives the real QML views in an off-screen harness against a live controller on simulated audio,
 * permission and workspace services. SimDesktop supplies the services, AudioController runs on
 * them, and the QML documents embedded here bind the views to that controller and count the
 * signals they emit. RootViewTest changes permission, glass, page and update state from outside
 * and reads the resulting items; PanelFrameTest works the surrounding frame by keyboard and mouse;
 * the banner test needs no controller. A view must be destroyed before its controller, and the
 * controller before its desktop. Several tests end by requiring that no Qt or QML warning was
 * collected.
 */
#include "QmlHarness.h"

#include "audio/controller/AudioController.h"
#include "audio/controller/QtMainQueue.h"
#include "audio/hal/DeviceVolume.h"
#include "platform/sim/SimAudioSystem.h"
#include "platform/sim/SimPermissionService.h"
#include "platform/sim/SimWorkspace.h"

#include "ScratchServices.h"

#include <QTemporaryDir>

#include <functional>
#include <QtQml/qqmlextensionplugin.h>

// Pulls the statically linked QML plugin into the test binary; without it the documents below
// could not import the UI module. It stands outside the unnamed namespace because the macro
// declares a function that is defined in the global one.
Q_IMPORT_QML_PLUGIN(Halvora_UIPlugin)

namespace {

using halvora::sim::SimPermissionService;

// The root view bound to a live controller on the simulated audio system, so every page sees the
// property shapes the program publishes; the update checker is a stand-in with its three members.
const QByteArray kRootHarness = R"(
import QtQuick
import Halvora.UI
Item {
    width: 380
    height: root.implicitHeight
    property alias root: root
    property var liveController
    QtObject {
        id: updates
        objectName: "updates"
        property bool hasUpdate: false
        property string availableVersion: ""
        property url downloadURL: "https://halvora.example/download.php"
    }
    UIState { id: uiState; objectName: "uiState" }
    RootView {
        id: root
        objectName: "rootView"
        controller: liveController
        ui: uiState
        updates: updates
        property int quits: 0
        property int privacySettingsOpened: 0
        property int aboutRequests: 0
        makerSiteText: "halvora.example"
        onAboutRequested: aboutRequests++
        onQuitRequested: quits++
        onPermissionSettingsRequested: privacySettingsOpened++
    }
}
)";

// A small simulated desktop: one output, one application playing.
struct SimDesktop {
    // qApp must already exist, as the queue is built on it. The hardware then takes the queue,
    // which is why queue is declared first below.
    explicit SimDesktop(const QTemporaryDir& dir)
        : queue(qApp)
        , hardware(queue) {
        hardware.addDevice(halvora::sim::SimDeviceSetup::output("sim.speakers", "Speakers"));
        // The application and the audio process are tied together by the same process id and
        // bundle name, 4100 and "org.example.Music".
        workspace.addApplication(halvora::sim::SimWorkspace::userApp(4100, "org.example.Music", "Music"));
        hardware.addProcess(halvora::sim::SimProcessSetup::player(4100, "org.example.Music",
                                                                 halvora::sim::SimSignal::sine(440, 0.25f)));
        // Consent is granted from the start. PanelFrameTest relies on this: it never sets a
        // permission, yet expects the mixer page.
        permission.setPreflight(SimPermissionService::kGranted);
        services = halvora::testing::scratchServices(hardware, queue, workspace, permission, dir.path().toStdString());
    }
    halvora::controller::QtMainQueue queue;
    halvora::sim::SimAudioSystem hardware;
    halvora::sim::SimWorkspace workspace;
    SimPermissionService permission;
    halvora::controller::ControllerServices services;
};

// One view is loaded per test and reused for each state that test sets, so counters such as quits
// and aboutRequests add up until the test ends.
class RootViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        desktop = std::make_unique<SimDesktop>(dir);
        live = std::make_unique<halvora::controller::AudioController>(desktop->services);
        live->setTheme("dark");
        // settle() renders without waiting for time to pass, so a running animation could be
        // caught halfway.
        live->setAnimations(false);
        // The controller is passed as an initial property, so it is in place before the bindings
        // are first evaluated and the root view never starts on an undefined one.
        top = harness.load(kRootHarness, {{"liveController", QVariant::fromValue<QObject*>(live.get())}});
        ASSERT_NE(top, nullptr);
        controller = live.get();
        updates = top->findChild<QObject*>("updates");
        ui = top->findChild<QObject*>("uiState");
        root = QmlHarness::findIn(top, QLatin1String("rootView"));
        ASSERT_TRUE(controller && updates && ui && root);
        // Drops whatever loading has reported, so that a test judges only the warnings of the
        // states it sets itself.
        warnings.take();
    }

    // The permission reaches the controller as on the platform: the consent store changes and the
    // next poll reads it.
    void setPermission(const char* permission) {
        const QString name = QString::fromLatin1(permission);
        // Any other name falls through to kNotDetermined. A misspelt one is caught below, because
        // the controller then reports "notDetermined" and not the name asked for.
        desktop->permission.setPreflight(name == "granted"  ? SimPermissionService::kGranted
                                         : name == "denied" ? SimPermissionService::kDenied
                                                            : SimPermissionService::kNotDetermined);
        live->poll();
        // A fatal assertion ends only this helper; setState and the test carry on after it.
        ASSERT_EQ(live->permissionForQml(), name);
    }

    // An empty update string means that there is no update: "2.1" sets hasUpdate to true, {} sets
    // it to false. The view is settled once, after all the properties are in place, so callers can
    // read items straight away.
    void setState(const char* permission, bool showSettings, const QString& update, bool glass) {
        setPermission(permission);
        live->setGlass(glass);
        ui->setProperty("showSettings", showSettings);
        updates->setProperty("hasUpdate", !update.isEmpty());
        updates->setProperty("availableVersion", update);
        harness.settle();
    }

    // Returns the file name of the page in the loader. A placeholder page is reported under the
    // name it stands for, so pageName "MixerView" gives "MixerView.qml" and the expectations need
    // not tell the two apart. If the loader holds no item, the marker text makes the comparison
    // fail with a readable message.
    QString loadedPage() const {
        const auto* loader = harness.find("pageLoader");
        const QString source = loader->property("source").toUrl().fileName();
        auto* item = loader->property("item").value<QQuickItem*>();
        if (!item) return QStringLiteral("<nothing loaded>");
        if (source == QLatin1String("PagePlaceholder.qml"))
            return item->property("pageName").toString() + QStringLiteral(".qml");
        return source;
    }

    // Walks the visual tree below the root view, depth first, so the names come back in the order
    // the buttons sit among their siblings. Hidden buttons are skipped.
    QStringList headerButtonNames() const {
        QStringList names;
        QList<QQuickItem*> items;
        QmlHarness::collect(root, items);
        for (auto* item : items) {
            // The prefix "headerButton_" has 13 characters, so "headerButton_power" leaves
            // "power", the symbol name used in the tables.
            if (item->objectName().startsWith("headerButton_") && item->isVisible())
                names.append(item->objectName().mid(13));
        }
        return names;
    }

    // Members are destroyed from the bottom up: first the harness with its view, then the
    // controller, the desktop and the directory. The collector comes first so that it is listening
    // while all the others are built and torn down.
    WarningCollector warnings;
    QTemporaryDir dir;
    std::unique_ptr<SimDesktop> desktop;
    std::unique_ptr<halvora::controller::AudioController> live;
    QmlHarness harness;
    QQuickItem* top = nullptr;
    QQuickItem* root = nullptr;
    QObject* controller = nullptr;
    QObject* updates = nullptr;
    QObject* ui = nullptr;
};

// Six rows, two update states and two glass states make 24 combinations. They run on one view
// without a reload, so the changes from each state to the next are covered too.
TEST_F(RootViewTest, EveryPageStateBuildsWithoutWarnings) {
    struct Case {
        const char* permission;
        bool showSettings;
        const char* page;
        const char* title;
        QStringList buttons;
    };
    const Case cases[] = {
        {"granted", false, "MixerView.qml", "Halvora", {"gearshape", "power"}},
        {"granted", true, "SettingsView.qml", "Settings", {"chevron.backward", "power"}},
        {"denied", false, "PermissionView.qml", "Halvora", {"power"}},
        {"denied", true, "PermissionView.qml", "Settings", {"power"}},
        {"notDetermined", false, "PermissionView.qml", "Halvora", {"power"}},
        {"notDetermined", true, "PermissionView.qml", "Settings", {"power"}},
    };
    for (const auto& c : cases) {
        for (const QString& update : {QString(), QStringLiteral("2.1")}) {
            for (const bool glass : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << c.permission << " settings=" << c.showSettings
                             << " update=" << update.toStdString() << " glass=" << glass);
                setState(c.permission, c.showSettings, update, glass);
                EXPECT_EQ(loadedPage().toStdString(), c.page);
                EXPECT_EQ(harness.find("headerTitle")->property("text").toString(), c.title);
                EXPECT_EQ(headerButtonNames(), c.buttons);
                auto* updateButton = harness.find("updateButton");
                // Visibility depends on the update alone, so the button is expected on the
                // permission page as well.
                EXPECT_EQ(updateButton->isVisible(), !update.isEmpty());
                if (!update.isEmpty()) {
                    EXPECT_EQ(updateButton->property("text").toString(), "Update 2.1");
                }
                const QColor background = harness.find("panelBackground")->property("color").value<QColor>();
                // With glass the panel paints nothing of its own (alpha 0); without it the
                // background must be fully opaque (255).
                EXPECT_EQ(background.alpha(), glass ? 0 : 255);
                // The harness document gives RootView no width, so 380 has to come from the view's
                // own code.
                EXPECT_DOUBLE_EQ(root->width(), 380.0);
                EXPECT_GT(root->implicitHeight(), 60.0);
                // take() empties the collector, so a warning is charged to the combination that
                // caused it and not to later ones.
                const QStringList seen = warnings.take();
                EXPECT_TRUE(seen.isEmpty()) << seen.join('\n').toStdString();
            }
        }
    }
}

TEST_F(RootViewTest, HeaderButtonsSwitchPagesAndQuit) {
    setState("granted", false, {}, false);
    harness.click(harness.find("headerButton_gearshape"));
    EXPECT_TRUE(ui->property("showSettings").toBool());
    EXPECT_EQ(loadedPage(), "SettingsView.qml");
    EXPECT_EQ(harness.find("headerTitle")->property("text").toString(), "Settings");

    harness.click(harness.find("headerButton_chevron.backward"));
    EXPECT_FALSE(ui->property("showSettings").toBool());
    EXPECT_EQ(loadedPage(), "MixerView.qml");

    // The two page switches above must not have counted as quitting.
    EXPECT_EQ(root->property("quits").toInt(), 0);
    harness.click(harness.find("headerButton_power"));
    EXPECT_EQ(root->property("quits").toInt(), 1);
    const QStringList seen = warnings.take();
    EXPECT_TRUE(seen.isEmpty()) << seen.join('\n').toStdString();
}

TEST_F(RootViewTest, GrantingPermissionLeavesThePermissionPageWithoutAnyAction) {
    // Settings are already switched on here, though the permission page hides them. Once
    // permission is granted, the settings page must therefore appear and not the mixer.
    setState("notDetermined", true, {}, false);
    EXPECT_EQ(loadedPage(), "PermissionView.qml");
    setPermission("granted");
    // setPermission only polls the controller; unlike setState it does not settle the view.
    harness.settle();
    EXPECT_EQ(loadedPage(), "SettingsView.qml");
}

TEST_F(RootViewTest, UpdateButtonOpensTheDownloadPage) {
    // Has to exist before the click, since it takes over https links for as long as it lives and
    // gives them back at the end of the test.
    OpenedUrls opened({"https"});
    setState("granted", false, "2.1", false);
    harness.click(harness.find("updateButton"));
    // Fatal, because front() on an empty list is undefined.
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls.front(), QUrl("https://halvora.example/download.php"));
}

TEST_F(RootViewTest, PermissionPageAsksOrOpensThePrivacySettings) {
    setState("notDetermined", false, {}, false);
    EXPECT_FALSE(harness.find("permissionNote")->isVisible());
    auto* button = harness.find("permissionButton");
    EXPECT_EQ(button->property("text").toString(), "Continue");
    harness.click(button);
    // Each state has its own way forward: the undecided page asks once and leaves the settings
    // alone. After the denied click below, the request count must still be 1 while the settings
    // count goes to 1.
    EXPECT_EQ(desktop->permission.requestCount(), 1u);
    EXPECT_EQ(root->property("privacySettingsOpened").toInt(), 0);

    setState("denied", false, {}, false);
    EXPECT_TRUE(harness.find("permissionNote")->isVisible());
    button = harness.find("permissionButton");
    EXPECT_EQ(button->property("text").toString(), "Open Settings");
    harness.click(button);
    EXPECT_EQ(desktop->permission.requestCount(), 1u);
    EXPECT_EQ(root->property("privacySettingsOpened").toInt(), 1);
    // Asking for the settings does not leave the page; only a changed permission does.
    EXPECT_EQ(loadedPage(), "PermissionView.qml");
}

TEST_F(RootViewTest, EveryPageIsHandedThePanelForTheSiteAndTheAboutWindow) {
    for (const char* permission : {"granted", "denied"}) {
        for (const bool settings : {false, true}) {
            SCOPED_TRACE(::testing::Message() << permission << " settings=" << settings);
            setState(permission, settings, {}, false);
            auto* page = harness.find("pageLoader")->property("item").value<QQuickItem*>();
            ASSERT_NE(page, nullptr);
            auto* panel = page->property("panel").value<QObject*>();
            ASSERT_EQ(panel, root);
            // The view lives through all four rounds, so the counter keeps rising and only its
            // difference says anything about this round.
            const int before = root->property("aboutRequests").toInt();
            // The method is found by name at run time. If showAbout were missing, nothing would be
            // counted and the next expectation would fail.
            QMetaObject::invokeMethod(panel, "showAbout");
            EXPECT_EQ(root->property("aboutRequests").toInt(), before + 1);
            EXPECT_EQ(panel->property("makerSiteText").toString(), "halvora.example");
        }
    }
}

TEST_F(RootViewTest, HoveringAHeaderButtonHighlightsItAndLeavingClearsIt) {
    setState("granted", false, {}, false);
    auto* gear = harness.find("headerButton_gearshape");
    EXPECT_FALSE(gear->property("hovering").toBool());
    harness.hover(gear);
    EXPECT_TRUE(gear->property("hovering").toBool());
    // The same 0.08 that headerButtonLook(true) gives in the panel logic tests, read here from the
    // button itself.
    EXPECT_DOUBLE_EQ(gear->property("look").toMap().value("highlightOpacity").toDouble(), 0.08);
    // Moves the pointer to (399, 699), the last pixel of the 400 by 700 window and to the right of
    // the 380 wide view.
    harness.hoverAway();
    EXPECT_FALSE(gear->property("hovering").toBool());
}

// The panel window's content as the program shows it: the frame around the root view, on a live
// controller, driven from the keyboard.
const QByteArray kFrameHarness = R"(
import QtQuick
import Halvora.UI
PopoverFrame {
    id: frame
    objectName: "frame"
    property int dismissals: 0
    property int quits: 0
    ui: UIState { objectName: "uiState" }
    onDismissRequested: dismissals++
    onQuitRequested: quits++
}
)";

// Holds a panel frame that can be rebuilt in the middle of a test. Its members are public because
// the case tables call them through a PanelFrameTest reference, which a test class derived from it
// could not do with protected members.
class PanelFrameTest : public ::testing::Test {
public:
    void SetUp() override { build(); }
    // A fresh panel; the previous one goes before its controller does.
    void build() {
        ASSERT_TRUE(dir.isValid());
        // The new desktop and controller are held in locals while the old pair still serves the
        // old view. Overwriting the members here would pull the controller out from under a view
        // that is still bound to it.
        auto nextDesktop = std::make_unique<SimDesktop>(dir);
        auto next = std::make_unique<halvora::controller::AudioController>(nextDesktop->services);
        next->setAnimations(false);
        // Lets the controller read the granted permission before the view is built on it.
        next->poll();
        frame = harness.load(kFrameHarness, {{"controller", QVariant::fromValue<QObject*>(next.get())}});
        // load() has destroyed the old view by now, so the old controller can go. It must go
        // before the old desktop, whose services it runs on.
        live = std::move(next);
        desktop = std::move(nextDesktop);
        ASSERT_NE(frame, nullptr);
        ui = frame->property("ui").value<QObject*>();
        ASSERT_NE(ui, nullptr);
        harness.settle();
    }
    // The keyboard goes to the focused window: the panel, or a menu the platform focused.
    void press(int key, Qt::KeyboardModifiers modifiers = {}) {
        // The platform may report no focused window at all; the key then goes to the panel.
        QWindow* focused = QGuiApplication::focusWindow();
        QTest::keyClick(focused ? focused : &harness.window(), Qt::Key(key), modifiers);
        harness.settle();
    }
    // Searches the panel first and then the open menus, which are windows of their own. A missing
    // name is recorded as a failure, so use harness.find where an item may rightly be absent.
    QQuickItem* find(const char* name) {
        if (QQuickItem* item = harness.find(name)) return item;
        for (QQuickWindow* menu : QmlHarness::popupWindows(&harness.window()))
            if (QQuickItem* item = QmlHarness::findIn(menu->contentItem(), QLatin1String(name))) return item;
        ADD_FAILURE() << name;
        return nullptr;
    }
    bool menuOpen() { return !QmlHarness::popupWindows(&harness.window()).isEmpty(); }
    int dismissals() { return frame->property("dismissals").toInt(); }
    // Looks at the panel's window only, not at a menu's, and gives an empty name when nothing
    // there has the focus.
    QString focusedName() {
        QQuickItem* item = harness.window().activeFocusItem();
        return item ? item->objectName() : QString();
    }
    // The simulated desktop plays one application, so there is one card and one "expandButton" to
    // find. The preset menu is looked up afterwards as proof that the card opened.
    void expandTheCard() {
        harness.click(find("expandButton"));
        ASSERT_TRUE(find("presetMenu"));
    }
    // The equalizer's save row, opened from the keyboard: "Reset to Flat" is last, and one up is
    // "Save Current as Preset…".
    void openSaveRow() {
        // The keys count on the order of the menu, so adding an entry below the save command means
        // changing them too.
        expandTheCard();
        harness.click(find("presetMenu"));
        press(Qt::Key_End);
        press(Qt::Key_Up);
        press(Qt::Key_Return);
        ASSERT_TRUE(find("saveRow")->isVisible());
    }

    // As in RootViewTest, the order puts the harness after the controller and the desktop, so the
    // view goes first at the end of a test.
    WarningCollector warnings;
    QTemporaryDir dir;
    std::unique_ptr<SimDesktop> desktop;
    std::unique_ptr<halvora::controller::AudioController> live;
    QmlHarness harness;
    QQuickItem* frame = nullptr;
    QObject* ui = nullptr;
};

TEST_F(PanelFrameTest, EscapeClosesTheInnermostOpenThingAndThenThePanelAlways) {
    struct Case {
        const char* what;
        std::function<void(PanelFrameTest&)> before;
        int escapesThatCloseSomethingInside; // before the next one closes the panel
    };
    const Case cases[] = {
        {"nothing open", [](PanelFrameTest&) {}, 0},
        {"a menu chosen from with the mouse",
         [](PanelFrameTest& t) {
             t.harness.click(t.find("outputMenu"));
             t.harness.click(t.find("menuItem:Speakers"));
         },
         0},
        {"a menu open", [](PanelFrameTest& t) { t.harness.click(t.find("outputMenu")); }, 1},
        {"a menu opened and closed from the keyboard",
         [](PanelFrameTest& t) {
             // The Escape that closes the menu here is part of the preparation. If it also reached
             // the panel, the dismissal count at the end would be 2 and not 1.
             t.find("outputMenu")->forceActiveFocus(Qt::TabFocusReason);
             t.press(Qt::Key_Space);
             t.press(Qt::Key_Escape);
         },
         0},
        {"the preset save row open",
         [](PanelFrameTest& t) {
             t.openSaveRow();
         },
         1},
        {"the preset menu open over the save row",
         [](PanelFrameTest& t) {
             // Two layers are open: the first Escape closes the menu, the second the save row, and
             // only the third dismisses the panel.
             t.openSaveRow();
             t.harness.click(t.find("presetMenu"));
         },
         2},
        {"the save row closed with its button",
         [](PanelFrameTest& t) {
             t.openSaveRow();
             t.harness.click(t.find("cancelButton"));
         },
         0},
        {"a menu used, then the panel hidden and shown again",
         [](PanelFrameTest& t) {
             t.harness.click(t.find("outputMenu"));
             t.harness.click(t.find("menuItem:Speakers"));
             t.harness.window().hide();
             t.harness.window().show();
             // Keys go to the focused window, so the panel must be active again before the loop
             // presses Escape.
             ASSERT_TRUE(QTest::qWaitForWindowActive(&t.harness.window()));
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new frame starts with dismissals at 0, so the rounds do not add up.
        build();
        c.before(*this);
        for (int i = 0; i < c.escapesThatCloseSomethingInside; ++i) {
            press(Qt::Key_Escape);
            EXPECT_EQ(dismissals(), 0) << "escape " << i + 1;
        }
        EXPECT_FALSE(menuOpen());
        // Uses harness.find because the save row may not exist at all, which the fixture's find
        // would report as a failure.
        EXPECT_FALSE(harness.find("saveRow") && harness.find("saveRow")->isVisible());
        press(Qt::Key_Escape);
        EXPECT_EQ(dismissals(), 1);
        // Nothing was discarded after build(), so warnings from loading the frame count here too.
        const QStringList seen = warnings.take();
        EXPECT_TRUE(seen.isEmpty()) << seen.join('\n').toStdString();
    }
}

TEST_F(PanelFrameTest, TheSystemOutputsVolumeAndMuteWorkFromTheKeyboardAndFollowTheDevice) {
    const auto speakers = *desktop->hardware.deviceWithUID("sim.speakers");
    // Reads the simulated device afresh on each call, so the checks see what reached the hardware
    // and not what the panel believes.
    const auto deviceVolume = [&] { return *halvora::hal::DeviceVolumes::read(desktop->hardware, speakers); };
    QQuickItem* slider = find("systemVolumeSlider");
    ASSERT_NE(slider, nullptr);
    EXPECT_TRUE(slider->isVisible());
    slider->forceActiveFocus(Qt::TabFocusReason);
    // Starting from full volume, two presses go from 1.00 to 0.95 to 0.90. The tolerance allows
    // for float rounding.
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    EXPECT_NEAR(deviceVolume().scalar, 0.9, 1e-4) << "two steps of 5 %";
    EXPECT_EQ(find("systemVolumePercent")->property("text").toString(), "90%");

    find("systemMuteButton")->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    EXPECT_TRUE(deviceVolume().muted);
    EXPECT_FALSE(slider->isEnabled()) << "muted, the slider rests";

    // Changed elsewhere, the panel follows.
    desktop->hardware.setDeviceVolume(speakers, 0.3f);
    desktop->hardware.setDeviceMute(speakers, false);
    // The device was changed behind the controller's back and no poll is made, so the new values
    // must arrive through the events that settle() processes.
    harness.settle();
    EXPECT_EQ(find("systemVolumePercent")->property("text").toString(), "30%");
    EXPECT_TRUE(slider->isEnabled());
}

TEST_F(PanelFrameTest, TabVisitsTheHeaderThenTheOutputThenTheCardsAndTheShortcutsWork) {
    QStringList order;
    // One press for each of the eight names expected below. Each stop must also show its focus
    // ring, so that a keyboard user can see where the focus is.
    for (int i = 0; i < 8; ++i) {
        press(Qt::Key_Tab);
        order.append(focusedName());
        EXPECT_TRUE(QmlHarness::showsFocusRing(harness.window().activeFocusItem())) << focusedName().toStdString();
    }
    EXPECT_EQ(order,
              (QStringList{"headerButton_gearshape", "headerButton_power", "outputMenu", "systemMuteButton",
                           "systemVolumeSlider", "muteButton", "expandButton", "volumeSlider"}));

    // The header buttons work from the keyboard.
    harness.find("headerButton_gearshape")->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    EXPECT_TRUE(ui->property("showSettings").toBool());
    // Back to the mixer: the volume slider looked up next is on that page, and the shortcut needs
    // showSettings to be false to prove that it turns it on.
    ui->setProperty("showSettings", false);
    harness.settle();

    // The tray menu's shortcuts, with the focus anywhere in the panel.
    harness.find("volumeSlider")->forceActiveFocus(Qt::TabFocusReason);
    press(Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(ui->property("showSettings").toBool());
    // The settings page is showing by now, so the quit shortcut is tried away from the mixer.
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(frame->property("quits").toInt(), 1);
}

TEST_F(PanelFrameTest, ThePanelKeepsWithinTheRoomOnItsScreenAndItsPagesScroll) {
    struct Case {
        const char* what;
        bool settings;
        const char* scroller;
    };
    const Case cases[] = {{"expanded mixer", false, "appList"}, {"settings", true, "settingsScroll"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        build();
        // The card is on the mixer page, so it has to be expanded before the settings are switched
        // on, even in the settings round.
        expandTheCard();
        ui->setProperty("showSettings", c.settings);
        harness.settle();
        const double natural = frame->height();
        // If the panel were not taller than the limit to begin with, limiting it to 260 would
        // prove nothing.
        ASSERT_GT(natural, 260);
        frame->setProperty("maxHeight", 260);
        harness.settle();
        EXPECT_LE(frame->height(), 260.0);
        QQuickItem* scroller = harness.find(c.scroller);
        ASSERT_NE(scroller, nullptr);
        // The content must be taller than its viewport by more than a rounding difference, which
        // shows that the page scrolls and is not squeezed to fit.
        EXPECT_GT(scroller->property("contentHeight").toDouble(), scroller->height() + 1);
        // The page ends inside the frame: nothing is cut off below the scrolling part.
        const QPointF bottom = scroller->mapToItem(frame, QPointF(0, scroller->height()));
        // Half a unit of slack absorbs fractional layout positions.
        EXPECT_LE(bottom.y(), frame->height() + 0.5);
        frame->setProperty("maxHeight", 10000);
        harness.settle();
        // With the limit far above the natural height, the frame must return to exactly its old
        // size, so nothing of the 260 may stick.
        EXPECT_DOUBLE_EQ(frame->height(), natural);
        const QStringList seen = warnings.take();
        EXPECT_TRUE(seen.isEmpty()) << seen.join('\n').toStdString();
    }
}

// Two banners that differ in closable. The count is kept on the Column, where the test reads it
// from the top item.
const QByteArray kBannerHarness = R"(
import QtQuick
import Halvora.UI
Column {
    width: 380
    property int closes: 0
    Banner { objectName: "plain"; width: 380; symbol: "exclamationmark.triangle.fill"; text: "Output missing" }
    Banner { objectName: "closable"; width: 380; symbol: "xmark"; text: "Could not save"; closable: true
             onClosed: parent.closes++ }
}
)";

TEST(Banner, OnlyAClosableBannerHasACloseButtonAndEachPressClosesOnce) {
    WarningCollector warnings;
    QmlHarness harness;
    QQuickItem* top = harness.load(kBannerHarness);
    ASSERT_NE(top, nullptr);
    // Both banners name their button "bannerClose", so the search first finds the banner and then
    // looks inside it.
    auto closeOf = [&](const char* banner) {
        return QmlHarness::findIn(QmlHarness::findIn(top, QLatin1String(banner)),
                                  QLatin1String("bannerClose"));
    };
    // The plain banner has the button item as well, only hidden, so the check is on visibility and
    // not on existence.
    EXPECT_FALSE(closeOf("plain")->isVisible());
    ASSERT_TRUE(closeOf("closable")->isVisible());
    harness.click(closeOf("closable"));
    EXPECT_EQ(top->property("closes").toInt(), 1);
    const QStringList seen = warnings.take();
    EXPECT_TRUE(seen.isEmpty()) << seen.join('\n').toStdString();
}

} // namespace

