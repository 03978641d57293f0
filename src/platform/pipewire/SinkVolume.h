#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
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

/// One active route of a sound card (an output's port: speakers, headphones), as its Route param
/// carries it. A card's sink plays through the route whose `device` is the sink's
/// `card.profile.device`; its volume lives there, and the desktop's applet sets it there.
struct DeviceRoute {
    int index = -1;
    int device = -1;
    std::optional<SinkVolume> volume;
    bool operator==(const DeviceRoute&) const = default;
};

/// A Route param; absent when it is not one (or names no index and device).
std::optional<DeviceRoute> parseRoute(const spa_pod* route);

/// The route a sink plays through: the card's route for the sink's card.profile.device, when
/// the sink belongs to a card and that route carries a volume. Absent: the sink's own Props hold
/// its volume.
const DeviceRoute* routeOfSink(const std::map<std::uint32_t, std::vector<DeviceRoute>>& routesByDevice,
                               const std::string& deviceId, const std::string& cardProfileDevice);

/// The volume in a Props param; absent when it carries no channelVolumes (a node's Props may
/// come in several objects, only one of them with the volume).
std::optional<SinkVolume> parseVolume(const spa_pod* props);

/// Builds a Props param that sets `channels` and/or `mute`, and hands it to `use`.
template <typename Use>
void withVolumeProps(const std::vector<float>* channels, std::optional<bool> mute, Use&& use);

/// Builds a Route param that sets `channels` and/or `mute` on the route and keeps them (as the
/// session manager keeps a route's volume across restarts), and hands it to `use`.
template <typename Use>
void withRouteVolume(const DeviceRoute& route, const std::vector<float>* channels, std::optional<bool> mute,
                     Use&& use);

namespace detail {
/// Write the param into `buffer` (at least 1 KiB); null when it does not fit.
const spa_pod* buildVolumeProps(void* buffer, unsigned size, const std::vector<float>* channels,
                                std::optional<bool> mute);
const spa_pod* buildRouteVolume(void* buffer, unsigned size, const DeviceRoute& route,
                                const std::vector<float>* channels, std::optional<bool> mute);
} // namespace detail

template <typename Use>
void withVolumeProps(const std::vector<float>* channels, std::optional<bool> mute, Use&& use) {
    alignas(8) unsigned char buffer[1024];
    if (const spa_pod* pod = detail::buildVolumeProps(buffer, sizeof buffer, channels, mute)) use(pod);
}

template <typename Use>
void withRouteVolume(const DeviceRoute& route, const std::vector<float>* channels, std::optional<bool> mute,
                     Use&& use) {
    alignas(8) unsigned char buffer[1024];
    if (const spa_pod* pod = detail::buildRouteVolume(buffer, sizeof buffer, route, channels, mute)) use(pod);
}

} // namespace halvora::pw
