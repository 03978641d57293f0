// Settings editing and saving, presets, appearance.

#include "audio/controller/AudioController.h"

#include "model/settings/SettingsFile.h"
#include "model/settings/SettingsJson.h"

#include <QCollator>
#include <QString>

#include <algorithm>
#include <cmath>

namespace halvora::controller {

namespace {

const settings::AppAudioSettings kDefaultApp{};

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

/// Every field but the applications' entries, which no edit of this kind touches.
bool sameGlobals(const settings::SettingsData& a, const settings::SettingsData& b) {
    return a.focus == b.focus && a.recordingsFolder == b.recordingsFolder && a.userPresets == b.userPresets &&
           a.appearance == b.appearance && a.volumeLimit == b.volumeLimit &&
           a.eqAutoHeadroom == b.eqAutoHeadroom;
}

} // namespace

void AudioController::editSettings(const std::function<void(settings::SettingsData&)>& edit) {
    // The edit works on the record in place; only the small fields around the applications'
    // entries are copied to tell what changed, so an edit costs the same however many
    // applications the file remembers.
    auto apps = std::move(m_settings.apps);
    settings::SettingsData before = m_settings;
    m_settings.apps = std::move(apps);
    edit(m_settings);
    Q_EMIT settingsChanged();
    if (sameGlobals(before, m_settings)) return;
    globalsChangedFrom(before);
    markChanged();
}

settings::AppAudioSettings AudioController::binding(const std::string& bundleID) const {
    const auto entry = m_settings.apps.find(bundleID);
    return entry == m_settings.apps.end() ? kDefaultApp : entry->second;
}

void AudioController::updateAppSettings(const std::string& bundleID,
                                        const std::function<void(settings::AppAudioSettings&)>& change) {
    auto& apps = m_settings.apps;
    const auto entry = apps.find(bundleID);
    const bool stored = entry != apps.end();
    std::optional<settings::AppAudioSettings> old;
    if (stored) old = entry->second;
    settings::AppAudioSettings value = old.value_or(kDefaultApp);
    change(value);
    if (value == kDefaultApp) {
        if (!stored) return;
        apps.erase(entry);
    } else {
        if (stored && entry->second == value) return;
        apps.insert_or_assign(bundleID, std::move(value));
    }
    appSettingsChangedFrom(bundleID, old);
    const bool nowStored = apps.contains(bundleID);
    if (stored != nowStored && apps.size() == (nowStored ? 1u : 0u)) Q_EMIT hasAppSettingsChanged();
    markChanged();
}

void AudioController::appSettingsChangedFrom(const std::string& b,
                                             const std::optional<settings::AppAudioSettings>& old) {
    m_appSettings.appChanged(b);
    Q_EMIT appSettingsChanged(QString::fromStdString(b));
    // Applications without a block get nothing but the save; their settings take effect when
    // their tap is built.
    if (!m_params.contains(b)) return;
    pushSettings(b, std::nullopt);
    const auto now = m_settings.apps.find(b);
    using Output = std::pair<std::optional<std::string>, bool>;
    const Output oldOutput = old ? Output{old->outputUID, old->systemOutputChosen} : Output{};
    const Output newOutput = now != m_settings.apps.end()
                                 ? Output{now->second.outputUID, now->second.systemOutputChosen}
                                 : Output{};
    if (oldOutput == newOutput) return;
    // Another device: move the tap at once, and let a poll settle the rest.
    m_failed.erase(b);
    const auto row =
        std::find_if(m_apps.begin(), m_apps.end(), [&](const auto& r) { return r.bundleID == b; });
    // Without the capture permission no tap may exist; the poll that follows a grant builds it
    // on the new device.
    if (row != m_apps.end() && m_permission == hal::AudioPermission::State::granted)
        ensureTap(AppEntry(*row));
    schedulePoll();
}

void AudioController::globalsChangedFrom(const settings::SettingsData& old) {
    // Call focus. A new duck level during an ongoing call is pushed at once: the user who moves
    // the slider mid-call expects to hear it.
    if (old.focus != m_settings.focus) {
        const auto callBefore = m_callApp;
        updateFocus();
        if (m_callApp && m_callApp == callBefore && old.focus.duckLevel != m_settings.focus.duckLevel) {
            for (const auto& [bundleID, params] : m_params)
                pushSettings(bundleID, std::nullopt);
        }
    }

    if (old.appearance != m_settings.appearance) applyAppearance();

    // A lower limit lowers the stored volumes above it, each as a change of its own.
    if (m_settings.volumeLimit < old.volumeLimit) {
        const float limit = m_settings.volumeLimit;
        std::vector<std::string> tooLoud;
        for (const auto& [bundleID, app] : m_settings.apps) {
            if (app.volume > limit) tooLoud.push_back(bundleID);
        }
        for (const auto& bundleID : tooLoud) {
            updateAppSettings(bundleID, [limit](settings::AppAudioSettings& s) { s.volume = limit; });
        }
    }

    if (old.volumeLimit != m_settings.volumeLimit || old.eqAutoHeadroom != m_settings.eqAutoHeadroom) {
        for (const auto& [bundleID, params] : m_params)
            pushSettings(bundleID, std::nullopt);
    }
}

void AudioController::markChanged() {
    if (m_demo) return;
    ++m_changeSerial;
    // Restarting the timer moves the save to half a second after the last change; what is
    // written is the state at that moment, copied once.
    m_saveTimer.start(m_services.timing.saveDelay);
}

void AudioController::recordKnownNames(const std::vector<std::pair<std::string, std::string>>& names) {
    // A flood of strangers must not push out the names the settings page shows.
    const auto isCallApp = [this](const std::string& id) {
        const auto& callApps = m_settings.focus.callApps;
        return std::find(callApps.begin(), callApps.end(), id) != callApps.end();
    };
    bool changed = false;
    for (const auto& [bundleID, name] : names)
        changed = m_knownNames.record(bundleID, name, isCallApp) || changed;
    if (!changed) return;
    m_knownNamesForQml.reset();
    Q_EMIT knownAppNamesChanged();
    markChanged();
}

void AudioController::saveNow() {
    m_saveTimer.stop();
    if (m_demo || m_shutDown || m_savedSerial == m_changeSerial) return;
    if (m_saveRunning) {
        // Callers that wait for a save while the disk keeps failing get one write at a time,
        // not one each.
        m_saveAgain = m_saveAgain || m_queuedSerial != m_changeSerial;
        return;
    }
    m_queuedSerial = m_changeSerial;
    m_saveRunning = true;
    settings::StoredSettings snapshot{m_settings, m_knownNames.entries()};
    m_saveWorker.start(
        [this, snapshot = std::move(snapshot), serial = m_changeSerial] { runSave(snapshot, serial); });
}

void AudioController::runSave(const settings::StoredSettings& snapshot, std::uint64_t serial) {
    // Runs on the save worker; touches only its copy and hands the outcome back through the
    // event loop.
    const auto failure =
        settings::SettingsFile::save(snapshot.settings, snapshot.knownAppNames, m_services.settingsFile);
    std::optional<std::string> message;
    if (failure) message = failure->description;
    QMetaObject::invokeMethod(
        this,
        [this, serial, message] {
            m_saveRunning = false;
            saveFinishedOnMain(serial, message);
            if (std::exchange(m_saveAgain, false)) saveNow();
        },
        Qt::QueuedConnection);
}

void AudioController::saveFinishedOnMain(std::uint64_t serial, const std::optional<std::string>& failure) {
    QString shown;
    if (failure) {
        // The settings in memory stay as they are; the next change (or the end of the run) saves
        // them all again.
        m_saveError = failure;
        shown = tr("Could not save settings: %1").arg(QString::fromStdString(*failure));
        error("settings not saved: " + *failure);
        setErrorMessage(shown.toStdString());
    } else {
        m_savedSerial = std::max(m_savedSerial, serial);
        if (m_saveError) notice("settings saved again");
        m_saveError.reset();
    }
    Q_EMIT saveFinished(serial, shown);
    Q_EMIT settingsSaved(!failure);
}

void AudioController::applyAppearance() {
    // The theme itself is the panel's to apply (it reads settings.appearance.theme); here only
    // the meters follow their switch.
    const bool enabled = m_settings.appearance.levelMeters;
    if (enabled == m_levels.enabled()) return;
    m_levels.setEnabled(enabled);
    if (enabled && m_levels.wanted()) {
        m_levels.start();
    } else {
        m_levels.pause();
    }
}

// ---- presets ----

void AudioController::applyPreset(const dsp::EQPreset& preset, const std::string& bundleID) {
    updateAppSettings(bundleID, [&](settings::AppAudioSettings& s) {
        s.eqEnabled = true;
        s.eqPresetName = preset.name;
        for (std::size_t i = 0; i < s.eqGains.size(); ++i)
            s.eqGains[i] = i < preset.gains.size() ? preset.gains[i] : 0.0f;
    });
}

void AudioController::applyPreset(const QString& presetName, const QString& bundleID) {
    const std::string name = presetName.toStdString();
    for (const auto& preset : dsp::EQPresets::all()) {
        if (preset.name == name) return applyPreset(preset, bundleID.toStdString());
    }
    for (const auto& preset : m_settings.userPresets) {
        if (preset.name == name) return applyPreset(dsp::EQPreset(preset), bundleID.toStdString());
    }
}

bool AudioController::isBuiltInPresetName(const QString& name) const {
    const std::string text = trimmed(name.toStdString());
    const auto& all = dsp::EQPresets::all();
    return std::any_of(all.begin(), all.end(),
                       [&](const auto& p) { return equalsIgnoringCase(p.name, text); });
}

void AudioController::saveUserPreset(const std::string& typedName, const std::string& bundleID) {
    const std::string name = trimmed(typedName);
    if (name.empty()) return;
    if (isBuiltInPresetName(QString::fromStdString(name))) {
        setErrorMessage(tr("\u201C%1\u201D is a built-in preset name. Choose another name.")
                            .arg(QString::fromStdString(name))
                            .toStdString());
        return;
    }
    // A file keeps no more presets than it reads back, so a preset past that bound is refused here
    // rather than lost at the next start. Replacing a namesake is always possible.
    const auto& presets = m_settings.userPresets;
    const bool replaces = std::any_of(presets.begin(), presets.end(),
                                      [&](const auto& p) { return equalsIgnoringCase(p.name, name); });
    if (!replaces && presets.size() >= settings::kMaxUserPresets) {
        setErrorMessage(tr("Halvora keeps at most %1 presets. Delete one to save \u201C%2\u201D.")
                            .arg(settings::kMaxUserPresets)
                            .arg(QString::fromStdString(name))
                            .toStdString());
        return;
    }
    const auto gains = binding(bundleID).eqGains;
    editSettings([&](settings::SettingsData& s) {
        std::erase_if(s.userPresets, [&](const auto& p) { return equalsIgnoringCase(p.name, name); });
    });
    editSettings([&](settings::SettingsData& s) {
        dsp::EQPreset preset;
        preset.name = name;
        preset.gains.assign(gains.begin(), gains.end());
        s.userPresets.push_back(std::move(preset));
    });
    editSettings([](settings::SettingsData& s) {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(s.userPresets.begin(), s.userPresets.end(), [&](const auto& a, const auto& b) {
            return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
        });
    });
    updateAppSettings(bundleID, [&](settings::AppAudioSettings& s) { s.eqPresetName = name; });
}

void AudioController::deleteUserPreset(const dsp::EQPreset& preset) {
    editSettings([&](settings::SettingsData& s) {
        std::erase_if(s.userPresets, [&](const auto& p) { return p == preset; });
    });
    std::vector<std::string> users;
    for (const auto& [bundleID, app] : m_settings.apps) {
        if (app.eqPresetName == preset.name) users.push_back(bundleID);
    }
    // The gains stay: the application keeps its sound and shows no preset name.
    for (const auto& bundleID : users) {
        updateAppSettings(bundleID, [](settings::AppAudioSettings& s) { s.eqPresetName.reset(); });
    }
}

void AudioController::deleteUserPreset(const QString& presetName) {
    const std::string name = presetName.toStdString();
    const auto found = std::find_if(m_settings.userPresets.begin(), m_settings.userPresets.end(),
                                    [&](const auto& p) { return p.name == name; });
    if (found != m_settings.userPresets.end()) deleteUserPreset(dsp::EQPreset(*found));
}

// ---- the settings page ----

void AudioController::setVolumeLimit(double limit) {
    const auto& allowed = settings::kVolumeLimits;
    const auto match = std::find(allowed.begin(), allowed.end(), static_cast<float>(limit));
    if (match == allowed.end()) return; // only the four offered limits exist
    editSettings([&](settings::SettingsData& s) { s.volumeLimit = *match; });
}

void AudioController::setEqAutoHeadroom(bool on) {
    editSettings([&](settings::SettingsData& s) { s.eqAutoHeadroom = on; });
}

void AudioController::setFocusEnabled(bool on) {
    editSettings([&](settings::SettingsData& s) { s.focus.enabled = on; });
}

void AudioController::setDuckLevel(double level) {
    if (!std::isfinite(level)) return;
    editSettings([&](settings::SettingsData& s) {
        s.focus.duckLevel = static_cast<float>(std::clamp(level, 0.0, 1.0));
    });
}

void AudioController::setCallApps(const QStringList& bundleIDs) {
    std::vector<std::string> apps;
    for (const auto& id : bundleIDs)
        apps.push_back(id.toStdString());
    editSettings([&](settings::SettingsData& s) { s.focus.callApps = std::move(apps); });
}

void AudioController::addCallApp(const QString& bundleID, const QString& name) {
    const std::string id = bundleID.toStdString();
    const auto& apps = m_settings.focus.callApps;
    if (id.empty() || std::find(apps.begin(), apps.end(), id) != apps.end()) return;
    editSettings([&](settings::SettingsData& s) { s.focus.callApps.push_back(id); });
    if (!name.isEmpty()) recordKnownNames({{id, name.toStdString()}});
}

void AudioController::setTheme(const QString& theme) {
    const auto parsed = settings::themeFromName(theme.toStdString());
    if (!parsed) return;
    editSettings([&](settings::SettingsData& s) { s.appearance.theme = *parsed; });
}

void AudioController::setGlass(bool on) {
    editSettings([&](settings::SettingsData& s) { s.appearance.glass = on; });
}

void AudioController::setAnimations(bool on) {
    editSettings([&](settings::SettingsData& s) { s.appearance.animations = on; });
}

void AudioController::setLevelMeters(bool on) {
    editSettings([&](settings::SettingsData& s) { s.appearance.levelMeters = on; });
}

void AudioController::setRecordingsFolder(const QString& path) {
    editSettings([&](settings::SettingsData& s) {
        if (path.isEmpty()) {
            s.recordingsFolder.reset();
        } else {
            s.recordingsFolder = path.toStdString();
        }
    });
}

void AudioController::resetAppSettings() {
    std::vector<std::string> ids;
    for (const auto& [bundleID, app] : m_settings.apps)
        ids.push_back(bundleID);
    for (const auto& bundleID : ids)
        updateAppSettings(bundleID, [](settings::AppAudioSettings& s) { s = settings::AppAudioSettings{}; });
}

} // namespace halvora::controller
