#pragma once

#include <string>

struct pw_properties;

namespace halvora::pw {

// The properties of a tap sink: the null sink a tapped application's streams are moved into
// (see TapRouter). The caller owns the result (pw_properties_free).
pw_properties* tapSinkProperties(const std::string& name, const std::string& description);

} // namespace halvora::pw
