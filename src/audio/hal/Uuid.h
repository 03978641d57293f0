#pragma once

#include <string>

namespace halvora::hal {

/// A new random (version 4) UUID in its standard upper-case text form,
/// "8-4-4-4-12" hexadecimal digits, e.g. "3F2504E0-4F89-41D3-9A0C-0305E82C3301".
/// Safe to call from any thread; each thread draws from its own generator, seeded from
/// std::random_device.
std::string makeUUID();

} // namespace halvora::hal
