/*
 * Renders each page of the interface in a window placed far off screen and saves it as a PNG, with
 * a report line for the outcome. The demonstration controller, the QML engine and the component
 * are shared by the pages, while the UI state, root item and window are made anew for each. A page
 * is sized, shown, left to settle, sized again and then grabbed. A page that fails does not stop
 * the ones after it.
 */
#include "app/ScreenshotRenderer.h"

#include "app/DemoData.h"
#include "app/UpdateChecker.h"
#include "ui/Panel.h"
#include "ui/UIState.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImageWriter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cmath>

namespace halvora::app {

namespace {
// The view settles (images decoded, layout passes done) before it is captured.
constexpr int kSettleMs = 400;

// A nested event loop rather than a sleep, so that timers, loading and rendering go on during the
// wait.
void runEventLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Returns nothing on success and the error text otherwise.
std::optional<QString> writePng(const QImage& image, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return file.errorString();
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        // The text is taken first, then the file is closed and removed so that no half-written
        // picture stays behind.
        const QString error = writer.errorString();
        file.close();
        file.remove();
        return error.isEmpty() ? QStringLiteral("The file could not be written.") : error;
    }
    return std::nullopt;
}
} // namespace

QString screenshotReportLine(const QString& path, int widthPoints, int heightPoints,
                             const std::optional<QString>& error) {
    // Both values go in with one call, so a "%2" inside the path is not mistaken for the second
    // placeholder.
    if (error) return QStringLiteral("❌ %1: %2").arg(path, *error);
    return QStringLiteral("✅ %1 %2×%3 pt").arg(path).arg(widthPoints).arg(heightPoints);
}

// A suffix of "-de" gives "panel-de.png", "eq-de.png" and "settings-de.png".
std::vector<ScreenshotPage> screenshotPages(const QString& languageSuffix) {
    return {{QStringLiteral("panel") + languageSuffix + QStringLiteral(".png"), false, {}},
            {QStringLiteral("eq") + languageSuffix + QStringLiteral(".png"), false, screenshotExpandedApp()},
            {QStringLiteral("settings") + languageSuffix + QStringLiteral(".png"), true, {}}};
}

void renderScreenshots(const ScreenshotRequest& request, QTextStream& out) {
    // A folder that cannot be made shows up as failed writes below.
    QDir().mkpath(request.outputDirectory);

    controller::AudioController demo(screenshotDemoData(request.dark), controller::ControllerServices{});
    UpdateChecker updates(UpdateChecker::Options{}); // not started: the header shows no update
    QQmlEngine engine;
    ui::prepareEngine(engine);
    // A qrc address loads synchronously, so the component can be used at once; a load error
    // surfaces below as a missing root item.
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Halvora/UI/RootView.qml")));

    for (const auto& page : screenshotPages(request.languageSuffix)) {
        const QString path = QDir(request.outputDirectory).filePath(page.fileName);
        ui::UIState state;
        state.setShowSettings(page.showSettings);
        // Declared after the state and before the window: the window is destroyed first, then the
        // view, and last the state the view refers to.
        std::unique_ptr<QObject> object(
            component.createWithInitialProperties({{"controller", QVariant::fromValue<QObject*>(&demo)},
                                                   {"ui", QVariant::fromValue<QObject*>(&state)},
                                                   {"updates", QVariant::fromValue<QObject*>(&updates)},
                                                   {"expandedApp", page.expandedApp}}));
        auto* root = qobject_cast<QQuickItem*>(object.get());
        if (!root) {
            out << screenshotReportLine(path, 0, 0, component.errorString().trimmed()) << '\n';
            out.flush();
            continue;
        }
        QQuickWindow window;
        // The root view paints its own opaque background (the demonstration settings have no glass).
        window.setColor(Qt::transparent);
        // This sets the visual parent only; the unique_ptr above still owns the item.
        root->setParentItem(window.contentItem());
        window.setPosition(-20000, -20000);
        const auto fit = [&] {
            // Rounded up so that a fractional size loses no edge: 359.2 becomes 360.
            const int w = static_cast<int>(std::ceil(root->implicitWidth()));
            const int h = static_cast<int>(std::ceil(root->implicitHeight()));
            root->setSize(QSizeF(w, h));
            window.resize(w, h);
            return QSize(w, h);
        };
        fit();
        window.show();
        runEventLoopFor(kSettleMs);
        // The implicit size may have changed while the view settled, so it is measured again, and
        // the events this resize causes are handled before the grab.
        const QSize points = fit();
        QCoreApplication::processEvents();
        const QImage image = window.grabWindow();
        window.hide();
        if (image.isNull()) continue; // nothing to write and nothing to report for this file
        // The size reported is in points; the image itself may have more pixels on a scaled
        // display.
        out << screenshotReportLine(path, points.width(), points.height(), writePng(image, path)) << '\n';
        out.flush();
    }
}

} // namespace halvora::app
