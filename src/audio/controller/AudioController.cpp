#include "audio/controller/AudioController.h"

#include "log/EngineLog.h"
#include "model/settings/SettingsFile.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace halvora::controller {

namespace AudioPermission = hal::AudioPermission;

LogFunction engineLogFunction() {
    return [](LogKind kind, std::string_view message) {
        if (kind == LogKind::error) {
            log::engineLog::error(message);
        } else {
            log::engineLog::notice(message);
        }
    };
}

namespace {

AudioPermission::State readPermission(const ControllerServices& services) {
    if (services.permission == nullptr) return AudioPermission::State::granted;
    return AudioPermission::current(*services.permission);
}

} // namespace

AudioController::AudioController(ControllerServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services)) {
    Q_ASSERT(m_services.hardware && m_services.workspace && m_services.permission);
    if (!m_services.log) m_services.log = engineLogFunction();
    // Published properties, the level store and the other fields at their initial values.
    initCommon();
    m_processes = std::make_unique<hal::AudioProcesses>(*m_services.hardware);

    // The first value of the settings is loaded, not edited: no reaction, no save. The call
    // applications' names are the ones the settings page shows, so they survive the bound first.
    settings::StoredSettings stored = settings::SettingsFile::loadStored(m_services.settingsFile);
    m_settings = std::move(stored.settings);
    m_knownNames = settings::KnownAppNames::fromStored(stored.knownAppNames, m_settings.focus.callApps);
    // The appearance and the devices, so that the start line names the system output.
    applyAppearance();
    refreshDevices();
    notice("started " + m_services.shortVersion.value_or("?") +
           ", permission: " + std::string(AudioPermission::name(m_permission)) +
           ", output: " + m_defaultDeviceUID.value_or("none"));

    // The listeners hold the controller weakly and are never removed; their results are not
    // checked, since the 5-second timer polls anyway.
    QPointer<AudioController> weak(this);
    // The devices are read again by the next poll, once however many notifications came
    // before it (on some layers every aggregate device built or taken down is one).
    auto devicesChangedListener = [weak](hal::AudioObjectID, const hal::PropertyAddress&) {
        if (!weak) return;
        weak->m_devicesStale = true;
        weak->schedulePoll();
    };
    hal::ListenerToken token = hal::kNoListener;
    m_services.hardware->addPropertyListener(hal::kSystemObject, {hal::kPropertyDevices},
                                             devicesChangedListener, token);
    m_services.hardware->addPropertyListener(hal::kSystemObject, {hal::kPropertyDefaultOutputDevice},
                                             devicesChangedListener, token);
    m_services.hardware->addPropertyListener(
        hal::kSystemObject, {hal::kPropertyProcessObjectList},
        [weak](hal::AudioObjectID, const hal::PropertyAddress&) {
            if (weak) weak->schedulePoll();
        },
        token);

    // The first poll now, then one every few seconds besides the notifications.
    poll();
    m_pollTimer.start(m_services.timing.pollInterval);

    // The meters read and reset every block's peak.
    m_levels.setProvider([this] {
        LevelStore::Levels peaks;
        for (const auto& [bundleID, params] : m_params)
            peaks.emplace_hint(peaks.end(), bundleID, params->takePeak());
        return peaks;
    });
}

AudioController::AudioController(DemoData demo, ControllerServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services)) {
    if (!m_services.log) m_services.log = [](LogKind, std::string_view) {};
    m_demo = true;
    initCommon();
    m_settings = std::move(demo.settings);
    m_apps = std::move(demo.apps);
    m_devices = std::move(demo.devices);
    m_appSettings.setRows(m_apps);
    if (!m_devices.empty()) m_defaultDeviceUID = m_devices.front().uid;
    m_systemVolume = demo.systemVolume;
    m_permission = AudioPermission::State::granted;
    applyAppearance();
    m_levels.setLevels(std::move(demo.levels));
}

