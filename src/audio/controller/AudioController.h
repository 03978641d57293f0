#pragma once

#include "audio/controller/AppEntry.h"
#include "audio/controller/AppSettingsModel.h"
#include "audio/controller/ControllerServices.h"
#include "audio/controller/LevelStore.h"
#include "audio/dsp/EQPreset.h"
#include "audio/engine/AppTap.h"
#include "audio/engine/Recording.h"
#include "audio/engine/TapError.h"
#include "audio/engine/TapParameters.h"
#include "audio/hal/AudioPermission.h"
#include "audio/hal/AudioProcesses.h"
#include "audio/hal/DeviceVolume.h"
#include "audio/hal/OutputDevices.h"
#include "model/settings/KnownAppNames.h"
#include "model/settings/SettingsData.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvora::controller {

/// The program's model and main loop: finds the applications that play sound, keeps one tap and
/// one parameter block per application, pushes the user's settings into them, ducks other
/// applications during calls, runs recordings, follows the output devices and the capture
/// permission, and holds the persisted settings. The panel binds to its properties and calls its
/// operations. GUI thread only.
///
/// Every published property notifies on every assignment. Where an idle poll must not redraw
/// the panel (apps, missingOutput, tapErrors, unmovedStreams, devices, defaultDeviceUID), the controller
/// compares first and assigns only on a difference.
class AudioController : public QObject {
    Q_OBJECT
    /// Rows of the mixer in display order: maps with bundleID, name, icon, isPlaying, isUsingMic,
    /// mediaTitle ("" for none), moreMediaTitles and processIDs.
    Q_PROPERTY(QVariantList apps READ appsForQml NOTIFY appsChanged)
    /// Output devices: maps with id, uid and name.
    Q_PROPERTY(QVariantList devices READ devicesForQml NOTIFY devicesChanged)
    /// Unique identifier of the system default output; empty when there is none.
    Q_PROPERTY(QString defaultDeviceUID READ defaultDeviceUIDForQml NOTIFY defaultDeviceUIDChanged)
    /// "granted", "denied" or "notDetermined".
    Q_PROPERTY(QString permission READ permissionForQml NOTIFY permissionChanged)
    /// Bundle identifier of the application in a call; empty when none.
    Q_PROPERTY(QString callApp READ callAppForQml NOTIFY callAppChanged)
    /// Bundle identifier → text of the error that stopped its tap from being built.
    Q_PROPERTY(QVariantMap tapErrors READ tapErrorsForQml NOTIFY tapErrorsChanged)
    /// Applications whose chosen output device is not present (they are muted).
    Q_PROPERTY(QStringList missingOutput READ missingOutputForQml NOTIFY missingOutputChanged)
    /// Bundle identifier → how many of its playback streams stay on their own device because
    /// they asked not to be moved (only applications with a tap and at least one such stream).
    Q_PROPERTY(QVariantMap unmovedStreams READ unmovedStreamsForQml NOTIFY unmovedStreamsChanged)
    /// Bundle identifier → start time (QDateTime) of the recording in progress.
    Q_PROPERTY(QVariantMap recordings READ recordingsForQml NOTIFY recordingsChanged)
    /// Path of the most recently stopped recording; empty when there is none.
    Q_PROPERTY(QString lastRecording READ lastRecordingForQml NOTIFY lastRecordingChanged)
    /// A message for the user, shown until dismissed; the panel clears it by writing "".
    Q_PROPERTY(
        QString errorMessage READ errorMessageForQml WRITE setErrorMessageFromQml NOTIFY errorMessageChanged)
    /// The persisted settings in their JSON shape (member names as in the settings file), without
    /// the per-application entries: those are read through appSettings, and changing one does
    /// not notify this property.
    Q_PROPERTY(QVariantMap settings READ settingsForQml NOTIFY settingsChanged)
    /// Every mixer row's stored settings, one notifying object per application.
    Q_PROPERTY(halvora::controller::AppSettingsModel* appSettings READ appSettingsModel CONSTANT)
    /// Whether any application has settings of its own (what "reset" would forget).
    Q_PROPERTY(bool hasAppSettings READ hasAppSettings NOTIFY hasAppSettingsChanged)
    /// Bundle identifier → display name of the applications seen so far (a bounded cache).
    Q_PROPERTY(QVariantMap knownAppNames READ knownAppNamesForQml NOTIFY knownAppNamesChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(halvora::controller::LevelStore* levels READ levelStore CONSTANT)
    /// The folder recordings are written to.
    Q_PROPERTY(QString recordingsFolder READ recordingsFolderForQml NOTIFY settingsChanged)
    /// The user's presets: maps with name and gains, sorted by name.
    Q_PROPERTY(QVariantList userPresets READ userPresetsForQml NOTIFY settingsChanged)
    /// The built-in presets as groups: maps with title and presets (maps with name and gains).
    Q_PROPERTY(QVariantList presetGroups READ presetGroupsForQml CONSTANT)
    /// The largest volume the user allows (1.0, 1.25, 1.5 or 2.0).
    Q_PROPERTY(double volumeLimit READ volumeLimit WRITE setVolumeLimit NOTIFY settingsChanged)
    Q_PROPERTY(bool demo READ isDemo CONSTANT)
    /// The system output device has a volume of its own that can be read and set.
    Q_PROPERTY(bool hasSystemVolume READ hasSystemVolume NOTIFY systemVolumeChanged)
    /// The system output's own volume, as the desktop's sound control shows it (0 … 1).
    Q_PROPERTY(double systemVolume READ systemVolumeForQml NOTIFY systemVolumeChanged)
    /// The system output itself is muted.
    Q_PROPERTY(bool systemMuted READ systemMuted NOTIFY systemVolumeChanged)

public:
    using Clock = std::chrono::system_clock;

    /// The live controller: loads the settings, reads the devices, logs the start-up line,
    /// registers the system listeners, polls once and starts the poll timer.
    explicit AudioController(ControllerServices services, QObject* parent = nullptr);

    /// Fixed data for screenshots and the demo: never touches the audio system, never saves.
    struct DemoData {
        std::vector<AppEntry> apps;
        std::vector<hal::OutputDevice> devices;
        settings::SettingsData settings;
        LevelStore::Levels levels;
        /// The system output's own volume; absent: it has none.
        std::optional<hal::DeviceVolume> systemVolume;
    };
    /// A demonstration controller. `services` may leave every pointer empty; only the
    /// permission service and the login item are read, as the live controller reads them.
    AudioController(DemoData demo, ControllerServices services, QObject* parent = nullptr);

    ~AudioController() override;

    // ---- published state ----
    const std::vector<AppEntry>& apps() const { return m_apps; }
    const std::vector<hal::OutputDevice>& devices() const { return m_devices; }
    const std::optional<std::string>& defaultDeviceUID() const { return m_defaultDeviceUID; }
    hal::AudioPermission::State permission() const { return m_permission; }
    const std::optional<std::string>& callApp() const { return m_callApp; }
    const std::map<std::string, std::string>& tapErrors() const { return m_tapErrors; }
    const std::set<std::string>& missingOutput() const { return m_missingOutput; }
    const std::map<std::string, std::uint32_t>& unmovedStreams() const { return m_unmovedStreams; }
    const std::map<std::string, Clock::time_point>& recordings() const { return m_recordings; }
    const std::optional<std::filesystem::path>& lastRecording() const { return m_lastRecording; }
    /// Why the last recording of an application ended on its own (the disk refused a write), as
    /// the panel showed it; nothing once it was stopped normally or a new one started.
    std::optional<std::string> recordingEndedBy(const std::string& bundleID) const;
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    const settings::SettingsData& settings() const { return m_settings; }
    const settings::KnownAppNames& knownAppNames() const { return m_knownNames; }
    AppSettingsModel* appSettingsModel() { return &m_appSettings; }
    bool hasAppSettings() const { return !m_settings.apps.empty(); }
    bool launchAtLogin() const { return m_launchAtLogin; }
    LevelStore* levelStore() { return &m_levels; }
    bool isDemo() const { return m_demo; }

    /// Assigns the settings; a value that differs from the current one is applied at once and
    /// saved half a second after the last change.
    void setSettings(settings::SettingsData settings);
    void setErrorMessage(std::optional<std::string> message);
    void setLaunchAtLogin(bool enabled);

    // ---- operations ----
    /// One discovery run: permission, processes, rows, pruning, missing outputs, focus, taps.
    Q_INVOKABLE void poll();
    /// Asks for the capture permission and polls when the answer arrives.
    Q_INVOKABLE void requestPermission();
    /// Opens the system's settings page for the capture permission.
    Q_INVOKABLE void openPermissionSettings();
    /// Ends the run: stops the timer, drops every tap, closes every recording and writes a
    /// pending settings save at once. Called once, at termination.
    Q_INVOKABLE void shutdown();

    /// Forgets the application's failed tap configuration and polls, which tries again.
    void retryTap(const std::string& bundleID);
    Q_INVOKABLE void retryTap(const QString& bundleID) { retryTap(bundleID.toStdString()); }

    void startRecording(const std::string& bundleID);
    void stopRecording(const std::string& bundleID);
    /// Stops every recording the disk refused to take more of, saying why (recordingWatchInterval).
    void watchRecordings();
    Q_INVOKABLE void startRecording(const QString& bundleID) { startRecording(bundleID.toStdString()); }
    Q_INVOKABLE void stopRecording(const QString& bundleID) { stopRecording(bundleID.toStdString()); }
    std::filesystem::path recordingsFolder() const;
    Q_INVOKABLE void revealLastRecording();
    Q_INVOKABLE void chooseRecordingsFolder();

    /// The application's settings, or the defaults when it has no entry. No side effect.
    settings::AppAudioSettings binding(const std::string& bundleID) const;
    /// Applies `change` to the application's entry in place; a result equal to the defaults
    /// removes the entry. A real change is pushed to the application's audio at once, announced
    /// through appSettingsChanged for that application alone and saved with the next save.
    void updateAppSettings(const std::string& bundleID,
                           const std::function<void(settings::AppAudioSettings&)>& change);
    /// The panel's forms: a map with volume, muted, outputUID ("" = system output), eqEnabled,
    /// eqPresetName ("" = custom gains), eqGains (ten numbers), eqPreamp, balance (−1 … 1) and
    /// leveler; updateAppSettings takes any subset of those members.
    Q_INVOKABLE QVariantMap binding(const QString& bundleID) const;
    Q_INVOKABLE void updateAppSettings(const QString& bundleID, const QVariantMap& changes);

    void applyPreset(const dsp::EQPreset& preset, const std::string& bundleID);
    /// By name: a built-in preset, else a user preset of that name; unknown names do nothing.
    Q_INVOKABLE void applyPreset(const QString& presetName, const QString& bundleID);
    void saveUserPreset(const std::string& name, const std::string& bundleID);
    Q_INVOKABLE void saveUserPreset(const QString& name, const QString& bundleID) {
        saveUserPreset(name.toStdString(), bundleID.toStdString());
    }
    void deleteUserPreset(const dsp::EQPreset& preset);
    /// Deletes the user preset of that exact name.
    Q_INVOKABLE void deleteUserPreset(const QString& presetName);

    /// Makes `device` the system default output.
    void setSystemOutput(const hal::OutputDevice& device);
    Q_INVOKABLE void setSystemOutput(const QString& deviceUID);

    // The system output's own volume and mute (the device's, not an application's). Set from
    // anywhere, they come back through the device's notifications; until then the panel shows
    // what was asked for.
    const std::optional<hal::DeviceVolume>& systemVolume() const { return m_systemVolume; }
    bool hasSystemVolume() const { return m_systemVolume.has_value(); }
    bool systemMuted() const { return m_systemVolume && m_systemVolume->muted; }
    /// Sets the volume (held to 0 … 1); false when there is no volume to set or the system
    /// refused (the panel then shows an error).
    Q_INVOKABLE bool setSystemVolume(double scalar);
    /// Steps the volume by `delta` (a raise also unmutes, as desktop sound controls do); false as
    /// for setSystemVolume.
    Q_INVOKABLE bool adjustSystemVolume(double delta);
    Q_INVOKABLE bool setSystemMuted(bool muted);
    Q_INVOKABLE bool toggleSystemMute() { return setSystemMuted(!systemMuted()); }

    // Settings page: each is one assignment of `settings`.
    double volumeLimit() const { return m_settings.volumeLimit; }
    void setVolumeLimit(double limit);
    Q_INVOKABLE void setEqAutoHeadroom(bool on);
    Q_INVOKABLE void setFocusEnabled(bool on);
    Q_INVOKABLE void setDuckLevel(double level);
    Q_INVOKABLE void setCallApps(const QStringList& bundleIDs);
    /// Appends a call application chosen from the installed ones and records its display name,
    /// in one assignment; an identifier already in the list changes nothing.
    Q_INVOKABLE void addCallApp(const QString& bundleID, const QString& name);
    /// "system", "light" or "dark".
    Q_INVOKABLE void setTheme(const QString& theme);
    Q_INVOKABLE void setGlass(bool on);
    Q_INVOKABLE void setAnimations(bool on);
    Q_INVOKABLE void setLevelMeters(bool on);
    /// "" returns to the default folder.
    Q_INVOKABLE void setRecordingsFolder(const QString& path);
    /// Forgets every application's settings (they all return to the defaults).
    Q_INVOKABLE void resetAppSettings();
    Q_INVOKABLE bool isBuiltInPresetName(const QString& name) const;

    // ---- internals, public for tests and benchmarks ----
    std::optional<std::string> outputUID(const AppEntry& app) const;
    bool isOutputMissing(const std::string& bundleID) const;
    /// Queues one poll on the main thread; calls before it runs merge into it.
    void schedulePoll();
    /// The parameter block of an application, if it has one.
    std::shared_ptr<engine::TapParameters> parameters(const std::string& bundleID) const;
    /// The live tap of an application, if it has one.
    std::shared_ptr<engine::AppTap> tap(const std::string& bundleID) const;
    bool saveScheduled() const { return m_saveTimer.isActive(); }
    /// Counts the changes of the stored state (settings and known names); the save that covers
    /// change n reports n through saveFinished.
    std::uint64_t changeSerial() const { return m_changeSerial; }
    /// The last change that reached the settings file.
    std::uint64_t savedSerial() const { return m_savedSerial; }
    /// Why the last save failed; absent once a save succeeds again.
    const std::optional<std::string>& saveError() const { return m_saveError; }
    /// Writes what is unsaved now instead of after the delay (a caller waits for it); nothing
    /// when all is saved. One write runs at a time: while one runs, the newest state follows
    /// as soon as it ends.
    void saveNow();
    std::size_t closingCount() const { return m_closing.size(); }
    /// Closed recordings kept alive because the renderer that was live when they stopped has not
    /// read its parameters since.
    std::size_t retiredRecordingCount() const { return m_retired.size(); }
    std::size_t processListenerCount() const { return m_processListeners.size(); }
    std::size_t pollCount() const { return m_pollCount; }
    /// Waits for the background settings writer to finish what it has started, and the writes
    /// that follow on from it (tests).
    void waitForSaves();

    // QML forms of the published state.
    QVariantList appsForQml() const;
    QVariantList devicesForQml() const;
    QString defaultDeviceUIDForQml() const;
    QString permissionForQml() const;
    QString callAppForQml() const;
    QVariantMap tapErrorsForQml() const;
    QStringList missingOutputForQml() const;
    QVariantMap unmovedStreamsForQml() const;
    QVariantMap recordingsForQml() const;
    QString lastRecordingForQml() const;
    QString errorMessageForQml() const;
    void setErrorMessageFromQml(const QString& message);
    QVariantMap settingsForQml() const;
    QVariantMap knownAppNamesForQml() const;
    QString recordingsFolderForQml() const;
    QVariantList userPresetsForQml() const;
    QVariantList presetGroupsForQml() const;
    double systemVolumeForQml() const { return m_systemVolume ? m_systemVolume->scalar : 0.0; }

Q_SIGNALS:
    void appsChanged();
    void devicesChanged();
    void defaultDeviceUIDChanged();
    void permissionChanged();
    void callAppChanged();
    void tapErrorsChanged();
    void missingOutputChanged();
    void unmovedStreamsChanged();
    void recordingsChanged();
    void lastRecordingChanged();
    void errorMessageChanged();
    void settingsChanged();
    /// One application's stored settings changed (from anywhere).
    void appSettingsChanged(const QString& bundleID);
    void hasAppSettingsChanged();
    void knownAppNamesChanged();
    void launchAtLoginChanged();
    /// The system output's volume or mute changed, or it gained or lost its volume control.
    void systemVolumeChanged();
    /// A settings snapshot reached the settings file (or failed to); for tests and diagnostics.
    void settingsSaved(bool ok);
    /// The save that covers changes up to `throughChange` ended; `error` is empty on success,
    /// else the reason the panel shows.
    void saveFinished(quint64 throughChange, const QString& error);

private:
    void initCommon();
    void notice(std::string_view message) const;
    /// Logs, and unless the disk refused it shows, the audio a closed recording had to drop.
    void reportDroppedFrames(const std::string& bundleID, const std::string& name,
                             const engine::Recording& recording);
    void error(std::string_view message) const;

    // Assignments of published properties: each notifies.
    void assignApps(std::vector<AppEntry> apps);
    void assignDevices(std::vector<hal::OutputDevice> devices);
    void assignDefaultDeviceUID(std::optional<std::string> uid);
    void assignPermission(hal::AudioPermission::State state);
    void assignCallApp(std::optional<std::string> bundleID);
    void assignTapErrors(std::map<std::string, std::string> errors);
    void assignMissingOutput(std::set<std::string> missing);
    void assignUnmovedStreams(std::map<std::string, std::uint32_t> unmoved);
    void assignRecordings(std::map<std::string, Clock::time_point> recordings);
    void assignLastRecording(std::optional<std::filesystem::path> file);

    // Discovery and taps.
    /// `objects`: the process objects of this poll, ascending and unique.
    void syncProcessListeners(const std::vector<hal::AudioObjectID>& objects);
    void ensureTap(const AppEntry& app);
    /// Takes one of this turn's tap changes (ControllerTiming::tapChangesPerTurn); once they are
    /// spent, false, and a poll in a later turn goes on with the rest.
    bool takeTapChange();
    void pushSettings(const std::string& bundleID, std::optional<double> sampleRate);
    float headroomFor(const std::string& bundleID, const settings::EQGains& gains);
    void releaseRetiredRecordings();
    void updateFocus();

    // Settings.
    /// The reactions to one application's change: its audio, its tap's device, the announcement.
    void appSettingsChangedFrom(const std::string& bundleID,
                                const std::optional<settings::AppAudioSettings>& old);
    /// The reactions to a change of everything but the applications' entries.
    void globalsChangedFrom(const settings::SettingsData& old);
    /// Counts a change of the stored state and schedules the save.
    void markChanged();
    void recordKnownNames(const std::vector<std::pair<std::string, std::string>>& names);
    void runSave(const settings::StoredSettings& snapshot, std::uint64_t serial);
    void saveFinishedOnMain(std::uint64_t serial, const std::optional<std::string>& failure);
    void applyAppearance();
    void applyLaunchAtLogin();
    void editSettings(const std::function<void(settings::SettingsData&)>& edit);
    void refreshDevices();
    /// Reads the system output's volume, listening to the device that is the default now.
    void followSystemVolume();
    void readSystemVolume();
    void assignSystemVolume(std::optional<hal::DeviceVolume> volume);
    std::optional<hal::AudioObjectID> defaultDeviceID() const;
    void closeRecordingLater(const std::shared_ptr<engine::Recording>& recording);

    ControllerServices m_services;
    std::unique_ptr<hal::AudioProcesses> m_processes; // the process identity cache

    // Published.
    std::vector<AppEntry> m_apps;
    mutable std::optional<QVariantList> m_appsForQml; // built on first read after a change
    std::vector<hal::OutputDevice> m_devices;
    std::optional<std::string> m_defaultDeviceUID;
    hal::AudioPermission::State m_permission = hal::AudioPermission::State::granted;
    std::optional<std::string> m_callApp;
    std::map<std::string, std::string> m_tapErrors;
    std::set<std::string> m_missingOutput;
    std::map<std::string, std::uint32_t> m_unmovedStreams;
    std::map<std::string, Clock::time_point> m_recordings;
    std::optional<std::filesystem::path> m_lastRecording;
    std::optional<std::string> m_errorMessage;
    settings::SettingsData m_settings;
    settings::KnownAppNames m_knownNames;
    mutable std::optional<QVariantMap> m_knownNamesForQml; // built on first read after a change
    bool m_launchAtLogin = false;
    std::optional<hal::DeviceVolume> m_systemVolume;
    /// The device whose volume is followed, and its listeners.
    hal::AudioObjectID m_systemVolumeDevice = hal::kUnknownObject;
    std::vector<hal::ListenerToken> m_systemVolumeListeners;

    // Other state.
    LevelStore m_levels;
    std::map<std::string, std::shared_ptr<engine::AppTap>> m_taps;
    std::map<std::string, std::shared_ptr<engine::TapParameters>> m_params;
    std::map<std::string, std::shared_ptr<engine::Recording>> m_active;
    std::vector<std::shared_ptr<engine::Recording>> m_closing;
    /// Runs while a recording does: stops the ones whose writing ended (watchRecordings()).
    QTimer m_recordingWatch;
    std::map<std::string, std::string> m_recordingEndedBy;
    /// Closed recordings whose pointer a renderer of the tap that was live at stop time might
    /// still hold; freed once that renderer has read its parameters again after the withdrawal
    /// (it then holds no pointer to it) or once that tap is gone.
    struct Retired {
        std::shared_ptr<engine::Recording> recording;
        std::weak_ptr<engine::AppTap> tap;
        std::shared_ptr<engine::TapParameters> params;
        std::uint64_t readsAtWithdrawal = 0;
    };
    std::vector<Retired> m_retired;
    std::set<std::string> m_seen;
    std::string m_appsLine; // the last "apps:" line logged
    std::map<std::string, std::string> m_failed;
    QTimer m_pollTimer;
    std::map<std::int32_t, std::optional<hal::RunningApplication>> m_owners;
    std::map<std::string, std::string> m_icons;
    std::map<hal::AudioObjectID, std::vector<hal::ListenerToken>> m_processListeners;
    bool m_pollScheduled = false;
    bool m_devicesStale = false; // the layer announced a change of the devices or the default
    bool m_tapTurnOpen = false;       // this turn of the event loop has drawn on its tap changes
    std::size_t m_tapChangesLeft = 0; // what is left of them
    std::set<std::string> m_audioConfirmed;
    /// Last automatic headroom per application, with the gains it was computed for.
    std::map<std::string, std::optional<std::pair<settings::EQGains, float>>> m_headroom;
    AppSettingsModel m_appSettings{[this](const std::string& b) { return binding(b); },
                                   [this](const std::string& b) { return m_settings.apps.contains(b); },
                                   this};
    std::uint64_t m_changeSerial = 0;
    std::uint64_t m_savedSerial = 0;
    std::uint64_t m_queuedSerial = 0; // the newest change handed to the save worker
    bool m_saveRunning = false;
    bool m_saveAgain = false; // a newer state waits for the running write
    std::optional<std::string> m_saveError;
    QTimer m_saveTimer;
    QThreadPool m_saveWorker; // one thread: saves reach the file in the order they were made
    bool m_demo = false;
    bool m_shutDown = false;
    std::size_t m_pollCount = 0;
};

} // namespace halvora::controller
