// The QML forms of the controller's state, and the panel's typed entry points.

#include "audio/controller/AudioController.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace halvora::controller {

namespace {

// Reads the bytes as UTF-8, and bytes that are not valid UTF-8 come out as replacement characters.
// A bundle identifier finds its settings again through toStdString() only if it was well-formed to
// begin with, which printable() sees to for the identifiers that poll() collects.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A template, so that presets and stored settings can share it whatever container holds their
// gains. The order is kept: updateAppSettings() takes element i of such a list back as gain i.
QVariantList gainsList(const auto& gains) {
    QVariantList out;
    for (const float g : gains)
        out.append(double(g));
    return out;
}

QVariantMap presetMap(const dsp::EQPreset& preset) {
    return {{"name", q(preset.name)}, {"gains", gainsList(preset.gains)}};
}

// The optional fields become empty strings when unset. An empty outputUID therefore has two
// meanings, and systemOutputChosen tells them apart. The keys are those updateAppSettings()
// accepts, except systemOutputChosen, which it derives from outputUID instead of reading.
QVariantMap appSettingsMap(const settings::AppAudioSettings& s) {
    return {{"volume", double(s.volume)},
            {"muted", s.muted},
            {"outputUID", s.outputUID ? q(*s.outputUID) : QString()},
            {"systemOutputChosen", s.systemOutputChosen},
            {"eqEnabled", s.eqEnabled},
            {"eqPresetName", s.eqPresetName ? q(*s.eqPresetName) : QString()},
            {"eqGains", gainsList(s.eqGains)},
            {"eqPreamp", double(s.eqPreamp)},
            {"balance", double(s.balance)},
            {"leveler", s.leveler}};
}

/// A finite number from the panel, limited to the stored range; nothing for anything else.
std::optional<float> number(const QVariant& value, float low, float high) {
    bool ok = false;
    const double v = value.toDouble(&ok);
    // Without this check a NaN would pass through std::clamp unchanged, as each comparison with it
    // is false, and an infinity would turn into an end of the range.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    // The limits apply while the value is still a double, so one too large for a float is never
    // narrowed: with a range of -1 to 1, 1e300 becomes 1.
    return static_cast<float>(std::clamp(v, double(low), double(high)));
}

} // namespace

// The cached list is returned until m_appsForQml is emptied, so any code that changes m_apps has
// to reset it as well, or the panel goes on reading the old rows.
QVariantList AudioController::appsForQml() const {
    // QML reads a list property afresh for every element it indexes (a list held in a property
    // stays a reference to it), so the panel matching its cards to the rows read it once per
    // row and access: built on each read, 300 rows cost 300 lists of 300 maps for one change.
    // Built once per change of the rows, a read is a shared copy.
    if (m_appsForQml) return *m_appsForQml;
    // emplace() puts an empty list into the cache and the loop fills it in place. With no rows the
    // cache still holds a list, so an empty result is not rebuilt either.
    QVariantList& out = m_appsForQml.emplace();
    for (const auto& app : m_apps) {
        QVariantList ids;
        for (const auto id : app.processIDs)
            ids.append(id);
        // moreMediaTitles counts the titles besides the one in mediaTitle: poll() stores 2 when
        // the processes report 3 between them.
        out.append(QVariantMap{{"bundleID", q(app.bundleID)},
                               {"name", q(app.name)},
                               {"icon", q(app.icon)},
                               {"isPlaying", app.isPlaying},
                               {"isUsingMic", app.isUsingMic},
                               {"mediaTitle", q(app.mediaTitle)},
                               {"moreMediaTitles", static_cast<int>(app.moreMediaTitles)},
                               {"ownOutputUID", q(app.ownOutputUID)},
                               {"processIDs", ids}});
    }
    return out;
}

QVariantList AudioController::devicesForQml() const {
    QVariantList out;
    for (const auto& d : m_devices)
        out.append(QVariantMap{{"id", d.id}, {"uid", q(d.uid)}, {"name", q(d.name)}});
    return out;
}

