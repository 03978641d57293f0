/*
 * Turns plain values about apps, devices and recordings into the texts, symbols and numbers of a
 * mixer row. The functions keep no state and can be called in any order; apart from translation
 * lookups, their results depend only on their arguments. Slider positions are cleaned up before
 * they are stored, percentages pass through two helpers with different rounding, and device labels
 * share one search by uid.
 */
#include "ui/RowLogic.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace halvora::ui {

namespace {
// The translation context of these texts, in a form lupdate reads as well as the program.
struct AppRowTexts {
    Q_DECLARE_TR_FUNCTIONS(AppRow)
};
struct DeviceRowTexts {
    Q_DECLARE_TR_FUNCTIONS(DeviceRow)
};

constexpr double kDetentWidth = 0.04;        // either side of 100 %
constexpr double kBalanceDetentWidth = 0.04; // either side of the centre, less than a key step
} // namespace

int roundedPercent(double fraction) {
    // Casting NaN or infinity to int is undefined behaviour, so both read as 0.
    if (!std::isfinite(fraction)) return 0;
    return static_cast<int>(std::round(fraction * 100.0)); // std::round: halves away from zero
}

int truncatedPercent(float fraction) {
    if (!std::isfinite(fraction)) return 0;
    // Kept in a float so that the product is rounded to 32 bits before it is truncated: 0.29 gives
    // 29 here, while the same product in double is just under 29 and would give 28.
    const float percent = fraction * 100.0f;
    return static_cast<int>(std::trunc(percent));
}

float volumeFromSlider(double position, double volumeLimit) {
    // Counts as 100 %. Without this a NaN would slip through the comparisons below and come out as
    // 0, which is silence.
    if (!std::isfinite(position)) position = 1.0;
    // The bound is exclusive and the snap comes before the limit: 0.97 and 1.03 both become 1.0,
    // 0.95 stays, and a limit below 1.0 still pulls the snapped value down.
    if (std::abs(position - 1.0) < kDetentWidth) position = 1.0;
    const double limited = std::min(position, volumeLimit);
    // Applied last, so a negative position or limit gives 0.
    return static_cast<float>(std::max(0.0, limited));
}

float balanceFromSlider(double position) {
    // Infinity also goes to the centre instead of being clamped to an end. A position of 0.03
    // becomes 0, while 0.05 is kept.
    if (!std::isfinite(position) || std::abs(position) < kBalanceDetentWidth) return 0.0f;
    return static_cast<float>(std::clamp(position, -1.0, 1.0));
}

BalanceLook balanceLook(double balance, const QString& appName) {
    // The sign is dropped here and the side is taken from the balance itself, so −0.3 reads "L
    // 30". Testing the rounded value makes 0.004 read "Centre" instead of "R 0".
    const int percent = std::abs(roundedPercent(balance));
    if (percent == 0) return {AppRowTexts::tr("Centre"), AppRowTexts::tr("%1 balance, centre").arg(appName)};
    if (balance < 0)
        return {AppRowTexts::tr("L %1").arg(percent),
                AppRowTexts::tr("%1 balance, %2 % left").arg(appName).arg(percent)};
    return {AppRowTexts::tr("R %1").arg(percent),
            AppRowTexts::tr("%1 balance, %2 % right").arg(appName).arg(percent)};
}

