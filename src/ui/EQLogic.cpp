/*
 * Supplies the equalizer view with its texts, its slider arithmetic and the points of its response
 * curve. The functions keep no state between calls and can be called in any order. For the curve,
 * curveLevels takes a level at each frequency from curveFrequency, and curveY turns a level into a
 * height.
 */
#include "ui/EQLogic.h"

#include "audio/dsp/EQPreset.h"
#include "audio/dsp/Equalizer.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace halvora::ui {

namespace {
// The translation context of these texts, in a form lupdate reads as well as the program.
struct EQTexts {
    Q_DECLARE_TR_FUNCTIONS(EQSection)
};
} // namespace

const QStringList& bandLabels() {
    static const QStringList labels{QStringLiteral("32"),  QStringLiteral("64"),  QStringLiteral("125"),
                                    QStringLiteral("250"), QStringLiteral("500"), QStringLiteral("1k"),
                                    QStringLiteral("2k"),  QStringLiteral("4k"),  QStringLiteral("8k"),
                                    QStringLiteral("16k")};
    return labels;
}

QString gainText(double gain) {
    // Handled apart because the format below always writes a sign and would give "+0 dB".
    if (gain == 0.0) return QStringLiteral("0 dB");
    return QString::asprintf("%+.0f dB", gain);
}

QString bandToolTip(int band, double gain) {
    // A band outside the list yields an empty label instead of a failed access.
    return bandLabels().value(band) + QStringLiteral(" Hz: ") + gainText(gain);
}

QString bandAccessibleName(int band) {
    return bandLabels().value(band) + EQTexts::tr(" hertz");
}

QString decibelsAccessibleValue(double gain) {
    // Converting NaN or an infinity to int is undefined, hence the check. Fractions are cut
    // towards zero: -2.9 reads as -2.
    const int whole = std::isfinite(gain) ? static_cast<int>(std::trunc(gain)) : 0;
    return QString::number(whole) + EQTexts::tr(" decibels");
}

QString presetTitle(const std::optional<QString>& name) {
    if (!name) return EQTexts::tr("Custom");
    const std::string key = name->toStdString();
    const auto& builtIn = dsp::EQPresets::all();
    const bool isBuiltIn =
        std::any_of(builtIn.begin(), builtIn.end(), [&](const dsp::EQPreset& p) { return p.name == key; });
    // A built-in name doubles as its translation key; other names are shown as they are.
    if (isBuiltIn) return QCoreApplication::translate("EQPresets", key.c_str());
    return *name;
}

double sliderValueAt(double y, double height, double low, double high) {
    // Written as a negation so that a NaN height is caught too.
    if (!(height > 0) || !std::isfinite(y)) return low;
    const double limited = std::clamp(y, 0.0, height);
    // span · (h − y) / h rather than span · (1 − y / h): the same value, but a pointer exactly on a
    // half step lands on the half and rounds away from zero as it should.
    return std::round(low + (high - low) * (height - limited) / height);
}

double sliderStep(double value, int direction, double low, double high) {
    // A step stops at the limit: from 11.5 upwards with a high of 12 gives 12. A direction of 0
    // counts as down.
    return direction > 0 ? std::min(value + 1.0, high) : std::max(value - 1.0, low);
}

QString initialSavingName(const std::optional<QString>& selectedPreset, const QStringList& userPresetNames) {
    if (selectedPreset && userPresetNames.contains(*selectedPreset)) return *selectedPreset;
    return {};
}

bool canSavePresetName(const QString& name) {
    return std::any_of(name.begin(), name.end(),
                       [](QChar c) { return c != QLatin1Char(' ') && c != QLatin1Char('\t'); });
}

double curveFrequency(int point) {
    // Points are evenly spaced on a logarithmic axis from 20 Hz to 20 kHz; halfway lies about 632
    // Hz.
    return 20.0 * std::pow(1000.0, double(point) / double(kCurvePointCount - 1));
}

std::array<double, kCurvePointCount> curveLevels(std::span<const float> gains, float preamp) {
    // The coefficients hold for one sample rate, so the response below must be asked for at the
    // same one.
    const dsp::EQSections sections = dsp::eqCoefficients(gains, kCurveSampleRate);
    std::array<double, kCurvePointCount> levels{};
    for (int i = 0; i < kCurvePointCount; ++i)
        levels[std::size_t(i)] =
            double(preamp) + dsp::eqResponseDB(sections, curveFrequency(i), kCurveSampleRate);
    return levels;
}

double curveY(double levelDB, double height) {
    // Zero sits at mid-height and y grows downwards: at height 100, half the range gives 25.
    // Levels beyond the range stay on the edge, and a non-finite one is drawn at the middle.
    const double c = std::isfinite(levelDB) ? std::clamp(levelDB / kCurveRangeDB, -1.0, 1.0) : 0.0;
    return height / 2.0 - c * height / 2.0;
}

} // namespace halvora::ui
