/*
 * Converts settings to JSON text and back. On the way in, text passes a bracket-depth check, then
 * the parser, then decoders that overwrite default values with the members they find, clamping
 * numbers as they go. A wrong type is thrown as an internal failure that carries the member's
 * path: inside an application entry it is caught and costs only that entry, elsewhere it ends the
 * decoding and reaches the caller as SettingsDecodeError. On the way out, a document is built
 * member by member and printed, with omissions and nulls chosen so that the decoders read them
 * back with the same meaning. Nothing is kept between calls.
 */
#include "model/settings/SettingsJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace halvora::settings {

using nlohmann::json;

namespace {

/// Where a value sits in the document, rendered only when decoding fails.
struct Path {
    // Null only for the root. Paths form a linked list from the inside out, so building one costs
    // no allocation while decoding succeeds.
    const Path* parent = nullptr;
    std::string_view key;
    // Zero or above marks an array element; -1 means the step is named by `key`.
    std::ptrdiff_t index = -1;

    // The child keeps the address of this path and a view of the name, so both must outlive it. A
    // temporary passed straight into a call is fine; a path that is stored needs a parent that
    // stays in scope, as `appsPath` has in decodeFocus().
    Path member(std::string_view name) const { return Path{this, name, -1}; }
    Path element(std::size_t i) const { return Path{this, {}, static_cast<std::ptrdiff_t>(i)}; }

    std::string render() const {
        if (parent == nullptr) return "document";
        // A direct child of the root starts from empty text, so the word "document" appears only
        // when the root itself is at fault. Element 2 of `callApps` under `focus` renders as
        // "focus.callApps[2]".
        std::string text = parent->parent == nullptr ? std::string() : parent->render();
        if (index >= 0) return text + "[" + std::to_string(index) + "]";
        if (!text.empty()) text += '.';
        return text + std::string(key);
    }
};

/// Internal failure with the member it concerns; becomes SettingsDecodeError at the top.
struct Failure {
    std::string description;
};

// Failure is not a std::exception: only decodeLenientAppSettings() and decodeStored() catch it, so
// the decoders in between must be reached through one of those two.
[[noreturn]] void failType(const Path& path, std::string_view expected, const json& found) {
    throw Failure{path.render() + ": expected " + std::string(expected) + ", found " + found.type_name()};
}

[[noreturn]] void failMissing(const Path& path) {
    throw Failure{path.render() + ": required member is missing"};
}

/// The member's value, or null when it is absent or JSON null: both mean "missing".
const json* member(const json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& requireObject(const json& value, const Path& path) {
    if (!value.is_object()) failType(path, "an object", value);
    return value;
}

// The fallback covers absent and null members only; a value of another type, such as 1 or "true",
// fails instead of being converted.
bool readBool(const json& object, std::string_view key, bool fallback, const Path& path) {
    const json* value = member(object, key);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) failType(path.member(key), "a boolean", *value);
    return value->get<bool>();
}

double readNumber(const json& value, const Path& path) {
    if (!value.is_number()) failType(path, "a number", value);
    return value.get<double>();
}

std::optional<std::string> readString(const json& object, std::string_view key, const Path& path) {
    const json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) failType(path.member(key), "a string", *value);
    return value->get<std::string>();
}

/// Clamps in double precision before narrowing, so out-of-range numbers (1e300) never reach a
/// float conversion.
float clampToFloat(double value, double low, double high) {
    // The negated comparison is also true for NaN, which therefore becomes `low` instead of
    // slipping past both checks. With bounds 0 and 1, -3 gives 0, 1e300 gives 1 and 0.5 passes
    // through.
    if (!(value >= low)) return static_cast<float>(low);
    if (value > high) return static_cast<float>(high);
    return static_cast<float>(value);
}

float clampGain(double value) {
    return clampToFloat(value, -kMaxEQGainDB, kMaxEQGainDB);
}

