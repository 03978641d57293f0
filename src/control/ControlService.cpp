/*
 * Lets programs on the session bus read and change the mixer. A call first passes callerAllowed,
 * directly or through rowOrError, and then reads or edits the controller, which holds the audio
 * state; the service itself keeps only bookkeeping about callers, levels and open replies.
 * Failures go out as named D-Bus errors, and the value a method returns after one is not sent.
 * Some replies wait: Levels may measure first, and a change made while saving fails is answered
 * from onSaveFinished. Controller signals go back out as D-Bus signals, with those for apps and
 * devices merged per event-loop turn.
 */
#include "control/ControlService.h"

#include "audio/controller/LevelStore.h"
#include "audio/dsp/EQPreset.h"
#include "audio/engine/Recording.h"
#include "control/ControlNames.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QLocale>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcControl, "com.halvora.app.control")

namespace halvora::control {

namespace {

// fromStdString reads the bytes as UTF-8, so text must be in that encoding to come out intact.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

/// "a, b, c" for messages that list what exists.
QString listing(const QStringList& items) {
    if (items.isEmpty()) return QStringLiteral("none");
    return items.join(QStringLiteral(", "));
}

/// Relative steps are rounded to a hundredth of a percent, so that twenty "+5 %" from 0 land on
/// exactly 100 % instead of a float sum just below it.
float roundedVolume(double volume) {
    // The sum arrives as a double: 1.0299999 becomes 10299.999, rounds to 10300 and is stored as
    // the float nearest 1.03.
    return static_cast<float>(std::round(volume * 10000.0) / 10000.0);
}

// Compared as QString so that letters outside ASCII are matched without regard to case too.
bool equalsIgnoringCase(const std::string& a, const QString& b) {
    return q(a).compare(b, Qt::CaseInsensitive) == 0;
}

/// Catches an error message the controller sets during one operation: its operations report
/// failure only there. Listening for the assignment, not comparing texts, tells a repeated
/// failure with the same text from an old message still on show.
class ErrorWatch {
public:
    // Create the watch just before the operation and read message() after it; a message set
    // earlier is not seen.
    explicit ErrorWatch(controller::AudioController& controller)
        : m_connection(QObject::connect(&controller, &controller::AudioController::errorMessageChanged,
                                        [this, &controller] {
                                            // A signal that announces a cleared message is
                                            // ignored, so an error set and then cleared within the
                                            // operation is kept. If several are set, the last one
                                            // stays.
                                            if (controller.errorMessage())
                                                m_message = controller.errorMessage();
                                        })) {}
    // The lambda holds this and the connection has no receiver object to end it, so it must be cut
    // before the watch goes away.
    ~ErrorWatch() { QObject::disconnect(m_connection); }
    // A copy would share the connection, and destroying the copy would disconnect the original.
    ErrorWatch(const ErrorWatch&) = delete;
    ErrorWatch& operator=(const ErrorWatch&) = delete;
    const std::optional<std::string>& message() const { return m_message; }

private:
    std::optional<std::string> m_message;
    QMetaObject::Connection m_connection;
};

} // namespace

// Without an allowedUser, the service admits the user this process runs as. Nothing is on the bus
// until registerOn is called.
ControlService::ControlService(controller::AudioController& controller, QObject* parent,
                               std::optional<uint> allowedUser)
    : QObject(parent)
    , m_controller(controller)
    , m_allowedUser(allowedUser.value_or(static_cast<uint>(::getuid()))) {
    // QtDBus can pass a list of maps only after its type is registered, and ListApps and
    // ListDevices return one.
    qDBusRegisterMetaType<QList<QVariantMap>>();
    using C = controller::AudioController;
    // Each of these can change a field that ListApps reports, status included, so they share one
    // announcement.
    for (const auto signal : {&C::appsChanged, &C::tapErrorsChanged, &C::missingOutputChanged,
                              &C::recordingsChanged, &C::callAppChanged})
        connect(&controller, signal, this, &ControlService::scheduleAppsChanged);
    connect(&controller, &C::devicesChanged, this, &ControlService::scheduleDevicesChanged);
    // A new default changes the default flag in ListDevices even when the devices stay the same.
    connect(&controller, &C::defaultDeviceUIDChanged, this, &ControlService::scheduleDevicesChanged);
    connect(&controller, &C::systemVolumeChanged, this, [this] {
        Q_EMIT SystemVolumeChanged(m_controller.systemVolumeForQml(), m_controller.systemMuted());
    });
    connect(&controller, &C::appSettingsChanged, this, &ControlService::AppSettingsChanged);
    connect(&controller, &C::saveFinished, this, &ControlService::onSaveFinished);
}

// The object goes up before the name, so a client that sees the name appear can already call it.
// If the name is refused, for example because another process owns it, the object is taken down
// again and a false result leaves nothing registered.
bool ControlService::registerOn(QDBusConnection bus) {
    if (!bus.isConnected()) return false;
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), this,
                            QDBusConnection::ExportScriptableSlots |
                                QDBusConnection::ExportScriptableSignals))
        return false;
    if (!bus.registerService(QString::fromLatin1(kServiceName))) {
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        return false;
    }
    return true;
}

