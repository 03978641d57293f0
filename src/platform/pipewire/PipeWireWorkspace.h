#pragma once

#include "audio/hal/Workspace.h"
#include "platform/pipewire/AppIdentity.h"

namespace halvora::pw {

class PipeWireHardware;

/// The running applications on a Linux desktop, as far as sound is concerned: every process
/// with audio streams and the processes it descends from, each with the identifier, name and
/// icon the hardware layer reports for it too.
///
/// A process is a user application (bundle path extension "app", regular policy) when it has a
/// visible desktop entry or an application identifier of its own (a sandbox app id, an
/// application.id), or when it has streams and no ancestor that is one; anything else is a
/// helper (prohibited policy). The responsible process of a helper is its nearest ancestor that
/// is a user application, short of a terminal emulator. Identities and ancestors come from
/// the hardware's view (resolved once per process on its identity worker); only a process the
/// graph does not list is looked up in /proc on the calling thread. Main thread.
class PipeWireWorkspace final : public hal::Workspace {
public:
    explicit PipeWireWorkspace(PipeWireHardware& hardware)
        : m_hardware(hardware) {}

    std::vector<hal::RunningApplication> runningApplications() const override;
    std::optional<std::int32_t> responsiblePID(std::int32_t pid) const override;

private:
    static hal::RunningApplication describe(std::int32_t pid, const AppIdentity& identity);

    PipeWireHardware& m_hardware;
};

} // namespace halvora::pw