/// Every element must be a number; the count is the caller's to judge.
std::vector<double> readNumberArray(const json& value, const Path& path) {
    if (!value.is_array()) failType(path, "an array of numbers", value);
    std::vector<double> numbers;
    numbers.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i)
        numbers.push_back(readNumber(value[i], path.element(i)));
    return numbers;
}

AppAudioSettings decodeApp(const json& value, const Path& path) {
    requireObject(value, path);
    AppAudioSettings app;
    if (const json* volume = member(value, "volume")) {
        app.volume = clampToFloat(readNumber(*volume, path.member("volume")), 0.0, kMaxVolume);
    }
    app.muted = readBool(value, "muted", app.muted, path);
    app.outputUID = readString(value, "outputUID", path);
    // A named output wins over the flag. The flag is not even read when `outputUID` is present, so
    // the two are never both set after decoding, and a flag of the wrong type does no harm there.
    app.systemOutputChosen = !app.outputUID && readBool(value, "systemOutputChosen", false, path);
    app.eqEnabled = readBool(value, "eqEnabled", app.eqEnabled, path);

    // A missing member means a file from before presets had names: "Flat". An explicit null
    // is what the writer puts down for custom gains.
    if (auto it = value.find("eqPresetName"); it == value.end()) {
        app.eqPresetName = "Flat";
    } else if (it->is_null()) {
        app.eqPresetName = std::nullopt;
    } else if (it->is_string()) {
        app.eqPresetName = it->get<std::string>();
    } else {
        failType(path.member("eqPresetName"), "a string or null", *it);
    }

    if (const json* gains = member(value, "eqGains")) {
        const std::vector<double> numbers = readNumberArray(*gains, path.member("eqGains"));
        // A list of another length leaves the default gains in place, whereas a non-number inside
        // the list has already failed the whole entry in readNumberArray().
        if (numbers.size() == app.eqGains.size()) {
            std::transform(numbers.begin(), numbers.end(), app.eqGains.begin(), clampGain);
        }
    }
    if (const json* preamp = member(value, "eqPreamp")) {
        app.eqPreamp = clampGain(readNumber(*preamp, path.member("eqPreamp")));
    }
    if (const json* balance = member(value, "balance")) {
        app.balance = clampToFloat(readNumber(*balance, path.member("balance")), -1.0, 1.0);
    }
    app.leveler = readBool(value, "leveler", app.leveler, path);
    return app;
}

/// How many elements of a list to read, adding a line to `dropped` for the rest.
std::size_t boundedCount(const json& list, std::size_t bound, std::string_view what,
                         std::vector<std::string>* dropped) {
    // With 520 presets and a bound of 500 this returns 500 and reports "20 user presets beyond the
    // first 500 dropped". The caller reads only the returned number of elements, so errors past
    // the bound go unseen.
    if (list.size() <= bound) return list.size();
    if (dropped != nullptr) {
        dropped->push_back(std::to_string(list.size() - bound) + " " + std::string(what) + " beyond the first " +
                           std::to_string(bound) + " dropped");
    }
    return bound;
}

FocusSettings decodeFocus(const json& value, const Path& path, std::vector<std::string>* dropped) {
    requireObject(value, path);
    FocusSettings focus;
    focus.enabled = readBool(value, "enabled", focus.enabled, path);
    if (const json* level = member(value, "duckLevel")) {
        focus.duckLevel = clampToFloat(readNumber(*level, path.member("duckLevel")), 0.0, 1.0);
    }
    if (const json* apps = member(value, "callApps")) {
        const Path appsPath = path.member("callApps");
        if (!apps->is_array()) failType(appsPath, "an array of strings", *apps);
        // A list in the file replaces the default one instead of adding to it. An empty array
        // therefore means no call applications, while a missing or null member keeps the defaults.
        focus.callApps.clear();
        const std::size_t count = boundedCount(*apps, kMaxCallApps, "call applications", dropped);
        focus.callApps.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const json& id = (*apps)[i];
            if (!id.is_string()) failType(appsPath.element(i), "a string", id);
            focus.callApps.push_back(id.get<std::string>());
        }
    }
    return focus;
}