// ---- reading ----

QList<QVariantMap> ControlService::ListApps() const {
    QList<QVariantMap> out;
    if (!callerAllowed()) return out;
    for (const auto& row : m_controller.apps()) {
        const auto s = m_controller.binding(row.bundleID);
        // An absent outputUID is reported as the word SetOutput accepts, so a client can pass the
        // field back unchanged.
        out.append(QVariantMap{
            {QStringLiteral("id"), q(row.bundleID)},
            {QStringLiteral("name"), q(row.name)},
            {QStringLiteral("playing"), row.isPlaying},
            {QStringLiteral("usingMic"), row.isUsingMic},
            {QStringLiteral("volume"), double(s.volume)},
            {QStringLiteral("muted"), s.muted},
            {QStringLiteral("output"), s.outputUID ? q(*s.outputUID) : QString::fromLatin1(kSystemOutput)},
            {QStringLiteral("eqEnabled"), s.eqEnabled},
            {QStringLiteral("preset"), s.eqPresetName ? q(*s.eqPresetName) : QString()},
            {QStringLiteral("recording"), m_controller.recordings().contains(row.bundleID)},
            {QStringLiteral("status"), q(statusOf(row))},
            {QStringLiteral("balance"), double(s.balance)},
            {QStringLiteral("leveler"), s.leveler},
        });
    }
    return out;
}

// Returns at the first match, so the order of the tests is the priority: an app recorded during
// its own call reports recording, not onCall.
std::string ControlService::statusOf(const controller::AppEntry& row) const {
    const auto& b = row.bundleID;
    if (m_controller.tapErrors().contains(b)) return status::kTapError;
    if (m_controller.missingOutput().contains(b)) return status::kOutputMissing;
    if (m_controller.recordings().contains(b)) return status::kRecording;
    const auto& call = m_controller.callApp();
    if (call && *call == b) return status::kOnCall;
    const auto& callApps = m_controller.settings().focus.callApps;
    // Lowered means that another app is on a call and this one is not listed in focus.callApps,
    // whether or not it is playing. A listed app falls through to playing or idle.
    if (call && std::find(callApps.begin(), callApps.end(), b) == callApps.end()) return status::kLowered;
    return row.isPlaying ? status::kPlaying : status::kIdle;
}

QList<QVariantMap> ControlService::ListDevices() const {
    QList<QVariantMap> out;
    if (!callerAllowed()) return out;
    const auto& defaultUID = m_controller.defaultDeviceUID();
    for (const auto& d : m_controller.devices()) {
        out.append(QVariantMap{{QStringLiteral("uid"), q(d.uid)},
                               {QStringLiteral("name"), q(d.name)},
                               {QStringLiteral("default"), defaultUID && *defaultUID == d.uid}});
    }
    return out;
}

