#pragma once

#include <optional>
#include <vector>

struct spa_pod;

namespace halvora::pw {

/// A sink's own volume as its Props param carries it: one linear gain per channel, and mute.
struct SinkVolume {
    std::vector<float> channels;
    bool mute = false;
    bool operator==(const SinkVolume&) const = default;
};

/// The position of the desktop's volume control for `volume`. The control is cubic (as wpctl and
/// the pulse server show it: 50 % is a gain of 0.125); the loudest channel decides.
float scalarOf(const SinkVolume& volume);
/// The channel gains for the control at `scalar` (0 … 1): every channel keeps its share of the
/// loudest, so a balance set elsewhere survives; from silence all channels get the same gain.
std::vector<float> channelsFor(const SinkVolume& volume, float scalar);

/// The volume in a Props param; absent when it carries no channelVolumes (a node's Props may
/// come in several objects, only one of them with the volume).
std::optional<SinkVolume> parseVolume(const spa_pod* props);

/// Builds a Props param that sets `channels` and/or `mute`, and hands it to `use`.
template <typename Use>
void withVolumeProps(const std::vector<float>* channels, std::optional<bool> mute, Use&& use);

namespace detail {
/// Writes the param into `buffer` (at least 1 KiB); null when it does not fit.
const spa_pod* buildVolumeProps(void* buffer, unsigned size, const std::vector<float>* channels,
                                std::optional<bool> mute);
} // namespace detail

template <typename Use>
void withVolumeProps(const std::vector<float>* channels, std::optional<bool> mute, Use&& use) {
    alignas(8) unsigned char buffer[1024];
    if (const spa_pod* pod = detail::buildVolumeProps(buffer, sizeof buffer, channels, mute)) use(pod);
}

} // namespace halvora::pw
