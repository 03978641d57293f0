#pragma once

#include "audio/hal/AudioHardware.h"
#include "audio/hal/HardwareTypes.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace halvora::hal::HAL {

/// Largest array property read, in bytes. Far above any real device or process list (a million
/// object IDs); a larger size can only come from a broken backend, and is read as "no value"
/// rather than attempting a huge allocation.
inline constexpr std::uint32_t kMaxArrayBytes = 4u << 20;

/// An array of 32-bit values (object IDs, stream IDs) at (selector, scope, main element): asks
/// the size, then the data. Empty when either query fails, the size is 0 or too large, or fewer
/// than 4 bytes come back; otherwise as many whole values as were delivered, in the order given.
/// Main thread.
std::vector<std::uint32_t> getArray(AudioHardware& hw, AudioObjectID object, PropertySelector selector,
                                    PropertyScope scope);

/// A string property at (selector, global scope, main element). Absent when the query fails or
/// the layer answers without a string. Main thread.
std::optional<std::string> string(AudioHardware& hw, AudioObjectID object, PropertySelector selector);

/// A fixed-size value (a 32-bit integer, a 64-bit float, a small record): absent unless the query
/// succeeds and delivers exactly sizeof(T) bytes. A short answer is malformed and treated as
/// missing, never as a partly filled value.
template <typename T>
std::optional<T> value(AudioHardware& hw, AudioObjectID object, PropertySelector selector,
                       PropertyScope scope = kScopeGlobal) {
    static_assert(std::is_trivially_copyable_v<T>);
    T result{};
    auto size = static_cast<std::uint32_t>(sizeof(T));
    const PropertyAddress address{selector, scope, kElementMain};
    if (hw.getPropertyData(object, address, size, &result) != kStatusOk) return std::nullopt;
    if (size != sizeof(T)) return std::nullopt;
    return result;
}

} // namespace halvora::hal::HAL
