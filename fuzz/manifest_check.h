#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvora::app::fuzzing {

/// Decodes one update-manifest body. Refusing it is a valid outcome; a decoded version must not
/// depend on trailing white space, must survive being written and read again unchanged, and its
/// build must read back through the local build parser. Returns what went wrong, empty when
/// nothing.
std::vector<std::string> checkManifestInput(std::string_view bytes);

/// The same for the local build number's text: a result other than 0 must be exactly the
/// number the text spells (an optional sign, decimal digits, leading zeros allowed).
std::vector<std::string> checkLocalBuildInput(std::string_view text);

/// Whether parseManifest() accepts the body (for the replay's sanity).
bool manifestDecodes(std::string_view bytes);

} // namespace halvora::app::fuzzing
