// The whole controller over the real PipeWire backend on a private session: pw-cat plays the
// applications, the user's settings go in through the controller, and captures of the sinks'
// monitors (or the recording it writes) show what the user would hear.

#include "ControllerOnPipeWire.h"

#include "model/settings/SettingsFile.h"

#include <QTest>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>

using namespace halvora;

namespace {

constexpr double kSilence = 1e-4;
const std::string kApp = "org.example.Tone";
const std::string kCallApp = "org.example.Call";
constexpr int kRate = 48000;
/// The session's graph quantum (scripts/pw-session), the granularity of every hand-over.
constexpr int kQuantum = 1024;

std::string props(const std::string& appID, const std::string& more = "") {
    return "{ application.id = \"" + appID + "\" application.name = \"" + appID + "\" " + more + " }";
}

double dB(double ratio) {
    return 20.0 * std::log10(ratio);
}

/// A sink plugged in at run time (it outlives pw-cli), and unplugged again.
void plugSink(const std::string& name) {
    pwtest::capture({"pw-cli", "create-node", "adapter",
                     "{ factory.name = support.null-audio-sink node.name = " + name +
                         " node.description = \"" + name +
                         "\" media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true }"});
}

void unplugSink(const std::string& name) {
    std::stringstream nodes(pwtest::capture({"pw-cli", "ls", "Node"}));
    std::string id;
    for (std::string line; std::getline(nodes, line);) {
        if (auto at = line.find("\tid "); at != std::string::npos)
            id = line.substr(at + 4, line.find(',') - at - 4);
        if (line.find("node.name = \"" + name + "\"") != std::string::npos) break;
    }
    pwtest::capture({"pw-cli", "destroy", id});
}

std::string textOf(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

/// A stereo float WAV: `lead` seconds of silence, `seconds` of a sine at `amplitude`, `tail` of
/// silence.
void writeBurst(const std::string& path, double frequency, double amplitude, double lead, double seconds,
                double tail) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return;
    const auto start = static_cast<std::size_t>(lead * kRate);
    const auto length = static_cast<std::size_t>(seconds * kRate);
    const auto frames = start + length + static_cast<std::size_t>(tail * kRate);
    std::vector<float> samples(frames * 2, 0.0f);
    for (std::size_t i = 0; i < length; ++i)
        samples[2 * (start + i)] = samples[2 * (start + i) + 1] =
            static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / kRate));
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

/// The shared controller on the session, and what this suite asks of it besides.
class ControllerOnPipeWire : public pwtest::ControllerOnPipeWire {
protected:
    std::string burst(double frequency, double amplitude, double lead, double seconds, double tail) {
        std::string path = scratchFile();
        writeBurst(path, frequency, amplitude, lead, seconds, tail);
        return path;
    }

    const controller::AppEntry* row(const std::string& bundleID) const {
        for (const auto& r : mixer->apps())
            if (r.bundleID == bundleID) return &r;
        return nullptr;
    }

    std::size_t rowsOf(const std::string& bundleID) const {
        return static_cast<std::size_t>(std::count_if(mixer->apps().begin(), mixer->apps().end(),
                                                      [&](const auto& r) { return r.bundleID == bundleID; }));
    }

    /// Waits until the application has a row and a live tap over all `processes` of it.
    ::testing::AssertionResult tapped(const std::string& bundleID, std::size_t processes = 1) {
        if (waitFor([&] {
                const auto* r = row(bundleID);
                const auto t = mixer->tap(bundleID);
                return r != nullptr && r->processIDs.size() == processes && t &&
                       t->processIDs() == r->processIDs;
            }))
            return ::testing::AssertionSuccess();
        std::string errors;
        for (const auto& [b, text] : mixer->tapErrors())
            errors += " " + b + ": " + text;
        return ::testing::AssertionFailure()
               << bundleID << " never got one row with a tap over " << processes << " process(es); rows "
               << mixer->apps().size() << ", tap errors" << (errors.empty() ? " none" : errors);
    }

    /// The last recording, stopped and closed, as interleaved stereo samples; empty when there is
    /// none or it cannot be read.
    std::vector<float> stopAndRead(const std::string& bundleID, SF_INFO& info) {
        mixer->stopRecording(bundleID);
        if (!mixer->lastRecording() || !waitFor([&] { return mixer->closingCount() == 0; }, 5000)) return {};
        SNDFILE* wav = sf_open(mixer->lastRecording()->c_str(), SFM_READ, &info);
        if (wav == nullptr || info.channels != 2) {
            if (wav != nullptr) sf_close(wav);
            return {};
        }
        std::vector<float> samples(static_cast<std::size_t>(info.frames) * 2);
        sf_readf_float(wav, samples.data(), info.frames);
        sf_close(wav);
        return samples;
    }

