/*
 * These tests feed known signals through a Renderer and compare what comes out, mostly bit for
 * bit, with a value worked out in the test or with a second renderer used as reference. Settings
 * travel in through a shared TapParameters block, and peak, audio-seen flag and recorder calls
 * travel back through it. Order matters: what is set before makeRenderer is the starting gain,
 * while a change made afterwards starts a glide. Buffers are pre-filled with values the signal
 * cannot contain, so a sample left unwritten or read from the wrong place shows up.
 */
#include "RenderTestSupport.h"

#include "audio/dsp/Equalizer.h"
#include "audio/dsp/StereoCascade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace halvora::engine;
using namespace halvora::engine::rendertest;
using halvora::dsp::EQSections;

namespace {

// The filter coefficients are designed for 48 kHz. A test that renders at another rate has to call
// eqCoefficients itself with that rate, as the layout test below does.
EQSections sectionsFor(std::vector<float> gains) {
    return halvora::dsp::eqCoefficients(gains, 48000.0);
}

// Starts from zero, so an empty or all-zero block gives 0. The result is a magnitude, the same
// form in which the renderer reports its peak.
float maxAbs(const std::vector<float>& v) {
    float m = 0.0f;
    for (const float x : v)
        m = std::max(m, std::fabs(x));
    return m;
}

} // namespace

// ---- construction ----

TEST(RendererConstruction, SmootherAndReleaseConstantsAt48kHz) {
    // The expected values follow 1 − exp(−1 / (time · rate)). The gain smoother's 20 ms is 960
    // frames, giving 0.0010411; ducking's 300 ms is 14400 frames, giving 0.00006944; the limiter
    // release of 0.00026038 corresponds to 3840 frames, or 80 ms.
    const auto renderer = makeRenderer(std::make_shared<TapParameters>(), 48000.0);
    EXPECT_NEAR(renderer->gainCoefficient(), 0.0010411, 5e-8);
    EXPECT_NEAR(renderer->duckCoefficient(), 0.00006944, 5e-9);
    EXPECT_NEAR(renderer->limiterRelease(), 0.00026038, 5e-9);
}

