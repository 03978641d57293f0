#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <span>
#include <vector>

// What the equalizer section shows: band captions and texts, the preset menu's titles, the band
// slider's arithmetic and the points of the response curve.
namespace halvora::ui {

inline constexpr int kEQBandCount = 10;
inline constexpr int kCurvePointCount = 97;
inline constexpr double kCurveSampleRate = 48000.0;
inline constexpr double kCurveRangeDB = 15.0; // ±15 dB reach the curve's edges

// "32", "64", "125", "250", "500", "1k", "2k", "4k", "8k", "16k".
const QStringList& bandLabels();

// "0 dB" for exactly 0, else the gain with its sign and no decimals ("+3 dB", "-5 dB").
QString gainText(double gain);
// "<caption> Hz: <gain text>".
QString bandToolTip(int band, double gain);
QString bandAccessibleName(int band);
// The gain truncated toward zero, then " decibels".
QString decibelsAccessibleValue(double gain);

// Absent gives "Custom"; a built-in preset's name its translated title; a user preset's name is
// shown as it is.
QString presetTitle(const std::optional<QString>& name);

// The value a vertical slider of height `height` takes with the pointer at `y` (from its top):
// y is limited to the slider, the value rounded to a whole number, halves away from zero.
double sliderValueAt(double y, double height, double low, double high);
// The arrow keys: one whole step, never past the range.
double sliderStep(double value, int direction, double low, double high);

// The text the save-preset field starts with: the selected preset's name when it is one of the
// user's (saving again replaces it), else empty.
QString initialSavingName(const std::optional<QString>& selectedPreset, const QStringList& userPresetNames);
// Save is possible once the name has more than spaces and tabs.
bool canSavePresetName(const QString& name);

// Frequency of curve point i: 20 Hz · 1000^(i/96).
double curveFrequency(int point);
// The user's curve in dB at each of the 97 points: the preamp plus the sum of the ten sections'
// levels, designed at 48 kHz. Automatic headroom is not part of it.
std::array<double, kCurvePointCount> curveLevels(std::span<const float> gains, float preamp);
// Vertical position of a level on a canvas of height h: 0 dB in the middle, ±15 dB at the edges.
double curveY(double levelDB, double height);

} // namespace halvora::ui
