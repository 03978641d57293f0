#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace halvora::dsp {

/// A named set of the ten band gains in dB (index 0 … 9 = 32 Hz … 16 kHz). Built-ins are named in
/// English; the name is also the key of the displayed, localised title. User presets are the
/// same record, stored in the settings file.
struct EQPreset {
    std::string name;
    std::vector<float> gains;

    friend bool operator==(const EQPreset&, const EQPreset&) = default;
};

/// JSON form `{"name": <string>, "gains": [<number>, …]}`. Reading requires both members with
/// the right types and throws nlohmann::json::exception otherwise, so that the caller can reject
/// that one object.
void to_json(nlohmann::json& json, const EQPreset& preset);
void from_json(const nlohmann::json& json, EQPreset& preset);

/// One titled group of the built-in preset menu.
struct EQPresetGroup {
    std::string title;
    std::vector<EQPreset> presets;

    friend bool operator==(const EQPresetGroup&, const EQPresetGroup&) = default;
};

/// The built-in presets: a constant table, built on first use, safe to read from any thread.
struct EQPresets {
    EQPresets() = delete;

    /// "Basic", "Genres", "Moods", "Use Cases" in this order, each with its presets in menu order.
    static const std::vector<EQPresetGroup>& groups();
    /// Every built-in preset in group order, for look-ups by name.
    static const std::vector<EQPreset>& all();
};

} // namespace halvora::dsp

template <> struct std::hash<halvora::dsp::EQPreset> {
    std::size_t operator()(const halvora::dsp::EQPreset& preset) const noexcept;
};