// Each test returns at once, so the order of the blocks is the priority: an app that is recording
// while its output is missing shows the missing output. A new state has to be placed by its rank.
StatusLine statusLine(const StatusInput& in) {
    if (in.tapError)
        return {StatusKind::tapError,
                AppRowTexts::tr("Can’t control audio"),
                {},
                *in.tapError,
                StatusColour::orange,
                false};
    if (in.outputMissing)
        return {StatusKind::outputMissing,
                AppRowTexts::tr("Output disconnected, muted"),
                QStringLiteral("speaker.slash"),
                AppRowTexts::tr("Choose another output below, or reconnect the device."),
                StatusColour::orange,
                true};
    if (in.unmovedStreams) {
        // Long for the row; the tool tip carries it whole where the row cuts it short.
        const QString text =
            AppRowTexts::tr("Part of this app's sound plays directly: it asked not to be moved");
        return {StatusKind::unmovedStreams, text, {}, text, StatusColour::orange, false};
    }
    if (in.recording)
        return {StatusKind::recording,
                AppRowTexts::tr("Recording"),
                QStringLiteral("record.circle.fill"),
                {},
                StatusColour::red,
                true};
    // Without a callApp neither call state applies, and the line falls through to playing or idle.
    if (in.callApp && *in.callApp == in.bundleID)
        return {StatusKind::onCall, AppRowTexts::tr("On a call"), {}, {}, StatusColour::green, false};
    // Reached for apps other than the one on the call. Those listed in callApps are not shown as
    // lowered: if A is on a call and B is listed too, B reads "Playing" or "Idle".
    if (in.callApp && !in.callApps.contains(in.bundleID))
        return {
            StatusKind::lowered, AppRowTexts::tr("Lowered for call"), {}, {}, StatusColour::secondary, false};
    if (in.isPlaying)
        return {StatusKind::playing, AppRowTexts::tr("Playing"), {}, {}, StatusColour::secondary, false};
    return {StatusKind::idle, AppRowTexts::tr("Idle"), {}, {}, StatusColour::secondary, false};
}

// The symbol and colour show the present state, while the tool tip and accessible name give the
// action of a click: a muted app has the slashed speaker and "Unmute".
MuteButtonLook muteButtonLook(bool muted, const QString& appName) {
    if (muted)
        return {QStringLiteral("speaker.slash.fill"), true, AppRowTexts::tr("Unmute"),
                AppRowTexts::tr("Unmute %1").arg(appName)};
    return {QStringLiteral("speaker.wave.2.fill"), false, AppRowTexts::tr("Mute"),
            AppRowTexts::tr("Mute %1").arg(appName)};
}

ExpandButtonLook expandButtonLook(bool expanded, const QString& appName) {
    if (expanded) return {180.0, AppRowTexts::tr("Less"), AppRowTexts::tr("Collapse %1").arg(appName)};
    return {0.0, AppRowTexts::tr("Output, equalizer and recording"),
            AppRowTexts::tr("Expand %1").arg(appName)};
}

QString callNoticeText(const std::optional<QString>& knownName, float duckLevel) {
    const QString name = knownName ? *knownName : QCoreApplication::translate("Mixer", "A call app");
    // Only %2 is replaced and the percent sign after it stays, so a level of 0.2 reads "lowered to
    // 20%."
    return QCoreApplication::translate("Mixer", "%1 is on a call. Other apps lowered to %2%.")
        .arg(name)
        .arg(truncatedPercent(duckLevel));
}

namespace {
// The result points into the caller's vector and is valid only while that vector is unchanged. It
// is null without a match, and the first of several equal uids wins.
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
    DeviceRowText out;
    // An empty uid means there is no default device, so it is not searched for.
    const Device* def = defaultUID.isEmpty() ? nullptr : findDevice(devices, defaultUID);
    out.defaultName = def ? def->name : DeviceRowTexts::tr("System");
    const Device* chosen = chosenUID ? findDevice(devices, *chosenUID) : nullptr;
    // Having no choice is not the same as a missing device: an unset uid reads "System Output",
    // and only a uid that is set but not listed reads "Disconnected, muted".
    out.missing = chosenUID.has_value() && chosen == nullptr;
    if (chosen)
        out.current = chosen->name;
    else
        out.current =
            out.missing ? DeviceRowTexts::tr("Disconnected, muted") : DeviceRowTexts::tr("System Output");
    out.systemItemTitle = DeviceRowTexts::tr("System Output (%1)").arg(out.defaultName);
    return out;
}

QString elapsedText(std::chrono::milliseconds elapsed) {
    // The cast drops the fraction, so 7999 ms still reads 0:07. There is no hours field: 3725
    // seconds read 62:05.
    const auto total =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

std::chrono::milliseconds untilNextSecond(std::chrono::milliseconds elapsed) {
    if (elapsed.count() < 0) return -elapsed; // the start is ahead: wait for it
    // Lies between 1 and 1000 ms, so a timer set to it never fires at once: 7250 gives 750, and
    // exactly 7000 gives 1000. Negative values must be handled before, since their remainder is
    // negative and would make the wait too long.
    return std::chrono::milliseconds(1000 - elapsed.count() % 1000);
}

QString fileNameOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A path that ends in a slash gives an empty name.
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace halvora::ui
