/*
 * Chooses and assembles the audio system for one run. Each concrete backend owns its platform
 * objects as members and publishes raw pointers to them in m_services, which the constructors fill
 * in steps: the base adds the main queue, the middle class the desktop services, and the final
 * class its hardware, workspace and permission before calling fillCommonServices().
 * Backend::create() builds the PipeWire variant to find out whether a session exists and falls
 * back to the simulated one if the choice allows it. The simulated desktop is filled by
 * buildSimulatedWorld(), whose returned IDs setSimulatedCall() uses to switch the call on and off.
 */
#include "app/Backend.h"

#include "app/Version.h"
#include "model/settings/SettingsFile.h"
#include "platform/linux/FileManagerReveal.h"
#include "platform/linux/QtFolderChooser.h"
#include "platform/linux/XdgAutostartLoginItem.h"
#include "platform/pipewire/PipeWireHardware.h"
#include "platform/pipewire/PipeWireWorkspace.h"
#include "platform/sim/SimAudioSystem.h"
#include "platform/sim/SimPermissionService.h"
#include "platform/sim/SimWorkspace.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <unistd.h>

namespace halvora::app {

namespace {

// PipeWire has no consent store: any client of the user's session may capture.
class NoConsentStore final : public hal::PermissionService {
public:
    std::optional<std::int32_t> preflight() override { return std::nullopt; }
    // The callback is dropped without being called; the returned false is all the caller gets.
    bool request(std::function<void(bool)>) override { return false; }
    void openSettings() override {}
};

// Shared by both backends, so the simulated one also works with the desktop's real login item,
// folder chooser and file manager.
class DesktopServicesBackend : public Backend {
protected:
    // applicationFilePath() needs an existing QCoreApplication, so a backend must be created after
    // it.
    DesktopServicesBackend(Kind kind, QObject* context)
        : Backend(kind, context)
        , m_loginItem(platform::XdgAutostartLoginItem::defaultEntryFile(),
                      QCoreApplication::applicationFilePath().toStdString()) {
        m_services.loginItem = &m_loginItem;
        m_services.folderChooser = &m_folderChooser;
        m_services.fileReveal = &m_fileReveal;
    }

