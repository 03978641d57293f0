#pragma once

// A live controller over applications on the simulated system, for the benchmarks of the
// controller and of the panel above it.

#include "audio/controller/AudioController.h"
#include "audio/controller/QtMainQueue.h"
#include "platform/sim/SimAudioSystem.h"
#include "platform/sim/SimPermissionService.h"
#include "platform/sim/SimWorkspace.h"

#include "ScratchServices.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace halvora::bench {

/// Enough turns of the event loop for the taps of a few hundred applications, built a share per
/// turn.
inline void settle() {
    for (int i = 0; i < 40; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

/// `apps` applications with `perApp` playing processes each on one simulated output device, and a
/// controller over them with their taps built. `application` is the program's Qt application.
struct SimulatedMixer {
    SimulatedMixer(QObject* application, int apps, int perApp)
        : queue{application} {
        permission.setPreflight(sim::SimPermissionService::kGranted);
        sim::SimDeviceSetup speakers;
        speakers.uid = "bench.speakers";
        speakers.name = "Speakers";
        hw.addDevice(speakers);
        for (int a = 0; a < apps; ++a) {
            const std::string bundleID = "com.bench.app" + std::to_string(a);
            bundleIDs.push_back(bundleID);
            for (int p = 0; p < perApp; ++p) {
                const std::int32_t pid = 1000 + a * perApp + p;
                workspace.addApplication(
                    sim::SimWorkspace::userApp(pid, bundleID, "App " + std::to_string(a)));
                sim::SimProcessSetup request;
                request.pid = pid;
                request.bundleID = bundleID;
                request.runningOutput = true;
                processes.push_back(hw.addProcess(request));
            }
        }
        controller = std::make_unique<controller::AudioController>(
            testing::scratchServices(hw, queue, workspace, permission, dir.path().toStdString()));
        settle();
    }

    QTemporaryDir dir;
    controller::QtMainQueue queue;
    sim::SimAudioSystem hw{queue};
    sim::SimWorkspace workspace;
    sim::SimPermissionService permission;
    std::vector<std::string> bundleIDs;
    std::vector<hal::AudioObjectID> processes;
    std::unique_ptr<controller::AudioController> controller;
};

} // namespace halvora::bench
