// What one settings edit costs on the main thread, with an empty settings file and with one of
// about 1 MB (thousands of remembered applications and their names): a SetVolume through the
// control service, and the same change from the panel. Goal: the large file costs no more than
// twice the empty one, so a burst of calls from a script cannot stall the program.

#include "audio/controller/AudioController.h"
#include "audio/controller/QtMainQueue.h"
#include "control/ControlService.h"
#include "platform/sim/SimAudioSystem.h"
#include "platform/sim/SimPermissionService.h"
#include "platform/sim/SimWorkspace.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

using namespace halvora;

namespace {

constexpr const char* kMusic = "com.example.music";

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "settings-edit-bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

/// A settings file of about `bytes`: half application entries, half remembered names, as a long
/// used desktop builds up.
std::string largeSettings(std::size_t bytes) {
    std::string apps;
    std::string names;
    for (int i = 0; apps.size() + names.size() < bytes; ++i) {
        const std::string id = "org.example.application" + std::to_string(i);
        if (!apps.empty()) apps += ',';
        apps += "\"" + id + R"(":{"eqEnabled":true,"eqGains":[1,2,3,4,5,6,5,4,3,2],"eqPreamp":-3,)" +
                R"("eqPresetName":null,"muted":false,"volume":0.8})";
        if (!names.empty()) names += ',';
        names += "\"" + id + "\":\"Example Application Number " + std::to_string(i) +
                 " With A Long Descriptive Name\"";
    }
    return "{\"apps\":{" + apps + "},\"knownAppNames\":{" + names + "}}";
}

struct World {
    explicit World(std::size_t fileBytes) {
        app();
        permission.setPreflight(sim::SimPermissionService::kGranted);
        hw.addDevice(sim::SimDeviceSetup::output("bench.speakers", "Speakers"));
        workspace.addApplication(sim::SimWorkspace::userApp(200, kMusic, "Music"));
        sim::SimProcessSetup process;
        process.pid = 200;
        process.bundleID = kMusic;
        process.runningOutput = true;
        hw.addProcess(process);

        const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "settings.json";
        if (fileBytes > 0) std::ofstream(file) << largeSettings(fileBytes);
        controller::ControllerServices s;
        s.hardware = &hw;
        s.mainQueue = &queue;
        s.workspace = &workspace;
        s.permission = &permission;
        s.settingsFile = file;
        s.musicFolder = dir.path().toStdString();
        s.log = [](controller::LogKind, std::string_view) {};
        controller = std::make_unique<controller::AudioController>(s);
        service = std::make_unique<control::ControlService>(*controller);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    ~World() {
        service.reset();
        controller.reset();
    }

    QTemporaryDir dir;
    controller::QtMainQueue queue{&app()};
    sim::SimAudioSystem hw{queue};
    sim::SimWorkspace workspace;
    sim::SimPermissionService permission;
    std::unique_ptr<controller::AudioController> controller;
    std::unique_ptr<control::ControlService> service;
};

void BM_SetVolume(benchmark::State& state) {
    World world(static_cast<std::size_t>(state.range(0)));
    const QString music = QString::fromLatin1(kMusic);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(world.service->SetVolume(music, (++i % 2) ? 0.5 : 0.6));
    state.counters["apps stored"] = double(world.controller->settings().apps.size());
}
BENCHMARK(BM_SetVolume)->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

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

} // namespace