// An empty string means that no default is known; a refused caller gets an error reply instead.
QString ControlService::DefaultDevice() const {
    if (!callerAllowed()) return {};
    const auto& uid = m_controller.defaultDeviceUID();
    return uid ? q(*uid) : QString();
}

QStringList ControlService::ListPresets() const {
    if (!callerAllowed()) return {};
    return presetNames();
}

// Kept apart from ListPresets so that ApplyPreset can name the presets in an error without
// checking the caller again. Built-in presets come before the user's, the order in which
// ApplyPreset searches.
QStringList ControlService::presetNames() const {
    QStringList names;
    for (const auto& p : dsp::EQPresets::all())
        names.append(q(p.name));
    for (const auto& p : m_controller.settings().userPresets)
        names.append(q(p.name));
    return names;
}

// Builds one map of levels by bundle id. With takeFromBlocks it uses up the peaks, so it must not
// run that way while the panel's meters sample; otherwise it reads the store's last levels.
QVariantMap ControlService::currentLevels(bool takeFromBlocks) const {
    QVariantMap out;
    auto* store = m_controller.levelStore();
    for (const auto& row : m_controller.apps()) {
        const auto params = m_controller.parameters(row.bundleID);
        // An app without a parameter block is left out of the map; one with a block but no stored
        // level gets 0.
        if (!params) continue;
        const float level = takeFromBlocks ? controller::LevelStore::levelForPeak(params->takePeak())
                            : store->levels().contains(row.bundleID) ? store->levels().at(row.bundleID)
                                                                     : 0.0f;
        out.insert(q(row.bundleID), double(level));
    }
    return out;
}

// Chooses among the meters' levels, the last answer, a fresh reading and a delayed measurement.
// The test for running meters must stay first, because the later paths may take peaks the meters
// need.
QVariantMap ControlService::Levels() {
    if (!callerAllowed()) return {};
    // The panel's meters are sampling: share their levels and leave the peaks to them.
    if (m_controller.levelStore()->isRunning()) return currentLevels(false);

    // -1 means no reading yet. It fails both tests for since >= 0, so a first call over D-Bus goes
    // to the delayed measurement.
    const qint64 since = m_sinceLevels.isValid() ? m_sinceLevels.elapsed() : -1;
    // Within one meter interval of the last reading no new cycle may have run yet; a fast
    // poller gets the same levels again instead of a flicker of silence.
    if (since >= 0 && since < controller::LevelStore::kTickIntervalMs) return m_lastLevels;
    // Up to kLevelsSessionMs after the last reading, the peaks cover only the short time since
    // then and can be used directly. A call from inside the process has no reply to delay, so it
    // takes this path after a longer pause too.
    if ((since >= 0 && since <= kLevelsSessionMs) || !calledFromDBus()) {
        m_sinceLevels.restart();
        m_lastLevels = currentLevels(true);
        return m_lastLevels;
    }

    // After a pause the blocks hold the loudest peak of the whole pause; forget it and answer
    // with one meter interval of the present. Callers who ask meanwhile share that measurement.
    setDelayedReply(true);
    // message() belongs to the current call, so a copy is kept for the timer to answer.
    m_levelRequests.push_back(message());
    // A request that finds another one waiting relies on the timer already running. The empty map
    // is not sent, since the reply is delayed.
    if (m_levelRequests.size() > 1) return {};
    // The peaks are taken and dropped here so that the measurement starts afresh.
    for (const auto& row : m_controller.apps()) {
        if (const auto params = m_controller.parameters(row.bundleID)) params->takePeak();
    }
    // The connection is captured because the timer runs outside the call, where connection() no
    // longer applies. With this as context, the timer does not fire once the service is destroyed.
    QTimer::singleShot(controller::LevelStore::kTickIntervalMs, this, [this, bus = connection()]() mutable {
        // Restarting the clock lets the next poll within kLevelsSessionMs be answered directly.
        m_sinceLevels.restart();
        m_lastLevels = currentLevels(true);
        for (const auto& request : m_levelRequests)
            bus.send(request.createReply(QVariant(m_lastLevels)));
        // An empty list lets the next request after a pause start a new timer.
        m_levelRequests.clear();
    });
    return {};
}