AppearanceSettings decodeAppearance(const json& value, const Path& path) {
    requireObject(value, path);
    AppearanceSettings appearance;
    // The theme alone is read leniently: a value from a newer version, or any other damage,
    // falls back to following the system instead of costing the user the whole file.
    if (const json* theme = member(value, "theme"); theme != nullptr && theme->is_string()) {
        // An unknown name becomes Theme::system here; a value that is not a string skips this line
        // and leaves the default of AppearanceSettings.
        appearance.theme = themeFromName(theme->get_ref<const std::string&>()).value_or(Theme::system);
    }
    appearance.glass = readBool(value, "glass", appearance.glass, path);
    appearance.animations = readBool(value, "animations", appearance.animations, path);
    appearance.levelMeters = readBool(value, "levelMeters", appearance.levelMeters, path);
    return appearance;
}

/// A preset with the wrong number of gains is absent (dropped by the caller); any type error
/// fails the document. Gains are held to the equalizer's range like an application's, since
/// applying a preset copies them into the application's gains.
std::optional<dsp::EQPreset> decodePreset(const json& value, const Path& path) {
    requireObject(value, path);
    const json* name = member(value, "name");
    if (name == nullptr) failMissing(path.member("name"));
    if (!name->is_string()) failType(path.member("name"), "a string", *name);
    const json* gains = member(value, "gains");
    if (gains == nullptr) failMissing(path.member("gains"));
    const std::vector<double> numbers = readNumberArray(*gains, path.member("gains"));
    // Tested after the numbers are read, so a preset with both a wrong count and a non-number
    // fails the document rather than being dropped.
    if (numbers.size() != dsp::kBandCount) return std::nullopt;

    dsp::EQPreset preset;
    preset.name = name->get<std::string>();
    // std::transform writes into existing elements, so the list needs its full size first.
    preset.gains.resize(numbers.size());
    std::transform(numbers.begin(), numbers.end(), preset.gains.begin(), clampGain);
    return preset;
}

float decodeVolumeLimit(double value) {
    // Checked in double first: only values near the four limits may be narrowed.
    if (!(value >= 0.0 && value <= 4.0)) return 1.0f;
    const float limit = static_cast<float>(value);
    // The comparison can be exact because jsonNumber() writes digits that narrow back to the same
    // float. Anything not in the list gives 1.0, so the result is one of the listed limits or 1.0.
    return std::find(kVolumeLimits.begin(), kVolumeLimits.end(), limit) != kVolumeLimits.end() ? limit : 1.0f;
}

