/*
 * Checks the equalizer's path from band gains to filter sections, from sections to a response in
 * dB, and from gains to a loudness figure. Gains and a sample rate go into eqCoefficients(), whose
 * result is compared with known numbers, with identity sections, or through eqResponseDB().
 * Unusable input, such as NaN gains or a sample rate of zero, must give neutral results. The gain
 * helpers below build the input for most cases.
 */
#include "audio/dsp/Equalizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using halvora::dsp::BiquadCoefficients;
using halvora::dsp::eqCoefficients;
using halvora::dsp::eqLoudnessGainDB;
using halvora::dsp::eqResponseDB;
using halvora::dsp::EQSections;
using halvora::dsp::kBandCount;
using halvora::dsp::kBandFrequencies;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

std::vector<float> everyBand(float gainDB) {
    return std::vector<float>(kBandCount, gainDB);
}

// Leaves the other bands at 0 dB so that one bell can be measured alone. The index is not checked
// and must be below kBandCount.
std::vector<float> oneBand(std::size_t band, float gainDB) {
    std::vector<float> gains(kBandCount, 0.0f);
    gains[band] = gainDB;
    return gains;
}

// Compares exactly, without tolerance, so a section that is nearly neutral still counts as active.
bool isIdentity(const BiquadCoefficients& s) {
    return s == BiquadCoefficients::identity();
}

} // namespace

TEST(EqCoefficients, PeakingSectionAt1kHzPlus6dB) {
    const EQSections sections = eqCoefficients(oneBand(5, 6.0f), 48000.0);
    const BiquadCoefficients& s = sections[5];
    // The constants can be cross-checked: b0 + b2 = 1.9365435 = 1 + a2. Together with a1 equal to
    // b1, this makes the gain exactly 1 at 0 Hz and at half the sample rate.
    EXPECT_NEAR(s.b0, 1.0315779, 5e-8);
    EXPECT_NEAR(s.b1, -1.9199761, 5e-8);
    EXPECT_NEAR(s.b2, 0.9049656, 5e-8);
    EXPECT_NEAR(s.a2, 0.9365435, 5e-8);
    EXPECT_EQ(s.a1, s.b1) << "a peaking section's two cosine terms are the same value";
}

TEST(EqCoefficients, WhichBandsBecomeIdentity) {
    struct Case {
        const char* what;
        std::vector<float> gains;
        double sampleRate;
        std::vector<std::size_t> activeBands;
    };
    const std::vector<std::size_t> allBands = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // A band is active when its gain is finite and nonzero and its centre lies below half the
    // sample rate. At 32 kHz that half is 16 kHz, so the 16 kHz band drops out; at 22.05 kHz it is
    // 11.025 kHz, which still admits 8 kHz. Missing entries count as 0 dB, and an infinite gain is
    // ignored, not limited to 12.
    const Case cases[] = {
        {"all gains 0 dB", everyBand(0.0f), 48000.0, {}},
        {"every band boosted at 48 kHz", everyBand(3.0f), 48000.0, allBands},
        {"every band boosted at 44.1 kHz", everyBand(3.0f), 44100.0, allBands},
        {"three entries only", {2.0f, -2.0f, 4.0f}, 48000.0, {0, 1, 2}},
        {"no entries", {}, 48000.0, {}},
        {"entries past the tenth are ignored", std::vector<float>(14, 5.0f), 48000.0, allBands},
        {"32 kHz drops the 16 kHz band", everyBand(3.0f), 32000.0, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"22.05 kHz keeps 8 kHz, drops 16 kHz", everyBand(3.0f), 22050.0, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"sample rate 0", everyBand(3.0f), 0.0, {}},
        {"negative sample rate", everyBand(3.0f), -48000.0, {}},
        {"sample rate NaN", everyBand(3.0f), kNaN, {}},
        {"sample rate infinite", everyBand(3.0f), std::numeric_limits<double>::infinity(), {}},
        {"NaN and infinite gains", {kNaNf, kInff, -kInff, 3.0f}, 48000.0, {3}},
        {"negative zero", everyBand(-0.0f), 48000.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EQSections sections = eqCoefficients(c.gains, c.sampleRate);
        for (std::size_t band = 0; band < kBandCount; ++band) {
            const bool expectActive =
                std::find(c.activeBands.begin(), c.activeBands.end(), band) != c.activeBands.end();
            EXPECT_EQ(!isIdentity(sections[band]), expectActive) << "band " << band;
            // The check above cannot replace this one: a section holding NaN differs from identity
            // and would pass as active.
            for (const double field : {sections[band].b0, sections[band].b1, sections[band].b2,
                                       sections[band].a1, sections[band].a2})
                EXPECT_TRUE(std::isfinite(field)) << "band " << band;
        }
    }
}

TEST(EqCoefficients, GainsAreLimitedToTwelveDB) {
    struct Case {
        float given;
        float actsAs;
    };
    for (const Case c :
         {Case{20.0f, 12.0f}, Case{-20.0f, -12.0f}, Case{12.5f, 12.0f}, Case{-11.5f, -11.5f}}) {
        SCOPED_TRACE(c.given);
        // Both sides must match exactly, so limiting has to happen before any coefficient is
        // computed. The −11.5 case shows that a gain within the range passes through unchanged.
        EXPECT_EQ(eqCoefficients(everyBand(c.given), 48000.0), eqCoefficients(everyBand(c.actsAs), 48000.0));
    }
}

// The bell reaches exactly its gain at its centre and leaves the ends of the band untouched.
TEST(EqResponse, SectionGainAtCentreAndAtTheEnds) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const float gain : {-12.0f, -6.0f, 1.0f, 6.0f, 12.0f}) {
            for (std::size_t band = 0; band < kBandCount; ++band) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << gain << " dB, band " << band);
                const EQSections sections = eqCoefficients(oneBand(band, gain), rate);
                // All ten centres are usable at these rates, since the highest, 16 kHz, is below
                // 22.05 kHz, half of the lowest rate.
                EXPECT_NEAR(eqResponseDB(sections, kBandFrequencies[band], rate), gain, 1e-9);
                EXPECT_NEAR(eqResponseDB(sections, 0.0, rate), 0.0, 1e-9);
                EXPECT_NEAR(eqResponseDB(sections, rate / 2.0, rate), 0.0, 1e-6);
            }
        }
    }
}