// ---- changing ----

void ControlService::replyError(const char* name, const QString& message) const {
    // sendErrorReply also marks the reply as handled, so the 0, false or empty value the method
    // then returns is not sent. Outside a D-Bus call nobody waits for a reply, so the text goes to
    // the log.
    if (calledFromDBus())
        sendErrorReply(QString::fromLatin1(name), message);
    else
        qCWarning(lcControl) << message;
}

// True for a call from inside the process and for a bus client whose user id equals m_allowedUser.
// On false the AccessDenied reply has already gone out, so the method must return without replying
// again.
bool ControlService::callerAllowed() const {
    if (!calledFromDBus()) return true;
    // This is the sender's unique bus name, which the bus does not give out again while it runs.
    // An admitted name therefore stays tied to one connection, and its user need not be looked up
    // twice.
    const QString caller = message().service();
    if (std::find(m_admitted.begin(), m_admitted.end(), caller) != m_admitted.end()) return true;
    // Asks the bus daemon and waits for its answer, hence the list of admitted names. An invalid
    // answer counts as a refusal.
    const auto uid = connection().interface()->serviceUid(caller);
    if (uid.isValid() && uid.value() == m_allowedUser) {
        constexpr std::size_t kRemembered = 8;
        // Drops the name admitted longest ago to keep the list at eight; a client pushed out is
        // simply looked up again.
        if (m_admitted.size() == kRemembered) m_admitted.erase(m_admitted.begin());
        m_admitted.push_back(caller);
        return true;
    }
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the user running Halvora may control it."));
    return false;
}

// The pointer leads into the controller's own list and holds only until that list changes. Null
// means an error has been sent, for a refused caller or an unknown app, and the method should just
// return. Ids must match exactly, case included.
const controller::AppEntry* ControlService::rowOrError(const QString& app) {
    if (!callerAllowed()) return nullptr;
    const std::string id = app.toStdString();
    QStringList known;
    for (const auto& row : m_controller.apps()) {
        if (row.bundleID == id) return &row;
        known.append(q(row.bundleID));
    }
    replyError(
        errors::kUnknownApp,
        QStringLiteral("No application \"%1\" is in the mixer. Applications: %2.").arg(app, listing(known)));
    return nullptr;
}

// The range check uses kMaxVolume, but the stored value is cut to volumeLimit: with a limit of 1,
// a request for 1.5 is accepted and stored as 1.
double ControlService::SetVolume(const QString& app, double volume) {
    const auto* row = rowOrError(app);
    if (row == nullptr) return 0;
    // Volumes are stored as 32-bit floats: a value that is 2 (or 0) there, such as 2.0000001
    // from a script's arithmetic, is that volume. What is refused is shown with all its digits.
    const float asStored = static_cast<float>(volume);
    if (!std::isfinite(volume) || !(asStored >= 0.0f) || asStored > settings::kMaxVolume) {
        replyError(errors::kInvalidArgument,
                   QStringLiteral("Volume must be a number from 0 to %1 (0 % to %2 %), not %3.")
                       .arg(double(settings::kMaxVolume))
                       .arg(int(settings::kMaxVolume * 100))
                       .arg(QString::number(volume, 'g', QLocale::FloatingPointShortest)));
        return 0;
    }
    // As the panel's slider: never above the user's limit.
    const float stored = std::min(static_cast<float>(volume), m_controller.settings().volumeLimit);
    return editApp(
        row->bundleID, [stored](settings::AppAudioSettings& s) { s.volume = stored; },
        [](const settings::AppAudioSettings& s) { return double(s.volume); });
}

