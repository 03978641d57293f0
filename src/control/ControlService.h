#pragma once

#include "audio/controller/AudioController.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvora::control {

/// The mixer's operations for scripts and desktop shortcuts, as the D-Bus interface
/// com.halvora.Halvora. Every change goes through the controller's own operations, so it is
/// pushed to the application's audio at once, saved half a second after the last change and
/// shown in the panel exactly as if the user had made it there.
///
/// While the last save of the settings failed, a method that changes an application's settings
/// writes them at once and answers when that write has ended: with its result, or NotSaved when
/// it failed again. SaveSettings() does the same at any time, for a caller that must know
/// (halvora-ctl asks after every change).
///
/// Arguments are checked before anything changes: an unknown application, device or preset, or a
/// volume that is not a number in range, is answered with a D-Bus error whose message names what
/// was wrong and what exists, and leaves the controller untouched. Applications are named by
/// their identifier exactly; friendlier matching is the client's job. Recordings go where the
/// user's settings say; no caller can choose the file.
///
/// GUI thread only, like the controller it drives. Lives on the session bus only: the bus of the
/// user's own login session, which no other user's process can reach.
class ControlService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.halvora.Halvora")

public:
    /// `allowedUser`: the only user whose processes may call; this process's own user unless a
    /// test says otherwise.
    explicit ControlService(controller::AudioController& controller, QObject* parent = nullptr,
                            std::optional<uint> allowedUser = std::nullopt);

    /// Exports the object and claims the well-known name on `bus`. False (nothing claimed) when
    /// the bus is not connected or the name belongs to another process.
    bool registerOn(QDBusConnection bus);

    /// How long Levels() keeps answering from the running peaks after a call; a call after a
    /// longer pause first measures one meter interval afresh.
    static constexpr int kLevelsSessionMs = 1000;

public Q_SLOTS:
    /// The mixer's rows: maps with id, name, playing, usingMic, volume (linear, 1.0 = 100 %),
    /// muted, output (a device UID or "system"), eqEnabled, preset ("" for custom gains),
    /// recording, status (tapError, outputMissing, recording, onCall, lowered, playing, idle),
    /// balance (−1 left … 0 centre … 1 right) and leveler (the "Even out volume" switch).
    Q_SCRIPTABLE QList<QVariantMap> ListApps() const;
    /// The output devices: maps with uid, name and default.
    Q_SCRIPTABLE QList<QVariantMap> ListDevices() const;
    /// UID of the system default output, "" when there is none.
    Q_SCRIPTABLE QString DefaultDevice() const;
    /// Names of the built-in presets in menu order, then the user's presets.
    Q_SCRIPTABLE QStringList ListPresets() const;
    /// Application id → meter level 0…1 (−60 dB … 0 dBFS) for every row with a tap. Meters run
    /// only while asked for: the panel's own while it is open, otherwise the peaks since the
    /// previous call (calls less than a meter interval apart share one reading); the first call
    /// after a pause measures one meter interval before answering.
    Q_SCRIPTABLE QVariantMap Levels();

    /// Sets the linear volume (0…2); a value above the user's volume limit stores the limit.
    /// Returns the stored volume.
    Q_SCRIPTABLE double SetVolume(const QString& app, double volume);
    /// Adds `delta` (−2…2) to the volume, within 0 and the volume limit. Returns the stored volume.
    Q_SCRIPTABLE double AdjustVolume(const QString& app, double delta);
    /// Returns the stored mute state.
    Q_SCRIPTABLE bool SetMute(const QString& app, bool muted);
    Q_SCRIPTABLE bool ToggleMute(const QString& app);
    /// `device`: an output device's UID, or "system" to follow the system default output.
    Q_SCRIPTABLE void SetOutput(const QString& app, const QString& device);
    Q_SCRIPTABLE void SetEqualizer(const QString& app, bool enabled);
    /// −1 (left only) … 0 (centre) … 1 (right only): the far side is lowered, the near side
    /// keeps its level. Returns the stored balance.
    Q_SCRIPTABLE double SetBalance(const QString& app, double balance);
    /// Switches the leveller ("Even out volume") on or off.
    Q_SCRIPTABLE void SetLeveler(const QString& app, bool enabled);
    /// A built-in or user preset by name, exactly or ignoring case; switches the equalizer on.
    /// Returns the preset's own name.
    Q_SCRIPTABLE QString ApplyPreset(const QString& app, const QString& preset);
    /// Starts recording into the user's recordings folder; returns the file's path. A recording
    /// already running is left alone and its path returned.
    Q_SCRIPTABLE QString StartRecording(const QString& app);
    /// Stops the running recording; returns the path of its file.
    Q_SCRIPTABLE QString StopRecording(const QString& app);
    /// Makes the device with this UID the system default output.
    Q_SCRIPTABLE void SetSystemOutput(const QString& device);
    /// The system output's own volume (0 … 1, as the desktop's volume control shows it) and
    /// mute: a map with volume and muted. Failed when the output has no volume of its own.
    Q_SCRIPTABLE QVariantMap SystemVolume();
    /// Sets the system output's volume (0 … 1); returns the volume now shown.
    Q_SCRIPTABLE double SetSystemVolume(double volume);
    /// Adds `delta` (−1 … 1) to it, within 0 and 1, on whole percentages; a raise also unmutes.
    /// Returns the volume now shown.
    Q_SCRIPTABLE double AdjustSystemVolume(double delta);
    /// Mutes or unmutes the system output; returns the mute state.
    Q_SCRIPTABLE bool SetSystemMute(bool muted);
    /// Writes the changes not yet saved now, instead of half a second after the last one, and
    /// answers once they are on disk; NotSaved (with the reason) when they could not be written.
    /// Answers at once when everything is saved.
    Q_SCRIPTABLE void SaveSettings();