    void change(const std::string& bundleID, const std::function<void(settings::AppAudioSettings&)>& edit) {
        mixer->updateAppSettings(bundleID, edit);
    }

    /// Our per-application sinks as the server lists them.
    static std::size_t tapSinksInGraph() {
        std::stringstream dump(pwtest::capture({"pw-dump"}));
        std::size_t count = 0;
        for (std::string line; std::getline(dump, line);)
            if (line.find("\"node.name\": \"com.halvora.tap.") != std::string::npos) ++count;
        return count;
    }
};

// ---- volume, mute and the limiter ----

struct GainCase {
    const char* label;
    double tone;
    float limit;
    float volume;
    bool muted;
    double expected; ///< peak on the default sink; 0 = silence
};

class ControllerGain : public ControllerOnPipeWire, public ::testing::WithParamInterface<GainCase> {};

TEST_P(ControllerGain, TheDefaultSinkHearsTheAppAtItsSettings) {
    const GainCase& c = GetParam();
    mixer->setVolumeLimit(c.limit);
    pwtest::Child app = pwtest::play(tone(1000, c.tone), props(kApp));
    ASSERT_TRUE(tapped(kApp));
    change(kApp, [&](settings::AppAudioSettings& s) {
        s.volume = c.volume;
        s.muted = c.muted;
    });
    const auto m = levels({"speakers", "headphones"});
    if (c.expected == 0)
        EXPECT_LT(m[0].peak, kSilence) << "speakers";
    else
        EXPECT_NEAR(m[0].peak, c.expected, c.expected * 0.02) << "speakers";
    EXPECT_LT(m[1].peak, kSilence) << "headphones";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ControllerGain,
    ::testing::Values(
        // Halved: nothing of the 0.5 tone reaches the sink past the tap.
        GainCase{"Half", 0.5, 1.0f, 0.5f, false, 0.25}, GainCase{"Muted", 0.5, 1.0f, 1.0f, true, 0},
        // Twice a full-scale tone is held at −1 dBFS by the limiter.
        GainCase{"BoostIntoTheLimiter", 1.0, 2.0f, 2.0f, false, std::pow(10.0, -1.0 / 20.0)},
        // The user's limit caps a volume stored above it.
        GainCase{"CappedByTheLimit", 0.25, 1.0f, 2.0f, false, 0.25}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- routing ----

TEST_F(ControllerOnPipeWire, AnAppRoutedToTheSecondSinkArrivesThereOnly) {
    pwtest::Child app = pwtest::play(tone(1000, 0.5), props(kApp));
    ASSERT_TRUE(tapped(kApp));
    change(kApp, [](settings::AppAudioSettings& s) { s.outputUID = "headphones"; });
    ASSERT_TRUE(waitFor([&] { return mixer->tap(kApp) && mixer->tap(kApp)->outputUID() == "headphones"; }));
    auto m = levels({"speakers", "headphones"});
    EXPECT_LT(m[0].peak, kSilence) << "speakers";
    EXPECT_NEAR(m[1].peak, 0.5, 0.01) << "headphones";

    // Back to the system output.
    change(kApp, [](settings::AppAudioSettings& s) { s.outputUID.reset(); });
    ASSERT_TRUE(waitFor([&] { return mixer->tap(kApp) && mixer->tap(kApp)->outputUID() == "speakers"; }));
    m = levels({"speakers", "headphones"});
    EXPECT_NEAR(m[0].peak, 0.5, 0.01) << "speakers";
    EXPECT_LT(m[1].peak, kSilence) << "headphones";
}

struct OwnDevice {
    const char* label;
    bool pulse; ///< `paplay -d headphones`, else `pw-play --target headphones`
};

class ControllerOwnDevice : public ControllerOnPipeWire, public ::testing::WithParamInterface<OwnDevice> {};

TEST_P(ControllerOwnDevice, AnAppsOwnDeviceHoldsUntilTheUserChoosesOneHere) {
    // The stream names its device in its own properties (the pulse server writes a pulse
    // client's chosen sink there too).
    if (GetParam().pulse && !session->hasPulseServer()) GTEST_SKIP() << "no pulse server (pipewire-pulse) in the session";
    const std::string file = tone(1000, 0.5);
    pwtest::Child app = GetParam().pulse ? pwtest::Child({"paplay", "-d", "headphones", "--property=application.id=" + kApp,
                                                          "--property=application.name=" + kApp, file})
                                         : pwtest::play(file, props(kApp), "headphones");
    ASSERT_TRUE(tapped(kApp));
    change(kApp, [](settings::AppAudioSettings& s) { s.volume = 0.5f; });
    ASSERT_TRUE(waitFor([&] { return mixer->tap(kApp) && mixer->tap(kApp)->outputUID() == "headphones"; }))
        << "tapped onto " << (mixer->tap(kApp) ? mixer->tap(kApp)->outputUID() : "nothing");
    EXPECT_EQ(row(kApp)->ownOutputUID, "headphones") << "the row shows where it plays";
    auto m = levels({"speakers", "headphones"});
    EXPECT_LT(m[0].peak, kSilence) << "speakers";
    EXPECT_NEAR(m[1].peak, 0.25, 0.005) << "headphones, at the app's volume";

    // A choice made here wins over the app's own.
    change(kApp, [](settings::AppAudioSettings& s) { s.outputUID = "speakers"; });
    ASSERT_TRUE(waitFor([&] { return mixer->tap(kApp) && mixer->tap(kApp)->outputUID() == "speakers"; }));
    m = levels({"speakers", "headphones"});
    EXPECT_NEAR(m[0].peak, 0.25, 0.005) << "speakers";
    EXPECT_LT(m[1].peak, kSilence) << "headphones";
}

INSTANTIATE_TEST_SUITE_P(Clients, ControllerOwnDevice,
                         ::testing::Values(OwnDevice{"Native", false}, OwnDevice{"Pulse", true}),
                         [](const auto& info) { return std::string(info.param.label); });

struct DefaultChange {
    const char* label;
    bool fromTheMixer; ///< else from outside, as the desktop's sound settings write it
};

class ControllerDefaultSink : public ControllerOnPipeWire,
                              public ::testing::WithParamInterface<DefaultChange> {};

TEST_P(ControllerDefaultSink, AnAppOnTheSystemOutputMovesWithIt) {
    pwtest::Child app = pwtest::play(tone(1000, 0.5), props(kApp));
    ASSERT_TRUE(tapped(kApp));
    change(kApp, [](settings::AppAudioSettings& s) { s.volume = 0.5f; });
    ASSERT_NEAR(level("speakers"), 0.25, 0.005);

    if (GetParam().fromTheMixer)
        mixer->setSystemOutput(QStringLiteral("headphones"));
    else
        pwtest::capture({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink",
                         "{\"name\":\"headphones\"}", "Spa:String:JSON"});
    ASSERT_TRUE(waitFor([&] {
        return mixer->defaultDeviceUID() == "headphones" && mixer->tap(kApp) &&
               mixer->tap(kApp)->outputUID() == "headphones";
    })) << "default "
        << mixer->defaultDeviceUID().value_or("none");
    const auto m = levels({"speakers", "headphones"});
    EXPECT_LT(m[0].peak, kSilence) << "speakers";
    EXPECT_NEAR(m[1].peak, 0.25, 0.005) << "headphones, at the app's volume";
}

INSTANTIATE_TEST_SUITE_P(Changes, ControllerDefaultSink,
                         ::testing::Values(DefaultChange{"FromTheMixer", true},
                                           DefaultChange{"FromTheDesktop", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ControllerOnPipeWire, AStreamThatRefusesToMoveIsNamedOnItsRowAndForgottenWhenItEnds) {
    {
        pwtest::Child app = pwtest::play(tone(1000, 0.5), props(kApp, "node.dont-reconnect = true"));
        ASSERT_TRUE(tapped(kApp));
        EXPECT_TRUE(waitFor([&] {
            return mixer->unmovedStreams() == std::map<std::string, std::uint32_t>{{kApp, 1}};
        }));
        EXPECT_TRUE(logged("tap: 1 stream(s) of " + kApp + " refuse to be moved"));
        EXPECT_NEAR(level("speakers"), 0.5, 0.01) << "it plays on where it was";
    }
    EXPECT_TRUE(waitFor([&] { return mixer->unmovedStreams().empty(); }));
}

TEST_F(ControllerOnPipeWire, AnUnrelatedAppWithTheSameMediaRoleIsNeverRoutedIntoTheTap) {
    pwtest::Child app = pwtest::play(tone(1000, 0.5), props(kApp, "media.role = Music"));
    ASSERT_TRUE(tapped(kApp));
    change(kApp, [](settings::AppAudioSettings& s) {
        s.outputUID = "headphones";
        s.volume = 0.5f;
    });
    ASSERT_TRUE(waitFor([&] { return mixer->tap(kApp) && mixer->tap(kApp)->outputUID() == "headphones"; }));
    ASSERT_NEAR(level("headphones"), 0.25, 0.005);

    // A program with no identifier and no desktop entry in the same role, started after the tap
    // was made, and once more: it is an application of its own, under its binary, and plays on
    // the default sink at its own level each time.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        pwtest::Child other = pwtest::play(tone(500, 0.3), "{ media.role = Music }");
        EXPECT_TRUE(waitFor([&] { return row("pw-cat") != nullptr; })) << "the other program has no row";
        QTest::qWait(500);
        const auto m = levels({"speakers", "headphones"});
        EXPECT_NEAR(m[0].peak, 0.3, 0.006) << "the other app on the speakers at its own level";
        EXPECT_NEAR(m[1].peak, 0.25, 0.005) << "the tap carries the tapped app only";
        other.stop(SIGTERM);
    }
    EXPECT_EQ(rowsOf(kApp), 1u);
}

// ---- the sound server and the session manager restarting ----

TEST_F(ControllerOnPipeWire, AfterADaemonRestartTheAppIsTappedAgainAtItsVolume) {
    auto app = std::make_unique<pwtest::Child>(pwtest::play(tone(1000, 0.5), props(kApp)));
    ASSERT_TRUE(tapped(kApp));
    change(kApp, [](settings::AppAudioSettings& s) { s.volume = 0.5f; });
    ASSERT_NEAR(level("speakers"), 0.25, 0.005);

    ASSERT_TRUE(session->restart("pipewire"));
    // The daemon takes its clients with it: the app's stream starts again, as a player's would.
    app->stop(SIGTERM);
    app = std::make_unique<pwtest::Child>(pwtest::play(tone(1000, 0.5), props(kApp)));
    std::string last;
    EXPECT_TRUE(waitFor(
        [&] {
            const auto m = pwtest::measureSinks({"speakers", "headphones"}, 0.4);
            last = std::to_string(m[0].peak) + " / " + std::to_string(m[1].peak);
            return std::abs(m[0].peak - 0.25) < 0.005 && m[1].peak < kSilence;
        },
        15000))
        << "speakers / headphones: " << last;
    EXPECT_EQ(rowsOf(kApp), 1u);
}

TEST_F(ControllerOnPipeWire, AfterASessionManagerRestartTheTapAndItsTargetAreBack) {
    // Only the graph is checked here, not the sound: on this session a WirePlumber 0.4.13 that
    // starts anew links no stream at all, ours or not (a fresh pw-cat plays silence).
    pwtest::Child app = pwtest::play(tone(1000, 0.5), props(kApp));
    ASSERT_TRUE(tapped(kApp));
    change(kApp, [](settings::AppAudioSettings& s) { s.volume = 0.5f; });
    const auto targetsOurTap = [] {
        return pwtest::capture({"pw-metadata", "-n", "default"}).find("value:'com.halvora.tap.") !=
               std::string::npos;
    };
    ASSERT_TRUE(waitFor(targetsOurTap));

    ASSERT_TRUE(session->restart("wireplumber"));
    EXPECT_TRUE(waitFor(targetsOurTap)) << "the app's target was not written into the new metadata";
    EXPECT_TRUE(waitFor([&] { return mixer->devices().size() == 2 && mixer->tap(kApp) != nullptr; }));
    EXPECT_EQ(tapSinksInGraph(), 1u);
    EXPECT_EQ(rowsOf(kApp), 1u);
    EXPECT_EQ(mixer->binding(kApp).volume, 0.5f);
}

TEST_F(ControllerOnPipeWire, TheSessionManagersStateDoesNotGrowWithTheTapsMade) {
    // WirePlumber saves what it remembers a second after a change.
    const std::string stateFile = pwtest::streamMemory(session->dir()).file;
    const auto linesOfOurs = [&] {
        std::ifstream file(stateFile);
        std::size_t count = 0;
        for (std::string line; std::getline(file, line);)
            if (line.find("com.halvora.") != std::string::npos) ++count;
        return count;
    };
    const auto settled = [&] {
        QTest::qWait(1500);
        return linesOfOurs();
    };
    auto app = std::make_unique<pwtest::Child>(pwtest::play(tone(1000, 0.5), props(kApp)));
    ASSERT_TRUE(tapped(kApp));
    const std::size_t first = settled();

    // Every device change builds a new tap, and so does every restart of the application.
    for (int round = 0; round < 3; ++round) {
        for (const char* device : {"headphones", "speakers"}) {
            change(kApp, [&](settings::AppAudioSettings& s) { s.outputUID = device; });
            ASSERT_TRUE(waitFor([&] { return mixer->tap(kApp) && mixer->tap(kApp)->outputUID() == device; }));
        }
        app->stop(SIGTERM);
        // Set up here (a device chosen), its tap stays for its next stream, emptied.
        ASSERT_TRUE(waitFor([&] { return !mixer->tap(kApp) || mixer->tap(kApp)->processIDs().empty(); }));
        app = std::make_unique<pwtest::Child>(pwtest::play(tone(1000, 0.5), props(kApp)));
        ASSERT_TRUE(tapped(kApp));
    }
    EXPECT_EQ(settled(), first) << "lines of ours in " << stateFile;
}

TEST_F(ControllerOnPipeWire, TheDeviceTheSessionManagerRemembersForAnAppOutlivesItsTap) {
    // What WirePlumber keeps of a device the user once chose in another mixer for streams of
    // this kind (pw-play plays as "Music"); it places the next such stream there as it appears.
    const pwtest::StreamMemory memory = pwtest::streamMemory(session->dir());
    const std::string& stateFile = memory.file;
    const std::string key = "Output/Audio:media.role:Music";
    std::ofstream(stateFile) << memory.text(key, "headphones");
    ASSERT_TRUE(session->restart("wireplumber"));
    ASSERT_TRUE(waitFor([&] { return mixer->devices().size() == 2 && mixer->defaultDeviceUID(); }));
    const auto remembers = [&] {
        QTest::qWait(1500); // the session manager saves a second after a change
        std::ifstream file(stateFile);
        for (std::string line; std::getline(file, line);)
            if (memory.remembers(line, key, "headphones")) return true;
        return false;
    };
    {
        pwtest::Child app = pwtest::play(tone(1000, 0.5), props(kApp));
        ASSERT_TRUE(tapped(kApp));
        EXPECT_TRUE(waitFor([&] { return mixer->tap(kApp) && mixer->tap(kApp)->outputUID() == "headphones"; }))
            << "not tapped where the session manager placed it";
        EXPECT_TRUE(remembers()) << "forgotten while the app plays in its tap:\n" << textOf(stateFile);
    } // the stream ends inside its tap
    EXPECT_TRUE(remembers()) << "forgotten after the stream ended in its tap:\n" << textOf(stateFile);
}

TEST_F(ControllerOnPipeWire, AConnectionMadeAfreshKeepsTheRowTheTapAndTheRecording) {
    // The backend connects afresh by itself when one of its filters fails; the application plays
    // on throughout, and what the user set up for it must not notice.
    pwtest::Child app = pwtest::play(tone(1000, 0.5), props(kApp));
    ASSERT_TRUE(tapped(kApp));
    change(kApp, [](settings::AppAudioSettings& s) { s.volume = 0.5f; });
    mixer->startRecording(kApp);
    ASSERT_TRUE(mixer->recordings().contains(kApp)) << "the recording did not start";
    QTest::qWait(500);

    bool left = false;
    QObject::connect(mixer.get(), &controller::AudioController::appsChanged, mixer.get(),
                     [&] { left = left || rowsOf(kApp) == 0; });
    hardware->reconnect();
    double heard = 0;
    EXPECT_TRUE(waitFor([&] { return std::abs((heard = level("speakers")) - 0.25) < 0.005; }, 15000))
        << "not heard through the tap at its volume after the reconnect: " << heard;
    EXPECT_FALSE(left) << "the row went away for the reconnect";
    EXPECT_TRUE(mixer->recordings().contains(kApp)) << "the recording stopped";
    EXPECT_FALSE(logged("tap removed (app quit): " + kApp));

    // What played after the reconnect is in the file.
    QTest::qWait(500);
    SF_INFO info{};
    const std::vector<float> samples = stopAndRead(kApp, info);
    ASSERT_GT(samples.size(), std::size_t{2 * kRate / 2}) << "no readable stereo recording";
    const auto tail = std::max_element(samples.end() - kRate / 2, samples.end(),
                                       [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_NEAR(std::fabs(*tail), 0.5, 0.01) << "the tone is not in the recording's last quarter second";
}

// ---- equalizer ----

struct EQCase {
    const char* label;
    double frequency;
    double expectedDB; ///< change of the tone's level with the 1 kHz band at +12 dB
    double toleranceDB;
};

class ControllerEQ : public ControllerOnPipeWire, public ::testing::WithParamInterface<EQCase> {};

TEST_P(ControllerEQ, TheOneKilohertzBandAtPlusTwelve) {
    const EQCase& c = GetParam();
    mixer->setEqAutoHeadroom(false);
    // Quiet enough that +12 dB stays clear of the limiter.
    pwtest::Child app = pwtest::play(tone(c.frequency, 0.1), props(kApp));
    ASSERT_TRUE(tapped(kApp));
    const double flat = levels({"speakers"})[0].rms;
    ASSERT_NEAR(flat, 0.1 / std::sqrt(2.0), 0.002) << "the tone passes unchanged with the equalizer off";
    change(kApp, [](settings::AppAudioSettings& s) {
        s.eqEnabled = true;
        s.eqPresetName.reset();
        s.eqGains = {};
        s.eqGains[5] = 12.0f; // 1 kHz
    });
    const double boosted = levels({"speakers"})[0].rms;
    EXPECT_NEAR(dB(boosted / flat), c.expectedDB, c.toleranceDB) << flat << " → " << boosted;
}

INSTANTIATE_TEST_SUITE_P(Bands, ControllerEQ,
                         ::testing::Values(EQCase{"AtTheBand", 1000, 12.0, 0.5},
                                           EQCase{"ThreeOctavesBelow", 100, 0.0, 0.5}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- recording ----

TEST_F(ControllerOnPipeWire, ARecordingIsA24BitWavOfTheToneAsPlayed) {
    // Silence first, so that the recording is running before the tone starts, and after, so
    // that it is still running when the tone ends: the tone's whole length is in the file.
    constexpr double kLead = 6.0, kLength = 1.0, kTail = 4.0;
    const auto started = std::chrono::steady_clock::now();
    pwtest::Child app = pwtest::play(burst(440, 0.5, kLead, kLength, kTail), props(kApp));
    ASSERT_TRUE(tapped(kApp));
    // Halved on the way out: the file holds what the application played.
    change(kApp, [](settings::AppAudioSettings& s) { s.volume = 0.5f; });
    mixer->startRecording(kApp);
    ASSERT_TRUE(mixer->recordings().contains(kApp)) << "the recording did not start";
    ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(kLead - 1.0))
        << "the tap came too late to record the whole tone";
    QTest::qWait(static_cast<int>(1000 * (kLead + kLength + 1.0)) -
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count()));
    SF_INFO info{};
    const std::vector<float> samples = stopAndRead(kApp, info);
    ASSERT_FALSE(samples.empty()) << "no readable stereo recording";
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(info.samplerate, kRate);

    // The tone: its first and last sample above a small threshold (the sine starts at phase 0,
    // so its second sample is already 0.03).
    std::optional<std::size_t> first, last;
    double peak = 0;
    for (std::size_t i = 0; i < samples.size() / 2; ++i) {
        const double v = std::max(std::fabs(samples[2 * i]), std::fabs(samples[2 * i + 1]));
        peak = std::max(peak, v);
        if (v > 0.01) {
            if (!first) first = i;
            last = i;
        }
    }
    ASSERT_TRUE(first) << "the recording is silent";
    EXPECT_NEAR(peak, 0.5, 0.01) << "the application's own level, before its volume";
    const double frames = static_cast<double>(*last - *first + 1);
    EXPECT_NEAR(frames, kLength * kRate, kQuantum) << "frames lost or repeated";
    EXPECT_GT(*first, 0u) << "the recording started after the tone";
    EXPECT_LT(*last + 1, samples.size() / 2) << "the recording stopped before the tone ended";

    // Its frequency from the rising zero crossings of the left channel inside the tone.
    std::size_t rising = 0;
    for (std::size_t i = *first + 1; i <= *last; ++i)
        if (samples[2 * (i - 1)] < 0 && samples[2 * i] >= 0) ++rising;
    EXPECT_NEAR(static_cast<double>(rising) / (frames / kRate), 440.0, 440.0 * 0.01);
}

// ---- start and quit ----

TEST_F(ControllerOnPipeWire, TheStartLineNamesTheSystemOutput) {
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "started ?, permission: granted, output: speakers");
}

TEST_F(ControllerOnPipeWire, AQuitClosesEveryRecordingSavesTheSettingsAndSaysSo) {
    const std::string other = "org.example.Other";
    pwtest::Child first = pwtest::play(tone(440, 0.5), props(kApp));
    pwtest::Child second = pwtest::play(tone(880, 0.5), props(other));
    ASSERT_TRUE(tapped(kApp));
    ASSERT_TRUE(tapped(other));
    mixer->startRecording(kApp);
    mixer->startRecording(other);
    ASSERT_EQ(mixer->recordings().size(), 2u);
    QTest::qWait(500);
    // Changed just before the quit: the save that a quiet spell would start has not run yet.
    change(kApp, [](settings::AppAudioSettings& s) { s.volume = 0.3f; });

    mixer->shutdown();
    EXPECT_TRUE(logged("quit: 2 recording(s) closed, settings saved"));
    const auto stored = settings::SettingsFile::loadStored(
        std::filesystem::path(dir.path().toStdString()) / "Halvora" / "settings.json");
    ASSERT_TRUE(stored.settings.apps.contains(kApp));
    EXPECT_FLOAT_EQ(stored.settings.apps.at(kApp).volume, 0.3f);
    // Each file is whole: its header counts the frames it holds.
    std::size_t files = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::filesystem::path(dir.path().toStdString()) / "Music")) {
        if (entry.path().extension() != ".wav") continue;
        ++files;
        SF_INFO info{};
        SNDFILE* wav = sf_open(entry.path().c_str(), SFM_READ, &info);
        ASSERT_NE(wav, nullptr) << entry.path();
        EXPECT_GT(info.frames, kRate / 4) << entry.path();
        EXPECT_EQ(static_cast<std::uint64_t>(info.frames) * 2 * 3 + 44,
                  std::filesystem::file_size(entry.path()))
            << entry.path() << ": the header does not count what the file holds";
        sf_close(wav);
    }
    EXPECT_EQ(files, 2u);
}

// ---- call ducking ----

TEST_F(ControllerOnPipeWire, ACallAppOnTheMicrophoneDucksTheOthersUntilItStops) {
    mixer->setCallApps({QString::fromStdString(kCallApp)});
    ASSERT_TRUE(mixer->settings().focus.enabled);
    const double duck = mixer->settings().focus.duckLevel;
    pwtest::Child music = pwtest::play(tone(1000, 0.5), props(kApp));
    // The call's own sound goes to the headphones, so that the speakers hear the music only.
    pwtest::Child callSound = pwtest::play(tone(1000, 0.0), props(kCallApp));
    ASSERT_TRUE(tapped(kApp));
    ASSERT_TRUE(waitFor([&] { return row(kCallApp) != nullptr; })) << "the call app never got a row";
    change(kCallApp, [](settings::AppAudioSettings& s) { s.outputUID = "headphones"; });
    EXPECT_NEAR(level(), 0.5, 0.01) << "before the call";
    EXPECT_FALSE(mixer->callApp());

    const std::string recorded = scratchFile("-mic.wav");
    auto microphone = std::make_unique<pwtest::Child>(
        std::vector<std::string>{"pw-cat", "-r", "--target", "microphone", "-P", props(kCallApp), recorded});
    ASSERT_TRUE(waitFor([&] { return mixer->callApp() == kCallApp; })) << "the call was never seen";
    // The duck glides with a 300 ms time constant; after two seconds less than 0.2 % of the step is left.
    QTest::qWait(2000);
    EXPECT_NEAR(level(), 0.5 * duck, 0.5 * duck * 0.02) << "during the call";

    microphone->stop(SIGINT);
    ASSERT_TRUE(waitFor([&] { return !mixer->callApp(); })) << "the call never ended";
    QTest::qWait(2000);
    EXPECT_NEAR(level(), 0.5, 0.01) << "after the call";
}

// ---- a device that goes and comes back ----

TEST_F(ControllerOnPipeWire, TheChosenSinkGoneMutesTheAppAndBackRestoresIt) {
    plugSink("usb-headset");
    ASSERT_TRUE(waitFor([&] { return mixer->devices().size() == 3; }));
    pwtest::Child app = pwtest::play(tone(1000, 0.5), props(kApp));
    ASSERT_TRUE(tapped(kApp));
    change(kApp, [](settings::AppAudioSettings& s) { s.outputUID = "usb-headset"; });
    ASSERT_TRUE(waitFor([&] { return mixer->tap(kApp) && mixer->tap(kApp)->outputUID() == "usb-headset"; }));
    EXPECT_NEAR(level("usb-headset"), 0.5, 0.01);

    unplugSink("usb-headset");
    ASSERT_TRUE(waitFor([&] { return mixer->missingOutput().contains(kApp); }))
        << "the missing device was never noticed";
    EXPECT_TRUE(logged("output missing, muting: " + kApp));
    auto m = levels({"speakers", "headphones"});
    EXPECT_LT(m[0].peak, kSilence) << "the muted app leaked to the default sink";
    EXPECT_LT(m[1].peak, kSilence) << "headphones";
    EXPECT_EQ(mixer->binding(kApp).outputUID, "usb-headset") << "the choice is kept for the device's return";

    plugSink("usb-headset");
    ASSERT_TRUE(waitFor([&] { return !mixer->missingOutput().contains(kApp); }))
        << "the returning device was never noticed";
    EXPECT_TRUE(logged("output back: " + kApp));
    EXPECT_TRUE(waitFor([&] {
        return std::abs(pwtest::measureSinks({"usb-headset"}, 0.3)[0].peak - 0.5) < 0.01;
    })) << "not heard on the device after it came back";
    EXPECT_LT(level("speakers"), kSilence);
    unplugSink("usb-headset");
}

// ---- streams that come and go ----

TEST_F(ControllerOnPipeWire, ARestartedStreamAndASecondOneKeepOneRowAndOneTap) {
    // Routed away from the default sink: whatever escapes the tap is heard on the speakers.
    pwtest::Child first = pwtest::play(tone(1000, 0.5), props(kApp));
    ASSERT_TRUE(tapped(kApp));
    change(kApp, [](settings::AppAudioSettings& s) {
        s.outputUID = "headphones";
        s.volume = 0.5f;
    });
    ASSERT_TRUE(waitFor([&] { return mixer->tap(kApp) && mixer->tap(kApp)->outputUID() == "headphones"; }));
    EXPECT_NEAR(level("headphones"), 0.25, 0.005);

    // The stream stops and starts again: a new process of the same application.
    first.stop(SIGTERM);
    pwtest::Child again = pwtest::play(tone(1000, 0.5), props(kApp));
    ASSERT_TRUE(waitFor([&] {
        const auto* r = row(kApp);
        return r != nullptr && r->isPlaying && mixer->tap(kApp) &&
               mixer->tap(kApp)->processIDs() == r->processIDs;
    }));
    EXPECT_EQ(rowsOf(kApp), 1u);
    EXPECT_EQ(tapSinksInGraph(), 1u);
    const hal::AudioObjectID tapBefore = mixer->tap(kApp)->tapID();
    auto m = levels({"speakers", "headphones"});
    EXPECT_LT(m[0].peak, kSilence) << "the restarted stream escaped the tap";
    EXPECT_NEAR(m[1].peak, 0.25, 0.005) << "the restarted stream at its volume";

    // A second stream joins.
    pwtest::Child second = pwtest::play(tone(250, 0.2), props(kApp));
    ASSERT_TRUE(tapped(kApp, 2));
    EXPECT_EQ(rowsOf(kApp), 1u);
    EXPECT_EQ(mixer->tap(kApp)->tapID(), tapBefore) << "one tap, updated in place";
    EXPECT_EQ(tapSinksInGraph(), 1u);
    m = levels({"speakers", "headphones"});
    EXPECT_LT(m[0].peak, kSilence) << "the second stream escaped the tap";
    // Both at half: the sum's peak lies between the louder one alone and the two together.
    EXPECT_GT(m[1].peak, 0.25 * 0.98);
    EXPECT_LT(m[1].peak, (0.25 + 0.1) * 1.02);
}

} // namespace