// The comparison is with a renderer built at exactly 1 Hz rather than with literal numbers, so the
// test keeps holding if a time constant changes.
TEST(RendererConstruction, RatesBelowOneHertzCountAsOneHertz) {
    const auto params = std::make_shared<TapParameters>();
    const auto oneHertz = makeRenderer(params, 1.0);
    // NaN needs its own case because it compares false with everything: a clamp written as "if
    // rate < 1" would let it through and turn every coefficient into NaN.
    for (const double rate : {0.5, 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(rate);
        const auto renderer = makeRenderer(params, rate);
        EXPECT_EQ(renderer->gainCoefficient(), oneHertz->gainCoefficient());
        EXPECT_EQ(renderer->duckCoefficient(), oneHertz->duckCoefficient());
        EXPECT_EQ(renderer->limiterRelease(), oneHertz->limiterRelease());
    }
    // With ducking's 0.3 s the coefficient at 1 Hz is 1 − exp(−1 / 0.3), about 0.96, so one frame
    // covers nearly the whole way.
    EXPECT_GT(oneHertz->duckCoefficient(), 0.9f) << "at 1 Hz every glide is over within a frame or two";
}

// Bit 0x20 of the flags decides the layout. Without it the tap is one interleaved buffer however
// many channels it has; with it there is one buffer per channel.
TEST(RendererConstruction, TapLayoutFromTheStreamFormat) {
    struct Case {
        std::uint32_t flags;
        std::uint32_t channelsPerFrame;
        bool interleaved;
        std::int64_t bufferCount;
    };
    // 0x29 contains 0x20 and so counts as non-interleaved, while 0x9 does not. A non-interleaved
    // format with 0 channels still yields a buffer count of 1, so the count never drops to zero.
    const Case cases[] = {
        {0x0, 2, true, 1},   {0x9, 2, true, 1},   {0x9, 6, true, 1},   {0x29, 2, false, 2},
        {0x20, 1, false, 1}, {0x20, 0, false, 1}, {0x20, 6, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", channels " << c.channelsPerFrame);
        // Output channels 3 and 4 are passed for taps with as few as 0 channels: they number
        // channels of the output device and must come back unchanged whatever the tap looks like.
        const auto renderer =
            makeRenderer(std::make_shared<TapParameters>(), 48000.0, 3, 4, c.flags, c.channelsPerFrame);
        EXPECT_EQ(renderer->tapInterleaved(), c.interleaved);
        EXPECT_EQ(renderer->tapBufferCount(), c.bufferCount);
        EXPECT_EQ(renderer->leftChannel(), 3);
        EXPECT_EQ(renderer->rightChannel(), 4);
    }
}

// The very first sample already has to carry the full gain. Were the smoothers to start at unity,
// a renderer built while muted would let out a short burst before falling silent.
TEST(RendererConstruction, StartsAtTheBlockGainWithoutAGlide) {
    struct Case {
        const char* what;
        TapParameters::Scalars scalars;
        bool lockHeld;
        // Volume times duck, or 0 when muted: 0.5 · 0.5 = 0.25 for the ducked case. With the lock
        // busy the same settings give 1.0, because they could not be read.
        float firstFrameGain;
    };
    const Case cases[] = {
        {"volume", {.volume = 0.5f}, false, 0.5f},
        {"muted", {.volume = 0.8f, .muted = true}, false, 0.0f},
        {"ducked", {.volume = 0.5f, .duck = 0.5f}, false, 0.25f},
        {"lock busy: unity", {.volume = 0.5f, .duck = 0.5f}, true, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto params = paramsWith(c.scalars);
        // Held through construction and the first cycle alike: neither can read the block, so
        // the renderer runs on its defaults.
        std::unique_lock<std::mutex> held;
        // The lock stays held until the end of this loop pass, so it covers both the constructor's
        // read and the one in render.
        if (c.lockHeld) held = params->holdLock();
        auto renderer = makeRenderer(params);
        // Every one of the 64 frames is compared, not just the first, so a glide that began at the
        // right gain and then drifted would fail as well.
        for (const float sample : renderStereo(*renderer, constant(2 * 64, 0.5f)))
            ASSERT_EQ(sample, 0.5f * c.firstFrameGain);
    }
}

TEST(RendererConstruction, WithoutABlockItPlaysAtUnity) {
    // A null parameter block is a valid argument: the renderer then has nothing to read settings
    // from or report to, and the input must pass through bit for bit.
    Renderer renderer(nullptr, 48000.0, 1, 2, 0, 2);
    const auto input = noise(64, 0.5f, 1);
    EXPECT_EQ(renderStereo(renderer, input), input);
}

// ---- the signal path ----

TEST(RendererSignal, UnityPassThroughWithEqualizerOff) {
    // Each case places the same stereo signal in a different tap layout. The output, the peak and
    // the audio-seen flag must be identical to what the plain interleaved form gives.
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::uint32_t tapChannels;
        std::vector<BufferShape> inputs; // the tap's buffers are the last ones
        std::uint32_t frames;
    };
    const Case cases[] = {
        {"interleaved, one frame", 0, 2, {{2, bytesFor(1, 2)}}, 1},
        {"interleaved, 512 frames", 0, 2, {{2, bytesFor(512, 2)}}, 512},
        {"interleaved after the device's own input",
         0,
         2,
         {{1, bytesFor(300, 1)}, {2, bytesFor(300, 2)}},
         300},
        {"non-interleaved pair", 0x20, 2, {{1, bytesFor(256, 1)}, {1, bytesFor(256, 1)}}, 256},
        {"non-interleaved after the device's own input",
         0x20,
         2,
         {{2, bytesFor(64, 2)}, {1, bytesFor(64, 1)}, {1, bytesFor(64, 1)}},
         64},
        {"full block", 0, 2, {{2, bytesFor(8192, 2)}}, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto params = std::make_shared<TapParameters>();
        auto renderer = makeRenderer(params, 48000.0, 1, 2, c.flags, c.tapChannels);
        // The fill of −3 also lands in the device's own input buffers that precede the tap.
        // Reading one of those by mistake would give samples that the noise, at most 1 in
        // magnitude, cannot contain.
        Buffers input(c.inputs, -3.0f);
        // Full scale included: with unity gain and the equalizer off the limiter must not act.
        const auto signal = noise(2 * c.frames, 1.0f, 11);
        // The tap is found by counting from the end of the list. An interleaved tap is the last
        // buffer; a non-interleaved pair takes the last two, left before right.
        const std::size_t last = c.inputs.size() - 1;
        for (std::uint32_t i = 0; i < c.frames; ++i) {
            if (c.flags & 0x20) {
                input.samples(last - 1)[i] = signal[2 * i];
                input.samples(last)[i] = signal[2 * i + 1];
            } else {
                input.at(last, i, 0) = signal[2 * i];
                input.at(last, i, 1) = signal[2 * i + 1];
            }
        }
        auto out = stereoOutput(c.frames);
        renderer->render(input.list(), out->list());
        EXPECT_EQ(out->samples(0), signal);
        // At unity gain the peak after processing equals the largest input magnitude exactly, so
        // even a limiter that acted on a single sample would be noticed here.
        EXPECT_EQ(params->peak(), maxAbs(signal));
        EXPECT_TRUE(params->audioSeen());
    }
}

// The recorder must be handed the samples as they arrived, before volume, equalizer and limiter.
// The sink therefore expects ±1 while the output is held at the limit.
TEST(RendererSignal, LimiterHoldsBoostedFullScalePeaksWhileTheRecordingGetsTheInput) {
    struct Case {
        const char* what;
        float volume;
        bool eqEnabled;
    };
    for (const Case c : {Case{"volume 2.0", 2.0f, false}, Case{"volume 1.5", 1.5f, false},
                         Case{"volume 2.0 behind a flat equalizer", 2.0f, true}}) {
        SCOPED_TRACE(c.what);
        // The volume is in the block before the renderer is built, so the boost is complete from
        // the first frame and no glide blurs the exact comparison.
        const auto params = paramsWith({.volume = c.volume, .eqEnabled = c.eqEnabled});
        CapturingSink sink;
        params->setRecorder(&sink);
        auto renderer = makeRenderer(params);
        // Both channels of a frame share one sign and every frame has magnitude 1: frame 0 is −1,
        // frames 1 and 2 are +1, frame 3 is −1 again. With a constant magnitude the limiter has no
        // reason to release, so each output sample must be exactly the limit.
        std::vector<float> input(2 * 512);
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = (i / 2) % 3 == 0 ? -1.0f : 1.0f;
        std::vector<float> recorded;
        // Four blocks in a row check that the limiter keeps its gain across block boundaries
        // instead of starting afresh with each call.
        for (int block = 0; block < 4; ++block) {
            const auto out = renderStereo(*renderer, input);
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(std::fabs(out[i]), kLimit) << "sample " << i;
            recorded.insert(recorded.end(), input.begin(), input.end());
        }
        EXPECT_EQ(sink.samples, recorded);
        EXPECT_EQ(params->peak(), kLimit);
    }
}

// Here the limiter has to follow a gain that rises underneath it, with noise peaks at varying
// heights, so the check is an upper bound and not an exact value.
TEST(RendererSignal, NoSampleExceedsTheLimitWhileABoostGlidesIn) {
    const auto params = std::make_shared<TapParameters>();
    auto renderer = makeRenderer(params);
    // Set after construction on purpose: the renderer started at unity and now glides to 2.0. The
    // 20 blocks of 480 frames are 9600 frames, ten times the smoother's 20 ms at 48 kHz, so the
    // loop covers the glide and the steady boost after it.
    params->setScalars({.volume = 2.0f});
    const auto input = noise(2 * 480, 1.0f, 5);
    for (int block = 0; block < 20; ++block) {
        const auto out = renderStereo(*renderer, input);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_LE(std::fabs(out[i]), kLimit) << "block " << block << ", sample " << i;
    }
}

// A step of one parameter, watched through a DC input of 0.25 (an exact power of two, so the
// output is the smoothed gain divided by four, bit for bit, and below the limiter's threshold).
TEST(RendererSignal, GlidesFollowTheirTimeConstants) {
    struct Case {
        const char* what;
        TapParameters::Scalars before;
        TapParameters::Scalars after;
        double timeConstant;
        double sampleRate;
    };
    const Case cases[] = {
        {"mute", {}, {.muted = true}, 0.020, 48000.0},
        {"unmute", {.muted = true}, {}, 0.020, 48000.0},
        {"volume down", {}, {.volume = 0.3f}, 0.020, 44100.0},
        {"ducking to 0.2", {}, {.duck = 0.2f}, 0.300, 48000.0},
        {"ducking ends", {.duck = 0.2f}, {}, 0.300, 48000.0},
        {"ducking ends at 96 kHz", {.duck = 0.2f}, {}, 0.300, 96000.0},
        {"boost at 96 kHz", {}, {.volume = 2.0f}, 0.020, 96000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto params = paramsWith(c.before);
        auto renderer = makeRenderer(params, c.sampleRate);
        // The combined gain the renderer is expected to settle at. Mute acts as volume 0, so
        // unmuting glides up from silence in the same way as a volume change.
        const auto gainOf = [](const TapParameters::Scalars& s) {
            return (s.muted ? 0.0f : s.volume) * s.duck;
        };
        const float start = gainOf(c.before);
        const float target = gainOf(c.after);
        params->setScalars(c.after);

        // The time constant in frames: 0.020 s at 44.1 kHz is 882, and 0.300 s at 96 kHz is 28800.
        const auto tau = static_cast<std::size_t>(std::lround(c.timeConstant * c.sampleRate));
        std::vector<float> gains; // one per frame, over twelve time constants
        // A distance of 1 shrinks to 0.0001 after ln(10000), about 9.2 time constants. Twelve
        // therefore leave room for the final snap and for some frames resting on the target.
        while (gains.size() < 12 * tau) {
            const auto out = renderStereo(*renderer, constant(2 * 512, 0.25f));
            // Only the left channel is sampled, as both carry the same input. Dividing by 0.25 is
            // exact and gives back the smoothed gain without rounding.
            for (std::size_t i = 0; i < 512; ++i)
                gains.push_back(out[2 * i] / 0.25f);
        }
        // After one time constant the glide has covered 1 − 1/e of the way.
        const double remaining = (gains[tau - 1] - target) / (start - target);
        // gains[tau − 1] is the gain after tau steps, because the first frame has already moved
        // once. The tolerance absorbs float rounding in the accumulated steps.
        EXPECT_NEAR(remaining, std::exp(-1.0), 2e-3);
        // Every frame moves towards the target and never past it.
        float previous = start;
        for (std::size_t i = 0; i < gains.size(); ++i) {
            // The distance may stay equal but must not grow. Equality is needed once the target is
            // reached, where both distances are 0.
            ASSERT_LE(std::fabs(gains[i] - target), std::fabs(previous - target)) << "frame " << i;
            // The product is negative only if the gain has crossed to the other side of the
            // target. Using the sign of start − target makes one check serve rising and falling
            // glides.
            ASSERT_GE((gains[i] - target) * (start - target), 0.0f) << "frame " << i;
            previous = gains[i];
        }
        // It ends exactly on the target, reached by one snap from just outside 0.0001 (or from
        // where a slow glide's float steps stop moving the value, a little further out).
        const auto reached = std::find(gains.begin(), gains.end(), target);
        // Exact equality with the target is required. A smoother that only approached it would
        // never meet this, and the renderer could not settle on an exact gain.
        ASSERT_NE(reached, gains.end()) << "the glide stalled at " << gains.back();
        // If the first frame were already on the target there would have been no glide, and
        // reading the element before it below would be out of range.
        ASSERT_NE(reached, gains.begin());
        const float lastStep = std::fabs(*(reached - 1) - target);
        // The value just before the target must still be at least 0.0001 away, less a little
        // rounding, which shows that the snap does not happen too late. The bound of 0.001 below
        // shows that it does not cut the glide short with an audible step.
        EXPECT_GE(lastStep, 0.0001f * 0.999f);
        EXPECT_LT(lastStep, 0.001f);
        EXPECT_TRUE(std::all_of(reached, gains.end(), [&](float g) { return g == target; }));
    }
}

// The expected blocks come from the stereo cascade run directly, with one state object carried
// from block A to block B. The renderer matches only if it applies preamp, sections and volume in
// an equivalent way and keeps its filter memory between calls.
TEST(RendererSignal, EqualizerRunsPreampAndSectionsAndKeepsItsStateWhileOff) {
    const EQSections sections = sectionsFor({6, 4, 0, -3, 0, 2, 0, 5, 3, 1});
    const auto params = paramsWith({.volume = 0.5f, .eqEnabled = true, .preamp = 0.75f});
    params->setEQ(sections);
    auto renderer = makeRenderer(params);
    const auto blockA = noise(2 * 256, 0.2f, 21);
    const auto blockB = noise(2 * 256, 0.2f, 22);

    // Reference: the cascade alone, then the volume. Quiet input keeps the limiter out of play.
    halvora::dsp::StereoCascadeState state;
    auto expectedA = blockA;
    // Input and output are the same pointer, so the cascade works in place. Afterwards state holds
    // the filter memory that block B has to continue from.
    halvora::dsp::processStereoCascade(sections, state, expectedA.data(), expectedA.data(), 256, 0.75f);
    for (float& v : expectedA)
        v *= 0.5f;
    EXPECT_EQ(renderStereo(*renderer, blockA), expectedA);

    // Switched off for one block: neither preamp nor sections, and the filter states stand still.
    params->setScalars({.volume = 0.5f, .eqEnabled = false, .preamp = 0.75f});
    auto expectedOff = blockB;
    for (float& v : expectedOff)
        v *= 0.5f;
    // Volume is unchanged, so no glide starts, and the equalizer has to drop out from the first
    // sample of the block.
    EXPECT_EQ(renderStereo(*renderer, blockB), expectedOff);

    params->setScalars({.volume = 0.5f, .eqEnabled = true, .preamp = 0.75f});
    auto expectedB = blockB;
    // The state still stands where block A left it, since the reference skipped the block in
    // between. Had the renderer cleared its filters or run them while switched off, the first
    // samples here would differ.
    halvora::dsp::processStereoCascade(sections, state, expectedB.data(), expectedB.data(), 256, 0.75f);
    for (float& v : expectedB)
        v *= 0.5f;
    EXPECT_EQ(renderStereo(*renderer, blockB), expectedB);
}

// A recursive filter's tail shrinks without reaching zero by itself and passes through the
// subnormal range. The output must contain no such value at any point, and must become exact zero
// in the end.
TEST(RendererSignal, DecayAfterLoudInputEndsInTrueSilence) {
    const auto params = paramsWith({.eqEnabled = true});
    params->setEQ(sectionsFor({12, 12, 12, 12, 12, 12, 12, 12, 12, 12}));
    auto renderer = makeRenderer(params);
    renderStereo(*renderer, noise(2 * 4096, 1.0f, 9));
    std::vector<float> last;
    // 100 blocks of 4096 frames give the filters 409,600 frames to ring out. Only the last block
    // is kept for the final check, but each one is searched for subnormals.
    for (int block = 0; block < 100; ++block) {
        last = renderStereo(*renderer, constant(2 * 4096, 0.0f));
        for (const float v : last)
            ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL) << "block " << block;
    }
    EXPECT_EQ(maxAbs(last), 0.0f);
}

// ---- where the output goes ----

TEST(RendererOutput, PreferredPairOnTheDeviceChannels) {
    // What a device channel should carry: nothing, one side of the input, or the average of both
    // when left and right are assigned to the same channel.
    enum class Src { zero, left, right, mono };
    struct Case {
        const char* what;
        // Device channels are numbered from 1 and run on through the buffers. With two stereo
        // buffers, channel 2 is the second channel of the first buffer and channel 3 the first
        // channel of the second.
        std::int64_t leftChannel;
        std::int64_t rightChannel;
        std::vector<BufferShape> outputs;
        std::vector<std::vector<Src>> expected; // per buffer with data, per channel
    };
    constexpr std::uint32_t frames = 64;
    const Case cases[] = {
        {"stereo device", 1, 2, {{2, bytesFor(frames, 2)}}, {{Src::left, Src::right}}},
        {"swapped pair", 2, 1, {{2, bytesFor(frames, 2)}}, {{Src::right, Src::left}}},
        {"mono device", 1, 1, {{1, bytesFor(frames, 1)}}, {{Src::mono}}},
        {"mono pair on channel 2", 2, 2, {{2, bytesFor(frames, 2)}}, {{Src::zero, Src::mono}}},
        {"pair 3/4 of four channels",
         3,
         4,
         {{4, bytesFor(frames, 4)}},
         {{Src::zero, Src::zero, Src::left, Src::right}}},
        {"one buffer per channel",
         1,
         2,
         {{1, bytesFor(frames, 1)}, {1, bytesFor(frames, 1)}},
         {{Src::left}, {Src::right}}},
        {"one buffer per channel, swapped",
         2,
         1,
         {{1, bytesFor(frames, 1)}, {1, bytesFor(frames, 1)}},
         {{Src::right}, {Src::left}}},
        {"one buffer per channel of three, pair on 2 and 3",
         2,
         3,
         {{1, bytesFor(frames, 1)}, {1, bytesFor(frames, 1)}, {1, bytesFor(frames, 1)}},
         {{Src::zero}, {Src::left}, {Src::right}}},
        {"one buffer per channel, the right one without data",
         1,
         2,
         {{1, bytesFor(frames, 1)}, {1, bytesFor(frames, 1), false}},
         {{Src::left}, {}}},
        {"pair across two buffers",
         2,
         3,
         {{2, bytesFor(frames, 2)}, {2, bytesFor(frames, 2)}},
         {{Src::zero, Src::left}, {Src::right, Src::zero}}},
        {"a buffer without data still numbers its channels",
         3,
         4,
         {{2, bytesFor(frames, 2), false}, {2, bytesFor(frames, 2)}},
         {{}, {Src::left, Src::right}}},
        {"pair beyond the device",
         5,
         6,
         {{4, bytesFor(frames, 4)}},
         {{Src::zero, Src::zero, Src::zero, Src::zero}}},
    };
    const auto input = noise(2 * frames, 0.9f, 31);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto renderer =
            makeRenderer(std::make_shared<TapParameters>(), 48000.0, c.leftChannel, c.rightChannel);
        auto tap = stereoTap(input);
        // The fill of 7 makes a forgotten channel visible: channels outside the pair must be
        // overwritten with zero, not left as they were.
        Buffers out(c.outputs, 7.0f);
        renderer->render(tap->list(), out.list());
        for (std::size_t b = 0; b < c.outputs.size(); ++b) {
            // A buffer without data has nothing to compare, yet its channels were counted when the
            // pair was located, which is why the loop keeps its index.
            if (!c.outputs[b].hasData) continue;
            for (std::size_t ch = 0; ch < c.outputs[b].channels; ++ch) {
                for (std::size_t i = 0; i < frames; ++i) {
                    const float l = input[2 * i];
                    const float r = input[2 * i + 1];
                    float expected = 0.0f;
                    switch (c.expected[b][ch]) {
                    case Src::zero:
                        break;
                    case Src::left:
                        expected = l;
                        break;
                    case Src::right:
                        expected = r;
                        break;
                    case Src::mono:
                        // Averaged rather than summed, so two sides of up to 0.9 stay within 0.9
                        // and the limiter leaves the exact comparison alone.
                        expected = (l + r) * 0.5f;
                        break;
                    }
                    ASSERT_EQ(out.at(b, i, ch), expected)
                        << "buffer " << b << ", channel " << ch << ", frame " << i;
                }
            }
        }
    }
}

// The last stage writes straight into a buffer that is exactly the stereo pair or into one mono
// buffer per side, and into the work buffer for every other layout: the samples and the peak
// must not depend on which.
TEST(RendererOutput, SameSamplesWhateverTheDeviceLayout) {
    // Where one side of the pair is found in the output, counted from 0, unlike the device channel
    // numbers given to the renderer, which start at 1.
    struct Slot {
        std::size_t buffer;
        std::size_t channel; // within a frame of that buffer
    };
    struct Layout {
        const char* what;
        std::vector<std::uint32_t> bufferChannels;
        std::int64_t left;
        Slot leftAt;
        Slot rightAt;
    };
    const Layout layouts[] = {
        {"stereo device", {2}, 1, {0, 0}, {0, 1}},
        {"pair as the second buffer", {2, 2}, 3, {1, 0}, {1, 1}},
        {"pair inside a four-channel buffer", {4}, 1, {0, 0}, {0, 1}},
        {"pair at 3, 4 of a four-channel buffer", {4}, 3, {0, 2}, {0, 3}},
        {"one mono buffer per channel", {1, 1}, 1, {0, 0}, {1, 0}},
        {"mono buffers after a stereo one", {2, 1, 1}, 3, {1, 0}, {2, 0}},
        {"pair across two stereo buffers", {2, 2}, 2, {0, 1}, {1, 0}},
    };
    // The renderer is built with the first set and switched to the second before the first block.
    // Where the two differ in gain, a glide is under way during the comparison.
    struct Setting {
        const char* what;
        TapParameters::Scalars before;
        TapParameters::Scalars after;
    };
    const Setting settings[] = {
        {"unity", {}, {}},
        {"boost gliding in", {}, {.volume = 1.8f}},
        {"equalizer and ducking", {.eqEnabled = true}, {.duck = 0.3f, .eqEnabled = true, .preamp = 1.4f}},
    };
    for (const Setting& setting : settings) {
        for (const double rate : {44100.0, 96000.0}) {
            for (const std::uint32_t frames : {1u, 96u, 1024u}) {
                SCOPED_TRACE(testing::Message()
                             << setting.what << ", " << rate << " Hz, " << frames << " frames");
                // Indexed by layout: all output frames of the six blocks in left, right order, and
                // one peak per block.
                std::vector<std::vector<float>> played(std::size(layouts));
                std::vector<std::vector<float>> peaks(std::size(layouts));
                for (std::size_t l = 0; l < std::size(layouts); ++l) {
                    const Layout& layout = layouts[l];
                    const auto params = paramsWith(setting.before);
                    params->setEQ(halvora::dsp::eqCoefficients(
                        std::vector<float>{6, -4, 3, 0, 2, -6, 5, 0, 4, 8}, rate));
                    // The right channel is the one after the left in every layout, so the table
                    // only needs the left number. Coefficients and renderer share the same rate.
                    auto renderer = makeRenderer(params, rate, layout.left, layout.left + 1);
                    params->setScalars(setting.after);
                    std::vector<BufferShape> shapes;
                    for (const std::uint32_t channels : layout.bufferChannels)
                        shapes.push_back({channels, bytesFor(frames, channels)});
                    Buffers out(shapes, 7.0f);
                    for (int block = 0; block < 6; ++block) {
                        // Quiet and full-scale blocks alternate, so the limiter engages and
                        // releases across block boundaries under the boost. The seed depends on
                        // the block alone, which gives every layout the same input.
                        const auto tap = stereoTap(noise(2 * frames, block % 2 ? 1.0f : 0.2f, 60 + block));
                        renderer->render(tap->list(), out.list());
                        for (std::uint32_t i = 0; i < frames; ++i)
                            for (const Slot& slot : {layout.leftAt, layout.rightAt})
                                played[l].push_back(out.at(slot.buffer, i, slot.channel));
                        // Taking the peak resets it, so each block is compared by itself. With a
                        // peak that only rises, a wrong value in a quiet block would stay hidden
                        // behind an earlier loud one.
                        peaks[l].push_back(params->takePeak());
                    }
                }
                // The first layout, a plain stereo device, is the reference for the others.
                for (std::size_t l = 1; l < std::size(layouts); ++l) {
                    EXPECT_EQ(played[l], played[0]) << layouts[l].what;
                    EXPECT_EQ(peaks[l], peaks[0]) << layouts[l].what;
                }
            }
        }
    }
}

// One block is as long as the shortest of the tap, the output buffers that have channels, and 8192
// frames. Whatever room is left in an output buffer must be cleared to zero.
TEST(RendererOutput, FrameCountIsTheSmallestRoom) {
    struct Case {
        const char* what;
        std::uint32_t tapFrames;
        std::uint32_t tapExtraBytes;
        std::vector<BufferShape> outputs;
        std::int64_t leftChannel;
        std::int64_t rightChannel;
        std::uint32_t expectedFrames;
    };
    // Sizes are rounded down to whole frames. An output of 100 stereo frames plus 5 bytes is 805
    // bytes, and 805 / 8 gives 100 frames; the 5 bytes over are zeroed along with any other room.
    const Case cases[] = {
        {"unequal output buffers", 200, 0, {{1, bytesFor(100, 1)}, {1, bytesFor(60, 1)}}, 1, 2, 60},
        {"more than 8192 frames of room", 10000, 0, {{2, bytesFor(10000, 2)}}, 1, 2, 8192},
        {"tap shorter than the output", 50, 0, {{2, bytesFor(100, 2)}}, 1, 2, 50},
        {"tap shorter than one buffer per channel",
         50,
         0,
         {{1, bytesFor(100, 1)}, {1, bytesFor(100, 1)}},
         1,
         2,
         50},
        {"output bytes not a whole frame", 200, 0, {{2, bytesFor(100, 2) + 5}}, 1, 2, 100},
        {"tap bytes not a whole frame", 50, 6, {{2, bytesFor(100, 2)}}, 1, 2, 50},
        {"a buffer without channels does not limit", 80, 0, {{0, 12}, {2, bytesFor(80, 2)}}, 1, 2, 80},
        {"a buffer without data still limits",
         80,
         0,
         {{2, bytesFor(10, 2), false}, {2, bytesFor(80, 2)}},
         3,
         4,
         10},
        {"zero bytes of room", 80, 0, {{2, 0}, {2, bytesFor(80, 2)}}, 3, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto params = std::make_shared<TapParameters>();
        auto renderer = makeRenderer(params, 48000.0, c.leftChannel, c.rightChannel);
        const auto signal = noise(2 * c.tapFrames, 0.9f, 41);
        Buffers tap({{2, bytesFor(c.tapFrames, 2) + c.tapExtraBytes}});
        std::copy(signal.begin(), signal.end(), tap.samples(0).begin());
        Buffers out(c.outputs, 7.0f);
        renderer->render(tap.list(), out.list());

        for (std::size_t b = 0; b < c.outputs.size(); ++b) {
            if (!c.outputs[b].hasData) continue;
            // Byte by byte: the frames are written, every other byte of the buffer is zero and
            // nothing past the buffer's byte size is touched.
            const auto* bytes = reinterpret_cast<const unsigned char*>(out.samples(b).data());
            // Four bytes per float sample. For a buffer with 0 channels this is 0, so all its 12
            // bytes are expected to be zero.
            const std::size_t writtenBytes =
                4 * static_cast<std::size_t>(c.expectedFrames) * c.outputs[b].channels;
            // The backing storage consists of whole floats, so it can be longer than the byte size
            // announced to the renderer. Those extra bytes act as a guard zone.
            const std::size_t storageBytes = 4 * out.samples(b).size();
            const float fill = 7.0f;
            const auto* fillBytes = reinterpret_cast<const unsigned char*>(&fill);
            for (std::size_t i = 0; i < storageBytes; ++i) {
                if (i < writtenBytes) {
                    if (i % 4 == 0) {
                        // Checked once per sample. The noise stays within 0.9, so a value still
                        // equal to 7 means that the frame was not written.
                        ASSERT_NE(out.samples(b)[i / 4], fill) << "buffer " << b << ", sample " << i / 4;
                    }
                } else if (i < c.outputs[b].byteSize) {
                    ASSERT_EQ(bytes[i], 0) << "buffer " << b << ", byte " << i << " beyond the frames";
                } else {
                    // The guard bytes must still show the fill pattern, compared at the same
                    // position within a float; a clear rounded up to a whole sample would be
                    // caught here.
                    ASSERT_EQ(bytes[i], fillBytes[i % 4])
                        << "buffer " << b << ", byte " << i << " past the buffer";
                }
            }
        }
    }
}

// How left and right are picked from the tap: a single channel feeds both sides, and of more than
// two interleaved channels only the first two are used.
TEST(RendererOutput, TapLayouts) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::uint32_t channelsPerFrame;
        std::vector<BufferShape> inputs;
        std::uint32_t expectedFrames;
        // (buffer, channel) of the source of left and of right in the input list
        std::pair<std::size_t, std::size_t> leftFrom;
        // For a tap with one channel this is the same place as the left source, which is how the
        // table expresses that mono plays on both sides.
        std::pair<std::size_t, std::size_t> rightFrom;
    };
    const Case cases[] = {
        {"one-channel tap plays on both sides", 0, 1, {{1, bytesFor(90, 1)}}, 90, {0, 0}, {0, 0}},
        {"four-channel tap: the first two", 0, 4, {{4, bytesFor(90, 4)}}, 90, {0, 0}, {0, 1}},
        {"non-interleaved single buffer", 0x20, 1, {{1, bytesFor(90, 1)}}, 90, {0, 0}, {0, 0}},
        {"non-interleaved, shorter right buffer",
         0x20,
         2,
         {{1, bytesFor(90, 1)}, {1, bytesFor(70, 1)}},
         70,
         {0, 0},
         {1, 0}},
        {"the tap is the last buffers",
         0x20,
         2,
         {{1, bytesFor(90, 1)}, {1, bytesFor(90, 1)}, {1, bytesFor(90, 1)}},
         90,
         {1, 0},
         {2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto renderer =
            makeRenderer(std::make_shared<TapParameters>(), 48000.0, 1, 2, c.flags, c.channelsPerFrame);
        Buffers input(c.inputs);
        unsigned seed = 50;
        // Each buffer gets noise from its own seed, so taking a channel from the wrong buffer
        // cannot match by chance.
        for (std::size_t b = 0; b < c.inputs.size(); ++b)
            input.set(b, noise(input.samples(b).size(), 0.9f, seed++));
        auto out = stereoOutput(100);
        renderer->render(input.list(), out->list());
        for (std::size_t i = 0; i < 100; ++i) {
            // The output has room for 100 frames but the tap supplies at most 90, so the frames
            // after the tap's end must be silence. With a shorter right buffer both sides stop at
            // its 70 frames.
            const bool inside = i < c.expectedFrames;
            ASSERT_EQ(out->at(0, i, 0), inside ? input.at(c.leftFrom.first, i, c.leftFrom.second) : 0.0f)
                << "frame " << i;
            ASSERT_EQ(out->at(0, i, 1), inside ? input.at(c.rightFrom.first, i, c.rightFrom.second) : 0.0f)
                << "frame " << i;
        }
    }
}

// ---- missing tap data ----

TEST(RendererFailure, MissingTapDataGivesSilenceAndFreezesTheState) {
    // Each case is a tap the renderer cannot use. A cycle on it must put out silence and otherwise
    // behave as if it had not taken place.
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::uint32_t channelsPerFrame;
        std::vector<BufferShape> inputs;
        bool nullList = false;
    };
    const Case cases[] = {
        {"no input buffers", 0, 2, {}},
        {"buffers pointer absent", 0, 2, {{2, bytesFor(64, 2)}}, true},
        {"tap buffer without data", 0, 2, {{2, bytesFor(64, 2), false}}},
        {"tap buffer without channels", 0, 2, {{0, bytesFor(64, 2)}}},
        {"fewer buffers than the tap has", 0x20, 2, {{1, bytesFor(64, 1)}}},
        {"right buffer without data", 0x20, 2, {{1, bytesFor(64, 1)}, {1, bytesFor(64, 1), false}}},
    };
    const EQSections sections = sectionsFor({3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
    const auto good = noise(2 * 128, 0.5f, 61);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Builds one renderer with its own block and sink, called twice so that the one under test
        // and the reference start out identical. The block is handed back through the reference
        // parameter, as the test needs it to read the feedback.
        const auto setUp = [&](std::shared_ptr<TapParameters>& params, CapturingSink& sink) {
            params = paramsWith({.volume = 1.0f, .eqEnabled = true});
            params->setEQ(sections);
            auto renderer = makeRenderer(params, 48000.0, 1, 2, c.flags, c.channelsPerFrame);
            params->setScalars({.volume = 0.4f, .eqEnabled = true}); // a glide is pending
            params->setRecorder(&sink);
            return renderer;
        };
        std::shared_ptr<TapParameters> params, referenceParams;
        CapturingSink sink, referenceSink;
        auto renderer = setUp(params, sink);
        auto reference = setUp(referenceParams, referenceSink);

        Buffers input(c.inputs, 0.7f);
        // The buffer count stays at 1 while the pointer is null, so checking the count alone is
        // not enough before reading a buffer.
        if (c.nullList) input.list().mBuffers = nullptr;
        for (int cycle = 0; cycle < 3; ++cycle) {
            // The second output buffer has no data pointer either: writing the silence must step
            // over it as normal playback does.
            Buffers out({{2, bytesFor(64, 2)}, {2, bytesFor(64, 2), false}}, 7.0f);
            renderer->render(input.list(), out.list());
            EXPECT_EQ(maxAbs(out.samples(0)), 0.0f);
        }
        // The input was filled with 0.7 where it has data, so a recorder call, a set flag or a
        // peak above 0 would mean that part of an unusable tap was processed.
        EXPECT_TRUE(sink.calls.empty());
        EXPECT_FALSE(params->audioSeen());
        EXPECT_EQ(params->peak(), 0.0f);

        // Smoothers, limiter and filter states stood still: the next good cycle matches a
        // renderer that never saw the failed ones.
        if (c.flags & 0x20) continue; // the reference block below is interleaved
        // The glide from 1.0 to 0.4 is still pending in both renderers. Had the three failed
        // cycles advanced it, the first gain here would already be lower than the reference's.
        EXPECT_EQ(renderStereo(*renderer, good), renderStereo(*reference, good));
    }
}

// Without an output there is nothing to limit the block but the tap, so all its 32 frames are
// still metered and recorded.
TEST(RendererFailure, OutputListWithoutBuffersStillMetersAndRecords) {
    const auto params = std::make_shared<TapParameters>();
    CapturingSink sink;
    params->setRecorder(&sink);
    auto renderer = makeRenderer(params);
    auto tap = stereoTap(constant(2 * 32, 0.25f));
    for (const bool nullPointer : {false, true}) {
        halvora::hal::AudioBuffer unused{};
        // Two forms of an empty output: a count of 0 with a valid pointer, then a count of 3 with
        // a null pointer, where trusting the count would read through null.
        halvora::hal::AudioBufferList out{nullPointer ? 3u : 0u, nullPointer ? nullptr : &unused};
        renderer->render(tap->list(), out);
    }
    // One call of 32 frames for each form of the list.
    EXPECT_EQ(sink.calls, (std::vector<std::uint32_t>{32, 32}));
    EXPECT_EQ(params->peak(), 0.25f);
}

// ---- what travels back ----

TEST(RendererFeedback, AudioSeenAtTheFirstNonZeroSample) {
    const auto params = std::make_shared<TapParameters>();
    auto renderer = makeRenderer(params);
    auto block = constant(2 * 512, 0.0f);
    block[7] = -0.0f;
    renderStereo(*renderer, block);
    EXPECT_FALSE(params->audioSeen()) << "zero and negative zero are silence";
    // Sample 601 is the right channel of frame 300. A scan that looked only at the left channel or
    // only at the start of the block would miss it.
    block[2 * 300 + 1] = 1e-6f;
    renderStereo(*renderer, block);
    EXPECT_TRUE(params->audioSeen());
    renderStereo(*renderer, constant(2 * 512, 0.0f));
    EXPECT_TRUE(params->audioSeen()) << "never cleared";
}

TEST(RendererFeedback, PeakIsTheProcessedBlockMaximumAndOnlyRises) {
    const auto params = paramsWith({.volume = 0.5f});
    auto renderer = makeRenderer(params);
    auto loud = noise(2 * 256, 0.5f, 71);
    // The loudest sample is negative, so the peak has to be taken from magnitudes. At volume 0.5
    // it gives exactly 0.4, while the rest of the noise stays at or below 0.25.
    loud[99] = -0.8f;
    renderStereo(*renderer, loud);
    EXPECT_EQ(params->peak(), 0.4f);
    renderStereo(*renderer, constant(2 * 256, 0.2f));
    EXPECT_EQ(params->peak(), 0.4f) << "a quieter block leaves the stored peak";
    // takePeak returns the stored value and resets it, which is why the next quiet block can
    // report its own 0.2 · 0.5 = 0.1.
    EXPECT_EQ(params->takePeak(), 0.4f);
    renderStereo(*renderer, constant(2 * 256, 0.2f));
    EXPECT_EQ(params->peak(), 0.1f);
}

TEST(RendererFeedback, RecordingGetsTheUnprocessedTapUntilWithdrawn) {
    // Every setting here would change the samples, so the recording can equal the tap only if it
    // is taken ahead of all processing.
    const auto params = paramsWith({.volume = 0.3f, .duck = 0.5f, .eqEnabled = true, .preamp = 2.0f});
    params->setEQ(sectionsFor({6, 6, 6, 6, 6, 6, 6, 6, 6, 6}));
    CapturingSink sink;
    params->setRecorder(&sink);
    // A one-channel tap: the recording is stereo, left and right the same.
    auto renderer = makeRenderer(params, 48000.0, 1, 2, 0, 1);
    const auto mono = noise(100, 0.9f, 81);
    Buffers tap({{1, bytesFor(100, 1)}});
    tap.set(0, mono);
    auto out = stereoOutput(100);
    renderer->render(tap.list(), out->list());
    // The withdrawal takes effect with the next cycle: the second render must not reach the sink,
    // so a single call is expected below.
    params->setRecorder(nullptr);
    renderer->render(tap.list(), out->list());

    // Asserted before the loop, as the indexing below relies on 100 recorded stereo frames.
    ASSERT_EQ(sink.calls, std::vector<std::uint32_t>{100});
    for (std::size_t i = 0; i < 100; ++i) {
        ASSERT_EQ(sink.samples[2 * i], mono[i]);
        ASSERT_EQ(sink.samples[2 * i + 1], mono[i]);
    }
}

// ---- the parameter handoff ----

// While the control side holds the lock, a cycle runs on the copy of the last successful read;
// the change arrives with the first cycle after. Each case changes one field of the block.
TEST(RendererHandoff, BusyLockKeepsThePreviousCopyOfEveryField) {
    struct Case {
        const char* what;
        TapParameters::Scalars changed;
        bool changeSections;
        bool changeRecorder;
    };
    const TapParameters::Scalars base{
        .volume = 0.8f, .muted = false, .duck = 1.0f, .eqEnabled = true, .preamp = 1.0f};
    // Returns a copy of the base settings with one edit applied, so each case differs from the
    // base in a single field.
    const auto with = [&](auto edit) {
        auto s = base;
        edit(s);
        return s;
    };
    const Case cases[] = {
        {"volume", with([](auto& s) { s.volume = 0.4f; }), false, false},
        {"mute", with([](auto& s) { s.muted = true; }), false, false},
        {"duck", with([](auto& s) { s.duck = 0.3f; }), false, false},
        {"equalizer switch", with([](auto& s) { s.eqEnabled = false; }), false, false},
        {"preamp", with([](auto& s) { s.preamp = 0.5f; }), false, false},
        {"balance", with([](auto& s) { s.balance = -0.4f; }), false, false},
        {"leveller switch", with([](auto& s) { s.leveler = true; }), false, false},
        {"sections", base, true, false},
        {"recorder", base, false, true},
    };
    // The two curves have opposite gains in the same bands, so the sections in use show in the
    // output.
    const EQSections before = sectionsFor({6, 0, 6, 0, 6, 0, 6, 0, 6, 0});
    const EQSections after = sectionsFor({-6, 0, -6, 0, -6, 0, -6, 0, -6, 0});
    const auto input = noise(2 * 256, 0.3f, 91);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapturingSink sinkBefore, sinkAfter, referenceSink;
        // The block is filled before the renderer is built, so both renderers start on the base
        // settings without a glide and stay comparable from the first sample.
        const auto make = [&](std::shared_ptr<TapParameters>& params, CapturingSink& sink) {
            params = paramsWith(base);
            params->setEQ(before);
            params->setRecorder(&sink);
            return makeRenderer(params);
        };
        std::shared_ptr<TapParameters> params, referenceParams;
        auto renderer = make(params, sinkBefore);
        auto reference = make(referenceParams, referenceSink); // never changes

        // Brings both renderers through one successful read, so the copy that the busy cycle falls
        // back on is the base settings and not the built-in defaults.
        ASSERT_EQ(renderStereo(*renderer, input), renderStereo(*reference, input));
        // The change is stored before the lock is taken. The new values are thus already in the
        // block during the busy cycle, and only the failed read keeps the renderer on the old
        // ones.
        params->setScalars(c.changed);
        if (c.changeSections) params->setEQ(after);
        if (c.changeRecorder) params->setRecorder(&sinkAfter);
        {
            // render has to return while this same thread holds the lock. A renderer that waited
            // for it would hang here instead of failing a comparison.
            auto held = params->holdLock();
            EXPECT_EQ(renderStereo(*renderer, input), renderStereo(*reference, input)) << "busy cycle";
        }
        // One call from the first cycle and one from the busy cycle: the recorder pointer belongs
        // to the copy too, so the old sink keeps receiving.
        EXPECT_EQ(sinkBefore.calls.size(), 2u);
        const auto next = renderStereo(*renderer, input);
        const auto referenceNext = renderStereo(*reference, input);
        // Changing the recorder must not alter the sound, so this case is judged by which sink got
        // the block; in all other cases the output itself has to differ from the reference.
        if (c.changeRecorder) {
            EXPECT_EQ(next, referenceNext);
            EXPECT_EQ(sinkBefore.calls.size(), 2u);
            EXPECT_EQ(sinkAfter.calls.size(), 1u);
        } else {
            EXPECT_NE(next, referenceNext) << "the change arrives with the next free cycle";
        }
    }
}

#if defined(__x86_64__)
// Subnormal arithmetic is slow: the cycle runs with flush-to-zero and denormals-are-zero and
// hands the thread back with its own mode.
TEST(RendererThread, SubnormalModeOnlyForTheCycle) {
    // Uses the recorder call as a window into the running cycle: it stores the control register of
    // the calling thread at that moment.
    class ModeProbe final : public RecordingSink {
    public:
        void writeAsync(const float*, std::uint32_t) noexcept override { seen = _mm_getcsr(); }
        unsigned seen = 0;
    };
    const auto params = std::make_shared<TapParameters>();
    ModeProbe probe;
    params->setRecorder(&probe);
    auto renderer = makeRenderer(params);
    const unsigned callerMode = _mm_getcsr();
    // 0x8040 combines the flush-to-zero bit, 0x8000, with the denormals-are-zero bit, 0x0040. If
    // the thread already had them set, finding them inside the cycle would prove nothing.
    ASSERT_EQ(callerMode & 0x8040u, 0u) << "the test thread starts without the flags";
    renderStereo(*renderer, constant(16, 0.5f));
    EXPECT_EQ(probe.seen & 0x8040u, 0x8040u);
    // The whole register is compared, not only the two bits, so rounding mode, exception masks and
    // status flags must come back as they were too.
    EXPECT_EQ(_mm_getcsr(), callerMode);
}
#endif