QString AudioController::defaultDeviceUIDForQml() const {
    return m_defaultDeviceUID ? q(*m_defaultDeviceUID) : QString();
}

// The same text that poll() logs when the permission changes.
QString AudioController::permissionForQml() const {
    return q(std::string(hal::AudioPermission::name(m_permission)));
}

// Empty while no call has the focus. updateFocus() takes the first row, in display order, that
// uses the microphone and is listed among the call applications.
QString AudioController::callAppForQml() const {
    return m_callApp ? q(*m_callApp) : QString();
}

QVariantMap AudioController::tapErrorsForQml() const {
    QVariantMap out;
    for (const auto& [bundleID, text] : m_tapErrors)
        out.insert(q(bundleID), q(text));
    return out;
}

QStringList AudioController::missingOutputForQml() const {
    QStringList out;
    for (const auto& bundleID : m_missingOutput)
        out.append(q(bundleID));
    return out;
}

// poll() records only counts above zero, so an application without an entry has no tap or no
// stream that refused to move.
QVariantMap AudioController::unmovedStreamsForQml() const {
    QVariantMap out;
    for (const auto& [bundleID, count] : m_unmovedStreams)
        out.insert(q(bundleID), static_cast<int>(count));
    return out;
}

QVariantMap AudioController::recordingsForQml() const {
    QVariantMap out;
    for (const auto& [bundleID, started] : m_recordings) {
        // QDateTime counts from the Unix epoch, so the start has to come from a clock with that
        // epoch; a monotonic clock would give a meaningless date. Fractions of a millisecond are
        // cut off: 1500.9 ms becomes 1500.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count();
        out.insert(q(bundleID), QDateTime::fromMSecsSinceEpoch(ms));
    }
    return out;
}

QString AudioController::lastRecordingForQml() const {
    return m_lastRecording ? q(m_lastRecording->string()) : QString();
}

QString AudioController::errorMessageForQml() const {
    return m_errorMessage ? q(*m_errorMessage) : QString();
}

// An empty string clears the message, matching errorMessageForQml(), which returns one when there
// is no error.
void AudioController::setErrorMessageFromQml(const QString& message) {
    setErrorMessage(message.isEmpty() ? std::nullopt : std::optional<std::string>(message.toStdString()));
}

QVariantMap AudioController::settingsForQml() const {
    const auto& s = m_settings;
    QStringList callApps;
    for (const auto& id : s.focus.callApps)
        callApps.append(q(id));
    QVariantMap out{
        {"focus", QVariantMap{{"enabled", s.focus.enabled},
                              {"duckLevel", double(s.focus.duckLevel)},
                              {"callApps", callApps}}},
        {"userPresets", userPresetsForQml()},
        {"appearance", QVariantMap{{"theme", q(std::string(settings::themeName(s.appearance.theme)))},
                                   {"glass", s.appearance.glass},
                                   {"animations", s.appearance.animations},
                                   {"levelMeters", s.appearance.levelMeters}}},
        {"volumeLimit", double(s.volumeLimit)},
        {"eqAutoHeadroom", s.eqAutoHeadroom},
    };
    // The key is left out when no folder is set, so QML reads undefined here and not an empty
    // string.
    if (s.recordingsFolder) out.insert("recordingsFolder", q(*s.recordingsFolder));
    return out;
}

// Cached like the rows: a change of m_knownNames shows only after m_knownNamesForQml has been
// reset.
QVariantMap AudioController::knownAppNamesForQml() const {
    if (!m_knownNamesForQml) {
        QVariantMap names;
        for (const auto& [bundleID, name] : m_knownNames.entries())
            names.insert(q(bundleID), q(name));
        m_knownNamesForQml = std::move(names);
    }
    return *m_knownNamesForQml;
}

