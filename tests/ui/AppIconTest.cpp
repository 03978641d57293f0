// Application icons as a desktop names them, looked up in a test desktop's icon theme: the program
// reads the theme from XDG_DATA_DIRS, pointed here at a folder holding one hicolor icon.

#include "QmlHarness.h"

#include "audio/controller/AudioController.h"
#include "ui/AppIcons.h"

#include <QQmlContext>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Halvora_UIPlugin)

namespace {

using halvora::controller::AudioController;

const QString kTestDataDir = QStringLiteral(HALVORA_UI_TEST_DATA);
const QString kIconPath = kTestDataDir + QStringLiteral("/share/icons/hicolor/scalable/apps/org.example.Player.svg");

// Before anything looks up an icon: the theme's folders are read once.
const bool kTestDesktop = [] {
    qputenv("XDG_DATA_DIRS", (kTestDataDir + QStringLiteral("/share")).toUtf8());
    return true;
}();

const QByteArray kMixer = R"(
import QtQuick
import Halvora.UI
MixerView { width: 380; controller: demo; levels: demo.levels }
)";

TEST(AppIcons, ACardShowsTheApplicationsThemeIconOrItsFileAndTheGlyphOnlyWhenNothingIsFound) {
    ASSERT_TRUE(kTestDesktop);
    struct Case {
        const char* what;
        QString icon;
        bool ownIcon; // else the generic glyph
    };
    const Case cases[] = {
        {"theme name, found in hicolor", QStringLiteral("org.example.Player"), true},
        {"absolute path", kIconPath, true},
        {"theme name nowhere installed", QStringLiteral("org.example.Missing"), false},
        {"path to no file", QStringLiteral("/nonexistent/icon.png"), false},
        {"no icon", QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WarningCollector warnings;
        AudioController::DemoData demo;
        demo.apps = {{"org.example.Player", "Player", c.icon.toStdString(), true, false, {}}};
        demo.devices = {{1, "demo.speakers", "Speakers"}};
        AudioController controller(demo, {});
        QmlHarness harness;
        harness.engine().rootContext()->setContextProperty("demo", &controller);
        ASSERT_NE(harness.load(kMixer), nullptr);
        QQuickItem* image = harness.find("appIcon");
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->property("status").toInt(), 1); // Image.Ready
        const QString source = image->property("source").toUrl().toString();
        EXPECT_EQ(source.startsWith("image://appicon/"), c.ownIcon) << source.toStdString();
        EXPECT_EQ(source.startsWith("image://symbol/"), !c.ownIcon) << source.toStdString();
        // The pixels are the icon's: the test icon is a red square.
        const QImage shot = harness.window().grabWindow();
        const QPointF centre = image->mapToScene(QPointF(image->width() / 2, image->height() / 2));
        const QColor pixel = shot.pixelColor((centre * shot.devicePixelRatio()).toPoint());
        EXPECT_EQ(pixel == QColor(Qt::red), c.ownIcon) << pixel.name().toStdString();
        EXPECT_EQ(warnings.take(), QStringList{});
    }
}

} // namespace
