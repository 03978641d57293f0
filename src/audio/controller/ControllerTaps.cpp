// Tap management and output devices.

#include "audio/controller/AudioController.h"
#include "audio/controller/TapErrorText.h"

#include "audio/dsp/Equalizer.h"
#include "audio/hal/HAL.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace halvora::controller {

namespace {

/// The sample rate as a decimal number that always shows a fraction: 48000.0, 44100.5.
std::string rateText(double rate) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, rate);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

/// "[5, 9]|<device uid>": the configuration a failed build was tried with.
std::string failureKey(const std::vector<hal::AudioObjectID>& processIDs, const std::string& uid) {
    std::string key = "[";
    for (std::size_t i = 0; i < processIDs.size(); ++i) {
        if (i > 0) key += ", ";
        key += std::to_string(processIDs[i]);
    }
    return key + "]|" + uid;
}

/// Some of the application's processes are no longer listed: it is on its way out.
bool isQuitting(hal::AudioHardware& hardware, const AppEntry& app) {
    const auto listed =
        hal::HAL::getArray(hardware, hal::kSystemObject, hal::kPropertyProcessObjectList, hal::kScopeGlobal);
    return std::any_of(app.processIDs.begin(), app.processIDs.end(), [&](hal::AudioObjectID process) {
        return std::find(listed.begin(), listed.end(), process) == listed.end();
    });
}

constexpr double kHeadroomSampleRate = 48000.0; // the headroom is one figure per curve, whatever the device

} // namespace

std::optional<std::string> AudioController::outputUID(const AppEntry& app) const {
    auto present = [&](const std::string& uid) {
        return std::any_of(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.uid == uid; });
    };
    // The user's choice here first (a device, or the system output itself); without one, the
    // device the application asked for itself (a player started with a device of its own); else
    // the system output.
    const auto entry = m_settings.apps.find(app.bundleID);
    if (entry != m_settings.apps.end() && entry->second.outputUID && present(*entry->second.outputUID))
        return *entry->second.outputUID;
    if (entry != m_settings.apps.end() && entry->second.systemOutputChosen) return m_defaultDeviceUID;
    if (!app.ownOutputUID.empty() && present(app.ownOutputUID)) return app.ownOutputUID;
    return m_defaultDeviceUID;
}

bool AudioController::isOutputMissing(const std::string& bundleID) const {
    const auto entry = m_settings.apps.find(bundleID);
    if (entry == m_settings.apps.end() || !entry->second.outputUID) return false;
    const auto& chosen = *entry->second.outputUID;
    return std::none_of(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.uid == chosen; });
}

void AudioController::ensureTap(const AppEntry& app) {
    const std::string& b = app.bundleID;
    // Without a known device there is nothing to build on, and nothing to report.
    const auto uid = outputUID(app);
    if (!uid) return;
    const auto device =
        std::find_if(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.uid == *uid; });
    if (device == m_devices.end()) return;
    const hal::AudioObjectID dev = device->id;

    // Update in place when the device and its rate are unchanged.
    if (const auto existing = m_taps.find(b); existing != m_taps.end() &&
                                              existing->second->outputUID() == *uid &&
                                              existing->second->outputID() == dev) {
        engine::AppTap& tap = *existing->second;
        double rate = 0.0;
        std::uint32_t size = sizeof rate;
        if (m_services.hardware->getPropertyData(dev, {hal::kPropertyNominalSampleRate}, size, &rate) !=
                hal::kStatusOk ||
            size != sizeof rate || !std::isfinite(rate))
            rate = 0.0;
        if (rate <= 0.0 || rate == tap.sampleRate()) {
            if (tap.processIDs() == app.processIDs) return;
            if (tap.update(app.processIDs)) {
                notice("tap updated: " + b + ", " + std::to_string(app.processIDs.size()) + " process(es)");
                return;
            }
        }
    }

    // A configuration that failed is not tried again until something about it changes.
    const std::string key = failureKey(app.processIDs, *uid);
    if (const auto f = m_failed.find(b); f != m_failed.end() && f->second == key) return;
    // A build is the dear part; past this turn's share it waits for a later poll, the old tap
    // (if any) playing on meanwhile.
    if (!takeTapChange()) return;

    // The parameter block outlives taps: volume, equalizer and an open recording carry over.
    auto& params = m_params[b];
    if (!params) params = std::make_shared<engine::TapParameters>();
    pushSettings(b, std::nullopt);

    // The old tap goes before the new one is built.
    std::optional<double> oldRate;
    if (const auto old = m_taps.find(b); old != m_taps.end()) {
        oldRate = old->second->sampleRate();
        m_taps.erase(old);
    }

    // The new tap; a failure is shown on the row and not tried again for this configuration.
    std::shared_ptr<engine::AppTap> tap;
    try {
        tap = std::make_shared<engine::AppTap>(*m_services.hardware, app.processIDs, *uid, dev, params,
                                               app.name);
    } catch (const engine::TapError& e) {
        if (m_active.contains(b)) stopRecording(b);
        if (isQuitting(*m_services.hardware, app)) {
            // It quit after this poll listed it (several applications quitting at once): its
            // row goes with the next poll, and it has nothing to report to the user.
            notice("tap not built, app quitting: " + b + ": " + e.description());
            schedulePoll();
            return;
        }
        m_failed[b] = key;
        auto errors = m_tapErrors;
        errors[b] = tapErrorText(e).toStdString();
        assignTapErrors(std::move(errors));
        error("tap failed: " + b + ": " + e.description());
        return;
    }

    // Built: the row's error goes, and the parameters get the tap's sample rate.
    m_taps[b] = tap;
    m_failed.erase(b);
    if (m_tapErrors.contains(b)) {
        auto errors = m_tapErrors;
        errors.erase(b);
        assignTapErrors(std::move(errors));
    }
    pushSettings(b, tap->sampleRate());
    notice("tap ready: " + b + " \u2192 " + *uid + " @ " + rateText(tap->sampleRate()) + " Hz, " +
           std::to_string(app.processIDs.size()) +
           " process(es), mic streams off: " + std::to_string(tap->disabledInputs()));

    // A recording survives a rebuild only at an unchanged rate: the file has one rate.
    if (oldRate && *oldRate != tap->sampleRate() && m_active.contains(b)) {
        stopRecording(b);
        setErrorMessage(tr("Recording of %1 stopped: the output device changed its sample rate.")
                            .arg(QString::fromStdString(app.name))
                            .toStdString());
    }
}

