/*
 * Judges one arbitrary byte string as settings input. checkSettingsInput() decodes it, collects
 * range violations from the resulting record, then encodes the record and decodes that text again
 * to compare the two. Problems are gathered as readable strings instead of stopping at the first,
 * so one input can yield several.
 */
#include "SettingsFuzzCheck.h"

#include "model/settings/SettingsJson.h"

#include <algorithm>
#include <cmath>

namespace halvora::settings::fuzzing {

namespace {

// Both ends of the range pass; NaN and the infinities fail.
bool within(float value, float low, float high) {
    return std::isfinite(value) && value >= low && value <= high;
}

} // namespace

std::vector<std::string> rangeViolations(const SettingsData& settings) {
    std::vector<std::string> problems;
    const auto report = [&](std::string what, float value) {
        problems.push_back(what + " = " + std::to_string(value));
    };

    if (std::find(kVolumeLimits.begin(), kVolumeLimits.end(), settings.volumeLimit) == kVolumeLimits.end()) {
        report("volumeLimit", settings.volumeLimit);
    }
    for (const auto& [id, app] : settings.apps) {
        if (!within(app.volume, 0.0f, kMaxVolume)) report("apps." + id + ".volume", app.volume);
        // With a limit of 1, a volume of 1.5 passes the range check above and fails here. NaN
        // compares false here, so it is reported by the range check alone.
        if (app.volume > settings.volumeLimit) report("apps." + id + ".volume above the limit", app.volume);
        if (!within(app.eqPreamp, -kMaxEQGainDB, kMaxEQGainDB))
            report("apps." + id + ".eqPreamp", app.eqPreamp);
        if (!within(app.balance, -1.0f, 1.0f)) report("apps." + id + ".balance", app.balance);
        for (std::size_t band = 0; band < app.eqGains.size(); ++band) {
            if (!within(app.eqGains[band], -kMaxEQGainDB, kMaxEQGainDB)) {
                report("apps." + id + ".eqGains[" + std::to_string(band) + "]", app.eqGains[band]);
            }
        }
    }
    for (const auto& preset : settings.userPresets) {
        if (preset.gains.size() != dsp::kBandCount) {
            problems.push_back("preset " + preset.name + " has " + std::to_string(preset.gains.size()) +
                               " gains");
        }
        // Runs whatever the count is, so a preset of the wrong length can report its gains as
        // well.
        for (float gain : preset.gains) {
            if (!within(gain, -kMaxEQGainDB, kMaxEQGainDB)) report("preset " + preset.name + " gain", gain);
        }
    }
    if (!within(settings.focus.duckLevel, 0.0f, 1.0f)) report("focus.duckLevel", settings.focus.duckLevel);
    return problems;
}

bool decodes(std::string_view bytes) {
    try {
        decodeSettings(bytes);
        return true;
    } catch (const SettingsDecodeError&) {
        return false;
    }
}

std::vector<std::string> checkSettingsInput(std::string_view bytes) {
    SettingsData settings;
    try {
        settings = decodeSettings(bytes);
    } catch (const SettingsDecodeError&) {
        // Refused input gives the same empty result as a sound record; decodes() tells the two
        // apart.
        return {};
    }
    std::vector<std::string> problems = rangeViolations(settings);
    const std::string written = encodeSettings(settings);
    try {
        if (!(decodeSettings(written) == settings)) problems.push_back("reads back different: " + written);
    } catch (const SettingsDecodeError& error) {
        // The exception that is a valid outcome for foreign input is a finding here, because the
        // text came from encodeSettings().
        problems.push_back(std::string("own output unreadable: ") + error.what());
    }
    return problems;
}

} // namespace halvora::settings::fuzzing
