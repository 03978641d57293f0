/*
 * Runs an AudioController against simulated audio hardware, a simulated workspace and permission,
 * and fakes for the login item, folder chooser and file reveal. A test describes the world with
 * launch or addProcess, builds the controller with start, then changes the simulation or the
 * controller and checks rows, parameters, output peaks and log lines. Work queued on the event
 * loop needs settle before a check can see its effect. The controller borrows the fixture's
 * members through raw pointers, so it has to be gone before they are.
 */
#pragma once

#include "audio/controller/AudioController.h"
#include "audio/controller/QtMainQueue.h"
#include "platform/sim/SimAudioSystem.h"
#include "platform/sim/SimPermissionService.h"
#include "platform/sim/SimWorkspace.h"

#include "QtTestApp.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace halvora::testing {

inline sim::SimDeviceSetup deviceSetup(std::string uid, std::string name) {
    sim::SimDeviceSetup request;
    request.uid = std::move(uid);
    request.name = std::move(name);
    return request;
}

/// A login item whose registration can be refused or left waiting for the user's approval.
class FakeLoginItem : public controller::LoginItem {
public:
    bool isEnabled() const override { return enabled; }
    // The call is counted even when it is refused. A set failure wins over needsApproval; with
    // needsApproval alone the call reports success but enabled stays false, which is how a pending
    // approval looks to the caller.
    std::optional<std::string> registerItem() override {
        ++registrations;
        if (failure) return failure;
        if (!needsApproval) enabled = true;
        return std::nullopt;
    }
    std::optional<std::string> unregisterItem() override {
        ++unregistrations;
        enabled = false;
        return std::nullopt;
    }

    bool enabled = false;
    bool needsApproval = false;
    std::optional<std::string> failure;
    int registrations = 0;
    int unregistrations = 0;
};

// Answers at once with whatever the test put in answer; an empty answer stands for a cancelled
// dialog. shownAt stays empty until the first request, so a test can tell whether the chooser was
// opened.
class FakeFolderChooser : public controller::FolderChooser {
public:
    std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path& start,
                                                      const std::string& prompt) override {
        shownAt = start;
        shownPrompt = prompt;
        return answer;
    }
    std::optional<std::filesystem::path> answer;
    std::optional<std::filesystem::path> shownAt;
    std::string shownPrompt;
};

class FakeFileReveal : public controller::FileReveal {
public:
    void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }
    std::vector<std::filesystem::path> revealed;
};

/// A controller on the simulated audio system with two output devices ("Speakers", the
/// default, and "Headphones"), a granted permission, temporary folders and the engine log
/// captured in memory.
class ControllerTest : public ::testing::Test {
protected:
    static constexpr const char* kSpeakers = "sim.speakers";
    static constexpr const char* kHeadphones = "sim.headphones";

    ControllerTest() {
        qtApp();
        permission.setPreflight(sim::SimPermissionService::kGranted);
        speakers = hw.addDevice(deviceSetup(kSpeakers, "Speakers"));
        headphones = hw.addDevice(deviceSetup(kHeadphones, "Headphones"));
    }

    // Resetting by hand, before the members go, leaves the queue and the simulation alive while
    // settle delivers whatever the controller's teardown left on the event loop.
    ~ControllerTest() override {
        controller.reset();
        settle();
    }

    // Returns a fresh value each time, so a test can replace single entries, such as the clock or
    // the recording hooks, before it builds its own controller from it.
    controller::ControllerServices services() {
        controller::ControllerServices s;
        s.hardware = &hw;
        s.mainQueue = &queue;
        s.workspace = &workspace;
        s.permission = &permission;
        s.loginItem = &login;
        s.folderChooser = &chooser;
        s.fileReveal = &reveal;
        s.settingsFile = settingsFile();
        s.musicFolder = std::filesystem::path(dir.path().toStdString()) / "Music";
        s.shortVersion = "1.0";
        s.ownPID = 1000;
        s.log = [this](controller::LogKind kind, std::string_view line) {
            lines.push_back({kind, std::string(line)});
        };
        return s;
    }

    std::filesystem::path settingsFile() const {
        return std::filesystem::path(dir.path().toStdString()) / "Halvora" / "settings.json";
    }

    // The new controller is built before the assignment destroys an old one. Reset controller
    // first when the two must not overlap.
    controller::AudioController& start() {
        controller = std::make_unique<controller::AudioController>(services());
        settle();
        return *controller;
    }

    /// Runs everything the event loop has queued (listener deliveries, merged polls).
    static void settle() {
        // Handling one event may post another, so a single pass is not enough; five passes follow
        // short chains. Nothing here waits for time to pass, so delayed timers need a real wait.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    /// A running user application with one audio process.
    hal::AudioObjectID launch(std::int32_t pid, const std::string& bundleID, const std::string& name,
                              bool playing = true, float amplitude = 0.5f) {
        workspace.addApplication(sim::SimWorkspace::userApp(pid, bundleID, name));
        return addProcess(pid, bundleID, playing, amplitude);
    }

    // Adds only the audio process, with no application in the workspace; launch adds both. The
    // signal is a 1000 Hz sine whose peak is amplitude.
    hal::AudioObjectID addProcess(std::int32_t pid, const std::string& bundleID, bool playing = true,
                                  float amplitude = 0.5f) {
        sim::SimProcessSetup request;
        request.pid = pid;
        request.bundleID = bundleID;
        request.runningOutput = playing;
        request.signal = sim::SimSignal::sine(1000.0, amplitude);
        return hw.addProcess(request);
    }

    std::vector<std::string> rowIDs() const {
        std::vector<std::string> ids;
        for (const auto& row : controller->apps())
            ids.push_back(row.bundleID);
        return ids;
    }

    /// The engine log lines that start with `prefix`.
    std::vector<std::string> logged(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& [kind, line] : lines) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }

    engine::TapParameters::Values values(const std::string& bundleID) const {
        const auto params = controller->parameters(bundleID);
        EXPECT_TRUE(params) << "no parameter block for " << bundleID;
        // The failed expectation above does not end the test, so default values are returned
        // instead of following a null pointer.
        return params ? params->values() : engine::TapParameters::Values{};
    }

    /// Plays `cycles` I/O cycles and returns the peak that reached `device`'s left channel.
    float measure(hal::AudioObjectID device, std::size_t cycles) {
        // Peaks from earlier cycles are cleared first, so the result covers just the cycles run
        // here.
        hw.resetOutputPeaks(device);
        hw.runCycles(cycles);
        return hw.outputPeak(device, 1);
    }

    // Members are built in this order and destroyed in reverse: queue must come before hw, which
    // takes it in its constructor, and controller stays last.
    QTemporaryDir dir;
    controller::QtMainQueue queue{&qtApp()};
    sim::SimAudioSystem hw{queue};
    sim::SimWorkspace workspace;
    sim::SimPermissionService permission;
    FakeLoginItem login;
    FakeFolderChooser chooser;
    FakeFileReveal reveal;
    hal::AudioObjectID speakers = 0;
    hal::AudioObjectID headphones = 0;
    std::vector<std::pair<controller::LogKind, std::string>> lines;
    std::unique_ptr<controller::AudioController> controller;
};

} // namespace halvora::testing
