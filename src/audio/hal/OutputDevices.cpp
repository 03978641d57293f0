/*
 * Answers questions about output devices by reading properties through HAL on each call; nothing
 * is kept between calls, and a value that cannot be read becomes a skipped device, an absent
 * result or the default pair.
 */
#include "audio/hal/OutputDevices.h"

#include "audio/hal/HAL.h"

#include <array>

namespace halvora::hal::OutputDevices {

std::vector<OutputDevice> all(AudioHardware& hw) {
    std::vector<OutputDevice> devices;
    for (const AudioObjectID id : HAL::getArray(hw, kSystemObject, kPropertyDevices, kScopeGlobal)) {
        // A device without output streams (a microphone) cannot play.
        if (HAL::getArray(hw, id, kPropertyStreams, kScopeOutput).empty()) continue;
        auto uid = HAL::string(hw, id, kPropertyDeviceUID);
        if (!uid) continue;
        // Tested before the name is read, so a tap aggregate is dropped without a second look-up.
        if (uid->starts_with(kTapDeviceUIDPrefix)) continue;
        auto name = HAL::string(hw, id, kPropertyName);
        if (!name) continue;
        devices.push_back(OutputDevice{id, std::move(*uid), std::move(*name)});
    }
    return devices;
}

std::optional<std::string> defaultOutputUID(AudioHardware& hw) {
    const auto device = HAL::value<AudioObjectID>(hw, kSystemObject, kPropertyDefaultOutputDevice);
    if (!device || *device == kUnknownObject) return std::nullopt;
    return HAL::string(hw, *device, kPropertyDeviceUID);
}

StereoChannels stereoChannels(AudioHardware& hw, AudioObjectID device) {
    const auto pair = HAL::value<std::array<std::uint32_t, 2>>(
        hw, device, kPropertyPreferredChannelsForStereo, kScopeOutput);
    // A zero in either place discards the whole pair: (3, 0) gives (1, 2), not (3, 2).
    if (!pair || (*pair)[0] == 0 || (*pair)[1] == 0) return StereoChannels{};
    return StereoChannels{(*pair)[0], (*pair)[1]};
}

} // namespace halvora::hal::OutputDevices
