// The system output's own volume and mute on the bus. Not part of the settings: nothing here waits
// for a save.

#include "control/ControlService.h"

#include "control/ControlNames.h"

#include <cmath>

namespace halvora::control {

// The caller check comes first, so a refused caller is told nothing about the output. False means
// the error reply has already been made, here or in callerAllowed(), so the methods below return a
// placeholder without replying again.
bool ControlService::systemVolumeOrError() {
    if (!callerAllowed()) return false;
    if (m_controller.hasSystemVolume()) return true;
    replyError(errors::kFailed, QStringLiteral("The system output has no volume of its own."));
    return false;
}

void ControlService::replyRefused() {
    // The fixed sentence is only the fallback for when the controller holds no message of its own.
    replyError(errors::kFailed, QString::fromStdString(m_controller.errorMessage().value_or(
                                    "The system refused to change the output volume.")));
}

QVariantMap ControlService::SystemVolume() {
    if (!systemVolumeOrError()) return {};
    return {{QStringLiteral("volume"), m_controller.systemVolumeForQml()},
            {QStringLiteral("muted"), m_controller.systemMuted()}};
}

double ControlService::SetSystemVolume(double volume) {
    if (!systemVolumeOrError()) return 0;
    // NaN compares false with both bounds, so without isfinite() it would pass as a number in
    // range.
    if (!std::isfinite(volume) || volume < 0 || volume > 1) {
        replyError(errors::kInvalidArgument,
                   QStringLiteral("The output volume must be a number from 0 to 1, not %1.").arg(volume));
        return 0;
    }
    // The result is read back from the controller rather than echoed from the argument, so it
    // reflects what the controller holds after the attempt.
    if (!m_controller.setSystemVolume(volume)) replyRefused();
    return m_controller.systemVolumeForQml();
}

double ControlService::AdjustSystemVolume(double delta) {
    if (!systemVolumeOrError()) return 0;
    // Only the step is bounded here: 0.9 passes even at a volume of 0.3, and limiting the sum is
    // left to the controller.
    if (!std::isfinite(delta) || std::abs(delta) > 1) {
        replyError(
            errors::kInvalidArgument,
            QStringLiteral("An output volume change must be a number from -1 to 1, not %1.").arg(delta));
        return 0;
    }
    if (!m_controller.adjustSystemVolume(delta)) replyRefused();
    return m_controller.systemVolumeForQml();
}

bool ControlService::SetSystemMute(bool muted) {
    if (!systemVolumeOrError()) return false;
    if (!m_controller.setSystemMuted(muted)) replyRefused();
    return m_controller.systemMuted();
}

} // namespace halvora::control
