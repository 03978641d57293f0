#pragma once

#include <array>
#include <cstddef>

namespace halvora::dsp {

/// One equalizer section, normalised so that a0 = 1:
/// y[n] = b0·x[n] + b1·x[n−1] + b2·x[n−2] − a1·y[n−1] − a2·y[n−2].
struct BiquadCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;

    static constexpr BiquadCoefficients identity() { return {}; }
    friend bool operator==(const BiquadCoefficients&, const BiquadCoefficients&) = default;
};

/// The equalizer is always a cascade of exactly this many sections, one per band.
inline constexpr std::size_t kBandCount = 10;

using EQSections = std::array<BiquadCoefficients, kBandCount>;

} // namespace halvora::dsp