StoredSettings decodeDocument(const json& document, std::vector<std::string>* dropped) {
    const Path root;
    requireObject(document, root);
    StoredSettings stored;
    SettingsData& settings = stored.settings;

    if (const json* apps = member(document, "apps")) {
        requireObject(*apps, root.member("apps"));
        for (const auto& [id, value] : apps->items()) {
            // The lenient decoder keeps a damaged entry from throwing through this loop. A null
            // entry counts as damaged too, since it is not an object.
            Lenient<AppAudioSettings> entry = decodeLenientAppSettings(value);
            if (entry.value) settings.apps.emplace(id, std::move(*entry.value));
        }
    }
    if (const json* focus = member(document, "focus"))
        settings.focus = decodeFocus(*focus, root.member("focus"), dropped);
    settings.recordingsFolder = readString(document, "recordingsFolder", root);
    if (const json* names = member(document, "knownAppNames")) {
        const Path namesPath = root.member("knownAppNames");
        requireObject(*names, namesPath);
        for (const auto& [id, name] : names->items()) {
            // Checked directly rather than through member(), so a null name is an error here and
            // not a missing value.
            if (!name.is_string()) failType(namesPath.member(id), "a string", name);
            stored.knownAppNames.emplace(id, name.get<std::string>());
        }
    }
    if (const json* presets = member(document, "userPresets")) {
        const Path presetsPath = root.member("userPresets");
        if (!presets->is_array()) failType(presetsPath, "an array of presets", *presets);
        // The bound counts the entries read, not those kept: a preset dropped for its number of
        // gains still uses up one of the places.
        const std::size_t count = boundedCount(*presets, kMaxUserPresets, "user presets", dropped);
        for (std::size_t i = 0; i < count; ++i) {
            if (auto preset = decodePreset((*presets)[i], presetsPath.element(i))) {
                settings.userPresets.push_back(std::move(*preset));
            }
        }
    }
    if (const json* appearance = member(document, "appearance")) {
        settings.appearance = decodeAppearance(*appearance, root.member("appearance"));
    }
    if (const json* limit = member(document, "volumeLimit")) {
        settings.volumeLimit = decodeVolumeLimit(readNumber(*limit, root.member("volumeLimit")));
    }
    settings.eqAutoHeadroom = readBool(document, "eqAutoHeadroom", settings.eqAutoHeadroom, root);

    // A file may hold volumes above the limit (edited by hand, or written before the limit was
    // lowered); no application may start louder than the limit allows.
    for (auto& [id, app] : settings.apps)
        app.volume = std::min(app.volume, settings.volumeLimit);
    return stored;
}

/// Counts brackets outside strings so that a hostile file is refused before the parser builds
/// (and later tears down) an arbitrarily deep tree.
void checkNestingDepth(std::string_view text) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so the quote in \" does not end the string and
                // brackets after it are still taken as text. Stepping past the end after a final
                // backslash just ends the loop.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // The outermost bracket is level 1, so 64 open brackets are accepted and the 65th
            // throws.
            if (++depth > kMaxNestingDepth) {
                throw SettingsDecodeError("nesting deeper than " + std::to_string(kMaxNestingDepth) +
                                          " levels at byte " + std::to_string(i));
            }
        } else if ((c == '}' || c == ']') && depth > 0) {
            // The depth is unsigned and would wrap to a huge value on a stray closing bracket,
            // making the next opening one look too deep. Unbalanced text is left for the parser to
            // report.
            --depth;
        }
    }
}

json presetJson(const dsp::EQPreset& preset) {
    json gains = json::array();
    for (float gain : preset.gains)
        gains.push_back(jsonNumber(gain));
    // A braced list of pairs that each begin with a string becomes a JSON object, not an array of
    // arrays.
    return json{{"gains", std::move(gains)}, {"name", preset.name}};
}

json appJson(const AppAudioSettings& app) {
    json gains = json::array();
    for (float gain : app.eqGains)
        gains.push_back(jsonNumber(gain));
    json object = json::object();
    // Balance and leveller appear only when set, so that a file stays as it was for whoever
    // never uses them.
    if (app.balance != 0.0f) object["balance"] = jsonNumber(app.balance);
    object["eqEnabled"] = app.eqEnabled;
    object["eqGains"] = std::move(gains);
    object["eqPreamp"] = jsonNumber(app.eqPreamp);
    // The null must be written out: decodeApp() reads a missing member as "Flat", so leaving it
    // out would turn custom gains into that preset's name.
    object["eqPresetName"] = app.eqPresetName ? json(*app.eqPresetName) : json(nullptr);
    if (app.leveler) object["leveler"] = true;
    object["muted"] = app.muted;
    if (app.outputUID) object["outputUID"] = *app.outputUID;
    // Follows the same precedence as decodeApp(), where a named output makes the flag meaningless.
    if (app.systemOutputChosen && !app.outputUID) object["systemOutputChosen"] = true;
    object["volume"] = jsonNumber(app.volume);
    return object;
}

} // namespace

