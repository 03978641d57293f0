/*
 * Translates between PipeWire's volume params and the position of a volume control. parseVolume()
 * and parseRoute() read pods into plain values, routeOfSink() picks the card route that holds a
 * sink's volume, and scalarOf() and channelsFor() convert between gains per channel and one cubic
 * scale. The builders under detail write new values into a pod in the caller's buffer, so the pod
 * lives only as long as that buffer.
 */
#include "platform/pipewire/SinkVolume.h"

#include <spa/param/param.h>
#include <spa/param/props.h>
#include <spa/param/route.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace halvora::pw {

namespace {
// More channels than any sink has; what a param carries beyond this is not a volume we show.
constexpr std::uint32_t kMaxChannels = 64;
} // namespace

// Takes the cube root of the loudest gain: channels of 0.125 and 0.064 give 0.5. Gains above 1
// read as 1, and a volume without channels reads as 0.
float scalarOf(const SinkVolume& volume) {
    if (volume.channels.empty()) return 0.0f;
    const float loudest = *std::max_element(volume.channels.begin(), volume.channels.end());
    return std::clamp(std::cbrt(std::max(loudest, 0.0f)), 0.0f, 1.0f);
}

std::vector<float> channelsFor(const SinkVolume& volume, float scalar) {
    // NaN and infinity become 0 first, since clamp would let a NaN through.
    const float s = std::clamp(std::isfinite(scalar) ? scalar : 0.0f, 0.0f, 1.0f);
    const float gain = s * s * s;
    // Without known channels two are assumed; loudest is then 0, which keeps the loop below from
    // indexing the empty vector.
    const std::size_t count = volume.channels.empty() ? 2 : volume.channels.size();
    const float loudest =
        volume.channels.empty() ? 0.0f : *std::max_element(volume.channels.begin(), volume.channels.end());
    std::vector<float> out(count, gain);
    // Channels at 0.5 and 0.25 with the control at 0.5 become 0.125 and 0.0625, the loudest
    // landing on the gain. When loudest is 0 there is no share to keep, and the division is
    // skipped.
    if (loudest > 0.0f)
        for (std::size_t i = 0; i < count; ++i)
            out[i] = gain * std::max(volume.channels[i], 0.0f) / loudest;
    return out;
}

std::optional<SinkVolume> parseVolume(const spa_pod* props) {
    if (props == nullptr || !spa_pod_is_object_type(props, SPA_TYPE_OBJECT_Props)) return std::nullopt;
    // Both properties are optional to the parser, so a missing mute reads as false, while missing
    // channelVolumes shows as the null tested below.
    const spa_pod* channels = nullptr;
    bool mute = false;
    if (spa_pod_parse_object(props, SPA_TYPE_OBJECT_Props, nullptr, SPA_PROP_channelVolumes,
                             SPA_POD_OPT_Pod(&channels), SPA_PROP_mute, SPA_POD_OPT_Bool(&mute)) < 0)
        return std::nullopt;
    if (channels == nullptr) return std::nullopt;
    float values[kMaxChannels];
    const std::uint32_t n = spa_pod_copy_array(channels, SPA_TYPE_Float, values, kMaxChannels);
    if (n == 0) return std::nullopt;
    SinkVolume volume;
    volume.channels.assign(values, values + n);
    volume.mute = mute;
    return volume;
}

std::optional<DeviceRoute> parseRoute(const spa_pod* route) {
    if (route == nullptr || !spa_pod_is_object_type(route, SPA_TYPE_OBJECT_ParamRoute)) return std::nullopt;
    std::int32_t index = -1;
    std::int32_t device = -1;
    const spa_pod* props = nullptr;
    // Index and device are required, so the parse fails without them; props is optional, and
    // parseVolume() turns its null into a route without a volume.
    if (spa_pod_parse_object(route, SPA_TYPE_OBJECT_ParamRoute, nullptr, SPA_PARAM_ROUTE_index,
                             SPA_POD_Int(&index), SPA_PARAM_ROUTE_device, SPA_POD_Int(&device),
                             SPA_PARAM_ROUTE_props, SPA_POD_OPT_Pod(&props)) < 0)
        return std::nullopt;
    return DeviceRoute{index, device, parseVolume(props)};
}

