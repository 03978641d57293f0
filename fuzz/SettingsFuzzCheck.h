#pragma once

#include "model/settings/SettingsData.h"

#include <string>
#include <string_view>
#include <vector>

namespace halvora::settings::fuzzing {

/// Every way a decoded record breaks the ranges the rest of the program relies on: the limit is
/// one of the four values, volumes are in 0…2 and at most the limit, gains and the preamp in
/// −12…+12 with exactly ten gains per preset, the duck level in 0…1. Empty when the record is
/// sound.
std::vector<std::string> rangeViolations(const SettingsData& settings);

/// Decodes one input. A decoding error is a valid outcome; a record must be in range and must
/// survive being written and read again unchanged. Returns what went wrong, empty when nothing.
std::vector<std::string> checkSettingsInput(std::string_view bytes);

/// Whether checkSettingsInput() would have decoded the input (for the replay's sanity).
bool decodes(std::string_view bytes);

} // namespace halvora::settings::fuzzing
