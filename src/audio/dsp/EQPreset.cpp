/*
 * Converts equalizer presets to and from JSON, supplies the built-in ones and hashes presets for
 * unordered containers. The built-in table is created once, grouped for the menu, and the flat
 * list is then copied from it in the same order. Both stay unchanged for the rest of the program,
 * so callers may keep references to them. User presets share the record type and pass through the
 * JSON functions instead.
 */
#include "audio/dsp/EQPreset.h"

#include <nlohmann/json.hpp>

namespace halvora::dsp {

void to_json(nlohmann::json& json, const EQPreset& preset) {
    json = nlohmann::json{{"name", preset.name}, {"gains", preset.gains}};
}

void from_json(const nlohmann::json& json, EQPreset& preset) {
    // at() throws for a missing member, get() for a value of the wrong type (also for a
    // non-number inside the gains array), so a half-valid object never yields a preset.
    EQPreset decoded;
    json.at("name").get_to(decoded.name);
    json.at("gains").get_to(decoded.gains);
    // Assigned only after both members were read, so the caller's preset keeps its old value when
    // either read throws.
    preset = std::move(decoded);
}

namespace {

// Each row lists its gains from the lowest band to the highest. The gains are a vector, so the
// compiler does not check their number: a new row must spell out all ten values, zeros included.
std::vector<EQPresetGroup> builtInGroups() {
    return {
        {"Basic",
         {
             {"Flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
             {"Bass Boost", {7, 6, 5, 3, 1, 0, 0, 0, 0, 0}},
             {"Treble Boost", {0, 0, 0, 0, 0, 1, 3, 5, 6, 7}},
             {"Loudness", {4, 3, 1, 0, -1, -1, 0, 1, 3, 4}},
         }},
        {"Genres",
         {
             {"Acoustic", {3, 2, 1, 2, 3, 2, 2, 3, 2, 2}},
             {"Blues", {2, 3, 3, 1, -2, 0, 2, 3, 3, 2}},
             {"Classical", {5, 4, 3, 2, -2, -2, 0, 2, 3, 4}},
             {"Country", {2, 2, 1, 1, 0, 0, 1, 2, 3, 3}},
             {"Dance", {4, 6, 5, 0, -2, -2, 0, 2, 4, 4}},
             {"Electronic", {5, 4, 1, 0, -2, 2, 1, 2, 4, 5}},
             {"Funk", {4, 4, 2, 0, -2, -2, 0, 2, 3, 3}},
             {"Hip-Hop", {5, 4, 2, 1, -1, -1, 1, 0, 2, 3}},
             {"Jazz", {4, 3, 2, 2, -2, -2, 0, 2, 3, 4}},
             {"Latin", {3, 2, 0, 0, -2, -2, -2, 0, 3, 4}},
             {"Metal", {6, 4, 0, 0, 2, -1, 0, 3, 5, 5}},
             {"Pop", {-1, -1, 0, 2, 4, 4, 2, 0, -1, -1}},
             {"Reggae", {0, 0, 0, -3, 0, 3, 3, 0, 0, 0}},
             {"R&B", {3, 6, 5, 1, -2, -1, 2, 3, 3, 2}},
             {"Rock", {5, 4, 3, 1, -1, -1, 1, 3, 4, 5}},
             {"Soul", {3, 4, 3, 1, -1, 0, 2, 3, 3, 2}},
         }},
        {"Moods",
         {
             {"Bright", {-2, -1, 0, 0, 1, 2, 3, 4, 5, 5}},
             {"Late Night", {2, 2, 1, 0, -1, -1, 0, 1, 2, 3}},
             {"Lounge", {-1, 1, 2, 1, -1, -1, 0, 1, 2, 1}},
             {"Powerful", {4, 3, 2, 1, 0, 0, 1, 3, 4, 5}},
             {"Soft", {2, 1, 0, -1, -2, -2, -1, 0, 1, 2}},
             {"Warm", {3, 3, 2, 1, 0, -1, -1, 0, 1, 1}},
         }},
        {"Use Cases",
         {
             {"Car Audio", {4, 4, 2, 0, -1, -1, 0, 3, 4, 5}},
             {"Cinema", {4, 5, 3, 1, 0, 0, 1, 3, 4, 3}},
             {"Club", {5, 5, 4, 2, 0, 0, 0, 2, 4, 4}},
             {"Headphones", {3, 5, 4, 2, -1, -1, 2, 3, 4, 5}},
             {"Large Hall", {3, 3, 2, 1, 0, -1, -1, 0, 2, 3}},
             {"Piano", {2, 1, 0, 2, 3, 2, 3, 4, 3, 3}},
             {"Podcast", {-2, -1, 1, 3, 5, 5, 4, 2, 0, -1}},
             {"Small Speakers", {5, 4, 3, 2, 1, 0, -1, -2, -1, 0}},
             {"Spoken Word", {-3, -1, 0, 2, 4, 5, 5, 4, 2, 0}},
             {"Vocal", {-2, -2, -1, 1, 3, 3, 3, 2, 1, 0}},
         }},
    };
}

} // namespace

const std::vector<EQPresetGroup>& EQPresets::groups() {
    // A function-local static is initialised exactly once, even when several threads make the
    // first call together.
    static const std::vector<EQPresetGroup> table = builtInGroups();
    return table;
}

const std::vector<EQPreset>& EQPresets::all() {
    // Calling groups() inside the initialiser makes sure the grouped table exists first, whichever
    // accessor is used first. The presets are copied, so the two lists share no storage.
    static const std::vector<EQPreset> flat = [] {
        std::vector<EQPreset> presets;
        for (const auto& group : groups())
            presets.insert(presets.end(), group.presets.begin(), group.presets.end());
        return presets;
    }();
    return flat;
}

} // namespace halvora::dsp

// Covers the name and every gain, the same members that equality compares, so equal presets hash
// alike. A member added to EQPreset may be left out here without breaking that rule, but one that
// equality ignores must not be hashed.
std::size_t
std::hash<halvora::dsp::EQPreset>::operator()(const halvora::dsp::EQPreset& preset) const noexcept {
    std::size_t seed = std::hash<std::string>{}(preset.name);
    for (const float gain : preset.gains) {
        // +0 and −0 compare equal, so they must hash alike.
        const float normalised = gain == 0.0f ? 0.0f : gain;
        // The shifted seed makes the result depend on position, so the same gains in another order
        // normally give a different hash.
        seed ^= std::hash<float>{}(normalised) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}
