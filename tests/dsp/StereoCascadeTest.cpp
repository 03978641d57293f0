/*
 * Tests the stereo equalizer kernel by running interleaved left/right noise, sines and single
 * frames through it and comparing the samples, and in several tests the filter state, with a
 * second computation. That yardstick is either a plain scalar cascade, compared within a rounding
 * tolerance, or another run of the kernel itself, compared bit for bit. State objects live across
 * consecutive blocks, because the kernel reads and updates them on every call and a filter must
 * not restart at a block boundary. Tests that name a build skip it where the processor cannot run
 * it.
 */
#include "audio/dsp/StereoCascade.h"
#include "audio/dsp/EQPreset.h"
#include "audio/dsp/Equalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using halvora::dsp::CascadeBuild;
using halvora::dsp::cascadeBuildAvailable;
using halvora::dsp::eqCoefficients;
using halvora::dsp::EQSections;
using halvora::dsp::kBandCount;
using halvora::dsp::processStereoCascade;
using halvora::dsp::StereoCascadeState;

namespace {

/// The cascade as one channel, written the plain way, as the yardstick for the paired kernel.
struct ReferenceChannel {
    // Two delay values per band, in double and zero at the start, which stands for silence before
    // the first sample.
    double z1[kBandCount] = {};
    double z2[kBandCount] = {};

    // Runs one sample through the bands in series, each band's output becoming the next one's
    // input. It advances the delay values, so it must be called exactly once per frame and in
    // frame order. The preamp is multiplied in float before widening to double, so that rounding
    // is part of the expected result.
    float process(const EQSections& sections, float sample, float preamp) {
        double x = static_cast<double>(sample * preamp);
        double y = x;
        for (std::size_t k = 0; k < kBandCount; ++k) {
            const auto& s = sections[k];
            // The order of these three updates matters: y needs the old z1, z1 needs the old z2,
            // and only then may z2 be overwritten.
            y = s.b0 * x + z1[k];
            z1[k] = z2[k] + (s.b1 * x - s.a1 * y);
            z2[k] = s.b2 * x - s.a2 * y;
            x = y;
        }
        // Only the returned sample is flushed to zero; the delay values keep their tiny contents.
        return std::fabs(y) < 1e-25 ? 0.0f : static_cast<float>(y);
    }
};

// Returns 2 * frames interleaved samples. The same seed gives the same sequence again, so a
// failure can be reproduced.
std::vector<float> noise(std::size_t frames, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(2 * frames);
    for (float& v : out)
        v = dist(rng);
    return out;
}

// Agreement to rounding: the FMA build of the kernel rounds once per multiply-add.
void expectClose(float got, float expected, std::size_t index) {
    // The relative part scales with the sample, about 5e-7 for an expected 0.5. The absolute part
    // keeps the tolerance above zero when the expected sample is 0.
    const double tolerance = 1e-6 * std::fabs(expected) + 1e-12;
    ASSERT_NEAR(got, expected, tolerance) << "sample " << index;
}

} // namespace