double ControlService::AdjustVolume(const QString& app, double delta) {
    const auto* row = rowOrError(app);
    if (row == nullptr) return 0;
    // A step may span the whole range in either direction; a larger one is refused, not clamped.
    if (!std::isfinite(delta) || std::abs(delta) > double(settings::kMaxVolume)) {
        replyError(errors::kInvalidArgument,
                   QStringLiteral("A volume change must be a number from -%1 to %1, not %2.")
                       .arg(double(settings::kMaxVolume))
                       .arg(delta));
        return 0;
    }
    const double limit = m_controller.settings().volumeLimit;
    const double current = m_controller.binding(row->bundleID).volume;
    // At 0.98 with a limit of 1, a step of 0.05 gives 1.03 and is clamped to 1. Rounding comes
    // after and can land above the limit: 0.33337 becomes 0.3334, and std::min brings it back.
    const float stored = std::min(roundedVolume(std::clamp(current + delta, 0.0, limit)), float(limit));
    return editApp(
        row->bundleID, [stored](settings::AppAudioSettings& s) { s.volume = stored; },
        [](const settings::AppAudioSettings& s) { return double(s.volume); });
}

bool ControlService::SetMute(const QString& app, bool muted) {
    const auto* row = rowOrError(app);
    if (row == nullptr) return false;
    return editApp(
        row->bundleID, [muted](settings::AppAudioSettings& s) { s.muted = muted; },
        [](const settings::AppAudioSettings& s) { return s.muted; });
}

bool ControlService::ToggleMute(const QString& app) {
    const auto* row = rowOrError(app);
    if (row == nullptr) return false;
    // The flip is made on the settings being edited, so the caller need not know the current
    // state.
    return editApp(
        row->bundleID, [](settings::AppAudioSettings& s) { s.muted = !s.muted; },
        [](const settings::AppAudioSettings& s) { return s.muted; });
}

void ControlService::SetOutput(const QString& app, const QString& device) {
    const auto* row = rowOrError(app);
    if (row == nullptr) return;
    // Stays empty for the system word, which means that the app follows the default output.
    std::optional<std::string> uid;
    if (device != QLatin1String(kSystemOutput)) {
        const std::string wanted = device.toStdString();
        const auto& devices = m_controller.devices();
        if (std::none_of(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == wanted; })) {
            QStringList known;
            // arg() with two strings fills both places in one pass, so a percent sign and digit
            // inside a UID is not taken for a marker.
            for (const auto& d : devices)
                known.append(QStringLiteral("%1 (%2)").arg(q(d.uid), q(d.name)));
            known.append(QString::fromLatin1(kSystemOutput));
            replyError(errors::kUnknownDevice,
                       QStringLiteral("No output device \"%1\". Devices: %2.").arg(device, listing(known)));
            return;
        }
        uid = wanted;
    }
    // The two fields change together: no UID with the flag set records a choice of the system
    // output, and a UID clears the flag. uid is captured by reference, so the edit has to run
    // before this method returns.
    editApp(row->bundleID, [&uid](settings::AppAudioSettings& s) {
        s.outputUID = uid;
        s.systemOutputChosen = !uid;
    });
}

void ControlService::SetEqualizer(const QString& app, bool enabled) {
    const auto* row = rowOrError(app);
    if (row == nullptr) return;
    editApp(row->bundleID, [enabled](settings::AppAudioSettings& s) { s.eqEnabled = enabled; });
}

double ControlService::SetBalance(const QString& app, double balance) {
    const auto* row = rowOrError(app);
    if (row == nullptr) return 0;
    // As for volumes: what a 32-bit float holds decides, and what is refused is shown whole.
    const float asStored = static_cast<float>(balance);
    // -1.00000001 becomes the float -1 and is accepted, while 1.001 is refused.
    if (!std::isfinite(balance) || !(asStored >= -1.0f) || asStored > 1.0f) {
        replyError(errors::kInvalidArgument,
                   QStringLiteral("Balance must be a number from -1 (left) to 1 (right), not %1.")
                       .arg(QString::number(balance, 'g', QLocale::FloatingPointShortest)));
        return 0;
    }
    return editApp(
        row->bundleID, [asStored](settings::AppAudioSettings& s) { s.balance = asStored; },
        [](const settings::AppAudioSettings& s) { return double(s.balance); });
}

