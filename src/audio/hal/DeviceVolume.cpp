/*
 * Reads and writes a device's output volume and mute as two separate properties, keeping
 * non-finite and out-of-range volumes from both the caller and the hardware.
 */
#include "audio/hal/DeviceVolume.h"

#include "audio/hal/HAL.h"

#include <algorithm>
#include <cmath>

namespace halvora::hal::DeviceVolumes {

std::optional<DeviceVolume> read(AudioHardware& hw, AudioObjectID device) {
    const auto scalar = HAL::value<float>(hw, device, kPropertyVolumeScalar, kScopeOutput);
    if (!scalar || !std::isfinite(*scalar)) return std::nullopt;
    const auto mute = HAL::value<std::uint32_t>(hw, device, kPropertyMute, kScopeOutput);
    return DeviceVolume{std::clamp(*scalar, 0.0f, 1.0f), mute.value_or(0) != 0};
}

OSStatus setScalar(AudioHardware& hw, AudioObjectID device, float scalar) {
    // The test precedes the clamp because std::clamp is not meant for NaN. Infinity is refused as
    // well, whereas a finite 1.2 is written as 1.
    if (!std::isfinite(scalar)) return kStatusParamError;
    const float value = std::clamp(scalar, 0.0f, 1.0f);
    return hw.setPropertyData(device, {kPropertyVolumeScalar, kScopeOutput, kElementMain}, sizeof value,
                              &value);
}

OSStatus setMuted(AudioHardware& hw, AudioObjectID device, bool muted) {
    const std::uint32_t value = muted ? 1u : 0u;
    return hw.setPropertyData(device, {kPropertyMute, kScopeOutput, kElementMain}, sizeof value, &value);
}

} // namespace halvora::hal::DeviceVolumes
