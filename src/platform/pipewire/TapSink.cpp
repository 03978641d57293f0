#include "platform/pipewire/TapSink.h"

#include <pipewire/pipewire.h>

namespace halvora::pw {

pw_properties* tapSinkProperties(const std::string& name, const std::string& description) {
    // The session manager's restore-stream remembers the volume of every Audio/* node that has
    // no device routes, by node name, for good (WirePlumber 0.4.13 restore-stream.lua): four
    // lines for every tap sink ever made. A tap sink's volume is nothing to remember (it never
    // reaches our filter), so it says it has a route and is left out; the state.restore-* flags
    // say the same to the versions that read them from the node.
    return pw_properties_new("factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, name.c_str(),
                             PW_KEY_NODE_DESCRIPTION, description.c_str(), PW_KEY_MEDIA_CLASS, "Audio/Sink",
                             "audio.position", "FL,FR", "monitor.channel-volumes", "false", PW_KEY_NODE_VIRTUAL,
                             "true", PW_KEY_OBJECT_LINGER, "false", PW_KEY_PRIORITY_SESSION, "1",
                             PW_KEY_PRIORITY_DRIVER, "1", "device.routes", "1", "state.restore-props", "false",
                             "state.restore-target", "false", nullptr);
}

} // namespace halvora::pw
