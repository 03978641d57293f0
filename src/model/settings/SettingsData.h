#pragma once

#include "audio/dsp/BiquadCoefficients.h"
#include "audio/dsp/EQPreset.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::settings {

/// Colour scheme of the panel. Written in JSON as its case name.
enum class Theme { system, light, dark };

/// Every theme, in the order the theme picker lists them.
inline constexpr std::array<Theme, 3> allThemes{Theme::system, Theme::light, Theme::dark};

/// "system", "light" or "dark".
std::string_view themeName(Theme theme);
/// The theme with that JSON name; absent for any other text.
std::optional<Theme> themeFromName(std::string_view name);

/// The values `volumeLimit` may take, as linear gains; anything else reads as 1.0.
inline constexpr std::array<float, 4> kVolumeLimits{1.0f, 1.25f, 1.5f, 2.0f};

/// Equalizer gains and the preamp are limited to this many dB either side of 0.
inline constexpr float kMaxEQGainDB = 12.0f;
/// Per-application volumes are linear gains in 0…kMaxVolume.
inline constexpr float kMaxVolume = 2.0f;

using EQGains = std::array<float, dsp::kBandCount>;

/// One application's settings, keyed by its bundle identifier in `SettingsData::apps`. The
/// default record is what an application without an entry behaves as.
struct AppAudioSettings {
    /// Linear gain 0…2; 1 leaves the application's level unchanged, above 1 is boost.
    float volume = 1.0f;
    bool muted = false;
    /// Unique identifier of the output device; absent follows the system default output.
    std::optional<std::string> outputUID;
    /// "System Output" was chosen here: it then wins over a device the application asked for
    /// itself, where no choice at all lets the application's own choice stand. Only without a
    /// device; written only when set, so that older readers see the system output they know.
    bool systemOutputChosen = false;
    bool eqEnabled = false;
    /// Preset whose gains are in use; absent means custom gains that belong to no preset.
    std::optional<std::string> eqPresetName = std::string("Flat");
    /// dB per band, −12…+12, lowest band first.
    EQGains eqGains{};
    /// dB, −12…+12.
    float eqPreamp = 0.0f;
    /// −1 (left only) … 0 (centre) … +1 (right only): the far side is lowered, the near side
    /// keeps its level. Written only when off centre.
    float balance = 0.0f;
    /// "Even out volume": the slow loudness leveller. Written only when on.
    bool leveler = false;

    friend bool operator==(const AppAudioSettings&, const AppAudioSettings&) = default;
};

/// Call ducking ("Lower other apps during calls").
struct FocusSettings {
    bool enabled = true;
    /// Linear gain 0…1 to which other applications are lowered during a call.
    float duckLevel = 0.2f;
    /// Bundle identifiers of the call applications, in the user's order.
    std::vector<std::string> callApps = defaultCallApps();

    /// The call applications known out of the box, in the order they are listed by default.
    static const std::vector<std::string>& defaultCallApps();
    /// Display names of the default call applications, by bundle identifier.
    static const std::map<std::string, std::string, std::less<>>& knownNames();
    /// False for the built-in identifiers of another platform (a macOS bundle identifier on
    /// Linux): they stay in the list, so a settings file read there loses nothing, but can never
    /// name an application here and are not shown.
    static bool occursOnThisPlatform(std::string_view bundleID);

    friend bool operator==(const FocusSettings&, const FocusSettings&) = default;
};

/// Look of the panel.
struct AppearanceSettings {
    Theme theme = Theme::system;
    /// Translucent ("Glass effect") card backgrounds.
    bool glass = true;
    bool animations = true;
    bool levelMeters = true;

    friend bool operator==(const AppearanceSettings&, const AppearanceSettings&) = default;
};

/// Everything the user sets; a default-constructed record is the default settings.
struct SettingsData {
    std::map<std::string, AppAudioSettings> apps;
    FocusSettings focus;
    /// Folder that receives recordings; absent means the default recordings folder.
    std::optional<std::string> recordingsFolder;
    std::vector<dsp::EQPreset> userPresets;
    AppearanceSettings appearance;
    /// Maximum per-application volume; always one of kVolumeLimits.
    float volumeLimit = 1.0f;
    bool eqAutoHeadroom = true;

    friend bool operator==(const SettingsData&, const SettingsData&) = default;
};

/// What the settings file holds: the settings, and beside them the display names of the
/// applications seen so far (member "knownAppNames"), by bundle identifier.
struct StoredSettings {
    SettingsData settings;
    std::map<std::string, std::string> knownAppNames;

    friend bool operator==(const StoredSettings&, const StoredSettings&) = default;
};

} // namespace halvora::settings
