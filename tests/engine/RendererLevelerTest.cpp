// The leveller ("Even out volume") as the renderer plays it: loud and quiet passages brought
// together within the leveller's times, the ceiling held, silence and noise left alone, and a
// gain that moves in small steps only.
#include "RenderTestSupport.h"

#include "audio/dsp/Equalizer.h"
#include "audio/dsp/Leveler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

using namespace halvora::engine;
using namespace halvora::engine::rendertest;
namespace dsp = halvora::dsp;

namespace {

enum class Kind { noise, dc, square };

/// A stretch of input: seconds of one kind of signal at a level (mean square of both channels,
/// dBFS), with the leveller on or off while it plays.
struct Segment {
    double seconds;
    Kind kind;
    float levelDB;
    bool leveler = true;
};

/// The amplitude whose signal of `kind` has the mean square `levelDB`.
float amplitudeFor(Kind kind, float levelDB) {
    const float rms = std::pow(10.0f, levelDB / 20.0f);
    return kind == Kind::noise ? rms * std::sqrt(3.0f) : rms; // uniform noise: a² / 3
}

/// Plays `segments` through one renderer in blocks of `block` frames; returns every segment's
/// output (interleaved) with its input beside it.
struct Played {
    std::vector<std::vector<float>> out;
    std::vector<std::vector<float>> in;
};

Played play(const std::vector<Segment>& segments, double rate, std::uint32_t block,
            TapParameters::Scalars scalars = {.leveler = true}) {
    const auto params = std::make_shared<TapParameters>();
    scalars.leveler = segments.front().leveler;
    params->setScalars(scalars);
    auto renderer = makeRenderer(params, rate);
    Played played;
    unsigned seed = 1;
    for (const Segment& s : segments) {
        if (s.leveler != scalars.leveler) {
            scalars.leveler = s.leveler;
            params->setScalars(scalars);
        }
        const auto frames = static_cast<std::size_t>(std::lround(s.seconds * rate));
        const float a = amplitudeFor(s.kind, s.levelDB);
        std::vector<float> input =
            s.kind == Kind::noise ? noise(2 * frames, a, seed++) : constant(2 * frames, a);
        if (s.kind == Kind::square) {
            for (std::size_t i = 0; i < frames; ++i)
                if ((i / 24) % 2 == 1) input[2 * i] = input[2 * i + 1] = -a;
        }
        std::vector<float> output;
        output.reserve(input.size());
        for (std::size_t done = 0; done < frames; done += block) {
            const std::size_t n = std::min<std::size_t>(block, frames - done);
            const std::vector<float> chunk(input.begin() + std::ptrdiff_t(2 * done),
                                           input.begin() + std::ptrdiff_t(2 * (done + n)));
            const auto rendered = renderStereo(*renderer, chunk);
            output.insert(output.end(), rendered.begin(), rendered.end());
        }
        played.out.push_back(std::move(output));
        played.in.push_back(std::move(input));
    }
    return played;
}

/// Mean square in dBFS of the last `seconds` of an interleaved signal.
double tailLevelDB(const std::vector<float>& v, double seconds, double rate) {
    const auto samples = std::min(v.size(), 2 * static_cast<std::size_t>(seconds * rate));
    double sum = 0.0;
    for (std::size_t i = v.size() - samples; i < v.size(); ++i)
        sum += double(v[i]) * double(v[i]);
    return 10.0 * std::log10(sum / double(samples));
}

std::string caseName(double rate, std::uint32_t block) {
    return std::to_string(int(rate)) + " Hz, blocks of " + std::to_string(block);
}

} // namespace

// Whichever comes first, a passage settles at the other's level within the leveller's time for
// its direction: a rise in loudness within the attack time, a fall within the release time.
TEST(RendererLeveler, PassagesSettleWithinTheirTimeToTheSameLevel) {
    struct Case {
        float firstDB;
        float thenDB;
        double rate;
        std::uint32_t block;
    };
    const Case cases[] = {
        {-30, -8, 48000, 512}, // dialogue lifted by the full 12 dB, then an advertisement
        {-26, -10, 44100, 128},
        {-24, -12, 96000, 8192}, // blocks longer than the leveller's chunk
        {-20, -6, 48000, 1000},
        {-8, -30, 48000, 512}, // the other way: quiet after loud, within the release time
        {-10, -22, 44100, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.firstDB) + " dB then " + std::to_string(c.thenDB) + " dB, " +
                     caseName(c.rate, c.block));
        const double settle = c.thenDB > c.firstDB ? dsp::kLevelerAttackTime : dsp::kLevelerReleaseTime;
        const Played p =
            play({{12.0, Kind::noise, c.firstDB}, {settle, Kind::noise, c.thenDB}}, c.rate, c.block);
        const double first = tailLevelDB(p.out[0], 0.2, c.rate);
        const double then = tailLevelDB(p.out[1], 0.2, c.rate);
        EXPECT_NEAR(then, first, 2.0);
        // Both end near the leveller's target (the first had all the time it needed).
        EXPECT_NEAR(first, dsp::kLevelerTargetDB, 1.0);
    }
}

