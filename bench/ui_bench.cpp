// What dragging an equalizer band costs (the curve's 97 × 10 section evaluations, painting it, and
// the whole expanded card redrawn for one change), what one volume change costs the open mixer's
// bindings, what an open mixer with twenty cards and live meters costs in CPU, what opening the
// preset menu costs, building the panel with twenty cards on a short screen, and one title
// change among many cards.
//
// One volume change with twenty cards, 0 / 2000 other applications stored (development machine,
// under load): 6.4 ms / 4 066 ms while every row rebuilt a map of all settings, 97 us / 106 us
// with each row reading its own application's settings object.

#include "SimulatedMixer.h"
#include "ui/EQLogic.h"
#include "ui/Panel.h"
#include "ui/ResponseCurve.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Halvora_UIPlugin)

namespace {

using halvora::controller::AudioController;

QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "ui_bench";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication instance(argc, argv);
    return instance;
}

std::array<float, 10> gainsFor(std::int64_t i) {
    std::array<float, 10> g{5, 4, 3, 1, -1, -1, 1, 3, 4, 5};
    g[std::size_t(i % 10)] = float(i % 25 - 12);
    return g;
}

void BM_CurveLevels(benchmark::State& state) {
    std::int64_t i = 0;
    for (auto _ : state) {
        const auto g = gainsFor(i++);
        benchmark::DoNotOptimize(halvora::ui::curveLevels(g, -2.0f));
    }
}
BENCHMARK(BM_CurveLevels);

void BM_CurvePaint(benchmark::State& state) {
    app();
    halvora::ui::ResponseCurve curve;
    curve.setSize(QSizeF(340, 96));
    QImage image(680, 192, QImage::Format_ARGB32_Premultiplied);
    std::int64_t i = 0;
    for (auto _ : state) {
        QVariantList gains;
        for (const float g : gainsFor(i++))
            gains.append(double(g));
        curve.setGains(gains); // recomputes the levels, as a band drag does
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.scale(2, 2);
        curve.paint(&painter);
    }
}
BENCHMARK(BM_CurvePaint);

AudioController::DemoData demo(int apps) {
    AudioController::DemoData d;
    for (int i = 0; i < apps; ++i) {
        const std::string id = "org.example.app" + std::to_string(i);
        d.apps.push_back({id, "App " + std::to_string(i), {}, true, false, {}});
        d.levels[id] = 0.5f;
    }
    d.devices = {{1, "speakers", "Speakers"}};
    d.settings.appearance.animations = false;
    d.settings.appearance.glass = false;
    d.settings.appearance.levelMeters = true;
    return d;
}

struct Mixer {
    explicit Mixer(int apps, const QString& expanded)
        : controller(demo(apps), {}) {
        halvora::ui::prepareEngine(engine);
        engine.rootContext()->setContextProperty("demo", &controller);
        QQmlComponent component(&engine);
        component.setData(
            QByteArray("import QtQuick\nimport Halvora.UI\nMixerView { width: 380; controller: demo; "
                       "levels: demo.levels; expandedApp: \"") +
                expanded.toUtf8() + "\" }",
            QUrl("qrc:/Bench.qml"));
        item.reset(qobject_cast<QQuickItem*>(component.create()));
        item->setParentItem(window.contentItem());
        window.resize(380, int(item->implicitHeight()));
        item->setHeight(item->implicitHeight());
        window.show();
        QCoreApplication::processEvents();
        window.grabWindow();
    }
    AudioController controller;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> item;
};

// One band step as a drag makes it: the settings change, the card's bindings follow, the curve is
// recomputed and the window renders a frame. 16.7 ms is one frame at 60 Hz.
void BM_BandDragCardFrame(benchmark::State& state) {
    app();
    Mixer mixer(3, "org.example.app0");
    std::int64_t i = 0;
    for (auto _ : state) {
        const float gain = float(i++ % 25 - 12);
        mixer.controller.updateAppSettings(std::string("org.example.app0"), [&](auto& s) {
            s.eqGains[3] = gain;
            s.eqPresetName.reset();
            s.eqEnabled = true;
        });
        benchmark::DoNotOptimize(mixer.window.grabWindow());
    }
}
BENCHMARK(BM_BandDragCardFrame)->Unit(benchmark::kMillisecond);

// One volume change with twenty cards open, while the settings remember `state.range(0)` other
// applications: the change, every binding that follows it, no frame. The cards read their own
// application's settings, so neither the other cards nor the remembered applications count.
void BM_VolumeChangeTwentyCards(benchmark::State& state) {
    app();
    Mixer mixer(20, {});
    auto settings = mixer.controller.settings();
    for (std::int64_t i = 0; i < state.range(0); ++i)
        settings.apps["org.example.remembered" + std::to_string(i)].volume = 0.5f;
    mixer.controller.setSettings(std::move(settings));
    QCoreApplication::processEvents();
    std::int64_t i = 0;
    for (auto _ : state) {
        const float volume = (i++ % 2) ? 0.5f : 0.6f;
        mixer.controller.updateAppSettings(std::string("org.example.app3"),
                                           [&](auto& s) { s.volume = volume; });
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_VolumeChangeTwentyCards)->Arg(0)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The open mixer with twenty playing cards and meters on: the level store publishes new levels
// every 50 ms and the window renders what changed. Reported as the share of one core used.
void BM_OpenMixerTwentyCardsWithMeters(benchmark::State& state) {
    app();
    Mixer mixer(20, {});
    auto* levels = mixer.controller.levelStore();
    std::int64_t tick = 0;
    QTimer meter;
    meter.setInterval(halvora::controller::LevelStore::kTickIntervalMs);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        halvora::controller::LevelStore::Levels l;
        for (int i = 0; i < 20; ++i)
            l["org.example.app" + std::to_string(i)] = float((tick * 7 + i * 13) % 100) / 100.0f;
        ++tick;
        levels->setLevels(std::move(l));
    });
    meter.start();
    std::int64_t frames = 0;
    QObject::connect(&mixer.window, &QQuickWindow::afterRendering, [&] { ++frames; });
    double cpuSeconds = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        cpuSeconds += seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                      seconds(before.ru_stime);
        wallSeconds += double(wall.elapsed()) / 1000.0;
    }
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpuSeconds / wallSeconds;
    state.counters["meter_updates"] = double(tick);
    state.counters["frames_rendered"] = double(frames);
}
BENCHMARK(BM_OpenMixerTwentyCardsWithMeters)->Iterations(2)->Unit(benchmark::kSecond);