// Compares each available build with two independent scalar channels over two consecutive blocks.
// The frame counts include 1 and the odd 777, so a kernel that works on groups of frames must also
// get the remainder right.
TEST(StereoCascade, MatchesThePlainCascadeChannelByChannel) {
    struct Case {
        const char* what;
        std::vector<float> gains;
        double sampleRate;
        float preamp;
        std::size_t frames;
    };
    const Case cases[] = {
        {"every band boosted", std::vector<float>(kBandCount, 6.0f), 48000.0, 1.0f, 512},
        {"mixed curve, preamp down", {5, 4, 3, 1, -1, -1, 1, 3, 4, 5}, 48000.0, 0.5f, 777},
        {"deep cuts at 44.1 kHz", {-12, 0, -12, 0, -12, 0, -12, 0, -12, 0}, 44100.0, 2.0f, 64},
        {"one frame", {0, 0, 0, 0, 0, 6, 0, 0, 0, 0}, 48000.0, 1.0f, 1},
        {"identity sections", {}, 48000.0, 0.25f, 100},
    };
    const std::pair<CascadeBuild, const char*> builds[] = {
        {CascadeBuild::baseline, "baseline"}, {CascadeBuild::fma, "FMA"}, {CascadeBuild::avx, "AVX"}};
    for (const auto& [build, buildName] : builds) {
        for (const Case& c : cases) {
            if (!cascadeBuildAvailable(build)) continue;
            SCOPED_TRACE(testing::Message() << c.what << ", " << buildName << " build");
            const EQSections sections = eqCoefficients(c.gains, c.sampleRate);
            std::vector<float> buffer = noise(c.frames, 0.8f, 7);
            const std::vector<float> input = buffer;
            StereoCascadeState state;
            // Declared outside the block loop, like the kernel's state, so both sides carry their
            // history into the second block.
            ReferenceChannel left, right;
            // Two blocks in a row, in place and from a separate input: the states must carry over
            // from one call to the next.
            for (int block = 0; block < 2; ++block) {
                const auto frames = static_cast<std::uint32_t>(c.frames);
                if (block == 0) {
                    buffer = input;
                    processStereoCascade(build, sections, state, buffer.data(), buffer.data(), frames,
                                         c.preamp);
                } else {
                    // Any sample the kernel leaves unwritten stays at 9 and fails the comparison,
                    // instead of showing a leftover from the first block.
                    std::fill(buffer.begin(), buffer.end(), 9.0f);
                    processStereoCascade(build, sections, state, input.data(), buffer.data(), frames,
                                         c.preamp);
                }
                for (std::size_t i = 0; i < c.frames; ++i) {
                    // The second block feeds the same input again, but the reference has moved on,
                    // so a kernel that forgot its state would not match.
                    expectClose(buffer[2 * i], left.process(sections, input[2 * i], c.preamp), 2 * i);
                    expectClose(buffer[2 * i + 1], right.process(sections, input[2 * i + 1], c.preamp),
                                2 * i + 1);
                }
            }
        }
    }
}