// Far from the target the gain stops at its limits: never more than 12 dB of lift, never more
// than 12 dB of cut.
TEST(RendererLeveler, LiftAndCutStopAtTheirLimits) {
    struct Case {
        float inputDB;
        double expectedDB;
    };
    const Case cases[] = {
        {-44.0f, -44.0 + dsp::kLevelerMaxLiftDB},
        {-36.0f, -36.0 + dsp::kLevelerMaxLiftDB},
        {-2.0f, -2.0 - dsp::kLevelerMaxCutDB},
        {-24.0f, dsp::kLevelerTargetDB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputDB);
        const Played p = play({{20.0, Kind::noise, c.inputDB}}, 48000, 512);
        EXPECT_NEAR(tailLevelDB(p.out[0], 0.5, 48000), c.expectedDB, 0.5);
    }
}

// Whatever the leveller's lift at the moment, a sudden loud passage comes out at or below
// −1 dBFS from its first sample: the limiter sits after the leveller.
TEST(RendererLeveler, ABurstNeverExceedsTheCeiling) {
    struct Case {
        const char* what;
        Kind burst;
        float burstDB;
        TapParameters::Scalars scalars;
    };
    const Case cases[] = {
        {"full-scale noise", Kind::noise, -4.8f, {}},
        {"full-scale square wave", Kind::square, 0.0f, {}},
        {"full-scale DC with a boost", Kind::dc, 0.0f, {.volume = 2.0f}},
        {"loud noise behind the equalizer", Kind::noise, -8.0f, {.eqEnabled = true, .preamp = 2.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto params = std::make_shared<TapParameters>();
        TapParameters::Scalars scalars = c.scalars;
        scalars.leveler = true;
        params->setScalars(scalars);
        params->setEQ(dsp::eqCoefficients(std::vector<float>{12, 12, 6, 0, 0, 0, 0, 6, 12, 12}, 48000.0));
        auto renderer = makeRenderer(params);
        // Quiet dialogue first, long enough for the whole lift.
        for (int block = 0; block < 1200; ++block)
            renderStereo(*renderer, noise(2 * 480, amplitudeFor(Kind::noise, -34.0f), unsigned(block)));
        std::vector<float> burst = constant(2 * 48000, amplitudeFor(c.burst, c.burstDB));
        if (c.burst == Kind::noise) burst = noise(burst.size(), amplitudeFor(Kind::noise, c.burstDB), 99);
        if (c.burst == Kind::square)
            for (std::size_t i = 0; i < burst.size(); ++i)
                if ((i / 48) % 2 == 1) burst[i] = -burst[i];
        for (std::size_t done = 0; done < burst.size(); done += 2 * 480) {
            const std::vector<float> in(burst.begin() + std::ptrdiff_t(done),
                                        burst.begin() + std::ptrdiff_t(done + 2 * 480));
            const auto out = renderStereo(*renderer, in);
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_LE(std::fabs(out[i]), kLimit) << "sample " << done + i;
        }
    }
}

// Silence comes out as exact silence, and noise below the gate is never lifted: from the start
// not at all, and after lifted dialogue the gain only falls, and the lift is gone once the
// loudness has dropped below the gate (about 1.3 s for these levels) and the attack time has
// passed.
TEST(RendererLeveler, SilenceAndNoiseBelowTheGateAreNotLifted) {
    struct Case {
        const char* what;
        std::vector<Segment> segments;
    };
    const float belowGate = dsp::kLevelerGateDB - 6.0f;
    const double gateAndAttack = 1.5 + dsp::kLevelerAttackTime;
    const Case cases[] = {
        {"silence", {{10.0, Kind::dc, -INFINITY}}},
        {"silence after lifted dialogue", {{10.0, Kind::noise, -32.0f}, {10.0, Kind::dc, -INFINITY}}},
        {"noise below the gate", {{10.0, Kind::noise, belowGate}}},
        {"a faint DC offset", {{10.0, Kind::dc, belowGate}}},
        {"noise below the gate after lifted dialogue",
         {{10.0, Kind::noise, -32.0f},
          {gateAndAttack, Kind::noise, belowGate},
          {6.0, Kind::noise, belowGate}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Played p = play(c.segments, 48000, 480);
        for (std::size_t s = 1; s < p.out.size(); ++s) {
            // After the dialogue: output over input is the gain on that sample, and never rises.
            float previous = INFINITY;
            for (std::size_t i = 0; i < p.out[s].size(); ++i) {
                // Samples near zero carry too few digits for the quotient.
                if (std::fabs(p.in[s][i]) < 1e-4f) continue;
                const float gain = p.out[s][i] / p.in[s][i];
                ASSERT_LE(gain, previous * (1.0f + 1e-4f)) << "segment " << s << ", sample " << i;
                previous = gain;
            }
        }
        const std::vector<float>& out = p.out.back();
        const std::vector<float>& in = p.in.back();
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (in[i] == 0.0f)
                ASSERT_EQ(out[i], 0.0f) << "sample " << i;
            else
                ASSERT_LE(out[i] / in[i], 1.0f + 1e-6f) << "sample " << i;
        }
    }
}

// The gain moves by a small fraction of a dB from one sample to the next, through loudness
// changes in both directions and through switching the leveller on and off (a DC input below
// the limiter, so the output over the input is the gain sample by sample).
TEST(RendererLeveler, GainStepPerSampleIsBounded) {
    constexpr double kMaxStepDB = 0.01;
    struct Case {
        const char* what;
        std::vector<Segment> segments;
        double rate;
        std::uint32_t block;
    };
    const Case cases[] = {
        {"quiet, loud, quiet",
         {{6.0, Kind::dc, -34.0f}, {3.0, Kind::dc, -14.0f}, {6.0, Kind::dc, -34.0f}},
         48000,
         512},
        {"long blocks", {{6.0, Kind::dc, -34.0f}, {3.0, Kind::dc, -14.0f}}, 44100, 8192},
        {"switched off while lifting, then on again",
         {{6.0, Kind::dc, -34.0f}, {1.0, Kind::dc, -34.0f, false}, {6.0, Kind::dc, -34.0f}},
         48000,
         128},
        {"switched off while cutting", {{4.0, Kind::dc, -6.5f}, {1.0, Kind::dc, -6.5f, false}}, 48000, 333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + caseName(c.rate, c.block));
        const Played p = play(c.segments, c.rate, c.block);
        double previous = 0.0; // dB; the first sample is played at unity
        double largest = 0.0;
        double lowest = 0.0;
        double highest = 0.0;
        for (std::size_t s = 0; s < p.out.size(); ++s) {
            for (std::size_t i = 0; i < p.out[s].size(); i += 2) {
                const double gain = 20.0 * std::log10(double(p.out[s][i]) / double(p.in[s][i]));
                largest = std::max(largest, std::fabs(gain - previous));
                lowest = std::min(lowest, gain);
                highest = std::max(highest, gain);
                previous = gain;
            }
        }
        EXPECT_LE(largest, kMaxStepDB);
        // The gain did move, and within its range.
        EXPECT_GT(highest - lowest, 3.0);
        EXPECT_LE(highest, dsp::kLevelerMaxLiftDB + 1e-3);
        EXPECT_GE(lowest, -dsp::kLevelerMaxCutDB - 1e-3);
    }
}

// Switched off, the leveller glides back to unity and then costs nothing: the output is again
// bit for bit that of a renderer that never levelled.
TEST(RendererLeveler, SwitchedOffItReturnsToThePlainRender) {
    const Played levelled = play(
        {{5.0, Kind::noise, -30.0f}, {0.5, Kind::noise, -30.0f, false}, {0.1, Kind::noise, -20.0f, false}},
        48000, 480);
    const Played plain = play({{5.0, Kind::noise, -30.0f, false},
                               {0.5, Kind::noise, -30.0f, false},
                               {0.1, Kind::noise, -20.0f, false}},
                              48000, 480);
    EXPECT_GT(tailLevelDB(levelled.out[0], 0.2, 48000) - tailLevelDB(plain.out[0], 0.2, 48000), 6.0);
    EXPECT_EQ(levelled.out[2], plain.out[2]);
}
