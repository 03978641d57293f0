// What a keyboard shortcut costs: a halvora-ctl call from process start to exit (goal: under
// 50 ms), one call on the bus, one SetVolume with an empty and a 1 MB settings file (goal: within
// 2x of each other), and a burst of 100 relative volume changes, which must leave the main thread
// free between calls and write the settings file once.
//
// One SetVolume, measured on the 15-core development machine under load (RelWithDebInfo):
//   empty file / 1 MB file, before edits in place   4.2 us / 10 967 us (service not on a bus)
//   the same after                                  1.3 us / 1.3 us (service not on a bus)
//                                                   5.8 us / 5.5 us (on the bus, with the
//                                                   AppSettingsChanged signal it sends)

#include "BusCall.h"
#include "LargeSettings.h"
#include "PrivateBus.h"

#include "audio/controller/AudioController.h"
#include "audio/controller/QtMainQueue.h"
#include "control/ControlNames.h"
#include "control/ControlService.h"
#include "platform/sim/SimAudioSystem.h"
#include "platform/sim/SimPermissionService.h"
#include "platform/sim/SimWorkspace.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

using namespace halvora;

namespace {

constexpr const char* kMusic = "com.example.music";

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "control-bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

/// The program as a shortcut meets it: a controller on the simulated system with one playing
/// application, its service on a private session bus; a settings file of `settingsBytes` when
/// not 0.
struct World {
    explicit World(std::size_t settingsBytes = 0) {
        app();
        permission.setPreflight(sim::SimPermissionService::kGranted);
        hw.addDevice(sim::SimDeviceSetup::output("bench.speakers", "Speakers"));
        workspace.addApplication(sim::SimWorkspace::userApp(200, kMusic, "Music"));
        sim::SimProcessSetup process;
        process.pid = 200;
        process.bundleID = kMusic;
        process.runningOutput = true;
        process.signal = sim::SimSignal::sine(1000.0, 0.5);
        hw.addProcess(process);

        controller::ControllerServices s;
        s.hardware = &hw;
        s.mainQueue = &queue;
        s.workspace = &workspace;
        s.permission = &permission;
        s.settingsFile = std::filesystem::path(dir.path().toStdString()) / "Halvora" / "settings.json";
        if (settingsBytes > 0) {
            std::filesystem::create_directories(s.settingsFile.parent_path());
            std::ofstream(s.settingsFile) << testing::largeSettingsJson(settingsBytes);
        }
        s.musicFolder = std::filesystem::path(dir.path().toStdString()) / "Music";
        s.log = [](controller::LogKind, std::string_view) {};
        controller = std::make_unique<controller::AudioController>(s);
        QObject::connect(controller.get(), &controller::AudioController::settingsSaved, [this] { ++saves; });
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        service = std::make_unique<control::ControlService>(*controller);
        serviceReady = service->registerOn(bus.connect(QStringLiteral("service")));
        client = bus.connect(QStringLiteral("client"));
    }
    ~World() {
        service.reset();
        controller.reset();
    }

    QDBusMessage call(const QString& method, const QVariantList& args) {
        auto message = QDBusMessage::createMethodCall(QString::fromLatin1(control::kServiceName),
                                                      QString::fromLatin1(control::kObjectPath),
                                                      QString::fromLatin1(control::kInterfaceName), method);
        message.setArguments(args);
        return testing::callAndWait(client, message);
    }

    /// One halvora-ctl process, start to exit, with the service answering meanwhile.
    bool runCtl(const QStringList& args) {
        QProcess process;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        process.start(QStringLiteral(HALVORA_CTL_PATH), args);
        if (process.state() != QProcess::NotRunning) loop.exec();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    void waitMs(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    QTemporaryDir dir;
    controller::QtMainQueue queue{&app()};
    sim::SimAudioSystem hw{queue};
    sim::SimWorkspace workspace;
    sim::SimPermissionService permission;
    std::unique_ptr<controller::AudioController> controller;
    testing::PrivateBus bus;
    std::unique_ptr<control::ControlService> service;
    QDBusConnection client{QString()};
    bool serviceReady = false;
    int saves = 0;
};

void BM_AdjustVolumeOnTheBus(benchmark::State& state) {
    World world;
    if (!world.serviceReady) return state.SkipWithError("no private bus");
    const QVariantList args{QString::fromLatin1(kMusic), -0.0001};
    for (auto _ : state) {
        const auto reply = world.call(QStringLiteral("AdjustVolume"), args);
        if (reply.type() != QDBusMessage::ReplyMessage) return state.SkipWithError("call failed");
    }
}
BENCHMARK(BM_AdjustVolumeOnTheBus)->Unit(benchmark::kMicrosecond);

/// One SetVolume as the service runs it, without the bus, with an empty and a 1 MB settings
/// file: the change must cost the same however much the file remembers.
void BM_SetVolume(benchmark::State& state) {
    World world(static_cast<std::size_t>(state.range(0)));
    const QString music = QString::fromLatin1(kMusic);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(world.service->SetVolume(music, (++i % 2) ? 0.5 : 0.6));
    state.counters["apps_stored"] = double(world.controller->settings().apps.size());
}
BENCHMARK(BM_SetVolume)->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

/// The same change from the panel's slider.
void BM_PanelVolumeEdit(benchmark::State& state) {
    World world(static_cast<std::size_t>(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        const float volume = (++i % 2) ? 0.5f : 0.6f;
        world.controller->updateAppSettings(std::string(kMusic),
                                            [volume](settings::AppAudioSettings& s) { s.volume = volume; });
    }
}
BENCHMARK(BM_PanelVolumeEdit)->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

/// Wall time of a whole halvora-ctl command, client start-up included.
void BM_CtlCommand(benchmark::State& state, QStringList args) {
    World world;
    if (!world.serviceReady) return state.SkipWithError("no private bus");
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (!world.runCtl(args)) return state.SkipWithError("halvora-ctl failed");
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK_CAPTURE(BM_CtlCommand, volume_step, QStringList{"volume", "music", "+1%"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CtlCommand, list, QStringList{"list"})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CtlCommand, help_without_bus, QStringList{"help"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// 100 relative changes as fast as the bus allows; the longest single call says how long the
/// main thread was ever busy with one, and the settings writes are counted after the save delay.
void BM_BurstOf100Steps(benchmark::State& state) {
    World world;
    if (!world.serviceReady) return state.SkipWithError("no private bus");
    const QString music = QString::fromLatin1(kMusic);
    double longestMs = 0;
    double writesPerBurst = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            QElapsedTimer one;
            one.start();
            world.call(QStringLiteral("AdjustVolume"), {music, (i % 2 == 0) ? 0.01 : -0.01});
            longestMs = std::max(longestMs, double(one.nsecsElapsed()) / 1e6);
        }
        state.PauseTiming();
        const int before = world.saves;
        world.waitMs(900);
        writesPerBurst = world.saves - before;
        state.ResumeTiming();
    }
    state.counters["longest_call_ms"] = longestMs;
    state.counters["settings_writes"] = writesPerBurst;
}
BENCHMARK(BM_BurstOf100Steps)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
