#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

// What the mixer, its application cards and their output and recording rows show, decided here
// so that the QML views only lay it out.
namespace halvora::ui {

// Percentages: × 100, rounded to the nearest integer with halves away from zero. Used for the
// volume label and the settings page's duck level.
int roundedPercent(double fraction);
// The call notice truncates instead: the duck level × 100 as a 32-bit float, toward zero, so
// 0.155 reads 15 where the settings page would show 16.
int truncatedPercent(float fraction);

// The volume a slider position stores: within 0.04 of 100 % it snaps to exactly 1.0, and it never
// exceeds the user's limit.
float volumeFromSlider(double position, double volumeLimit);

// The balance a slider position stores: within 0.04 of the centre it snaps to exactly 0 (so a
// drag finds the centre again and the entry can go back to its defaults), and it stays within
// −1 … 1; anything that is not a number is the centre.
float balanceFromSlider(double position);

struct BalanceLook {
    QString label;          // beside the slider: "Centre", "L 30", "R 100"
    QString accessibleName; // "Music balance, 30 % left"
    bool operator==(const BalanceLook&) const = default;
};
// Percentages of the balance round as the volume's do.
BalanceLook balanceLook(double balance, const QString& appName);

enum class StatusKind { tapError, outputMissing, unmovedStreams, recording, onCall, lowered, playing, idle };
enum class StatusColour { orange, red, green, secondary };

struct StatusInput {
    QString bundleID;
    bool isPlaying = false;
    std::optional<QString> tapError;
    bool outputMissing = false;
    bool recording = false;
    std::optional<QString> callApp;
    QStringList callApps;
    // Some of the application's streams stay on their own device because they asked not to be
    // moved, so its controls miss part of its sound.
    bool unmovedStreams = false;
};

struct StatusLine {
    StatusKind kind = StatusKind::idle;
    QString text;
    QString symbol;  // "" for none
    QString toolTip; // "" for none
    StatusColour colour = StatusColour::secondary;
    bool medium = false; // medium weight
    bool operator==(const StatusLine&) const = default;
};
// The first condition that holds wins: a tap error, a missing output, streams that refused to be
// moved, a recording, being the call application, being lowered for another's call, then playing
// or idle.
StatusLine statusLine(const StatusInput& input);

struct MuteButtonLook {
    QString symbol;
    bool red = false; // else the secondary colour
    QString toolTip;
    QString accessibleName;
    bool operator==(const MuteButtonLook&) const = default;
};
MuteButtonLook muteButtonLook(bool muted, const QString& appName);

struct ExpandButtonLook {
    double rotation = 0; // degrees
    QString toolTip;
    QString accessibleName;
    bool operator==(const ExpandButtonLook&) const = default;
};
ExpandButtonLook expandButtonLook(bool expanded, const QString& appName);

// The call notice: the recorded name of the call application (or "A call app") and the truncated
// duck percentage.
QString callNoticeText(const std::optional<QString>& knownName, float duckLevel);

struct Device {
    QString uid;
    QString name;
};

// The system output picker's label: the first device whose uid is the default, else "No output".
QString outputPickerLabel(const std::vector<Device>& devices, const QString& defaultUID);

struct DeviceRowText {
    QString defaultName;     // the default device's name, or "System"
    bool missing = false;    // the chosen device is not in the list
    QString current;         // the label of the menu button
    QString systemItemTitle; // "System Output (<defaultName>)"
    bool operator==(const DeviceRowText&) const = default;
};
DeviceRowText deviceRowText(const std::vector<Device>& devices, const QString& defaultUID,
                            const std::optional<QString>& chosenUID);

// Minutes and seconds, "0:07", "12:34": minutes not padded, seconds two digits. A start time in
// the future (a clock step) reads 0:00.
QString elapsedText(std::chrono::milliseconds elapsed);
// Time until the shown seconds next change, so that a once-per-second redraw steps on whole
// seconds counted from the recording's start.
std::chrono::milliseconds untilNextSecond(std::chrono::milliseconds elapsed);

// The last component of a file path.
QString fileNameOf(const QString& path);

} // namespace halvora::ui