void AudioController::pushSettings(const std::string& bundleID, std::optional<double> sampleRate) {
    const auto found = m_params.find(bundleID);
    if (found == m_params.end()) return;
    engine::TapParameters& params = *found->second;
    const settings::AppAudioSettings s = binding(bundleID);

    float duck = 1.0f;
    const auto& callApps = m_settings.focus.callApps;
    if (m_callApp && std::find(callApps.begin(), callApps.end(), bundleID) == callApps.end())
        duck = m_settings.focus.duckLevel;

    const float headroom = m_settings.eqAutoHeadroom ? headroomFor(bundleID, s.eqGains) : 0.0f;
    engine::TapParameters::Scalars scalars;
    scalars.volume = std::min(m_settings.volumeLimit, s.volume);
    scalars.muted = s.muted || isOutputMissing(bundleID);
    scalars.duck = duck;
    scalars.eqEnabled = s.eqEnabled;
    scalars.preamp = static_cast<float>(std::pow(10.0, (double(s.eqPreamp) - double(headroom)) / 20.0));
    scalars.balance = s.balance;
    scalars.leveler = s.leveler;
    params.setScalars(scalars);

    std::optional<double> rate = sampleRate;
    if (!rate) {
        const auto tap = m_taps.find(bundleID);
        if (tap == m_taps.end()) return; // the coefficients follow when the tap is built
        rate = tap->second->sampleRate();
    }
    params.setEQ(dsp::eqCoefficients(s.eqGains, *rate));
}

float AudioController::headroomFor(const std::string& bundleID, const settings::EQGains& gains) {
    // The curve's loudness takes a few thousand evaluations; most pushes (a volume move, a call
    // starting) keep the gains, so the last figure per application is reused.
    auto& cached = m_headroom[bundleID];
    if (!cached || cached->first != gains)
        cached = {gains, dsp::eqLoudnessGainDB(gains, kHeadroomSampleRate)};
    return cached->second;
}

void AudioController::retryTap(const std::string& bundleID) {
    m_failed.erase(bundleID);
    if (m_tapErrors.contains(bundleID)) {
        auto errors = m_tapErrors;
        errors.erase(bundleID);
        assignTapErrors(std::move(errors));
    }
    poll();
}

void AudioController::releaseRetiredRecordings() {
    std::erase_if(m_retired, [](const Retired& r) {
        return r.tap.expired() || !r.params || r.params->reads() > r.readsAtWithdrawal;
    });
}

void AudioController::refreshDevices() {
    if (m_services.hardware == nullptr) return;
    auto devices = hal::OutputDevices::all(*m_services.hardware);
    if (devices != m_devices) assignDevices(std::move(devices));
    auto uid = hal::OutputDevices::defaultOutputUID(*m_services.hardware);
    if (uid != m_defaultDeviceUID) assignDefaultDeviceUID(std::move(uid));
    followSystemVolume();
}

void AudioController::setSystemOutput(const hal::OutputDevice& device) {
    hal::OSStatus status = hal::kStatusUnsupportedOperation;
    if (m_services.hardware != nullptr) {
        const hal::AudioObjectID id = device.id;
        status = m_services.hardware->setPropertyData(hal::kSystemObject, {hal::kPropertyDefaultOutputDevice},
                                                      sizeof id, &id);
    }
    if (status != hal::kStatusOk)
        setErrorMessage(
            tr("Could not switch output to %1.").arg(QString::fromStdString(device.name)).toStdString());
    // The device list and the default follow from the system's own notification.
    poll();
}

void AudioController::setSystemOutput(const QString& deviceUID) {
    const std::string uid = deviceUID.toStdString();
    const auto device =
        std::find_if(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.uid == uid; });
    if (device != m_devices.end()) setSystemOutput(*device);
}

} // namespace halvora::controller
