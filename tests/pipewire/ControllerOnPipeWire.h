#pragma once

// The whole controller over the real PipeWire backend on a private session, as the suites that
// drive it end to end need it: the session and the backend connected to it, a granted
// permission, settings and music folders of the test's own, and the engine log kept in memory.

#include "PwSession.h"

#include "audio/controller/AudioController.h"
#include "audio/controller/QtMainQueue.h"
#include "platform/pipewire/PipeWireHardware.h"
#include "platform/pipewire/PipeWireWorkspace.h"
#include "platform/sim/SimPermissionService.h"

#include "QtTestApp.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvora::pwtest {

/// Skips where the session tools are missing; otherwise every test starts with a controller
/// that has seen the session's two sinks ("speakers", the default, and "headphones").
class ControllerOnPipeWire : public ::testing::Test {
protected:
    void SetUp() override;
    /// Shuts the controller down before the backend goes, and the session last.
    void TearDown() override;

    /// The backend and the controller on the running session, as a start of the program makes
    /// them (SetUp does it first); with the settings of the last run.
    void startController();
    /// Shuts the controller down and disconnects, as a quit does; the session runs on.
    void stopController();

    /// Runs the event loop until `done` holds or `ms` pass. Returns whether it held.
    bool waitFor(const std::function<bool()>& done, int ms = 10000);

    /// A path in the test program's scratch folder, ending in `suffix`, removed when the test ends.
    std::string scratchFile(const std::string& suffix = ".wav");
    /// A stereo sine tone for pw-cat to play, long enough to outlast any test.
    std::string tone(double frequency, double amplitude, double seconds = 60);

    /// The sinks' levels once the controller has had time to hand a change to the callback.
    std::vector<Measurement> levels(const std::vector<std::string>& sinks, double seconds = 0.6);
    double level(const std::string& sink = "speakers");

    /// Whether the engine log holds exactly `line`.
    bool logged(const std::string& line) const;

    QTemporaryDir dir;
    controller::QtMainQueue queue{&halvora::testing::qtApp()};
    std::unique_ptr<Session> session;
    std::unique_ptr<pw::PipeWireHardware> hardware;
    std::unique_ptr<pw::PipeWireWorkspace> workspace;
    sim::SimPermissionService permission;
    std::unique_ptr<controller::AudioController> mixer;
    std::vector<std::string> log;
    std::vector<std::string> files;
};

} // namespace halvora::pwtest
