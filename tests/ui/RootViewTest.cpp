#include "QmlHarness.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Halvora_UIPlugin)

namespace {

// The root view with a stand-in controller and update checker whose state each case sets.
const QByteArray kRootHarness = R"(
import QtQuick
import Halvora.UI
Item {
    width: 380
    height: root.implicitHeight
    property alias root: root
    QtObject {
        id: controller
        objectName: "controller"
        property string permission: "granted"
        property var settings: ({ appearance: { theme: "dark", glass: false, animations: false } })
        property var levels: null
        property int permissionRequests: 0
        function requestPermission() { permissionRequests++ }
    }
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
        controller: controller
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

class RootViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        top = harness.load(kRootHarness);
        ASSERT_NE(top, nullptr);
        controller = top->findChild<QObject*>("controller");
        updates = top->findChild<QObject*>("updates");
        ui = top->findChild<QObject*>("uiState");
        root = QmlHarness::findIn(top, QLatin1String("rootView"));
        ASSERT_TRUE(controller && updates && ui && root);
        warnings.take();
    }

    void setState(const char* permission, bool showSettings, const QString& update, bool glass) {
        controller->setProperty("permission", QString::fromLatin1(permission));
        QVariantMap appearance{{"theme", "dark"}, {"glass", glass}, {"animations", false}};
        controller->setProperty("settings", QVariantMap{{"appearance", appearance}});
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
    controller->setProperty("permission", "granted");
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
    EXPECT_EQ(controller->property("permissionRequests").toInt(), 1);
    EXPECT_EQ(root->property("privacySettingsOpened").toInt(), 0);

    setState("denied", false, {}, false);
    EXPECT_TRUE(harness.find("permissionNote")->isVisible());
    button = harness.find("permissionButton");
    EXPECT_EQ(button->property("text").toString(), "Open System Settings");
    harness.click(button);
    EXPECT_EQ(controller->property("permissionRequests").toInt(), 1);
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

#include "RootViewTest.moc"
