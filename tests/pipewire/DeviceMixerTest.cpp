// Several applications tapped onto one device on a real (private) PipeWire session: one mixer
// node serves them all, sums what each renders, and lets taps come and go while the others play.

#include "PipeWireFixture.h"

#include "audio/engine/AppTap.h"
#include "audio/engine/TapParameters.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <thread>

namespace halvora::pwtest {
namespace {

constexpr double kTone = 0.5;
constexpr int kRate = 48000;

class PipeWireMixer : public PipeWireFixture {
protected:
    /// An application playing a tone of `frequency`, tapped onto `uid` at `volume`.
    struct Tapped {
        Child app;
        hal::AudioProcess process;
        std::unique_ptr<engine::AppTap> tap;
    };

    std::unique_ptr<Tapped> tapped(double frequency, const std::string& uid, float volume) {
        Child app = play(tone(frequency, kTone));
        auto process = processOf(app.pid());
        if (!process) return nullptr;
        auto tap = tapOn(*process, uid, volume);
        if (!tap) return nullptr;
        return std::make_unique<Tapped>(Tapped{std::move(app), *process, std::move(tap)});
    }

    /// A tap of `process` onto `uid`, once its proc has run a few cycles in the mixer.
    std::unique_ptr<engine::AppTap> tapOn(const hal::AudioProcess& process, const std::string& uid,
                                          float volume) {
        auto params = std::make_shared<engine::TapParameters>();
        engine::TapParameters::Scalars scalars;
        scalars.volume = volume;
        params->setScalars(scalars);
        auto tap = std::make_unique<engine::AppTap>(*m_hw, std::vector<hal::AudioObjectID>{process.objectID},
                                                    uid, device(uid).id, params, "Tone");
        const bool running = wait([&] {
            auto stats = m_hw->callbackStats(tap->aggregateID());
            return stats && stats->cycles > 5;
        });
        return running ? std::move(tap) : nullptr;
    }

    /// Our filter nodes in the graph, by name.
    static std::vector<std::string> ourFilterNodes() {
        std::stringstream dump(capture({"pw-dump"}));
        std::vector<std::string> names;
        const std::string key = "\"node.name\": \"com.halvora.filter.";
        for (std::string line; std::getline(dump, line);)
            if (auto at = line.find(key); at != std::string::npos) names.push_back(line.substr(at + 13));
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return names;
    }

    /// Input ports of our filter nodes.
    static std::size_t ourFilterInputPorts() {
        std::stringstream ports(capture({"pw-link", "-i"}));
        std::size_t count = 0;
        for (std::string line; std::getline(ports, line);)
            if (line.rfind("com.halvora.filter.", 0) == 0) ++count;
        return count;
    }

    /// Links into our filter nodes' input ports.
    static std::size_t ourFilterInputLinks() {
        std::stringstream links(capture({"pw-link", "-l", "-i"}));
        std::size_t count = 0;
        bool ours = false;
        for (std::string line; std::getline(links, line);) {
            if (line.rfind("  ", 0) != 0)
                ours = line.rfind("com.halvora.filter.", 0) == 0;
            else if (ours && line.find("|<-") != std::string::npos)
                ++count;
        }
        return count;
    }
};

struct SumCase {
    const char* label;
    float first;
    float second;
};

class PipeWireMixerSum : public PipeWireMixer, public ::testing::WithParamInterface<SumCase> {};

TEST_P(PipeWireMixerSum, TapsOnOneDeviceShareOneNodeAndAreHeardTogether) {
    // Two tones of different pitch: their energies add, whichever order the mixer runs them in.
    auto first = tapped(1000, "headphones", GetParam().first);
    ASSERT_TRUE(first);
    auto second = tapped(1500, "headphones", GetParam().second);
    ASSERT_TRUE(second);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    EXPECT_EQ(ourFilterNodes().size(), 1u) << "one node for the device, whatever the number of taps";
    auto m = measureSinks({"headphones"}, 1.0);
    ASSERT_GT(m[0].frames, 20000u);
    const double a = kTone * GetParam().first;
    const double b = kTone * GetParam().second;
    const double expected = std::sqrt(a * a / 2 + b * b / 2);
    EXPECT_NEAR(m[0].rms, expected, expected * 0.03) << "both taps' sound, summed";
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeWireMixerSum,
                         ::testing::Values(SumCase{"bothAudible", 0.5f, 0.5f},
                                           SumCase{"firstMuted", 0.0f, 0.5f},
                                           SumCase{"secondMuted", 0.5f, 0.0f}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PipeWireMixer, TapsComingAndGoingLeaveTheOthersPlayingUnbroken) {
    auto steady = tapped(1000, "headphones", 0.5f);
    ASSERT_TRUE(steady);
    auto other = tapped(1500, "headphones", 0.5f);
    ASSERT_TRUE(other);
    const std::size_t ports = ourFilterInputPorts();

    Recording recording("headphones");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The other application's tap goes (its sound back on its own device) and comes again, while
    // the steady one plays on.
    for (int round = 0; round < 3; ++round) {
        other->tap.reset();
        ASSERT_TRUE(wait([&] { return ourFilterInputLinks() == 2; }, std::chrono::seconds(3)))
            << "the removed tap's links stayed";
        other->tap = tapOn(other->process, "headphones", 0.5f);
        ASSERT_TRUE(other->tap);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::vector<float> samples = recording.stop();
    ASSERT_GT(samples.size(), std::size_t{2 * kRate}) << "the recording holds under a second";

    // The steady tone alone peaks at 0.25 in every 5 ms: a block below that is a break in it.
    constexpr std::size_t kBlock = 2 * kRate / 200;
    std::size_t broken = 0;
    for (std::size_t start = 2 * kRate / 5; start + kBlock <= samples.size(); start += kBlock) {
        float peak = 0;
        for (std::size_t i = start; i < start + kBlock; ++i)
            peak = std::max(peak, std::fabs(samples[i]));
        if (peak < 0.2f) ++broken;
    }
    EXPECT_EQ(broken, 0u) << "blocks of 5 ms in which the steady tap was not heard";
    EXPECT_EQ(ourFilterInputPorts(), ports) << "a place given up is taken by the next tap";
    EXPECT_EQ(ourFilterNodes().size(), 1u);
}

} // namespace
} // namespace halvora::pwtest
