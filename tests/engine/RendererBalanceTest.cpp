// Balance as the renderer plays it: the far side lowered, the near side left alone, before the
// limiter, gliding as the volume does, and never in the recording.
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace halvora::engine;
using namespace halvora::engine::rendertest;

// The far side falls in proportion to the balance (to silence at either end); the near side
// keeps exactly the volume's gain. A DC input of 0.25 (an exact power of two) shows each side's
// gain bit for bit.
TEST(RendererBalance, FarSideLoweredNearSideUnchanged) {
    struct Case {
        float balance;
        float volume;
        float left; // expected gain of each side
        float right;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.0f, 1.0f, 1.0f, 1.0f},     {0.5f, 1.0f, 0.5f, 1.0f},  {-0.5f, 1.0f, 1.0f, 0.5f},
        {1.0f, 1.0f, 0.0f, 1.0f},     {-1.0f, 1.0f, 1.0f, 0.0f}, {0.25f, 0.5f, 0.375f, 0.5f},
        {-0.75f, 0.5f, 0.5f, 0.125f}, {3.0f, 1.0f, 0.0f, 1.0f},  {-3.0f, 1.0f, 1.0f, 0.0f},
        {nan, 0.5f, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("balance " + std::to_string(c.balance) + ", volume " + std::to_string(c.volume));
        auto renderer = makeRenderer(paramsWith({.volume = c.volume, .balance = c.balance}));
        const auto out = renderStereo(*renderer, constant(2 * 256, 0.25f));
        for (std::size_t i = 0; i < 256; ++i) {
            ASSERT_EQ(out[2 * i], 0.25f * c.left) << "frame " << i;
            ASSERT_EQ(out[2 * i + 1], 0.25f * c.right) << "frame " << i;
        }
    }
}

// A one-channel device has no sides: the balance changes nothing there.
TEST(RendererBalance, OneChannelDeviceIgnoresIt) {
    for (const float balance : {-1.0f, 0.4f, 1.0f}) {
        SCOPED_TRACE(balance);
        auto renderer = makeRenderer(paramsWith({.balance = balance}), 48000.0, 1, 1);
        auto tap = stereoTap(constant(2 * 64, 0.25f));
        Buffers out({{1, bytesFor(64, 1)}});
        renderer->render(tap->list(), out.list());
        for (const float v : out.samples(0))
            ASSERT_EQ(v, 0.25f);
    }
}

// A change of balance glides with the volume's 20 ms time constant on each side, one small step
// per sample, and never moves the near side.
TEST(RendererBalance, ChangesGlideLikeTheVolume) {
    struct Case {
        float from;
        float to;
        double rate;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 48000}, {1.0f, -1.0f, 44100}, {-0.3f, 0.6f, 96000}, {0.8f, 0.0f, 48000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " at " +
                     std::to_string(c.rate));
        const auto params = paramsWith({.balance = c.from});
        auto renderer = makeRenderer(params, c.rate);
        params->setScalars({.balance = c.to});
        const auto sideGain = [](float b, int side) {
            return side == 0 ? (b > 0 ? 1.0f - b : 1.0f) : (b < 0 ? 1.0f + b : 1.0f);
        };
        const auto tau = static_cast<std::size_t>(std::lround(0.020 * c.rate));
        const double coefficient = 1.0 - std::exp(-1.0 / (0.020 * c.rate));
        std::vector<float> gains[2];
        while (gains[0].size() < 12 * tau) {
            const auto out = renderStereo(*renderer, constant(2 * 512, 0.25f));
            for (std::size_t i = 0; i < 512; ++i)
                for (int side = 0; side < 2; ++side)
                    gains[side].push_back(out[2 * i + side] / 0.25f);
        }
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side == 0 ? "left" : "right");
            const float start = sideGain(c.from, side);
            const float target = sideGain(c.to, side);
            float previous = start;
            for (std::size_t i = 0; i < gains[side].size(); ++i) {
                const float step = std::fabs(gains[side][i] - previous);
                ASSERT_LE(step, std::fabs(target - start) * coefficient * 1.001 + 1e-6) << "frame " << i;
                ASSERT_LE(std::fabs(gains[side][i] - target), std::fabs(previous - target)) << "frame " << i;
                previous = gains[side][i];
            }
            if (start != target) {
                const double remaining = (gains[side][tau - 1] - target) / (start - target);
                EXPECT_NEAR(remaining, std::exp(-1.0), 2e-3);
            }
            EXPECT_EQ(gains[side].back(), target);
        }
    }
}

// The balance comes before the limiter: a loud far side that the balance silences does not pull
// the near side down, and a boosted near side is still held at the ceiling.
TEST(RendererBalance, AppliedBeforeTheLimiter) {
    struct Case {
        const char* what;
        float balance;
        float left;
        float right;
        float volume;
        float expectedLeft;
        float expectedRight;
    };
    const Case cases[] = {
        {"silenced loud left", 1.0f, 1.0f, 0.25f, 2.0f, 0.0f, 0.5f},
        {"silenced loud right", -1.0f, 0.25f, 1.0f, 2.0f, 0.5f, 0.0f},
        {"half-lowered loud left", 0.5f, 0.5f, 0.25f, 2.0f, 0.5f, 0.5f},
        {"boosted near side", -0.5f, 1.0f, 0.25f, 2.0f, kLimit, 0.25f * kLimit / 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto renderer = makeRenderer(paramsWith({.volume = c.volume, .balance = c.balance}));
        std::vector<float> in(2 * 256);
        for (std::size_t i = 0; i < 256; ++i) {
            in[2 * i] = c.left;
            in[2 * i + 1] = c.right;
        }
        const auto out = renderStereo(*renderer, in);
        for (std::size_t i = 0; i < 256; ++i) {
            ASSERT_NEAR(out[2 * i], c.expectedLeft, 1e-6f) << "frame " << i;
            ASSERT_NEAR(out[2 * i + 1], c.expectedRight, 1e-6f) << "frame " << i;
            ASSERT_LE(std::max(std::fabs(out[2 * i]), std::fabs(out[2 * i + 1])), kLimit);
        }
    }
}

// The recording gets the tapped audio as it came, whatever the balance and the leveller do.
TEST(RendererBalance, RecordingStaysUnprocessed) {
    struct Case {
        float balance;
        bool leveler;
    };
    for (const Case c : {Case{1.0f, false}, Case{-0.6f, false}, Case{0.3f, true}, Case{-1.0f, true}}) {
        SCOPED_TRACE("balance " + std::to_string(c.balance) + (c.leveler ? ", leveller on" : ""));
        CapturingSink sink;
        const auto params = paramsWith({.volume = 1.5f, .balance = c.balance, .leveler = c.leveler});
        params->setRecorder(&sink);
        auto renderer = makeRenderer(params);
        std::vector<float> tapped;
        for (unsigned block = 0; block < 20; ++block) {
            const auto in = noise(2 * 480, 0.05f, block + 1);
            const auto out = renderStereo(*renderer, in);
            tapped.insert(tapped.end(), in.begin(), in.end());
            ASSERT_NE(out, in);
        }
        EXPECT_EQ(sink.samples, tapped);
    }
}