    platform::XdgAutostartLoginItem m_loginItem;
    platform::QtFolderChooser m_folderChooser;
    platform::FileManagerReveal m_fileReveal;
};

class PipeWireBackend final : public DesktopServicesBackend {
public:
    explicit PipeWireBackend(QObject* context)
        : DesktopServicesBackend(Kind::pipewire, context)
        , m_hardware(pw::PipeWireHardware::connect(m_mainQueue)) {
        // Without a session m_hardware is null, no workspace is made and both service pointers
        // below are null. Such an object is unusable as a backend; create() checks connected() and
        // discards it.
        if (m_hardware) m_workspace = std::make_unique<pw::PipeWireWorkspace>(*m_hardware);
        m_services.hardware = m_hardware.get();
        m_services.workspace = m_workspace.get();
        m_services.permission = &m_permission;
        fillCommonServices(false);
    }
    bool connected() const { return m_hardware != nullptr; }
    void openPermissionSettings() override { m_permission.openSettings(); }
    std::function<std::uint64_t()> audioLoopBeats() const override {
        if (!m_hardware) return {};
        // Captures the raw hardware pointer, so the returned function must not be called once this
        // backend is destroyed.
        return [hardware = m_hardware.get()] { return hardware->loopBeats(); };
    }

private:
    std::unique_ptr<pw::PipeWireHardware> m_hardware;
    std::unique_ptr<pw::PipeWireWorkspace> m_workspace; // destroyed before the hardware it reads
    NoConsentStore m_permission;
};

// A small desktop of its own (buildSimulatedWorld), so the panel has something to show and to
// process. HALVORA_SIM_PERMISSION ("denied", "notDetermined") starts it without capture consent,
// which is how the permission page is reached on Linux; HALVORA_SIM_CALL=1 starts it in a call.
class SimulatedBackend final : public DesktopServicesBackend {
public:
    explicit SimulatedBackend(QObject* context)
        : DesktopServicesBackend(Kind::simulated, context)
        , m_hardware(m_mainQueue) {
        // The desktop, the call state and the permission are all set up before startRealtime().
        const SimulatedWorld world = buildSimulatedWorld(m_hardware, m_workspace);
        if (qEnvironmentVariable("HALVORA_SIM_CALL") == QLatin1String("1"))
            setSimulatedCall(m_hardware, world, true);
        const QString permission = qEnvironmentVariable("HALVORA_SIM_PERMISSION");
        // Any other value, or an unset variable, means granted.
        m_permission.setPreflight(permission == QLatin1String("denied") ? sim::SimPermissionService::kDenied
                                  : permission == QLatin1String("notDetermined")
                                      ? sim::SimPermissionService::kNotDetermined
                                      : sim::SimPermissionService::kGranted);
        m_permission.setAutoAnswer(true, std::chrono::milliseconds(300));
        m_hardware.startRealtime();

        m_services.hardware = &m_hardware;
        m_services.workspace = &m_workspace;
        m_services.permission = &m_permission;
        fillCommonServices(true);
    }
    // The destructor body runs while all members still exist, so the realtime side stops before
    // the workspace, which is destroyed ahead of the hardware, goes away.
    ~SimulatedBackend() override { m_hardware.stopRealtime(); }
    void openPermissionSettings() override { m_permission.openSettings(); }

private:
    sim::SimAudioSystem m_hardware;
    sim::SimWorkspace m_workspace;
    sim::SimPermissionService m_permission;
};

// Given to both the workspace application and the audio process, as the demo players do with
// theirs, so that the two entries name the same program.
constexpr std::int32_t kCallPID = 41003;

} // namespace

SimulatedWorld buildSimulatedWorld(sim::SimAudioSystem& hardware, sim::SimWorkspace& workspace) {
    SimulatedWorld world;
    // The devices come first because their IDs are needed further down: the speakers as the
    // default output, the headset for the call process.
    world.speakers = hardware.addDevice(sim::SimDeviceSetup::output("sim.speakers", "Speakers"));
    world.headphones = hardware.addDevice(sim::SimDeviceSetup::output("sim.headphones", "Headphones"));
    // The headset's microphone hears a quiet voice-band tone.
    world.headset = hardware.addDevice(sim::SimDeviceSetup::output("sim.headset", "USB Headset")
                                           .withInputs({1})
                                           .withInput(sim::SimSignal::sine(300.0, 0.1f)));
    hardware.setDefaultOutputDevice(world.speakers);
    struct DemoApp {
        std::int32_t pid;
        const char* bundleID;
        const char* name;
        double frequency;
        float amplitude;
        const char* playing; // the title its stream carries
    };
    const DemoApp players[] = {{41001, "org.example.Music", "Music", 220.0, 0.5f, "Midnight City"},
                               {41002, "org.example.Browser", "Browser", 440.0, 0.3f, "A Walk in the Alps"}};
    // Each player is entered twice under one pid and bundle ID: in the workspace as an application
    // and in the hardware as a process with a tone.
    for (const auto& app : players) {
        workspace.addApplication(sim::SimWorkspace::userApp(app.pid, app.bundleID, app.name));
        hardware.addProcess(
            sim::SimProcessSetup::player(app.pid, app.bundleID, sim::SimSignal::sine(app.frequency, app.amplitude))
                .withMediaTitle(app.playing));
    }
    workspace.addApplication(sim::SimWorkspace::userApp(kCallPID, "us.zoom.xos", "Zoom"));
    // Starts silent and not playing, which is the same state setSimulatedCall() restores when a
    // call ends, apart from the input flag it also clears.
    world.callProcess =
        hardware.addProcess(sim::SimProcessSetup::player(kCallPID, "us.zoom.xos", sim::SimSignal::silence())
                                .playing(false)
                                .onDevice(world.headset));
    // Open, paused: it has an audio process but gets a row only once it plays.
    workspace.addApplication(sim::SimWorkspace::userApp(41004, "org.example.Videos", "Videos"));
    hardware.addProcess(
        sim::SimProcessSetup::player(41004, "org.example.Videos", sim::SimSignal::sine(330.0, 0.4f))
            .playing(false));
    return world;
}

// The world must come from buildSimulatedWorld() on this same hardware, since callProcess is an ID
// within it; a default SimulatedWorld holds 0 there.
void setSimulatedCall(sim::SimAudioSystem& hardware, const SimulatedWorld& world, bool inCall) {
    // The far end's voice while in a call; the process stays (the app is still open) after it.
    hardware.setProcessSignal(world.callProcess,
                              inCall ? sim::SimSignal::sine(500.0, 0.2f) : sim::SimSignal::silence());
    hardware.setProcessRunningOutput(world.callProcess, inCall);
    hardware.setProcessRunningInput(world.callProcess, inCall);
}

// The queue is a base class member, so it exists before the derived hardware members that are
// built with it and is destroyed after them.
Backend::Backend(Kind kind, QObject* mainThreadContext)
    : m_kind(kind)
    , m_mainQueue(mainThreadContext) {
    m_services.mainQueue = &m_mainQueue;
}

// Fills in the values that do not depend on the kind of audio system; each final class calls it at
// the end of its constructor.
void Backend::fillCommonServices(bool separateSettings) {
    // The simulated desktop's applications must not end up in the user's real settings.
    const auto settingsFile = settings::SettingsFile::defaultURL();
    // A default of dir/name becomes dir/simulated/name, so the two kinds of run never share a
    // file.
    m_services.settingsFile =
        separateSettings ? settingsFile.parent_path() / "simulated" / settingsFile.filename() : settingsFile;
    // Qt returns an empty string when it cannot determine the location, and musicFolder is then
    // empty too.
    m_services.musicFolder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation).toStdString();
    m_services.shortVersion = std::string(kShortVersion);
    m_services.ownPID = static_cast<std::int32_t>(::getpid());
    m_services.log = controller::engineLogFunction();
}

// When PipeWire connects, notice is left untouched, so a caller that tests it should pass in an
// empty string.
std::unique_ptr<Backend> Backend::create(BackendChoice choice, QObject* mainThreadContext, QString& notice) {
    if (choice == BackendChoice::simulated) {
        notice = QStringLiteral("halvora: using the simulated audio system, as asked");
        return std::make_unique<SimulatedBackend>(mainThreadContext);
    }
    // Connecting happens in the constructor, so trying PipeWire means building the whole backend.
    auto pipewire = std::make_unique<PipeWireBackend>(mainThreadContext);
    if (pipewire->connected()) return pipewire;
    // Destroys the failed backend before a simulated one is built on the same context.
    pipewire.reset();
    if (choice == BackendChoice::pipewire) {
        notice = QStringLiteral("halvora: no PipeWire session is running (--backend pipewire)");
        return nullptr;
    }
    notice = QStringLiteral("halvora: no PipeWire session is running; using the simulated audio system");
    return std::make_unique<SimulatedBackend>(mainThreadContext);
}

} // namespace halvora::app
