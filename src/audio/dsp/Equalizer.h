#pragma once

#include "audio/dsp/BiquadCoefficients.h"

#include <array>
#include <span>

namespace halvora::dsp {

/// Centre frequency of each band in Hz, band index 0 … 9. Every band is a peaking section.
inline constexpr std::array<double, kBandCount> kBandFrequencies = {32.0,   64.0,   125.0,  250.0,  500.0,
                                                                    1000.0, 2000.0, 4000.0, 8000.0, 16000.0};

/// Range a band gain (and the preamp) is limited to before use, in dB.
inline constexpr float kMinGainDB = -12.0f;
inline constexpr float kMaxGainDB = 12.0f;

/// The ten peaking sections for the user's band gains in dB (index = band). Missing bands count
/// as 0 dB, entries past the tenth are ignored, each gain is limited to −12 … +12 dB.
///
/// A band becomes the identity section when its gain is 0 dB or not a finite number, when its
/// centre frequency is not below 0.45 · sampleRate, and for every band when the sample rate is
/// not a finite number above 0: a broken value must never reach the audio thread as an unstable
/// filter. Pure; any thread.
EQSections eqCoefficients(std::span<const float> gains, double sampleRate);

/// Level of the whole cascade at `frequency` Hz in dB: the sum of the sections' levels. 0 dB when
/// the sample rate or the frequency is not usable (not finite, rate not above 0). Pure; any thread.
double eqResponseDB(const EQSections& sections, double frequency, double sampleRate);

/// The automatic headroom in dB (never below 0): the average power gain of the curve over 241
/// logarithmically spaced points from 20 Hz to 20 kHz, counted only when it is a boost. The
/// controller lowers the preamp by this much so that an equalizer curve does not make the
/// application louder on average. Pure; any thread.
float eqLoudnessGainDB(std::span<const float> gains, double sampleRate);

} // namespace halvora::dsp
