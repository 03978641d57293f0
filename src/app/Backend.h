#pragma once

#include "app/CommandLine.h"
#include "audio/controller/ControllerServices.h"
#include "audio/controller/QtMainQueue.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace halvora::sim {
class SimAudioSystem;
class SimWorkspace;
} // namespace halvora::sim

namespace halvora::app {

// The simulated backend's desktop, so that a newcomer without a sound server sees a working
// mixer: three outputs (speakers, the default; headphones; a USB headset with a microphone) and
// four applications: Music and Browser play tones, Zoom (an identifier of the default call-app
// list) joins a call on the headset when asked, and Videos is open with nothing playing.
struct SimulatedWorld {
    hal::AudioObjectID speakers = 0;
    hal::AudioObjectID headphones = 0;
    hal::AudioObjectID headset = 0;
    hal::AudioObjectID callProcess = 0;
};
SimulatedWorld buildSimulatedWorld(sim::SimAudioSystem& hardware, sim::SimWorkspace& workspace);
// The call app in a call (it plays the far end on the headset and captures its microphone) or
// out of it (silent). HALVORA_SIM_CALL=1 starts the simulated backend in a call.
void setSimulatedCall(sim::SimAudioSystem& hardware, const SimulatedWorld& world, bool inCall);

// The audio system and platform services one run of the program talks to: PipeWire when a
// session is running, the simulated system otherwise; either one when asked (--backend, --demo).
class Backend {
public:
    enum class Kind { pipewire, simulated };

    // Picks the backend; `notice` receives the one line that says which was chosen when it is not
    // the real one. A PipeWire backend asked for by name is never replaced by the simulated one:
    // without a session there is no backend (nullptr), and `notice` says why.
    static std::unique_ptr<Backend> create(BackendChoice choice, QObject* mainThreadContext, QString& notice);

    virtual ~Backend() = default;
    Kind kind() const { return m_kind; }
    // Everything the live controller needs; the objects behind the pointers live as long as this.
    const controller::ControllerServices& services() const { return m_services; }
    // Opens the platform's privacy settings for audio capture (the permission page's button).
    virtual void openPermissionSettings() = 0;
    // The heartbeats of the sound server's loop, when the backend runs one (any thread).
    virtual std::function<std::uint64_t()> audioLoopBeats() const { return {}; }

protected:
    explicit Backend(Kind kind, QObject* mainThreadContext);
    void fillCommonServices(bool separateSettings);

    Kind m_kind;
    controller::QtMainQueue m_mainQueue;
    controller::ControllerServices m_services;
};

} // namespace halvora::app
