#pragma once

#include "audio/hal/MainQueue.h"
#include "audio/hal/PermissionService.h"

#include <functional>
#include <string_view>

namespace halvora::hal::AudioPermission {

/// The user's consent to audio capture.
enum class State {
    granted,
    denied,
    notDetermined,
};

/// "granted", "denied", "notDetermined": the form the engine log writes.
std::string_view name(State state) noexcept;

/// The current consent. A platform without a consent store allows capture: `granted`.
/// Main thread.
State current(PermissionService& service);

/// Asks the user for consent. `callback` runs on the main queue with the answer, whichever
/// thread the service answers on. When the platform offers no way to ask, `callback` runs at
/// once on the calling thread with true (capture is then allowed). `mainQueue` must outlive
/// the pending answer. Main thread.
void requestAccess(PermissionService& service, MainQueue& mainQueue,
                   std::function<void(bool granted)> callback);

} // namespace halvora::hal::AudioPermission
