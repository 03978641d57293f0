#include "ui/RowLogic.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace halvora::ui {

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("AppRow", text);
}

constexpr double kDetentWidth = 0.04; // either side of 100 %
} // namespace

int roundedPercent(double fraction) {
    if (!std::isfinite(fraction)) return 0;
    return static_cast<int>(std::round(fraction * 100.0)); // std::round: halves away from zero
}

int truncatedPercent(float fraction) {
    if (!std::isfinite(fraction)) return 0;
    const float percent = fraction * 100.0f;
    return static_cast<int>(std::trunc(percent));
}

float volumeFromSlider(double position, double volumeLimit) {
    if (!std::isfinite(position)) position = 1.0;
    if (std::abs(position - 1.0) < kDetentWidth) position = 1.0;
    const double limited = std::min(position, volumeLimit);
    return static_cast<float>(std::max(0.0, limited));
}

StatusLine statusLine(const StatusInput& in) {
    if (in.tapError)
        return {StatusKind::tapError, tr("Can’t control audio"), {},
                *in.tapError,         StatusColour::orange,      false};
    if (in.outputMissing)
        return {StatusKind::outputMissing,
                tr("Output disconnected, muted"),
                QStringLiteral("speaker.slash"),
                tr("Choose another output below, or reconnect the device."),
                StatusColour::orange,
                true};
    if (in.recording)
        return {StatusKind::recording,
                tr("Recording"),
                QStringLiteral("record.circle.fill"),
                {},
                StatusColour::red,
                true};
    if (in.callApp && *in.callApp == in.bundleID)
        return {StatusKind::onCall, tr("On a call"), {}, {}, StatusColour::green, false};
    if (in.callApp && !in.callApps.contains(in.bundleID))
        return {StatusKind::lowered, tr("Lowered for call"), {}, {}, StatusColour::secondary, false};
    if (in.isPlaying) return {StatusKind::playing, tr("Playing"), {}, {}, StatusColour::secondary, false};
    return {StatusKind::idle, tr("Idle"), {}, {}, StatusColour::secondary, false};
}

MuteButtonLook muteButtonLook(bool muted, const QString& appName) {
    if (muted)
        return {QStringLiteral("speaker.slash.fill"), true, tr("Unmute"), tr("Unmute %1").arg(appName)};
    return {QStringLiteral("speaker.wave.2.fill"), false, tr("Mute"), tr("Mute %1").arg(appName)};
}

ExpandButtonLook expandButtonLook(bool expanded, const QString& appName) {
    if (expanded) return {180.0, tr("Less"), tr("Collapse %1").arg(appName)};
    return {0.0, tr("Output, equalizer and recording"), tr("Expand %1").arg(appName)};
}

QString callNoticeText(const std::optional<QString>& knownName, float duckLevel) {
    const QString name = knownName ? *knownName : QCoreApplication::translate("Mixer", "A call app");
    return QCoreApplication::translate("Mixer", "%1 is on a call. Other apps lowered to %2%.")
        .arg(name)
        .arg(truncatedPercent(duckLevel));
}

namespace {
const Device* findDevice(const std::vector<Device>& devices, const QString& uid) {
    const auto it =
        std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.uid == uid; });
    return it == devices.end() ? nullptr : &*it;
}
} // namespace

QString outputPickerLabel(const std::vector<Device>& devices, const QString& defaultUID) {
    const Device* device = defaultUID.isEmpty() ? nullptr : findDevice(devices, defaultUID);
    return device ? device->name : QCoreApplication::translate("Mixer", "No output");
}

DeviceRowText deviceRowText(const std::vector<Device>& devices, const QString& defaultUID,
                            const std::optional<QString>& chosenUID) {
    const auto trRow = [](const char* text) { return QCoreApplication::translate("DeviceRow", text); };
    DeviceRowText out;
    const Device* def = defaultUID.isEmpty() ? nullptr : findDevice(devices, defaultUID);
    out.defaultName = def ? def->name : trRow("System");
    const Device* chosen = chosenUID ? findDevice(devices, *chosenUID) : nullptr;
    out.missing = chosenUID.has_value() && chosen == nullptr;
    if (chosen)
        out.current = chosen->name;
    else
        out.current = out.missing ? trRow("Disconnected, muted") : trRow("System Output");
    out.systemItemTitle = trRow("System Output (%1)").arg(out.defaultName);
    return out;
}

QString elapsedText(std::chrono::milliseconds elapsed) {
    const auto total =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

std::chrono::milliseconds untilNextSecond(std::chrono::milliseconds elapsed) {
    if (elapsed.count() < 0) return -elapsed; // the start is ahead: wait for it
    return std::chrono::milliseconds(1000 - elapsed.count() % 1000);
}

QString fileNameOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace halvora::ui
