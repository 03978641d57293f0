#pragma once

#include "audio/hal/AudioHardware.h"
#include "audio/hal/HardwareTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::hal {

/// A device that can play sound.
struct OutputDevice {
    /// The layer's object ID; valid while the device exists.
    AudioObjectID id = kUnknownObject;
    /// Persistent unique ID: what the settings store as an application's output and what a tap
    /// is given.
    std::string uid;
    /// Display name.
    std::string name;

    friend bool operator==(const OutputDevice&, const OutputDevice&) = default;
};

/// The 1-based device channels that carry stereo left and right. Both may be the same channel;
/// the renderer then mixes to mono.
struct StereoChannels {
    std::int64_t left = 1;
    std::int64_t right = 2;

    friend bool operator==(const StereoChannels&, const StereoChannels&) = default;
};

namespace OutputDevices {

/// UID prefix of the per-application aggregate devices this program creates. They have output
/// streams, but playing an application "on" one of them would route it into itself.
inline constexpr std::string_view kTapDeviceUIDPrefix = "com.halvora.tap.";

/// Every device with at least one output stream and a readable UID and name, except our own tap
/// aggregates, in the layer's order. Main thread.
std::vector<OutputDevice> all(AudioHardware& hw);

/// UID of the system's default output device; absent when it cannot be read or is none.
std::optional<std::string> defaultOutputUID(AudioHardware& hw);

/// The device's preferred stereo pair; (1, 2) when unreadable or when either channel is 0.
StereoChannels stereoChannels(AudioHardware& hw, AudioObjectID device);

} // namespace OutputDevices
} // namespace halvora::hal

template <> struct std::hash<halvora::hal::OutputDevice> {
    std::size_t operator()(const halvora::hal::OutputDevice& d) const noexcept {
        std::size_t h = std::hash<std::uint32_t>{}(d.id);
        const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>{}(d.uid));
        mix(std::hash<std::string>{}(d.name));
        return h;
    }
};