void ControlService::SetLeveler(const QString& app, bool enabled) {
    const auto* row = rowOrError(app);
    if (row == nullptr) return;
    editApp(row->bundleID, [enabled](settings::AppAudioSettings& s) { s.leveler = enabled; });
}

QString ControlService::ApplyPreset(const QString& app, const QString& preset) {
    const auto* row = rowOrError(app);
    if (row == nullptr) return {};
    std::vector<dsp::EQPreset> all = dsp::EQPresets::all();
    const auto& user = m_controller.settings().userPresets;
    all.insert(all.end(), user.begin(), user.end());
    const std::string wanted = preset.toStdString();
    // Exact names are tried over the whole list before case is ignored, so two presets that differ
    // only in case can both be reached. Among equal names the first wins, and built-in ones come
    // first.
    auto found = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.name == wanted; });
    if (found == all.end())
        found = std::find_if(all.begin(), all.end(),
                             [&](const auto& p) { return equalsIgnoringCase(p.name, preset); });
    if (found == all.end()) {
        replyError(errors::kUnknownPreset,
                   QStringLiteral("No preset \"%1\". Presets: %2.").arg(preset, listing(presetNames())));
        return {};
    }
    const dsp::EQPreset chosen = *found;
    m_controller.applyPreset(chosen, row->bundleID);
    // If saving is failing, this sets up a delayed reply that carries the name, and the value
    // returned below is then not sent.
    answerAfterSaveIfFailing(q(chosen.name));
    return q(chosen.name);
}

QString ControlService::recordingPath(const std::string& bundleID) const {
    // The running recording is the block's recorder; the controller made it, the caller did not.
    const auto params = m_controller.parameters(bundleID);
    if (!params) return {};
    // The cast gives null both for no recorder and for one of another type; either way the path is
    // empty.
    const auto* recording = dynamic_cast<const engine::Recording*>(params->values().recorder);
    return recording ? q(recording->url().string()) : QString();
}

// Asking for an app that is already being recorded is not an error: the running recording goes on
// and its path is returned.
QString ControlService::StartRecording(const QString& app) {
    const auto* row = rowOrError(app);
    if (row == nullptr) return {};
    // A copy, because row points into the controller's list, which may change during the calls
    // below.
    const std::string b = row->bundleID;
    if (!m_controller.recordings().contains(b)) {
        ErrorWatch watch(m_controller);
        m_controller.startRecording(b);
        // Whether the app is now in recordings decides success; the watched message only supplies
        // the wording.
        if (!m_controller.recordings().contains(b)) {
            replyError(errors::kFailed, watch.message() ? q(*watch.message())
                                                        : QStringLiteral("The recording did not start."));
            return {};
        }
    }
    return recordingPath(b);
}

QString ControlService::StopRecording(const QString& app) {
    const auto* row = rowOrError(app);
    if (row == nullptr) return {};
    const std::string b = row->bundleID;
    if (!m_controller.recordings().contains(b)) {
        // A recording the disk ended is not a stop the caller can count as done.
        if (const auto endedBy = m_controller.recordingEndedBy(b))
            replyError(errors::kFailed, q(*endedBy));
        else
            replyError(errors::kNotRecording, QStringLiteral("%1 is not being recorded.").arg(q(row->name)));
        return {};
    }
    m_controller.stopRecording(b);
    const auto& file = m_controller.lastRecording();
    // An absent file gives an empty path, not an error.
    return file ? q(file->string()) : QString();
}

// Takes a UID from the device list; the word SetOutput accepts for the system default has no
// special meaning here.
void ControlService::SetSystemOutput(const QString& device) {
    if (!callerAllowed()) return;
    const std::string wanted = device.toStdString();
    const auto& devices = m_controller.devices();
    const auto found =
        std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == wanted; });
    if (found == devices.end()) {
        QStringList known;
        for (const auto& d : devices)
            known.append(QStringLiteral("%1 (%2)").arg(q(d.uid), q(d.name)));
        replyError(errors::kUnknownDevice,
                   QStringLiteral("No output device \"%1\". Devices: %2.").arg(device, listing(known)));
        return;
    }
    // Copied because found points into the controller's device list, which may change during the
    // switch.
    const hal::OutputDevice chosen = *found;
    ErrorWatch watch(m_controller);
    m_controller.setSystemOutput(chosen);
    if (watch.message()) replyError(errors::kFailed, q(*watch.message()));
}