QString AudioController::recordingsFolderForQml() const {
    return q(recordingsFolder().string());
}

QVariantList AudioController::userPresetsForQml() const {
    QVariantList out;
    for (const auto& preset : m_settings.userPresets)
        out.append(presetMap(preset));
    return out;
}

// The presets have the same name and gains keys as those of userPresetsForQml(), so the panel can
// handle both kinds alike.
QVariantList AudioController::presetGroupsForQml() const {
    QVariantList out;
    for (const auto& group : dsp::EQPresets::groups()) {
        QVariantList presets;
        for (const auto& preset : group.presets)
            presets.append(presetMap(preset));
        out.append(QVariantMap{{"title", q(group.title)}, {"presets", presets}});
    }
    return out;
}

// The map is a copy. Changing it in QML alters no setting; changes go through updateAppSettings().
QVariantMap AudioController::binding(const QString& bundleID) const {
    return appSettingsMap(binding(bundleID.toStdString()));
}

// A partial update: a key that is absent leaves its field alone, so the panel can send just the
// control that moved. The lambda holds the changes by reference, which requires the std::string
// overload to run it before returning.
void AudioController::updateAppSettings(const QString& bundleID, const QVariantMap& changes) {
    updateAppSettings(bundleID.toStdString(), [&](settings::AppAudioSettings& s) {
        if (const auto v = changes.find("volume"); v != changes.end()) {
            if (const auto volume = number(*v, 0.0f, settings::kMaxVolume)) s.volume = *volume;
        }
        // toBool() rejects nothing: an undefined value under this key counts as false and unmutes.
        // Numbers, by contrast, go through number(), and an unusable one keeps the old value.
        if (const auto v = changes.find("muted"); v != changes.end()) s.muted = v->toBool();
        if (const auto v = changes.find("outputUID"); v != changes.end()) {
            const QString uid = v->toString();
            s.outputUID = uid.isEmpty() ? std::nullopt : std::optional<std::string>(uid.toStdString());
            // "" is the menu's "System Output": a choice made here, unlike no choice at all.
            s.systemOutputChosen = uid.isEmpty();
        }
        if (const auto v = changes.find("eqEnabled"); v != changes.end()) s.eqEnabled = v->toBool();
        if (const auto v = changes.find("eqPresetName"); v != changes.end()) {
            // Only the name is stored here. The gains change through the eqGains key alone, so
            // applying a preset takes both keys.
            const QString name = v->toString();
            s.eqPresetName = name.isEmpty() ? std::nullopt : std::optional<std::string>(name.toStdString());
        }
        if (const auto v = changes.find("eqGains"); v != changes.end()) {
            const QVariantList gains = v->toList();
            // A list of another length is ignored as a whole, since its elements could not be
            // matched to bands. Something that is no list arrives as an empty one and fails here
            // too.
            if (gains.size() == qsizetype(s.eqGains.size())) {
                for (std::size_t i = 0; i < s.eqGains.size(); ++i) {
                    // Each band stands alone: if only the third element is not a number, the third
                    // gain stays as it was and the others are set.
                    if (const auto g =
                            number(gains[qsizetype(i)], -settings::kMaxEQGainDB, settings::kMaxEQGainDB))
                        s.eqGains[i] = *g;
                }
            }
        }
        if (const auto v = changes.find("eqPreamp"); v != changes.end()) {
            if (const auto preamp = number(*v, -settings::kMaxEQGainDB, settings::kMaxEQGainDB))
                s.eqPreamp = *preamp;
        }
        if (const auto v = changes.find("balance"); v != changes.end()) {
            // Values beyond the ends are limited, not refused: 1.5 is stored as 1.
            if (const auto balance = number(*v, -1.0f, 1.0f)) s.balance = *balance;
        }
        if (const auto v = changes.find("leveler"); v != changes.end()) s.leveler = v->toBool();
    });
}

} // namespace halvora::controller