Q_SIGNALS:
    /// The rows or their state changed: applications came or went, started or stopped playing,
    /// a tap failed, an output went missing, a recording or a call began or ended.
    Q_SCRIPTABLE void AppsChanged();
    /// One application's stored settings changed, from here, the panel or anywhere else.
    Q_SCRIPTABLE void AppSettingsChanged(const QString& app);
    /// The device list or the system default output changed.
    Q_SCRIPTABLE void DevicesChanged();
    /// The system output's own volume or mute changed, from here, the panel or elsewhere.
    Q_SCRIPTABLE void SystemVolumeChanged(double volume, bool muted);

private:
    /// True when the caller runs as the allowed user; otherwise replies AccessDenied. A session
    /// bus normally admits no one else, but one reachable over TCP or with anonymous login would,
    /// and this service can record what the user hears.
    bool callerAllowed() const;
    /// The row of `app`, or an UnknownApp error reply and nullptr.
    const controller::AppEntry* rowOrError(const QString& app);
    void replyError(const char* name, const QString& message) const;
    std::string statusOf(const controller::AppEntry& row) const;
    QStringList presetNames() const;
    QString recordingPath(const std::string& bundleID) const;
    QVariantMap currentLevels(bool takeFromBlocks) const;
    /// After a change: while saves fail, answers `result` (or NotSaved) once a save made now
    /// has ended; otherwise nothing, and the method answers at once.
    void answerAfterSaveIfFailing(const QVariant& result);
    /// Applies `edit` to one application's settings and answers as answerAfterSaveIfFailing does,
    /// with `read` of what the application holds afterwards (the stored value after clamping).
    template <typename Edit, typename Read>
    auto editApp(const std::string& bundleID, Edit&& edit, Read&& read) {
        m_controller.updateAppSettings(bundleID, std::forward<Edit>(edit));
        const auto result = read(m_controller.binding(bundleID));
        answerAfterSaveIfFailing(result);
        return result;
    }
    /// The same for a method that answers nothing.
    template <typename Edit> void editApp(const std::string& bundleID, Edit&& edit) {
        m_controller.updateAppSettings(bundleID, std::forward<Edit>(edit));
        answerAfterSaveIfFailing({});
    }
    /// Delays the answer to the current call until the save that covers the present state ends.
    void answerAfterSave(std::optional<QVariant> result);
    /// The NotSaved message for the last failed save.
    QString unsavedMessage() const;
    void onSaveFinished(quint64 throughChange, const QString& error);
    void scheduleAppsChanged();
    void scheduleDevicesChanged();
    /// False (and a Failed reply) when the system output has no volume of its own.
    bool systemVolumeOrError();
    /// After a refused change: a Failed reply with the message the panel shows.
    void replyRefused();

    controller::AudioController& m_controller;
    uint m_allowedUser;
    /// Callers' unique bus names already checked, newest last. A bus never gives a unique name
    /// out twice, so an entry cannot come to mean someone else; a burst from one shortcut or
    /// script asks the bus once.
    mutable std::vector<QString> m_admitted;
    /// SaveSettings() calls waiting for the save that covers the change they saw.
    struct SaveRequest {
        QDBusConnection bus;
        QDBusMessage message;
        std::uint64_t throughChange = 0;
        std::optional<QVariant> result; // the method's return value, if it has one
    };
    std::vector<SaveRequest> m_saveRequests;
    bool m_appsChangedQueued = false;
    bool m_devicesChangedQueued = false;
    QElapsedTimer m_sinceLevels; // since the peaks were last taken
    QVariantMap m_lastLevels;
    /// Levels() calls waiting for a fresh measurement.
    std::vector<QDBusMessage> m_levelRequests;
};

/// Puts the control service for `controller` on the user's session bus, as a child of the
/// controller. The program calls this once at start-up; false (logged) when the session bus is
/// unreachable or another process owns the name, and the program runs on without it.
bool registerControlService(controller::AudioController& controller);

} // namespace halvora::control
