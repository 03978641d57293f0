// A tapped application's new streams, measured at the device: each one starts as a new process
// (a notification sound, `paplay` of a beep), and nothing of it may be heard on the device above
// the level the user set for the application.

#include "ControllerOnPipeWire.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

using namespace halvora;

namespace {

const std::string kApp = "org.example.Beeper";
constexpr int kRate = 48000;
constexpr int kStreams = 20;
constexpr double kBeepSeconds = 0.3;
constexpr double kTone = 0.5;
constexpr double kSilence = 1e-4;

std::string props(const std::string& appID) {
    return "{ application.id = \"" + appID + "\" application.name = \"" + appID + "\" }";
}

/// What played on the device above the application's own level.
struct Leak {
    std::size_t frames = 0; ///< frames with a sample above the level
    std::size_t bursts = 0; ///< runs of such frames (gaps under 10 ms join them)
    double peak = 0;        ///< the loudest sample of the whole capture
    std::size_t heard = 0;  ///< frames above half the application's level, and not above it

    std::string describe() const {
        std::ostringstream out;
        out << frames << " frames (" << 1000.0 * double(frames) / kRate << " ms, "
            << 1000.0 * double(frames) / kRate / kStreams << " ms a stream) in " << bursts
            << " bursts, peak " << peak;
        return out.str();
    }
};

Leak leakAbove(const std::vector<float>& samples, double level) {
    Leak leak;
    const double limit = level > 0 ? level * 1.05 : kSilence;
    std::size_t sinceLast = SIZE_MAX;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        const double v = std::max(std::fabs(samples[i]), std::fabs(samples[i + 1]));
        leak.peak = std::max(leak.peak, v);
        if (level > 0 && v > level * 0.5 && v <= limit) ++leak.heard;
        if (v > limit) {
            if (sinceLast > kRate / 100) ++leak.bursts;
            ++leak.frames;
            sinceLast = 0;
        } else if (sinceLast != SIZE_MAX) {
            ++sinceLast;
        }
    }
    return leak;
}

enum class Client { native, pulse };

/// The application playing `file` once, as a native client (pw-play) or a pulse one (paplay).
pwtest::Child play(Client client, const std::string& file) {
    if (client == Client::native) return pwtest::play(file, props(kApp));
    return pwtest::Child({"paplay", "--property=application.id=" + kApp, "--property=application.name=" + kApp, file});
}

struct LeakCase {
    const char* label;
    Client client;
    bool muted;
    float volume;
    double level; ///< the application's peak on the device at these settings
};

class NewStreamLeak : public pwtest::ControllerOnPipeWire, public ::testing::WithParamInterface<LeakCase> {};

TEST_P(NewStreamLeak, ANewStreamOfATappedAppIsNeverHeardPastItsSettings) {
    const LeakCase& c = GetParam();
    if (c.client == Client::pulse && !session->hasPulseServer()) GTEST_SKIP() << "no pulse server (pipewire-pulse) in the session";
    const std::string beep = scratchFile();
    pwtest::writeTone(beep, 1000, kTone, kBeepSeconds);
    // The application has played before and the user set it up; it is not running now.
    {
        pwtest::Child first = play(c.client, tone(1000, kTone));
        ASSERT_TRUE(waitFor([&] { return mixer->tap(kApp) != nullptr; })) << "never tapped";
        mixer->updateAppSettings(kApp, [&](settings::AppAudioSettings& s) {
            s.muted = c.muted;
            s.volume = c.volume;
        });
        QTest::qWait(300);
    }
    QTest::qWait(500);

    pwtest::Recording device("speakers");
    QTest::qWait(300);
    for (int i = 0; i < kStreams; ++i) {
        pwtest::Child stream = play(c.client, beep);
        ASSERT_TRUE(waitFor([&] { return stream.waitExit(std::chrono::milliseconds(0)); }, 5000))
            << "stream " << i << " did not end";
        QTest::qWait(100);
    }
    const auto samples = device.stop();
    ASSERT_GT(samples.size(), std::size_t(2 * kRate * kStreams * kBeepSeconds)) << "the capture is too short";

    const Leak leak = leakAbove(samples, c.level);
    RecordProperty("leak", leak.describe());
    std::cout << "[ leak     ] " << c.label << ": " << leak.describe() << "\n";
    EXPECT_EQ(leak.frames, 0u) << "heard above the app's level: " << leak.describe();
    if (c.level > 0) {
        EXPECT_GT(leak.heard, std::size_t(kStreams * kBeepSeconds * kRate / 4))
            << "the streams were not heard at the app's level: " << leak.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, NewStreamLeak,
                         ::testing::Values(LeakCase{"MutedNative", Client::native, true, 1.0f, 0.0},
                                           LeakCase{"HalvedNative", Client::native, false, 0.5f, kTone * 0.5},
                                           LeakCase{"MutedPulse", Client::pulse, true, 1.0f, 0.0},
                                           LeakCase{"HalvedPulse", Client::pulse, false, 0.5f, kTone * 0.5}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
