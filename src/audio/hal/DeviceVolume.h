#pragma once

#include "audio/hal/AudioHardware.h"
#include "audio/hal/HardwareTypes.h"

#include <optional>

namespace halvora::hal {

/// A device's own volume and mute, as the desktop's sound control shows them.
struct DeviceVolume {
    /// The volume control's position, 0 … 1 (not a linear gain).
    float scalar = 1.0f;
    bool muted = false;

    friend bool operator==(const DeviceVolume&, const DeviceVolume&) = default;
};

namespace DeviceVolumes {

/// The output volume and mute of `device`; absent when the device has no volume control (or the
/// volume cannot be read). A mute that cannot be read counts as not muted. Main thread.
std::optional<DeviceVolume> read(AudioHardware& hw, AudioObjectID device);

/// Sets the output volume; `scalar` is held to 0 … 1. Main thread.
OSStatus setScalar(AudioHardware& hw, AudioObjectID device, float scalar);
OSStatus setMuted(AudioHardware& hw, AudioObjectID device, bool muted);

} // namespace DeviceVolumes
} // namespace halvora::hal
