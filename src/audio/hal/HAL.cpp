#include "audio/hal/HAL.h"

#include <algorithm>

namespace halvora::hal::HAL {

std::vector<std::uint32_t> getArray(AudioHardware& hw, AudioObjectID object, PropertySelector selector,
                                    PropertyScope scope) {
    const PropertyAddress address{selector, scope, kElementMain};
    std::uint32_t size = 0;
    if (hw.getPropertyDataSize(object, address, size) != kStatusOk) return {};
    if (size == 0 || size > kMaxArrayBytes) return {};

    // Room for every byte announced, rounded up to whole values; only whole values are kept.
    std::vector<std::uint32_t> values((size + 3) / 4);
    std::uint32_t delivered = size;
    if (hw.getPropertyData(object, address, delivered, values.data()) != kStatusOk) return {};
    // A backend that claims more than the buffer holds is not believed beyond the buffer.
    delivered = std::min(delivered, size);
    if (delivered < 4) return {};
    values.resize(delivered / 4);
    return values;
}

std::optional<std::string> string(AudioHardware& hw, AudioObjectID object, PropertySelector selector) {
    std::optional<std::string> text;
    if (hw.getPropertyString(object, PropertyAddress{selector, kScopeGlobal, kElementMain}, text) !=
        kStatusOk)
        return std::nullopt;
    return text;
}

} // namespace halvora::hal::HAL
