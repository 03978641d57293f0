// An application tapped through our filter on a real (private) PipeWire session, measured on the
// sinks' monitors.

#include "PipeWireFixture.h"

#include "audio/engine/AppTap.h"
#include "audio/engine/TapParameters.h"

#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include <sys/resource.h>

namespace halvora::pwtest {
namespace {

constexpr double kTone = 0.5;
constexpr double kSilence = 1e-4;

void expectNear(double measured, double expected, const std::string& what) {
    EXPECT_NEAR(measured, expected, expected * 0.02) << what;
}

std::shared_ptr<engine::TapParameters> withVolume(float volume) {
    auto params = std::make_shared<engine::TapParameters>();
    engine::TapParameters::Scalars scalars;
    scalars.volume = volume;
    params->setScalars(scalars);
    return params;
}

class PipeWireTap : public PipeWireFixture {
protected:
    std::unique_ptr<engine::AppTap> tapOn(const hal::AudioProcess& process, const std::string& uid,
                                          float volume) {
        hal::OutputDevice target = device(uid);
        return std::make_unique<engine::AppTap>(*m_hw, std::vector<hal::AudioObjectID>{process.objectID}, uid,
                                                target.id, withVolume(volume), "Tone");
    }

    /// An application playing a tone as `properties` say, tapped onto the headphones at half
    /// volume and heard there, that then quits: its tap stays, over a process that is gone.
    std::unique_ptr<engine::AppTap> tappedAppThatQuit(const std::string& properties) {
        Child app = play(tone(1000, kTone), properties);
        auto process = processOf(app.pid());
        if (!process) return nullptr;
        auto tap = tapOn(*process, "headphones", 0.5f);
        if (!heardOn("headphones")) return nullptr;
        return tap;
    }

    /// Whether `sink` carries the tone of a tapped application within five seconds.
    bool heardOn(const std::string& sink) {
        return wait([&] { return measureSinks({sink}, 0.3)[0].peak > 0.2; }, std::chrono::seconds(5));
    }

