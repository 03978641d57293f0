#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace halvora::hal {

/// The platform's store of the user's consent to audio capture. AudioPermission turns this into
/// its three-way state and moves answers onto the main queue.
class PermissionService {
public:
    virtual ~PermissionService() = default;

    /// The raw consent check: 0 granted, 1 denied, any other value not yet determined. Absent
    /// when the platform has no consent store (capture is then always allowed).
    virtual std::optional<std::int32_t> preflight() = 0;

    /// Asks the user. Returns false when the platform offers no way to ask; `completion` is then
    /// never called. Otherwise `completion` is called exactly once, with whether consent was
    /// given, on a thread of the service's choosing.
    virtual bool request(std::function<void(bool granted)> completion) = 0;

    /// Opens the system's settings page for the audio-capture consent.
    virtual void openSettings() = 0;
};

} // namespace halvora::hal
