#include "audio/hal/AudioPermission.h"

#include <memory>
#include <utility>

namespace halvora::hal::AudioPermission {

namespace {
// The consent store's preflight answers.
constexpr std::int32_t kPreflightGranted = 0;
constexpr std::int32_t kPreflightDenied = 1;
} // namespace

std::string_view name(State state) noexcept {
    switch (state) {
    case State::granted:
        return "granted";
    case State::denied:
        return "denied";
    case State::notDetermined:
        return "notDetermined";
    }
    return "notDetermined";
}

State current(PermissionService& service) {
    const auto answer = service.preflight();
    if (!answer) return State::granted;
    switch (*answer) {
    case kPreflightGranted:
        return State::granted;
    case kPreflightDenied:
        return State::denied;
    default:
        return State::notDetermined;
    }
}

void requestAccess(PermissionService& service, MainQueue& mainQueue,
                   std::function<void(bool granted)> callback) {
    // The callback is shared rather than moved into the completion: if the service reports that
    // it cannot ask, it may already have dropped the completion, and the callback is still ours.
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(callback));
    MainQueue* queue = &mainQueue;
    const bool asked = service.request([queue, shared](bool granted) {
        queue->post([shared, granted] {
            if (*shared) (*shared)(granted);
        });
    });
    if (!asked && *shared) (*shared)(true);
}

} // namespace halvora::hal::AudioPermission