// The AVX build runs the second half of the cascade one frame behind the first inside a block and
// catches up at the block's end: every preset, rate and block size must give exactly the two-lane
// FMA build's samples and states, which both compute with the same fused operations.
TEST(StereoCascade, FoldedBuildMatchesTheTwoLaneBuildBitForBit) {
    if (!cascadeBuildAvailable(CascadeBuild::avx)) GTEST_SKIP() << "this processor has no AVX with FMA";
    constexpr std::size_t kFramesPerCase = 2048;
    const std::vector<float> input = noise(kFramesPerCase, 0.9f, 11);
    for (const auto& preset : halvora::dsp::EQPresets::all()) {
        for (const double rate : {44100.0, 48000.0, 96000.0}) {
            const EQSections sections = eqCoefficients(preset.gains, rate);
            // 2048 frames are not a multiple of 3 or 127, so those runs end in a short block: 2
            // frames after 682 blocks of 3, and 16 frames after 16 blocks of 127.
            for (const std::uint32_t blockFrames : {1u, 2u, 3u, 127u, 1024u}) {
                SCOPED_TRACE(testing::Message()
                             << preset.name << ", " << rate << " Hz, blocks of " << blockFrames);
                StereoCascadeState twoLane, folded;
                std::vector<float> expected(input.size()), got(input.size());
                for (std::size_t first = 0; first < kFramesPerCase; first += blockFrames) {
                    const auto frames = static_cast<std::uint32_t>(
                        std::min<std::size_t>(blockFrames, kFramesPerCase - first));
                    processStereoCascade(CascadeBuild::fma, sections, twoLane, input.data() + 2 * first,
                                         expected.data() + 2 * first, frames, 0.7f);
                    processStereoCascade(CascadeBuild::avx, sections, folded, input.data() + 2 * first,
                                         got.data() + 2 * first, frames, 0.7f);
                    // Checking the states after every block stops at the first block that
                    // diverges; the samples are compared only once the whole run is done.
                    ASSERT_EQ(folded, twoLane) << "states after the block at frame " << first;
                }
                for (std::size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(got[i], expected[i]) << "sample " << i;
            }
        }
    }
}

// Filtering two taps in one call must equal filtering them one by one, in samples and in states,
// for every available build.
TEST(StereoCascade, TwoTapsInOnePassMatchTwoSinglePassesBitForBit) {
    const auto& presets = halvora::dsp::EQPresets::all();
    // With fewer than two presets the loop below would run no pair and the test would pass without
    // checking anything.
    ASSERT_GE(presets.size(), 2u);
    const std::pair<CascadeBuild, const char*> builds[] = {
        {CascadeBuild::baseline, "baseline"}, {CascadeBuild::fma, "FMA"}, {CascadeBuild::avx, "AVX"}};
    for (const auto& [build, buildName] : builds) {
        if (!cascadeBuildAvailable(build)) continue;
        // Takes the neighbours (0, 1), (3, 4), (6, 7) and so on. Writing the bound as p + 1 keeps
        // the second index inside the list.
        for (std::size_t p = 0; p + 1 < presets.size(); p += 3) {
            for (const double rate : {44100.0, 96000.0}) {
                for (const std::uint32_t frames : {1u, 5u, 480u}) {
                    SCOPED_TRACE(testing::Message()
                                 << buildName << ", " << presets[p].name << " with " << presets[p + 1].name
                                 << ", " << rate << " Hz, " << frames << " frames");
                    const EQSections first = eqCoefficients(presets[p].gains, rate);
                    const EQSections second = eqCoefficients(presets[p + 1].gains, rate);
                    StereoCascadeState firstAlone, secondAlone, firstPaired, secondPaired;
                    // New noise for each block, with the four states kept across all three, so an
                    // error in the carried state shows up in later blocks too.
                    for (unsigned block = 0; block < 3; ++block) {
                        const std::vector<float> inFirst = noise(frames, 0.9f, 30 + block);
                        const std::vector<float> inSecond = noise(frames, 0.4f, 40 + block);
                        std::vector<float> expectedFirst = inFirst, expectedSecond = inSecond;
                        processStereoCascade(build, first, firstAlone, inFirst.data(), expectedFirst.data(),
                                             frames, 0.8f);
                        processStereoCascade(build, second, secondAlone, inSecond.data(),
                                             expectedSecond.data(), frames, 1.3f);
                        // The first tap in place, the second into a buffer of its own.
                        std::vector<float> gotFirst = inFirst, gotSecond(inSecond.size(), 9.0f);
                        // The taps differ in sections, input level and preamp, so mixing up their
                        // settings would change the results. The function has no using-declaration
                        // above; it is found through the namespace of its arguments.
                        processStereoCascadePair(
                            build, {&first, &firstPaired, gotFirst.data(), gotFirst.data(), 0.8f},
                            {&second, &secondPaired, inSecond.data(), gotSecond.data(), 1.3f}, frames);
                        ASSERT_EQ(gotFirst, expectedFirst) << "block " << block;
                        ASSERT_EQ(gotSecond, expectedSecond) << "block " << block;
                        ASSERT_EQ(firstPaired, firstAlone) << "block " << block;
                        ASSERT_EQ(secondPaired, secondAlone) << "block " << block;
                    }
                }
            }
        }
    }
}

// Noise on the left and exact zeros on the right: without a cross term the right side can only
// stay zero.
TEST(StereoCascade, ChannelsDoNotLeakIntoEachOther) {
    const EQSections sections = eqCoefficients(std::vector<float>(kBandCount, 9.0f), 48000.0);
    std::vector<float> buffer = noise(256, 1.0f, 3);
    for (std::size_t i = 0; i < 256; ++i)
        buffer[2 * i + 1] = 0.0f;
    StereoCascadeState state;
    processStereoCascade(sections, state, buffer.data(), buffer.data(), 256, 1.0f);
    for (std::size_t i = 0; i < 256; ++i)
        ASSERT_EQ(buffer[2 * i + 1], 0.0f) << "frame " << i;
    // The state is checked as well, because a leak below the silence threshold would be flushed
    // from the output yet remain here. The second index is the channel, 1 being the right.
    for (std::size_t k = 0; k < kBandCount; ++k)
        EXPECT_EQ(state.z1[k][1], 0.0);
}

// The inputs lie on both sides of the 1e-25 threshold. 1e-30 is still a normal float, so its
// expected zero does not depend on the processor flushing denormals.
TEST(StereoCascade, TinyOutputBecomesSilence) {
    struct Case {
        float sample;
        float expected;
    };
    // With identity sections the output is the input, so only the silence threshold acts.
    for (const Case c : {Case{1e-30f, 0.0f}, Case{-1e-30f, 0.0f}, Case{1e-20f, 1e-20f}, Case{-0.5f, -0.5f}}) {
        SCOPED_TRACE(c.sample);
        float frame[2] = {c.sample, c.sample};
        StereoCascadeState state;
        processStereoCascade(EQSections{}, state, frame, frame, 1, 1.0f);
        EXPECT_EQ(frame[0], c.expected);
        EXPECT_EQ(frame[1], c.expected);
    }
}

TEST(StereoCascade, SineAtABandCentreComesOutAtTheBandGain) {
    constexpr double rate = 48000.0;
    for (const float gainDB : {-9.0f, 6.0f}) {
        SCOPED_TRACE(gainDB);
        std::vector<float> gains(kBandCount, 0.0f);
        gains[5] = gainDB; // 1 kHz
        const EQSections sections = eqCoefficients(gains, rate);
        constexpr std::size_t frames = 48000; // one second: the bell has long settled
        std::vector<float> buffer(2 * frames);
        for (std::size_t i = 0; i < frames; ++i) {
            const auto v = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
            buffer[2 * i] = buffer[2 * i + 1] = v;
        }
        StereoCascadeState state;
        processStereoCascade(sections, state, buffer.data(), buffer.data(), frames, 1.0f);
        float peak = 0.0f;
        // Only the second half is measured, which leaves out the settling at the start. A period
        // is 48 samples, so the sampled peak misses the true one by at most 3.75 degrees, or about
        // 0.019 dB, within the tolerance of 0.02 dB below.
        for (std::size_t i = frames / 2; i < frames; ++i)
            peak = std::max(peak, std::fabs(buffer[2 * i]));
        // For example, +6 dB needs a peak near 0.499 and -9 dB one near 0.089.
        EXPECT_NEAR(20.0 * std::log10(peak / 0.25), gainDB, 0.02);
    }
}

// A NaN or an infinity in one left sample must leave the right channel finite throughout, and the
// left must recover at the next call.
TEST(StereoCascade, ABrokenSampleSpoilsOnlyItsChannelAndOnlyItsBlock) {
    const EQSections sections = eqCoefficients(std::vector<float>(kBandCount, 6.0f), 48000.0);
    for (const float broken :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(broken);
        StereoCascadeState state;
        std::vector<float> block = noise(64, 0.5f, 5);
        block[2 * 10] = broken; // left, frame 10
        processStereoCascade(sections, state, block.data(), block.data(), 64, 1.0f);
        for (std::size_t i = 0; i < 64; ++i)
            ASSERT_TRUE(std::isfinite(block[2 * i + 1])) << "right, frame " << i;
        EXPECT_TRUE(std::isnan(block[2 * 63])) << "left is broken for the rest of this block";

        // The next block starts the left channel from silence, like a fresh state would.
        StereoCascadeState fresh;
        // Copies the right channel's history, which must continue undisturbed, and clears only the
        // left. The comparison thus holds whether the kernel resets the left at the end of the
        // broken block or at the start of the next.
        fresh.z1 = state.z1;
        fresh.z2 = state.z2;
        for (std::size_t k = 0; k < kBandCount; ++k)
            fresh.z1[k][0] = fresh.z2[k][0] = 0.0;
        const std::vector<float> next = noise(64, 0.5f, 6);
        std::vector<float> got = next, expected = next;
        processStereoCascade(sections, state, got.data(), got.data(), 64, 1.0f);
        processStereoCascade(sections, fresh, expected.data(), expected.data(), 64, 1.0f);
        // Exact equality also rules out a lingering NaN, since NaN never equals itself.
        EXPECT_EQ(got, expected);
    }
}