// Prints the float in its shortest form and reads those digits back as a double. A plain cast of
// 0.1f would print as 0.10000000149011612; going through the text "0.1" gives the double that
// prints as 0.1.
double jsonNumber(float value) {
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    double result = static_cast<double>(value);
    // Non-finite values keep their double form; the writer prints them as null.
    if (std::isfinite(value)) std::from_chars(digits, written.ptr, result);
    return result;
}

// Both kinds of decoding error end as an absent value and their text is discarded. Other
// exceptions, such as running out of memory, pass through.
Lenient<AppAudioSettings> decodeLenientAppSettings(const json& value) {
    try {
        const Path root;
        return {decodeApp(value, root.member("app"))};
    } catch (const Failure&) {
        return {};
    } catch (const json::exception&) {
        return {};
    }
}

namespace {

StoredSettings decodeStored(const json& document, std::vector<std::string>* dropped) {
    try {
        return decodeDocument(document, dropped);
    } catch (const Failure& failure) {
        // Failure is local to this source file, so it has to be translated before it leaves;
        // callers can then catch the one public type.
        throw SettingsDecodeError(failure.description);
    } catch (const json::exception& e) {
        throw SettingsDecodeError(e.what());
    }
}

} // namespace

SettingsData decodeSettingsDocument(const json& document, std::vector<std::string>* dropped) {
    return decodeStored(document, dropped).settings;
}

SettingsData decodeSettings(std::string_view text, std::vector<std::string>* dropped) {
    return decodeStoredSettings(text, dropped).settings;
}

StoredSettings decodeStoredSettings(std::string_view text, std::vector<std::string>* dropped) {
    // Must come before parsing, because the parser would already have built the deep tree.
    checkNestingDepth(text);
    json document;
    try {
        document = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        // Syntax errors, and numbers beyond a double ("1e400"), which the parser reports as
        // out of range. what() starts with the library's "[json.exception.…] " tag.
        std::string_view message = e.what();
        if (auto end = message.find("] ");
            message.starts_with("[json.exception") && end != std::string_view::npos) {
            message.remove_prefix(end + 2);
        }
        throw SettingsDecodeError(std::string(message));
    }
    return decodeStored(document, dropped);
}

json toJson(const SettingsData& settings, const std::map<std::string, std::string>& knownAppNames) {
    json apps = json::object();
    for (const auto& [id, app] : settings.apps)
        apps[id] = appJson(app);

    json focus = json::object();
    // An empty list is written as [] and not left out, which decodeFocus() needs to tell "none"
    // from "use the defaults".
    focus["callApps"] = settings.focus.callApps;
    focus["duckLevel"] = jsonNumber(settings.focus.duckLevel);
    focus["enabled"] = settings.focus.enabled;

    json presets = json::array();
    for (const auto& preset : settings.userPresets)
        presets.push_back(presetJson(preset));

    json appearance = json::object();
    appearance["animations"] = settings.appearance.animations;
    appearance["glass"] = settings.appearance.glass;
    appearance["levelMeters"] = settings.appearance.levelMeters;
    appearance["theme"] = themeName(settings.appearance.theme);

    json document = json::object();
    document["appearance"] = std::move(appearance);
    document["apps"] = std::move(apps);
    document["eqAutoHeadroom"] = settings.eqAutoHeadroom;
    document["focus"] = std::move(focus);
    document["knownAppNames"] = knownAppNames;
    if (settings.recordingsFolder) document["recordingsFolder"] = *settings.recordingsFolder;
    document["userPresets"] = std::move(presets);
    document["volumeLimit"] = jsonNumber(settings.volumeLimit);
    return document;
}

std::string encodeSettings(const SettingsData& settings,
                           const std::map<std::string, std::string>& knownAppNames) {
    // The replace handler substitutes invalid UTF-8, where the default one would throw and the
    // save would fail. The `false` leaves non-ASCII text as it is instead of escaping it.
    std::string text = toJson(settings, knownAppNames).dump(2, ' ', false, json::error_handler_t::replace);
    text += '\n';
    return text;
}

} // namespace halvora::settings
