#pragma once

#include "model/settings/SettingsData.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::settings {

/// Why a settings document could not be read as a whole. what() is a one-line description
/// naming the member at fault, suitable for the log.
class SettingsDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Documents nested deeper than this are refused before parsing. The settings record itself is
/// four levels deep; the margin is for members of newer versions, which are ignored anyway.
inline constexpr std::size_t kMaxNestingDepth = 64;

/// The result of decoding a value that may be damaged: absent when decoding it failed for any
/// reason. Used for the values of `SettingsData::apps`, so one damaged application entry is
/// dropped on its own instead of failing the whole file.
template <class T> struct Lenient {
    std::optional<T> value;
    friend bool operator==(const Lenient&, const Lenient&) = default;
};

/// The most user presets and call applications a file may hold: the panel lists every one of
/// them (the preset menus, the call-app list), and no one picks from thousands. Later entries
/// are dropped unread.
inline constexpr std::size_t kMaxUserPresets = 500;
inline constexpr std::size_t kMaxCallApps = 200;

/// Reads a settings document. Missing or null members take their defaults, numbers are clamped
/// to their ranges, damaged application entries and presets with the wrong number of gains are
/// dropped, members with other names are ignored, lists beyond their bounds (above) are cut
/// there, each cut adding a line to `dropped` when given. Throws SettingsDecodeError when the
/// text is not JSON, is nested too deeply, or has a type error outside the application entries.
SettingsData decodeSettings(std::string_view text, std::vector<std::string>* dropped = nullptr);
/// The same, with the application names stored beside the settings (a string for each
/// identifier; anything else fails the document as above).
StoredSettings decodeStoredSettings(std::string_view text, std::vector<std::string>* dropped = nullptr);
/// The same rules on a document already parsed (its depth is the caller's to bound).
SettingsData decodeSettingsDocument(const nlohmann::json& document, std::vector<std::string>* dropped = nullptr);

/// One application entry on its own (the rule applied to each value of `apps`).
Lenient<AppAudioSettings> decodeLenientAppSettings(const nlohmann::json& value);

/// The settings as a JSON document: every field, except `recordingsFolder` and `outputUID` when
/// absent; `eqPresetName` absent is written as null. Floats carry the shortest decimal digits
/// that read back as the same 32-bit float.
/// `knownAppNames` is written beside them.
nlohmann::json toJson(const SettingsData& settings,
                      const std::map<std::string, std::string>& knownAppNames = {});

/// toJson() pretty-printed with two-space indentation and keys in ascending order, plus a final
/// line break. Never fails: text that is not valid UTF-8 is written with replacement characters.
std::string encodeSettings(const SettingsData& settings,
                           const std::map<std::string, std::string>& knownAppNames = {});

/// The double whose shortest decimal form equals the float's shortest form (0.85f → 0.85), so
/// that the JSON writer, which prints doubles, prints the float's digits.
double jsonNumber(float value);

} // namespace halvora::settings
