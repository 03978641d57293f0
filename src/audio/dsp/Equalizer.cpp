/*
 * Turns band gains in dB into peaking biquad sections and predicts the curve they make together.
 * eqCoefficients builds the sections, eqResponseDB evaluates them at one frequency, and
 * eqLoudnessGainDB chains the two to average the curve. Nothing is kept between calls, so a
 * response must be asked for at the sample rate the sections were built for.
 */
#include "audio/dsp/Equalizer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace halvora::dsp {

namespace {

// The sections' bandwidth: 2·Q of the cookbook peaking filter (Q = 1.41, about one octave), which
// lets neighbouring bands overlap enough for a smooth curve.
constexpr double kTwoQ = 2.82;
// Above this fraction of the sample rate a band's bell would be squeezed against Nyquist; such a
// band is left flat instead.
constexpr double kHighestCentreRatio = 0.45;

constexpr int kHeadroomPoints = 241;
constexpr double kHeadroomLowestHz = 20.0;
constexpr double kHeadroomSpan = 1000.0; // 20 Hz … 20 kHz

bool usableSampleRate(double sampleRate) {
    return std::isfinite(sampleRate) && sampleRate > 0.0;
}

BiquadCoefficients peakingSection(double gainDB, double centre, double sampleRate) {
    // Square root of the linear amplitude gain, since the response at the centre is a²: +12 dB
    // gives a ≈ 1.995 and a² ≈ 3.98.
    const double a = std::pow(10.0, gainDB / 40.0);
    const double w0 = 2.0 * std::numbers::pi * centre / sampleRate;
    const double alpha = std::sin(w0) / kTwoQ;
    // Dividing by this term makes the leading denominator coefficient 1, which is why
    // sectionPowerGain starts denRe at 1.
    const double n = 1.0 + alpha / a;
    const double cosTerm = -2.0 * std::cos(w0) / n;
    return {
        .b0 = (1.0 + alpha * a) / n,
        .b1 = cosTerm,
        .b2 = (1.0 - alpha * a) / n,
        .a1 = cosTerm,
        .a2 = (1.0 - alpha / a) / n,
    };
}

// |H|² at w radians per sample. Both imaginary parts are taken with flipped sign, which the
// squaring removes.
double sectionPowerGain(const BiquadCoefficients& s, double w) {
    const double c1 = std::cos(w);
    const double c2 = std::cos(2.0 * w);
    const double s1 = std::sin(w);
    const double s2 = std::sin(2.0 * w);
    const double numRe = s.b0 + s.b1 * c1 + s.b2 * c2;
    const double numIm = s.b1 * s1 + s.b2 * s2;
    const double denRe = 1.0 + s.a1 * c1 + s.a2 * c2;
    const double denIm = s.a1 * s1 + s.a2 * s2;
    return (numRe * numRe + numIm * numIm) / (denRe * denRe + denIm * denIm);
}

} // namespace

EQSections eqCoefficients(std::span<const float> gains, double sampleRate) {
    EQSections sections{};
    if (!usableSampleRate(sampleRate)) return sections;
    const std::size_t bands = std::min(gains.size(), kBandCount);
    for (std::size_t band = 0; band < bands; ++band) {
        const float raw = gains[band];
        // Has to precede the clamp, which would pass a NaN through; an infinite gain also ends up
        // flat here, not at the limit.
        if (!std::isfinite(raw)) continue;
        const double gainDB = std::clamp(static_cast<double>(raw), double{kMinGainDB}, double{kMaxGainDB});
        const double centre = kBandFrequencies[band];
        // At 32 kHz the limit is 14.4 kHz, so the 16 kHz band stays flat while the 8 kHz band
        // still works.
        if (gainDB == 0.0 || !(centre < kHighestCentreRatio * sampleRate)) continue;
        sections[band] = peakingSection(gainDB, centre, sampleRate);
    }
    return sections;
}

double eqResponseDB(const EQSections& sections, double frequency, double sampleRate) {
    if (!usableSampleRate(sampleRate) || !std::isfinite(frequency)) return 0.0;
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    double levelDB = 0.0;
    // 20 · log10(√|H|²) = 10 · log10(|H|²)
    for (const auto& section : sections)
        levelDB += 10.0 * std::log10(sectionPowerGain(section, w));
    return levelDB;
}

float eqLoudnessGainDB(std::span<const float> gains, double sampleRate) {
    const EQSections sections = eqCoefficients(gains, sampleRate);
    double powerSum = 0.0;
    for (int i = 0; i < kHeadroomPoints; ++i) {
        const double frequency =
            kHeadroomLowestHz * std::pow(kHeadroomSpan, static_cast<double>(i) / (kHeadroomPoints - 1));
        // Power is averaged, not dB: half the points at +12 dB and half at 0 dB give about 9.3 dB,
        // not 6.
        powerSum += std::pow(10.0, eqResponseDB(sections, frequency, sampleRate) / 10.0);
    }
    const double meanDB = 10.0 * std::log10(powerSum / kHeadroomPoints);
    // A curve that cuts on average leaves the preamp alone.
    return meanDB >= 0.0 ? static_cast<float>(meanDB) : 0.0f;
}

} // namespace halvora::dsp