// The result points into routesByDevice and holds only until that map or the vector in it changes.
const DeviceRoute* routeOfSink(const std::map<std::uint32_t, std::vector<DeviceRoute>>& routesByDevice,
                               const std::string& deviceId, const std::string& cardProfileDevice) {
    // An empty string would pass the checks below as 0, since the conversion stops at once with
    // end on the terminator.
    if (deviceId.empty() || cardProfileDevice.empty()) return nullptr;
    char* end = nullptr;
    const unsigned long id = std::strtoul(deviceId.c_str(), &end, 10);
    if (end == nullptr || *end != '\0') return nullptr;
    const long wanted = std::strtol(cardProfileDevice.c_str(), &end, 10);
    if (end == nullptr || *end != '\0') return nullptr;
    const auto routes = routesByDevice.find(static_cast<std::uint32_t>(id));
    if (routes == routesByDevice.end()) return nullptr;
    for (const DeviceRoute& route : routes->second)
        if (route.device == wanted && route.volume) return &route;
    return nullptr;
}

namespace detail {

namespace {

/// A Props object with the volume and/or mute, `paramId` as its id (the param it goes in).
void addVolumeProps(spa_pod_builder& b, std::uint32_t paramId, const std::vector<float>* channels,
                    std::optional<bool> mute) {
    spa_pod_frame frame;
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Props, paramId);
    // What is not given is left out of the object rather than written with a default, so a mute
    // alone carries no volumes.
    if (channels != nullptr && !channels->empty()) {
        spa_pod_builder_prop(&b, SPA_PROP_channelVolumes, 0);
        spa_pod_builder_array(
            &b, sizeof(float), SPA_TYPE_Float,
            static_cast<std::uint32_t>(std::min<std::size_t>(channels->size(), kMaxChannels)),
            channels->data());
    }
    if (mute) {
        spa_pod_builder_prop(&b, SPA_PROP_mute, 0);
        spa_pod_builder_bool(&b, *mute);
    }
    spa_pod_builder_pop(&b, &frame);
}

/// The pod at the builder's start; null when the buffer overflowed (the builder's state then
/// counts more than was written, and the pod is not whole).
const spa_pod* whole(const spa_pod_builder& b, void* buffer, unsigned size) {
    return b.state.offset > size ? nullptr : static_cast<const spa_pod*>(buffer);
}

} // namespace

const spa_pod* buildRouteVolume(void* buffer, unsigned size, const DeviceRoute& route,
                                const std::vector<float>* channels, std::optional<bool> mute) {
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, size);
    spa_pod_frame frame;
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_ParamRoute, SPA_PARAM_Route);
    spa_pod_builder_add(&b, SPA_PARAM_ROUTE_index, SPA_POD_Int(route.index), SPA_PARAM_ROUTE_device,
                        SPA_POD_Int(route.device), 0);
    // Writes only the key; the Props object pushed next becomes its value, so nothing may come
    // between them.
    spa_pod_builder_prop(&b, SPA_PARAM_ROUTE_props, 0);
    addVolumeProps(b, SPA_PARAM_Route, channels, mute);
    spa_pod_builder_add(&b, SPA_PARAM_ROUTE_save, SPA_POD_Bool(true), 0);
    spa_pod_builder_pop(&b, &frame);
    return whole(b, buffer, size);
}

const spa_pod* buildVolumeProps(void* buffer, unsigned size, const std::vector<float>* channels,
                                std::optional<bool> mute) {
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, size);
    addVolumeProps(b, SPA_PARAM_Props, channels, mute);
    return whole(b, buffer, size);
}

} // namespace detail
} // namespace halvora::pw
