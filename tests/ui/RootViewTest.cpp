#include "QmlHarness.h"

#include "audio/controller/AudioController.h"
#include "audio/controller/QtMainQueue.h"
#include "platform/sim/SimAudioSystem.h"
#include "platform/sim/SimPermissionService.h"
#include "platform/sim/SimWorkspace.h"

#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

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
    explicit SimDesktop(const QTemporaryDir& dir)
        : queue(qApp)
        , hardware(queue) {
        hardware.addDevice(halvora::sim::SimDeviceSetup::output("sim.speakers", "Speakers"));
        workspace.addApplication(halvora::sim::SimWorkspace::userApp(4100, "org.example.Music", "Music"));
        hardware.addProcess(halvora::sim::SimProcessSetup::player(4100, "org.example.Music",
                                                                 halvora::sim::SimSignal::sine(440, 0.25f)));
        permission.setPreflight(SimPermissionService::kGranted);
        services.hardware = &hardware;
        services.mainQueue = &queue;
        services.workspace = &workspace;
        services.permission = &permission;
        services.settingsFile = dir.filePath("settings.json").toStdString();
        services.musicFolder = dir.path().toStdString();
        services.log = [](halvora::controller::LogKind, std::string_view) {};
    }
    halvora::controller::QtMainQueue queue;
    halvora::sim::SimAudioSystem hardware;
    halvora::sim::SimWorkspace workspace;
    SimPermissionService permission;
    halvora::controller::ControllerServices services;
};

class RootViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        desktop = std::make_unique<SimDesktop>(dir);
        live = std::make_unique<halvora::controller::AudioController>(desktop->services);
        live->setTheme("dark");
        live->setAnimations(false);
        top = harness.load(kRootHarness, {{"liveController", QVariant::fromValue<QObject*>(live.get())}});
        ASSERT_NE(top, nullptr);
        controller = live.get();
        updates = top->findChild<QObject*>("updates");
        ui = top->findChild<QObject*>("uiState");
        root = QmlHarness::findIn(top, QLatin1String("rootView"));
        ASSERT_TRUE(controller && updates && ui && root);
        warnings.take();
    }

    // The permission reaches the controller as on the platform: the consent store changes and the
    // next poll reads it.
    void setPermission(const char* permission) {
        const QString name = QString::fromLatin1(permission);
        desktop->permission.setPreflight(name == "granted"  ? SimPermissionService::kGranted
                                         : name == "denied" ? SimPermissionService::kDenied
                                                            : SimPermissionService::kNotDetermined);
        live->poll();
        ASSERT_EQ(live->permissionForQml(), name);
    }

    void setState(const char* permission, bool showSettings, const QString& update, bool glass) {
        setPermission(permission);
        live->setGlass(glass);
        ui->setProperty("showSettings", showSettings);
        updates->setProperty("hasUpdate", !update.isEmpty());
        updates->setProperty("availableVersion", update);
        harness.settle();
    }

    QString loadedPage() const {
        const auto* loader = harness.find("pageLoader");
        const QString source = loader->property("source").toUrl().fileName();
        auto* item = loader->property("item").value<QQuickItem*>();
        if (!item) return QStringLiteral("<nothing loaded>");
        if (source == QLatin1String("PagePlaceholder.qml"))
            return item->property("pageName").toString() + QStringLiteral(".qml");
        return source;
    }

    QStringList headerButtonNames() const {
        QStringList names;
        QList<QQuickItem*> items;
        QmlHarness::collect(root, items);
        for (auto* item : items) {
            if (item->objectName().startsWith("headerButton_") && item->isVisible())
                names.append(item->objectName().mid(13));
        }
        return names;
    }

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
                EXPECT_EQ(updateButton->isVisible(), !update.isEmpty());
                if (!update.isEmpty()) {
                    EXPECT_EQ(updateButton->property("text").toString(), "Update 2.1");
                }
                const QColor background = harness.find("panelBackground")->property("color").value<QColor>();
                EXPECT_EQ(background.alpha(), glass ? 0 : 255);
                EXPECT_DOUBLE_EQ(root->width(), 380.0);
                EXPECT_GT(root->implicitHeight(), 60.0);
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

    EXPECT_EQ(root->property("quits").toInt(), 0);
    harness.click(harness.find("headerButton_power"));
    EXPECT_EQ(root->property("quits").toInt(), 1);
    const QStringList seen = warnings.take();
    EXPECT_TRUE(seen.isEmpty()) << seen.join('\n').toStdString();
}

TEST_F(RootViewTest, GrantingPermissionLeavesThePermissionPageWithoutAnyAction) {
    setState("notDetermined", true, {}, false);
    EXPECT_EQ(loadedPage(), "PermissionView.qml");
    setPermission("granted");
    harness.settle();
    EXPECT_EQ(loadedPage(), "SettingsView.qml");
}

TEST_F(RootViewTest, UpdateButtonOpensTheDownloadPage) {
    OpenedUrls opened({"https"});
    setState("granted", false, "2.1", false);
    harness.click(harness.find("updateButton"));
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls.front(), QUrl("https://halvora.example/download.php"));
}

TEST_F(RootViewTest, PermissionPageAsksOrOpensThePrivacySettings) {
    setState("notDetermined", false, {}, false);
    EXPECT_FALSE(harness.find("permissionNote")->isVisible());
    auto* button = harness.find("permissionButton");
    EXPECT_EQ(button->property("text").toString(), "Continue");
    harness.click(button);
    EXPECT_EQ(desktop->permission.requestCount(), 1u);
    EXPECT_EQ(root->property("privacySettingsOpened").toInt(), 0);

    setState("denied", false, {}, false);
    EXPECT_TRUE(harness.find("permissionNote")->isVisible());
    button = harness.find("permissionButton");
    EXPECT_EQ(button->property("text").toString(), "Open Settings");
    harness.click(button);
    EXPECT_EQ(desktop->permission.requestCount(), 1u);
    EXPECT_EQ(root->property("privacySettingsOpened").toInt(), 1);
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
            const int before = root->property("aboutRequests").toInt();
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
    EXPECT_DOUBLE_EQ(gear->property("look").toMap().value("highlightOpacity").toDouble(), 0.08);
    harness.hoverAway();
    EXPECT_FALSE(gear->property("hovering").toBool());
}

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
    auto closeOf = [&](const char* banner) {
        return QmlHarness::findIn(QmlHarness::findIn(top, QLatin1String(banner)),
                                  QLatin1String("bannerClose"));
    };
    EXPECT_FALSE(closeOf("plain")->isVisible());
    ASSERT_TRUE(closeOf("closable")->isVisible());
    harness.click(closeOf("closable"));
    EXPECT_EQ(top->property("closes").toInt(), 1);
    const QStringList seen = warnings.take();
    EXPECT_TRUE(seen.isEmpty()) << seen.join('\n').toStdString();
}

} // namespace

