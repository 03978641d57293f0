/*
 * Builds one filled-in settings record for tests to compare with, and turns records into text so
 * that a failed comparison can be read. The names map is kept apart from the record and shares its
 * application key. Both stream operators sit in halvora::settings beside the types they print, so
 * argument-dependent lookup finds them from a test framework's own namespace.
 */
#pragma once

#include "model/settings/SettingsData.h"

#include <ostream>

namespace halvora::settings::testing {

/// The record of the user in the documentation's example: one application set up with custom
/// gains on a chosen device, one saved preset, a recordings folder, boost up to 150 %.
inline SettingsData workedExample() {
    // Fields not set below keep the defaults of SettingsData, so the example changes when those
    // defaults change.
    SettingsData settings;
    settings.appearance.theme = Theme::dark;
    settings.appearance.glass = false;
    AppAudioSettings music;
    music.eqEnabled = true;
    music.eqGains = {4, 3, 1, 0, 0, 0, 0, 1, 3, 4};
    music.eqPreamp = -3;
    // Gains set by hand belong to no preset, hence an absent name beside an enabled equaliser.
    music.eqPresetName = std::nullopt;
    music.muted = false;
    music.outputUID = "alsa_output.usb-Focusrite_Scarlett_2i2-00.analog-stereo";
    // 1.25 is above unity and still within the volumeLimit of 1.5 set below.
    music.volume = 1.25f;
    settings.apps["com.apple.Music"] = music;
    settings.recordingsFolder = "/home/ada/Music/Takes";
    settings.userPresets.push_back({"My Mix", {2, 2, 1, 0, -1, -1, 0, 1, 2, 2.5f}});
    settings.volumeLimit = 1.5f;
    return settings;
}

/// The names stored beside the worked example.
inline std::map<std::string, std::string> workedExampleNames() {
    return {{"com.apple.Music", "Music"}};
}

} // namespace halvora::settings::testing

namespace halvora::settings {

// Readable failure output for record comparisons.
inline std::ostream& operator<<(std::ostream& out, const AppAudioSettings& app) {
    // An absent optional prints as a marker of its own, which keeps it apart from a present but
    // empty string.
    out << "{volume " << app.volume << ", muted " << app.muted << ", outputUID "
        << app.outputUID.value_or("<absent>") << ", eqEnabled " << app.eqEnabled << ", eqPresetName "
        << app.eqPresetName.value_or("<absent>") << ", eqGains [";
    for (float gain : app.eqGains)
        out << gain << ' ';
    return out << "], eqPreamp " << app.eqPreamp << ", balance " << app.balance << ", leveler " << app.leveler
               << '}';
}

// Prints each application through the operator above, which therefore has to be declared first.
inline std::ostream& operator<<(std::ostream& out, const SettingsData& s) {
    out << "{apps {";
    for (const auto& [id, app] : s.apps)
        out << id << ": " << app << "; ";
    out << "}, focus {enabled " << s.focus.enabled << ", duckLevel " << s.focus.duckLevel << ", callApps [";
    for (const auto& id : s.focus.callApps)
        out << id << ' ';
    out << "]}, recordingsFolder " << s.recordingsFolder.value_or("<absent>") << ", userPresets [";
    for (const auto& preset : s.userPresets) {
        out << preset.name << " (";
        for (float gain : preset.gains)
            out << gain << ' ';
        out << ") ";
    }
    out << "], appearance {theme " << themeName(s.appearance.theme) << ", glass " << s.appearance.glass
        << ", animations " << s.appearance.animations << ", levelMeters " << s.appearance.levelMeters
        << "}, volumeLimit " << s.volumeLimit << ", eqAutoHeadroom " << s.eqAutoHeadroom << '}';
    return out;
}

} // namespace halvora::settings