TEST(EqResponse, FlatWhereNothingIsUsable) {
    const EQSections boosted = eqCoefficients(everyBand(6.0f), 48000.0);
    EXPECT_EQ(eqResponseDB(EQSections{}, 1000.0, 48000.0), 0.0);
    EXPECT_EQ(eqResponseDB(boosted, 1000.0, 0.0), 0.0);
    EXPECT_EQ(eqResponseDB(boosted, 1000.0, kNaN), 0.0);
    EXPECT_EQ(eqResponseDB(boosted, kNaN, 48000.0), 0.0);
    // Proves that these sections do boost, so the zeros above come from the unusable rate or
    // frequency and not from a flat curve.
    EXPECT_GT(eqResponseDB(boosted, 1000.0, 48000.0), 6.0) << "neighbouring bells add up";
}

TEST(EqLoudness, HeadroomOfTypicalCurves) {
    struct Case {
        const char* what;
        std::vector<float> gains;
        double sampleRate;
        float expectedDB;
        float toleranceDB;
    };
    // The result is neither the largest gain nor proportional to it. Ten bands at +6 dB overlap
    // and give 7.38, one band alone gives 1.02, and doubling all gains to +12 gives 15.54, more
    // than twice 7.38.
    const Case cases[] = {
        {"every band +6 dB", everyBand(6.0f), 48000.0, 7.38f, 0.005f},
        {"every band +12 dB", everyBand(12.0f), 48000.0, 15.54f, 0.005f},
        {"32 Hz band +6 dB", oneBand(0, 6.0f), 48000.0, 1.02f, 0.005f},
        {"all 0 dB", everyBand(0.0f), 48000.0, 0.0f, 0.0f},
        {"every band -6 dB cuts, never negative", everyBand(-6.0f), 48000.0, 0.0f, 0.0f},
        {"no usable sample rate", everyBand(6.0f), 0.0, 0.0f, 0.0f},
        {"NaN gains", everyBand(kNaNf), 48000.0, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A tolerance of 0 demands exactly 0 dB, and a NaN result would fail as well, because its
        // difference never compares as within tolerance.
        EXPECT_NEAR(eqLoudnessGainDB(c.gains, c.sampleRate), c.expectedDB, c.toleranceDB);
    }
}