void AudioController::initCommon() {
    m_permission = readPermission(m_services);
    m_launchAtLogin = m_services.loginItem != nullptr && m_services.loginItem->isEnabled();
    m_pollTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_pollTimer, &QTimer::timeout, this, &AudioController::poll);
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, &AudioController::saveNow);
    m_saveWorker.setMaxThreadCount(1);
    m_recordingWatch.setTimerType(Qt::CoarseTimer);
    connect(&m_recordingWatch, &QTimer::timeout, this, &AudioController::watchRecordings);
}

AudioController::~AudioController() {
    m_pollTimer.stop();
    m_recordingWatch.stop();
    m_saveTimer.stop();
    m_saveWorker.waitForDone();
    if (m_services.hardware != nullptr) {
        for (const auto& [object, tokens] : m_processListeners) {
            for (const auto token : tokens)
                m_services.hardware->removePropertyListener(token);
        }
        for (const auto token : m_systemVolumeListeners)
            m_services.hardware->removePropertyListener(token);
    }
    // Taps first: once they are gone no renderer can reach a recording, so closing is safe.
    m_taps.clear();
    for (const auto& [bundleID, recording] : m_active)
        recording->close();
    for (const auto& recording : m_closing)
        recording->close();
}

void AudioController::notice(std::string_view message) const {
    m_services.log(LogKind::notice, message);
}
void AudioController::error(std::string_view message) const {
    m_services.log(LogKind::error, message);
}

// ---- published properties: every assignment notifies ----

void AudioController::assignApps(std::vector<AppEntry> apps) {
    m_apps = std::move(apps);
    m_appsForQml.reset();
    m_appSettings.setRows(m_apps);
    Q_EMIT appsChanged();
}

void AudioController::assignDevices(std::vector<hal::OutputDevice> devices) {
    m_devices = std::move(devices);
    Q_EMIT devicesChanged();
}

void AudioController::assignDefaultDeviceUID(std::optional<std::string> uid) {
    m_defaultDeviceUID = std::move(uid);
    Q_EMIT defaultDeviceUIDChanged();
}

void AudioController::assignPermission(AudioPermission::State state) {
    m_permission = state;
    Q_EMIT permissionChanged();
}

void AudioController::assignCallApp(std::optional<std::string> bundleID) {
    m_callApp = std::move(bundleID);
    Q_EMIT callAppChanged();
}

void AudioController::assignTapErrors(std::map<std::string, std::string> errors) {
    m_tapErrors = std::move(errors);
    Q_EMIT tapErrorsChanged();
}

void AudioController::assignMissingOutput(std::set<std::string> missing) {
    m_missingOutput = std::move(missing);
    Q_EMIT missingOutputChanged();
}

void AudioController::assignUnmovedStreams(std::map<std::string, std::uint32_t> unmoved) {
    m_unmovedStreams = std::move(unmoved);
    Q_EMIT unmovedStreamsChanged();
}

void AudioController::assignRecordings(std::map<std::string, Clock::time_point> recordings) {
    m_recordings = std::move(recordings);
    Q_EMIT recordingsChanged();
}

void AudioController::assignLastRecording(std::optional<std::filesystem::path> file) {
    m_lastRecording = std::move(file);
    Q_EMIT lastRecordingChanged();
}

