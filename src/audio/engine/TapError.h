#pragma once

#include <cstdint>
#include <string>

namespace halvora::engine {

/// Why setting up a tap or a recording failed: the step that failed and the platform status it
/// returned (for the format check, the format code that was found).
struct TapError {
    std::string step;
    std::int32_t status = 0;

    /// English form, "Create aggregate device failed (OSStatus -50)". The panel shows a localised
    /// form built from the same two fields.
    std::string description() const { return step + " failed (OSStatus " + std::to_string(status) + ")"; }

    friend bool operator==(const TapError&, const TapError&) = default;
};

} // namespace halvora::engine