    /// Nothing of ours is left in the graph: no tap sink, no filter, no target pointing at them.
    ::testing::AssertionResult nothingOfOursLeft() {
        std::stringstream dump(capture({"pw-dump"}));
        std::string left;
        for (std::string line; std::getline(dump, line);)
            if (line.find("com.halvora.") != std::string::npos) left += line + "\n";
        if (left.empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "left behind:\n" << left;
    }
};

struct RouteCase {
    const char* label;
    std::string target;
    double speakers;
    double headphones;
};

class PipeWireRoute : public PipeWireTap, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(PipeWireRoute, ATappedAppIsHeardProcessedOnItsChosenSinkOnly) {
    Child app = play(tone(1000, kTone));
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    auto tap = tapOn(*process, GetParam().target, 0.5f);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    auto m = measureSinks({"speakers", "headphones"}, 1.0);
    ASSERT_GT(m[0].frames, 20000u);
    const std::pair<double, double> expected{GetParam().speakers, GetParam().headphones};
    for (auto [measured, wanted, sink] : {std::tuple{m[0].peak, expected.first, "speakers"},
                                          std::tuple{m[1].peak, expected.second, "headphones"}}) {
        if (wanted > 0)
            expectNear(measured, wanted, sink);
        else
            EXPECT_LT(measured, kSilence) << sink << " should be silent";
    }
    auto stats = m_hw->callbackStats(tap->aggregateID());
    ASSERT_TRUE(stats);
    EXPECT_GT(stats->cycles, 10u);
    EXPECT_EQ(stats->lastRate, 48000u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeWireRoute,
                         ::testing::Values(RouteCase{"onTheDefaultSink", "speakers", 0.25, 0.0},
                                           RouteCase{"onTheOtherSink", "headphones", 0.0, 0.25}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(PipeWireTap, ReleasingPutsTheAppBackAndLeavesNothingBehind) {
    Child app = play(tone(1000, kTone));
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    auto tap = tapOn(*process, "headphones", 0.5f);
    ASSERT_TRUE(heardOn("headphones"));

    tap->teardown();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto m = measureSinks({"speakers", "headphones"}, 0.6);
    expectNear(m[0].peak, kTone, "speakers after release");
    EXPECT_LT(m[1].peak, kSilence) << "headphones after release";
    EXPECT_TRUE(wait([&] { return bool(nothingOfOursLeft()); }));
    EXPECT_TRUE(nothingOfOursLeft());
}

TEST_F(PipeWireTap, ReroutingToAnotherDeviceMovesTheSound) {
    Child app = play(tone(1000, kTone));
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    auto tap = tapOn(*process, "speakers", 0.5f);
    ASSERT_TRUE(heardOn("speakers"));

    // A new device means a new tap, as the controller does it.
    tap.reset();
    tap = tapOn(*process, "headphones", 0.5f);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto m = measureSinks({"speakers", "headphones"}, 0.6);
    EXPECT_LT(m[0].peak, kSilence) << "speakers";
    expectNear(m[1].peak, 0.25, "headphones");
}

TEST_F(PipeWireTap, AnUnrelatedAppWithTheSameRoleIsNeverRoutedIntoTheTap) {
    Child app = play(tone(1000, kTone), "{ media.role = Music }");
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    auto tap = tapOn(*process, "headphones", 0.5f);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Started after the tap, same role, another application (a pw-cat that names nothing else
    // would be the same program, which the tap takes in on sight): stays on the default sink,
    // unprocessed.
    Child other = play(tone(440, 0.3), "{ media.role = Music application.name = \"Other\" }");
    ASSERT_TRUE(processOf(other.pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto m = measureSinks({"speakers", "headphones"}, 0.6);
    expectNear(m[0].peak, 0.3, "speakers carry the other app alone");
    expectNear(m[1].peak, 0.25, "headphones carry the tapped app");
}

TEST_F(PipeWireTap, ANewProcessOfTheProgramIsPlacedInTheTapAndGoesBackIfNoTapTakesIt) {
    auto tap = tappedAppThatQuit("{ application.name = \"Tone\" }");
    ASSERT_TRUE(tap) << "the first process was never heard through its tap";

    // The same program again: in the tap at once, though the tap was never given its process.
    Child again = play(tone(1000, kTone), "{ application.name = \"Tone\" }");
    ASSERT_TRUE(processOf(again.pid()));
    auto m = measureSinks({"speakers", "headphones"}, 0.5, 0.1);
    EXPECT_LT(m[0].peak, kSilence) << "speakers while the new process is not yet in the tap";
    expectNear(m[1].peak, 0.25, "headphones");

    // Nobody adds it to the tap: after a few seconds it plays where it would have, unprocessed.
    EXPECT_TRUE(wait(
        [&] {
            m = measureSinks({"speakers", "headphones"}, 0.3);
            return std::abs(m[0].peak - kTone) < 0.01 && m[1].peak < kSilence;
        },
        std::chrono::seconds(8)))
        << "speakers " << m[0].peak << ", headphones " << m[1].peak;
}

TEST_F(PipeWireTap, ARestartedAppJoinsItsTapAgainThroughAnUpdate) {
    auto tap = tappedAppThatQuit("{ application.id = \"org.example.Tone\" }");
    ASSERT_TRUE(tap) << "the first process was never heard through its tap";

    // The app restarts: a new process object, and the tap is updated with it, as a poll does.
    Child again = play(tone(1000, kTone), "{ application.id = \"org.example.Tone\" }");
    auto restarted = processOf(again.pid());
    ASSERT_TRUE(restarted);
    ASSERT_TRUE(tap->update({restarted->objectID}));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    auto m = measureSinks({"speakers", "headphones"}, 0.6);
    EXPECT_LT(m[0].peak, kSilence) << "speakers";
    expectNear(m[1].peak, 0.25, "headphones");
}

TEST_F(PipeWireTap, AnAppTappedWhereItPlaysIsNeverHeardOnTheDefaultDevice) {
    // The session manager takes a target it does not know yet for one that is missing, and plays
    // an already placed stream on the default device until it does know it.
    auto fallback = hal::OutputDevices::defaultOutputUID(*m_hw);
    ASSERT_TRUE(fallback);
    const std::string own = *fallback == "speakers" ? "headphones" : "speakers";
    Child app = play(tone(1000, kTone), "", own);
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    ASSERT_TRUE(wait([&] { return measureSinks({own}, 0.2, 0.0)[0].peak > 0.4; }));

    Recording onDefault(*fallback);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the capture is linked by then
    auto tap = tapOn(*process, own, 0.5f);
    ASSERT_TRUE(tap);
    ASSERT_TRUE(heardOn(own));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<float> samples = onDefault.stop();
    ASSERT_FALSE(samples.empty());
    float peak = 0;
    for (float sample : samples)
        peak = std::max(peak, std::abs(sample));
    EXPECT_LT(peak, kSilence) << "the default device while the app was tapped";
}

/// The metadata subject (stream node id) whose target.object is `value`.
std::optional<std::string> subjectTargeting(const std::string& value) {
    std::stringstream lines(capture({"pw-metadata", "-n", "default"}));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("key:'target.object' value:'" + value + "'") == std::string::npos) continue;
        auto start = line.find("id:") + 3;
        return line.substr(start, line.find(' ', start) - start);
    }
    return std::nullopt;
}

struct MoveCase {
    const char* label;
    std::string key;
};

class PipeWireMovedAway : public PipeWireTap, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(PipeWireMovedAway, AStreamAnotherMixerMovesIsFollowedNotFought) {
    Child app = play(tone(1000, kTone));
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    auto tap = tapOn(*process, "headphones", 0.5f);
    auto sink = m_hw->tapSinkName(tap->tapID());
    ASSERT_TRUE(sink);
    std::optional<std::string> stream;
    ASSERT_TRUE(wait([&] { return (stream = subjectTargeting(*sink)).has_value(); }));
    // The user moves a stream that plays in its tap. A device written for it in the instant it
    // is tapped, before the tap has seen its own target back, is taken for the session manager
    // placing the new stream from its memory, which the tap stands over.
    ASSERT_TRUE(heardOn("headphones"));

    // What another mixer does when the user moves the stream.
    capture({"pw-metadata", *stream, GetParam().key, "speakers", "Spa:String"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto m = measureSinks({"speakers", "headphones"}, 0.5);
    expectNear(m[0].peak, kTone, "speakers, where the other mixer put it");
    EXPECT_LT(m[1].peak, kSilence) << "headphones";
    EXPECT_EQ(subjectTargeting(*sink), std::nullopt) << "our target still stands";

    // Releasing does not take the other mixer's choice back either.
    tap->teardown();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    auto after = measureSinks({"speakers", "headphones"}, 0.5);
    expectNear(after[0].peak, kTone, "speakers after the release");
    EXPECT_LT(after[1].peak, kSilence) << "headphones after the release";
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeWireMovedAway,
                         ::testing::Values(MoveCase{"byObject", "target.object"},
                                           MoveCase{"byNode", "target.node"}),
                         [](const auto& info) { return std::string(info.param.label); });

/// Stops a process for as long as it lives, and lets it go on however the test ends.
class Paused {
public:
    explicit Paused(pid_t pid)
        : m_pid(pid) {
        ::kill(m_pid, SIGSTOP);
    }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;
    ~Paused() { ::kill(m_pid, SIGCONT); }

private:
    pid_t m_pid;
};

TEST_F(PipeWireTap, ATapReplacedWhileTheSessionManagerLagsKeepsTheStream) {
    Child app = play(tone(1000, kTone));
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    auto tap = tapOn(*process, "speakers", 0.5f);
    ASSERT_TRUE(heardOn("speakers"));

    // The metadata belongs to the session manager: while it is busy, our target for the new tap
    // is not yet confirmed when the old tap's sink is already gone. Our own clean-up of the
    // old sink's name must not be taken for another mixer moving the stream.
    auto manager = m_session->pidOf("wireplumber");
    ASSERT_TRUE(manager);
    std::optional<std::string> sink;
    {
        Paused busy(*manager);
        tap.reset();
        tap = tapOn(*process, "headphones", 0.5f);
        sink = m_hw->tapSinkName(tap->tapID());
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    ASSERT_TRUE(sink);
    EXPECT_TRUE(wait([&] { return subjectTargeting(*sink).has_value(); })) << "the stream left the new tap";
    EXPECT_TRUE(wait([&] { return std::abs(measureSinks({"headphones"}, 0.3)[0].peak - 0.25) < 0.005; }))
        << "not heard through the new tap";
    auto m = measureSinks({"speakers", "headphones"}, 0.5);
    EXPECT_LT(m[0].peak, kSilence) << "speakers";
    expectNear(m[1].peak, 0.25, "headphones");
}


std::size_t openDescriptors() {
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

TEST_F(PipeWireTap, ReplacingATapAgainAndAgainLeavesNoDescriptorsBehind) {
    Child app = play(tone(1000, kTone));
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    const std::size_t untapped = openDescriptors();

    // As the controller does at every output flip, with the stream playing through each tap.
    std::unique_ptr<engine::AppTap> tap;
    for (int i = 0; i < 20; ++i) {
        tap.reset();
        tap = tapOn(*process, i % 2 == 0 ? "headphones" : "speakers", 0.5f);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    tap.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(openDescriptors(), untapped);
}

TEST_F(PipeWireTap, AfterRunningOutOfDescriptorsTheConnectionIsMadeAgain) {
    Child app = play(tone(1000, kTone));
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    auto tap = tapOn(*process, "speakers", 0.5f);
    ASSERT_TRUE(heardOn("speakers"));

    // The new tap's buffers come with descriptors the process cannot take for a second: the
    // protocol gives up on the connection ("connection error", EPROTO).
    tap.reset();
    tap = tapOn(*process, "headphones", 0.5f);
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit exhausted = original;
    exhausted.rlim_cur = openDescriptors() + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);

    // Reconnecting and making every tap again on a loaded machine can take several seconds.
    EXPECT_TRUE(wait([&] { return std::abs(measureSinks({"headphones"}, 0.3)[0].peak - 0.25) < 0.005; },
                     std::chrono::seconds(30)))
        << "never heard through the tap again";
    // The session manager may leave the stream linked to the speakers as well for a moment (it
    // began linking it there when the old tap sink went); that link is taken down after a second.
    EXPECT_TRUE(wait([&] { return measureSinks({"speakers"}, 0.3)[0].peak < kSilence; }, std::chrono::seconds(5)))
        << "still heard unprocessed on the speakers";
}

TEST_F(PipeWireTap, StreamsThatRefuseToMoveAreLeftAloneAndCounted) {
    Child app = play(tone(1000, kTone), "{ node.dont-reconnect = true }");
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    auto tap = tapOn(*process, "headphones", 0.5f);
    EXPECT_TRUE(wait([&] { return m_hw->unmovableStreamCount(tap->tapID()) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto m = measureSinks({"speakers", "headphones"}, 0.5);
    expectNear(m[0].peak, kTone, "speakers, where it stays");
    EXPECT_LT(m[1].peak, kSilence) << "headphones";
    EXPECT_EQ(subjectTargeting(*m_hw->tapSinkName(tap->tapID())), std::nullopt) << "it was re-targeted";
}

/// A sink plugged in at run time (it outlives pw-cli), and unplugged again.
void plugSink(const std::string& name) {
    capture({"pw-cli", "create-node", "adapter",
             "{ factory.name = support.null-audio-sink node.name = " + name + " node.description = \"" +
                 name + "\" media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true }"});
}

void unplugSink(const std::string& name) {
    std::stringstream nodes(capture({"pw-cli", "ls", "Node"}));
    std::string id;
    for (std::string line; std::getline(nodes, line);) {
        if (auto at = line.find("\tid "); at != std::string::npos)
            id = line.substr(at + 4, line.find(',') - at - 4);
        if (line.find("node.name = \"" + name + "\"") != std::string::npos) break;
    }
    capture({"pw-cli", "destroy", id});
}

TEST_F(PipeWireTap, ADeviceThatGoesSilencesTheAppAndOneThatComesBackPlaysIt) {
    plugSink("usb-headset");
    ASSERT_TRUE(wait([&] { return device("usb-headset").id != 0; }));
    const hal::AudioObjectID headsetID = device("usb-headset").id;
    Child app = play(tone(1000, kTone));
    auto process = processOf(app.pid());
    ASSERT_TRUE(process);
    auto tap = tapOn(*process, "usb-headset", 0.5f);
    ASSERT_TRUE(wait([&] { return measureSinks({"usb-headset"}, 0.3)[0].peak > 0.2; }));

    int deviceListChanges = 0;
    hal::ListenerToken token = hal::kNoListener;
    ASSERT_EQ(m_hw->addPropertyListener(
                  hal::kSystemObject, {hal::kPropertyDevices},
                  [&](hal::AudioObjectID, const hal::PropertyAddress&) { ++deviceListChanges; }, token),
              hal::kStatusOk);
    unplugSink("usb-headset");
    ASSERT_TRUE(wait([&] { return device("usb-headset").id == 0 && deviceListChanges >= 1; }))
        << "the device never went, or nobody was told";
    auto gone = measureSinks({"speakers", "headphones"}, 0.5);
    EXPECT_LT(gone[0].peak, kSilence) << "the app leaked to the default sink";
    EXPECT_LT(gone[1].peak, kSilence) << "headphones";

    // Back under the same name: the same device, and the tap plays on it again by itself.
    plugSink("usb-headset");
    ASSERT_TRUE(wait([&] { return device("usb-headset").id != 0 && deviceListChanges >= 2; }));
    m_hw->removePropertyListener(token);
    EXPECT_EQ(device("usb-headset").id, headsetID);
    EXPECT_TRUE(wait([&] { return std::abs(measureSinks({"usb-headset"}, 0.3)[0].peak - 0.25) < 0.005; }))
        << "not heard on the device after it came back";
    unplugSink("usb-headset");
}

TEST_F(PipeWireTap, AKilledProgramLeavesNoAppSilent) {
    Child app = play(tone(1000, kTone));
    ASSERT_TRUE(processOf(app.pid()));
    Child holder({HALVORA_TAP_HOLDER, std::to_string(app.pid()), "headphones"});
    ASSERT_TRUE(
        wait([&] { return measureSinks({"headphones"}, 0.3)[0].peak > 0.2; }, std::chrono::seconds(8)))
        << "the holder never tapped the app";

    holder.stop(SIGKILL);
    // The server removes the killed client's sink, filter and links; the session manager plays
    // the app on its own sink again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    auto m = measureSinks({"speakers", "headphones"}, 0.5, 0.1);
    expectNear(m[0].peak, kTone, "speakers a second after the kill");
    EXPECT_LT(m[1].peak, kSilence) << "headphones";
    // A target the killed program left in the metadata is swept by the running backend.
    EXPECT_TRUE(wait([&] { return bool(nothingOfOursLeft()); }));
    EXPECT_TRUE(nothingOfOursLeft());
}

} // namespace
} // namespace halvora::pwtest