void AudioController::setErrorMessage(std::optional<std::string> message) {
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void AudioController::setSettings(settings::SettingsData settings) {
    settings::SettingsData old = std::exchange(m_settings, std::move(settings));
    Q_EMIT settingsChanged();
    if (old == m_settings) return;
    // A whole new record: every application whose entry differs hears of it, each on its own.
    std::set<std::string> ids;
    for (const auto& [b, app] : old.apps)
        ids.insert(b);
    for (const auto& [b, app] : m_settings.apps)
        ids.insert(b);
    for (const auto& b : ids) {
        const auto o = old.apps.find(b);
        const auto n = m_settings.apps.find(b);
        const bool hadOld = o != old.apps.end();
        const bool hasNew = n != m_settings.apps.end();
        if (hadOld && hasNew && o->second == n->second) continue;
        appSettingsChangedFrom(b, hadOld ? std::optional(o->second) : std::nullopt);
    }
    if (old.apps.empty() != m_settings.apps.empty()) Q_EMIT hasAppSettingsChanged();
    globalsChangedFrom(old);
    markChanged();
}

void AudioController::setLaunchAtLogin(bool enabled) {
    const bool old = m_launchAtLogin;
    m_launchAtLogin = enabled;
    Q_EMIT launchAtLoginChanged();
    if (old != enabled) applyLaunchAtLogin();
}

void AudioController::applyLaunchAtLogin() {
    if (m_services.loginItem == nullptr) return;
    const auto failure =
        m_launchAtLogin ? m_services.loginItem->registerItem() : m_services.loginItem->unregisterItem();
    if (failure)
        setErrorMessage(tr("Launch at login: %1").arg(QString::fromStdString(*failure)).toStdString());
    // A registration the desktop did not take (or one that needs approval) reads back as off;
    // assigning the real status runs this once more and settles it.
    const bool enabled = m_services.loginItem->isEnabled();
    if (enabled != m_launchAtLogin) setLaunchAtLogin(enabled);
}

// ---- life cycle ----

void AudioController::requestPermission() {
    if (m_services.permission == nullptr || m_services.mainQueue == nullptr) {
        poll();
        return;
    }
    QPointer<AudioController> weak(this);
    // The answer itself is ignored: the state shown always comes from the next read.
    AudioPermission::requestAccess(*m_services.permission, *m_services.mainQueue, [weak](bool) {
        if (weak) weak->poll();
    });
}

void AudioController::openPermissionSettings() {
    if (m_services.permission != nullptr) m_services.permission->openSettings();
}

void AudioController::shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    m_pollTimer.stop();
    m_recordingWatch.stop();
    std::vector<std::shared_ptr<engine::Recording>> recordings;
    for (const auto& [bundleID, recording] : m_active)
        recordings.push_back(recording);
    recordings.insert(recordings.end(), m_closing.begin(), m_closing.end());
    m_active.clear();
    m_closing.clear();
    // Dropping the taps stops every renderer, so no audio callback can reach a recording after this.
    m_taps.clear();
    m_retired.clear();
    for (const auto& recording : recordings) {
        if (!recording->finished()) recording->close();
    }
    m_saveTimer.stop();
    m_saveWorker.waitForDone();
    // Unsaved changes, also those a failed save left, get one more try before the end.
    std::string settingsState = "settings up to date";
    if (!m_demo && m_savedSerial != m_changeSerial) {
        const auto failure =
            settings::SettingsFile::save(m_settings, m_knownNames.entries(), m_services.settingsFile);
        saveFinishedOnMain(m_changeSerial, failure ? std::optional(failure->description) : std::nullopt);
        settingsState = failure ? "settings not saved" : "settings saved";
    }
    // The demonstration runs no engine and writes no log line; a real run says that it ended.
    if (!m_demo) notice("quit: " + std::to_string(recordings.size()) + " recording(s) closed, " + settingsState);
}

void AudioController::waitForSaves() {
    // A finished write hands its outcome back through the event loop, which may start the
    // write of a newer state; deliver it here and wait for that one too.
    do {
        m_saveWorker.waitForDone();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    } while (m_saveRunning);
}

std::shared_ptr<engine::TapParameters> AudioController::parameters(const std::string& bundleID) const {
    const auto it = m_params.find(bundleID);
    return it == m_params.end() ? nullptr : it->second;
}

std::shared_ptr<engine::AppTap> AudioController::tap(const std::string& bundleID) const {
    const auto it = m_taps.find(bundleID);
    return it == m_taps.end() ? nullptr : it->second;
}

} // namespace halvora::controller
