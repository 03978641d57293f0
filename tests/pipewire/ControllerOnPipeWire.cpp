/*
 * Runs an AudioController against a private PipeWire session, one fixture per test. Setup starts
 * the session, then stacks hardware, workspace and controller on it, and teardown takes them down
 * in reverse. Waiting goes through QTest, which keeps processing Qt events meanwhile. Helpers
 * write tones to scratch files and read back sink levels.
 */
#include "ControllerOnPipeWire.h"

#include <QTest>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

namespace halvora::pwtest {

void ControllerOnPipeWire::SetUp() {
    if (const std::string missing = missingTools(); !missing.empty())
        GTEST_SKIP() << "PipeWire session tools are not installed (" << missing
                     << "); scripts/setup installs them";
    session = std::make_unique<Session>();
    ASSERT_TRUE(session->ok()) << session->error();
    startController();
}

void ControllerOnPipeWire::startController() {
    hardware = pw::PipeWireHardware::connect(queue);
    ASSERT_TRUE(hardware) << "no connection to the private session";
    workspace = std::make_unique<pw::PipeWireWorkspace>(*hardware);
    permission.setPreflight(sim::SimPermissionService::kGranted);

    controller::ControllerServices s;
    s.hardware = hardware.get();
    s.mainQueue = &queue;
    s.workspace = workspace.get();
    s.permission = &permission;
    // Settings and music paths sit under the fixture's own directory, so a test doesn't use the
    // user's files.
    s.settingsFile = std::filesystem::path(dir.path().toStdString()) / "Halvora" / "settings.json";
    s.musicFolder = std::filesystem::path(dir.path().toStdString()) / "Music";
    s.ownPID = static_cast<std::int32_t>(::getpid());
    s.log = [this](controller::LogKind, std::string_view message) { log.emplace_back(message); };
    mixer = std::make_unique<controller::AudioController>(s);
    // The sinks and the session manager's default arrive in separate events.
    ASSERT_TRUE(waitFor([&] { return mixer->devices().size() == 2 && mixer->defaultDeviceUID(); }))
        << "the session's two sinks and its default never reached the controller";
}

void ControllerOnPipeWire::stopController() {
    // TearDown also runs after a skipped or failed SetUp, so the mixer may be null here. It goes
    // first because it was given raw pointers to the workspace and hardware.
    if (mixer) mixer->shutdown();
    mixer.reset();
    workspace.reset();
    hardware.reset();
}

void ControllerOnPipeWire::TearDown() {
    stopController();
    session.reset();
    for (const auto& f : files)
        std::remove(f.c_str());
}

bool ControllerOnPipeWire::waitFor(const std::function<bool()>& done, int ms) {
    // Returns as soon as the condition holds, or false once ms milliseconds pass.
    return QTest::qWaitFor(done, ms);
}

std::string ControllerOnPipeWire::scratchFile(const std::string& suffix) {
    std::string path = scratchPath("controller" + suffix);
    // Recorded before anything is written, so TearDown also removes a partly written file.
    files.push_back(path);
    return path;
}

std::string ControllerOnPipeWire::tone(double frequency, double amplitude, double seconds) {
    std::string path = scratchFile();
    writeTone(path, frequency, amplitude, seconds);
    return path;
}

std::vector<Measurement> ControllerOnPipeWire::levels(const std::vector<std::string>& sinks, double seconds) {
    // Gives earlier changes 300 ms to take effect before measuring.
    QTest::qWait(300);
    return measureSinks(sinks, seconds);
}

double ControllerOnPipeWire::level(const std::string& sink) {
    return levels({sink})[0].peak;
}

bool ControllerOnPipeWire::logged(const std::string& line) const {
    // Matches a whole message exactly, not a substring.
    return std::find(log.begin(), log.end(), line) != log.end();
}

} // namespace halvora::pwtest