// Opening the preset menu from its button, as a click does: the menu's window is placed on the
// screen, shown and rendered once; then it closes again. Argument 1 builds its thirty-odd entries
// anew each time (the first opening, or one after the presets changed); 0 reopens it as it was.
void BM_OpenPresetMenu(benchmark::State& state) {
    const bool fresh = state.range(0) == 1;
    app();
    Mixer mixer(3, "org.example.app0");
    QQuickItem* button = nullptr;
    QList<QQuickItem*> pending{mixer.item.get()};
    while (!pending.isEmpty() && !button) {
        QQuickItem* item = pending.takeFirst();
        if (item->objectName() == QLatin1String("presetMenu")) button = item;
        pending.append(item->childItems());
    }
    if (!button) {
        state.SkipWithError("no preset menu");
        return;
    }
    auto* menu = qvariant_cast<QQuickWindow*>(button->property("menu"));
    for (auto _ : state) {
        QMetaObject::invokeMethod(button, "openMenu", Q_ARG(QVariant, false));
        benchmark::DoNotOptimize(menu->grabWindow());
        state.PauseTiming();
        if (!menu->isVisible()) {
            state.SkipWithError("the menu did not open");
            break;
        }
        QMetaObject::invokeMethod(menu, "dismiss");
        if (fresh) menu->setProperty("entries", QVariantList());
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenPresetMenu)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole panel with twenty cards on a short screen (a 400-point high one, as an 800-pixel
// screen at scale 2 is): built, limited to the room beside the tray and rendered once.
void BM_PanelTwentyCardsShortScreen(benchmark::State& state) {
    app();
    AudioController controller(demo(20), {});
    QQmlEngine engine;
    halvora::ui::prepareEngine(engine);
    engine.rootContext()->setContextProperty("demo", &controller);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Halvora.UI\nPopoverFrame { controller: demo; maxHeight: 380 }",
                      QUrl("qrc:/Bench.qml"));
    QQuickWindow window;
    window.resize(380, 380);
    window.show();
    double height = 0;
    for (auto _ : state) {
        std::unique_ptr<QQuickItem> panel(qobject_cast<QQuickItem*>(component.create()));
        panel->setParentItem(window.contentItem());
        benchmark::DoNotOptimize(window.grabWindow());
        height = panel->height();
        state.PauseTiming();
        panel.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["panel_height_pt"] = height;
}
BENCHMARK(BM_PanelTwentyCardsShortScreen)->Unit(benchmark::kMillisecond);

// One application's title changes while the mixer shows `state.range(0)` cards of a live
// controller on the simulated system: the poll that finds it (about 1 ms of the figure at 300,
// see controller_bench BM_PollIdle), the rows published to the panel, matched to the cards (the
// part that grows with the cards) and the one card whose title changed; no frame. Development
// machine, under load, 20 / 300 cards: 17.6 ms / 50.8 s while QML read the controller's whole
// list afresh for every element it indexed and the cards were matched by a scan per row;
// 5.4 ms / 1.38 s with the list built once per change; 1.35 ms / 26.8 ms with each element
// read once and matched through sets; 0.35 ms / 4.2 ms with the cards on a C++ model of the rows
// that reports only the rows that changed (most of what is left is the simulated system's poll).
void BM_MixerOneTitleChangeAmongCards(benchmark::State& state) {
    using namespace halvora;
    bench::SimulatedMixer world(&app(), static_cast<int>(state.range(0)), 1);
    controller::AudioController& controller = *world.controller;
    QQmlEngine engine;
    ui::prepareEngine(engine);
    engine.rootContext()->setContextProperty("live", &controller);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Halvora.UI\nMixerView { width: 380; controller: live }",
                      QUrl("qrc:/Bench.qml"));
    std::unique_ptr<QObject> mixer(component.create());
    if (!mixer || controller.apps().size() != world.processes.size()) {
        state.SkipWithError("no mixer or rows missing");
        return;
    }
    std::int64_t i = 0;
    for (auto _ : state) {
        world.hw.setProcessMediaTitle(world.processes[1], "Track " + std::to_string(i++));
        controller.poll();
    }
    state.counters["cards"] = double(state.range(0));
}
BENCHMARK(BM_MixerOneTitleChangeAmongCards)->Arg(20)->Arg(300)->Unit(benchmark::kMicrosecond);

} // namespace
