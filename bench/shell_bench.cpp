// What opening the panel costs once the program runs: the root view built from its compiled
// component, bound to a demonstration controller, laid out and rendered once (software renderer,
// off screen, so the figure does not depend on a GPU). The goal is well under 100 ms from the
// click to the first frame; the window test reports the on-screen figure.

#include "app/DemoData.h"
#include "app/UpdateChecker.h"
#include "ui/Panel.h"
#include "ui/UIState.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Halvora_UIPlugin)

namespace {

QGuiApplication& application()
{
    static int argc = 1;
    static char name[] = "shell_bench";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QGuiApplication> app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
    return *app;
}

void BM_RootViewFirstFrame(benchmark::State& state)
{
    application();
    const bool settings = state.range(0) != 0;
    halvora::controller::AudioController demo(halvora::app::screenshotDemoData(true),
                                              halvora::controller::ControllerServices{});
    halvora::app::UpdateChecker updates({});
    QQmlEngine engine;
    halvora::ui::prepareEngine(engine);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Halvora/UI/RootView.qml")));
    QQuickWindow window;
    window.resize(380, 600);
    window.show();
    for (auto _ : state) {
        halvora::ui::UIState ui;
        ui.setShowSettings(settings);
        std::unique_ptr<QObject> object(
            component.createWithInitialProperties({{"controller", QVariant::fromValue<QObject*>(&demo)},
                                                   {"ui", QVariant::fromValue<QObject*>(&ui)},
                                                   {"updates", QVariant::fromValue<QObject*>(&updates)}}));
        auto* root = qobject_cast<QQuickItem*>(object.get());
        if (!root) {
            state.SkipWithError("the root view did not build");
            return;
        }
        root->setParentItem(window.contentItem());
        const QImage frame = window.grabWindow();
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_RootViewFirstFrame)->Arg(0)->Arg(1)->ArgName("settings")->Unit(benchmark::kMillisecond);

void BM_ParseManifest(benchmark::State& state)
{
    const QByteArray body = R"({"version":"2.1","build":42,"notes":"A release with a short note."})";
    for (auto _ : state)
        benchmark::DoNotOptimize(halvora::app::parseManifest(body));
}
BENCHMARK(BM_ParseManifest);

} // namespace