// ---- announcing ----

QString ControlService::unsavedMessage() const {
    return QStringLiteral("Could not save settings: %1. The change is in effect until Halvora quits; "
                          "the next change tries to save again.")
        .arg(q(m_controller.saveError().value_or("unknown error")));
}

// Called once a change is made. Without a saveError the normal reply goes out at once; with one,
// the reply waits for a new save, so the caller learns whether this change reached the file.
void ControlService::answerAfterSaveIfFailing(const QVariant& result) {
    if (!m_controller.saveError()) return;
    if (!calledFromDBus()) {
        qCWarning(lcControl) << unsavedMessage();
        return;
    }
    // An invalid QVariant stands for a method without a result and becomes an empty reply.
    answerAfterSave(result.isValid() ? std::optional(result) : std::nullopt);
}

void ControlService::answerAfterSave(std::optional<QVariant> result) {
    setDelayedReply(true);
    // Queued before saveNow, so the request is found even if the save finishes within that call.
    // The serial marks the newest change the save has to cover.
    m_saveRequests.push_back({connection(), message(), m_controller.changeSerial(), std::move(result)});
    m_controller.saveNow();
}

void ControlService::SaveSettings() {
    if (!callerAllowed()) return;
    // With nothing newer than the last save, the empty reply goes out at once.
    if (m_controller.savedSerial() == m_controller.changeSerial()) return;
    if (calledFromDBus()) {
        answerAfterSave(std::nullopt);
    } else {
        m_controller.saveNow();
    }
}

// Answers the requests whose change this save covers: with requests waiting at 5 and 7, a save
// through 6 answers the first and keeps the second. A failed save answers too, with kNotSaved, so
// callers are not left waiting for a success.
void ControlService::onSaveFinished(quint64 throughChange, const QString& error) {
    std::erase_if(m_saveRequests, [&](SaveRequest& request) {
        if (request.throughChange > throughChange) return false;
        QDBusMessage reply;
        if (!error.isEmpty()) {
            reply =
                request.message.createErrorReply(QString::fromLatin1(errors::kNotSaved), unsavedMessage());
        } else if (request.result) {
            reply = request.message.createReply(*request.result);
        } else {
            reply = request.message.createReply();
        }
        request.bus.send(reply);
        // Returning true removes the request, so it is not answered twice.
        return true;
    });
}

void ControlService::scheduleAppsChanged() {
    // One poll assigns several properties; listeners hear about it once.
    if (m_appsChangedQueued) return;
    m_appsChangedQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so a change made while listeners run queues another
        // announcement.
        m_appsChangedQueued = false;
        Q_EMIT AppsChanged();
    });
}

// Serves both the device list and the default UID, so a change to both in one turn gives one
// signal.
void ControlService::scheduleDevicesChanged() {
    if (m_devicesChangedQueued) return;
    m_devicesChangedQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_devicesChangedQueued = false;
        Q_EMIT DevicesChanged();
    });
}

// On failure the unique_ptr destroys the service, which also ends its connections to the
// controller, and the caller gets false.
bool registerControlService(controller::AudioController& controller) {
    // The session bus only: the system bus would let other users' processes change this user's
    // sound and start recordings of it.
    auto service = std::make_unique<ControlService>(controller, &controller);
    if (service->registerOn(QDBusConnection::sessionBus())) {
        service.release(); // the controller, its parent, owns it from here
        return true;
    }
    qCWarning(lcControl) << "control service not available on the session bus:"
                         << QDBusConnection::sessionBus().lastError().message();
    return false;
}

} // namespace halvora::control
