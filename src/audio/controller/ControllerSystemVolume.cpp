// The system output's own volume and mute: followed on whichever device is the default, set
// through the hardware layer.

#include "audio/controller/AudioController.h"

#include <algorithm>
#include <cmath>

namespace halvora::controller {

namespace {

// Steps land on whole percentages, so that twenty steps of 5 % from 0 reach exactly 100 %.
float onPercentGrid(double scalar) {
    // Rounding comes before clamping: 0.4499 + 0.05 = 0.4999 becomes 0.50, while 1.03 is cut to
    // 1.0.
    return static_cast<float>(std::clamp(std::round(scalar * 100.0) / 100.0, 0.0, 1.0));
}

} // namespace

// Looks the default UID up in the cached device list, so both must be current; refreshDevices()
// assigns them before it calls followSystemVolume(). Empty when no default is known or the list
// does not hold it.
std::optional<hal::AudioObjectID> AudioController::defaultDeviceID() const {
    if (!m_defaultDeviceUID) return std::nullopt;
    const auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                 [&](const hal::OutputDevice& d) { return d.uid == *m_defaultDeviceUID; });
    if (it == m_devices.end()) return std::nullopt;
    return it->id;
}

void AudioController::followSystemVolume() {
    if (m_services.hardware == nullptr) return;
    auto& hw = *m_services.hardware;
    const hal::AudioObjectID device = defaultDeviceID().value_or(hal::kUnknownObject);
    // Listeners are re-registered only when the object ID changes, so repeated calls for the same
    // device cost just the read at the end.
    if (device != m_systemVolumeDevice) {
        for (const auto token : m_systemVolumeListeners)
            hw.removePropertyListener(token);
        m_systemVolumeListeners.clear();
        m_systemVolumeDevice = device;
        if (device != hal::kUnknownObject) {
            // The callback holds a QPointer instead of a bare `this`: it turns null once the
            // controller is destroyed, and a late notification then does nothing.
            QPointer<AudioController> weak(this);
            const auto listener = [weak](hal::AudioObjectID, const hal::PropertyAddress&) {
                if (weak) weak->readSystemVolume();
            };
            for (const auto selector : {hal::kPropertyVolumeScalar, hal::kPropertyMute}) {
                hal::ListenerToken token = hal::kNoListener;
                // Only tokens of successful registrations are kept, so a device that refuses one
                // of the two properties is still followed through the other.
                if (hw.addPropertyListener(device, {selector, hal::kScopeOutput}, listener, token) ==
                    hal::kStatusOk)
                    m_systemVolumeListeners.push_back(token);
            }
        }
    }
    // Runs for an unchanged device too, and with no device it clears the stored volume.
    readSystemVolume();
}

void AudioController::readSystemVolume() {
    if (m_services.hardware == nullptr) return;
    std::optional<hal::DeviceVolume> volume;
    if (m_systemVolumeDevice != hal::kUnknownObject)
        volume = hal::DeviceVolumes::read(*m_services.hardware, m_systemVolumeDevice);
    // Signals only a real difference, so a notification that merely confirms a value already shown
    // by a setter stays silent.
    if (volume != m_systemVolume) assignSystemVolume(volume);
}

void AudioController::assignSystemVolume(std::optional<hal::DeviceVolume> volume) {
    m_systemVolume = volume;
    Q_EMIT systemVolumeChanged();
}

bool AudioController::setSystemVolume(double scalar) {
    // The finite check must precede the clamp, because std::clamp would let a NaN through.
    if (!m_systemVolume || !std::isfinite(scalar)) return false;
    const float value = static_cast<float>(std::clamp(scalar, 0.0, 1.0));
    if (m_demo) {
        assignSystemVolume(hal::DeviceVolume{value, m_systemVolume->muted});
        return true;
    }
    if (hal::DeviceVolumes::setScalar(*m_services.hardware, m_systemVolumeDevice, value) != hal::kStatusOk) {
        setErrorMessage(tr("Could not change the output volume.").toStdString());
        return false;
    }
    // Shown at once; the device's notification confirms it (or brings what the system made of it).
    if (m_systemVolume->scalar != value) assignSystemVolume(hal::DeviceVolume{value, m_systemVolume->muted});
    return true;
}

bool AudioController::adjustSystemVolume(double delta) {
    if (!m_systemVolume || !std::isfinite(delta)) return false;
    // Raising the volume of a muted output also unmutes it, lowering it does not. Muted at 0.30
    // with delta 0.05, the volume first goes to 0.35 and only then is the mute lifted, so sound
    // returns at the new level.
    const bool unmute = delta > 0 && m_systemVolume->muted;
    if (!setSystemVolume(onPercentGrid(m_systemVolume->scalar + delta))) return false;
    // False here can also mean that the volume was changed but the unmuting failed.
    return !unmute || setSystemMuted(false);
}

bool AudioController::setSystemMuted(bool muted) {
    if (!m_systemVolume) return false;
    if (m_demo) {
        assignSystemVolume(hal::DeviceVolume{m_systemVolume->scalar, muted});
        return true;
    }
    if (hal::DeviceVolumes::setMuted(*m_services.hardware, m_systemVolumeDevice, muted) != hal::kStatusOk) {
        setErrorMessage(tr("Could not mute or unmute the output.").toStdString());
        return false;
    }
    if (m_systemVolume->muted != muted) assignSystemVolume(hal::DeviceVolume{m_systemVolume->scalar, muted});
    return true;
}

} // namespace halvora::controller
