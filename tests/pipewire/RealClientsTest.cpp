// Real programs from Debian as the applications, on the private session with its pulse server:
// native PipeWire clients, Pulse clients, ALSA clients through pipewire-alsa and GStreamer's
// sinks. Each must be listed under a name its user knows and follow the user's settings as
// measured at the device, and the shapes real programs have (two streams in one process, helpers
// under an application, two instances, a program that was playing before the mixer started) must
// come out as one row each.

#include "ControllerOnPipeWire.h"

#include <QTest>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>

using namespace halvora;

namespace {

constexpr double kSilence = 1e-4;
constexpr int kRate = 48000;

/// How one program is started, and how the mixer should show it.
struct Client {
    const char* label;
    const char* program; ///< what must be installed
    const char* package; ///< the Debian package that installs it
    bool pulse;          ///< it plays through the pulse server
    std::vector<std::string> (*command)(const std::string& file);
    std::string identifier;
    std::string name;
    /// Also output, equalizer and recording (a representative subset; the rest are listed, set
    /// and restarted only, which is where programs differ).
    bool everything;
};

std::vector<std::string> pwPlay(const std::string& file) {
    return {"pw-play", file};
}
std::vector<std::string> paplay(const std::string& file) {
    return {"paplay", file};
}
std::vector<std::string> aplay(const std::string& file) {
    return {"aplay", "-q", file};
}
std::vector<std::string> gstPulse(const std::string& file) {
    return {"gst-launch-1.0", "-q", "filesrc", "location=" + file, "!", "wavparse", "!", "audioconvert", "!",
            "pulsesink"};
}
std::vector<std::string> gstPipeWire(const std::string& file) {
    return {"gst-launch-1.0", "-q", "filesrc", "location=" + file, "!", "wavparse", "!", "audioconvert", "!",
            "pipewiresink"};
}
std::vector<std::string> mpvPulse(const std::string& file) {
    return {"mpv", "--no-config", "--no-video", "--really-quiet", "--ao=pulse", file};
}
std::vector<std::string> mpvPipeWire(const std::string& file) {
    return {"mpv", "--no-config", "--no-video", "--really-quiet", "--ao=pipewire", file};
}
std::vector<std::string> soxPlay(const std::string& file) {
    return {"play", "-q", file};
}

const Client kClients[] = {
    {"pw_play", "pw-play", "pipewire-bin", false, pwPlay, "pw-cat", "pw-play", true},
    {"paplay", "paplay", "pulseaudio-utils", true, paplay, "pacat", "paplay", true},
    {"aplay", "aplay", "alsa-utils and pipewire-alsa", false, aplay, "aplay", "aplay", true},
    {"gst_pulsesink", "gst-launch-1.0", "gstreamer1.0-tools and gstreamer1.0-plugins-good", true, gstPulse,
     "gst-launch-1.0", "gst-launch-1.0", false},
    {"gst_pipewiresink", "gst-launch-1.0", "gstreamer1.0-tools and gstreamer1.0-pipewire", false, gstPipeWire,
     "gst-launch-1.0", "gst-launch-1.0", true},
    {"mpv_pulse", "mpv", "mpv", true, mpvPulse, "mpv", "mpv Media Player", false},
    {"mpv_pipewire", "mpv", "mpv", false, mpvPipeWire, "mpv", "mpv Media Player", false},
    {"sox_play", "play", "sox and libsox-fmt-pulse", true, soxPlay, "sox", "SoX", false},
};

class RealClients : public pwtest::ControllerOnPipeWire {
protected:
    std::string pcmTone(double frequency, double amplitude, double seconds = 40) {
        std::string path = scratchFile();
        pwtest::writeTone(path, frequency, amplitude, seconds, kRate, pwtest::SampleFormat::pcm16);
        return path;
    }

    const controller::AppEntry* row(const std::string& bundleID) const {
        for (const auto& r : mixer->apps())
            if (r.bundleID == bundleID) return &r;
        return nullptr;
    }

    /// Waits until the application has a row and a live tap over `processes` processes.
    ::testing::AssertionResult tapped(const std::string& bundleID, std::size_t processes = 1) {
        if (waitFor([&] {
                const auto* r = row(bundleID);
                const auto t = mixer->tap(bundleID);
                return r != nullptr && r->processIDs.size() == processes && t && t->processIDs() == r->processIDs;
            }))
            return ::testing::AssertionSuccess();
        std::string rows;
        for (const auto& r : mixer->apps())
            rows += " " + r.bundleID + " (" + r.name + ", " + std::to_string(r.processIDs.size()) + ")";
        return ::testing::AssertionFailure() << bundleID << " never got a row with a tap over " << processes
                                             << " process(es); rows:" << (rows.empty() ? " none" : rows);
    }

    void change(const std::string& bundleID, const std::function<void(settings::AppAudioSettings&)>& edit) {
        mixer->updateAppSettings(bundleID, edit);
    }

    /// Why a client cannot run here, or empty.
    std::string unavailable(const char* program, const char* package, bool pulse) const {
        if (!pwtest::installed(program))
            return std::string(program) + " is not installed (" + package + "); scripts/setup installs it";
        if (pulse && !session->hasPulseServer())
            return "the session has no pulse server (pipewire-pulse); scripts/setup installs it";
        return {};
    }
};

class RealClient : public RealClients, public ::testing::WithParamInterface<Client> {};

TEST_P(RealClient, IsListedByNameAndFollowsTheSettingsAtTheDevice) {
    const Client& c = GetParam();
    if (const std::string why = unavailable(c.program, c.package, c.pulse); !why.empty()) GTEST_SKIP() << why;
    mixer->setEqAutoHeadroom(false);
    const std::string file = pcmTone(1000, 0.5);
    auto app = std::make_unique<pwtest::Child>(c.command(file));
    ASSERT_TRUE(tapped(c.identifier));
    EXPECT_EQ(row(c.identifier)->name, c.name);
    EXPECT_EQ(mixer->apps().size(), 1u) << "one program, one row";

    change(c.identifier, [](settings::AppAudioSettings& s) { s.volume = 0.5f; });
    EXPECT_NEAR(level(), 0.25, 0.005) << "at half volume";
    change(c.identifier, [](settings::AppAudioSettings& s) { s.muted = true; });
    EXPECT_LT(level(), kSilence) << "muted";
    change(c.identifier, [](settings::AppAudioSettings& s) { s.muted = false; });

    if (c.everything) {
        change(c.identifier, [](settings::AppAudioSettings& s) { s.outputUID = "headphones"; });
        ASSERT_TRUE(waitFor([&] {
            return mixer->tap(c.identifier) && mixer->tap(c.identifier)->outputUID() == "headphones";
        }));
        auto m = levels({"speakers", "headphones"});
        EXPECT_LT(m[0].peak, kSilence) << "speakers, with the app on the headphones";
        EXPECT_NEAR(m[1].peak, 0.25, 0.005) << "headphones";
        change(c.identifier, [](settings::AppAudioSettings& s) { s.outputUID.reset(); });
        ASSERT_TRUE(waitFor(
            [&] { return mixer->tap(c.identifier) && mixer->tap(c.identifier)->outputUID() == "speakers"; }));

        // The 1 kHz band at +12 dB on the 1 kHz tone, at a volume that keeps clear of the limiter.
        change(c.identifier, [](settings::AppAudioSettings& s) {
            s.volume = 0.1f;
            s.eqEnabled = true;
            s.eqPresetName.reset();
            s.eqGains = {};
            s.eqGains[5] = 12.0f;
        });
        EXPECT_NEAR(20.0 * std::log10(levels({"speakers"})[0].rms / (0.05 / std::sqrt(2.0))), 12.0, 0.5)
            << "the equalizer's band";
        change(c.identifier, [](settings::AppAudioSettings& s) {
            s.volume = 0.5f;
            s.eqEnabled = false;
        });

        mixer->startRecording(c.identifier);
        ASSERT_TRUE(mixer->recordings().contains(c.identifier)) << "the recording did not start";
        QTest::qWait(800);
        mixer->stopRecording(c.identifier);
        ASSERT_TRUE(mixer->lastRecording());
        ASSERT_TRUE(waitFor([&] { return mixer->closingCount() == 0; }, 5000));
        SF_INFO info{};
        SNDFILE* wav = sf_open(mixer->lastRecording()->c_str(), SFM_READ, &info);
        ASSERT_NE(wav, nullptr) << "no readable recording";
        std::vector<float> samples(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
        sf_readf_float(wav, samples.data(), info.frames);
        sf_close(wav);
        double peak = 0;
        for (const float v : samples)
            peak = std::max(peak, static_cast<double>(std::fabs(v)));
        EXPECT_NEAR(peak, 0.5, 0.01) << "the recording holds what the program played, before its volume";
    }

    // The program ends and is started again: the same row, with the user's settings.
    app.reset();
    ASSERT_TRUE(waitFor([&] { return row(c.identifier) == nullptr; })) << "the row outlived the program";
    app = std::make_unique<pwtest::Child>(c.command(file));
    ASSERT_TRUE(tapped(c.identifier));
    EXPECT_EQ(row(c.identifier)->name, c.name);
    EXPECT_NEAR(level(), 0.25, 0.005) << "the volume came back with the program";
}

INSTANTIATE_TEST_SUITE_P(Programs, RealClient, ::testing::ValuesIn(kClients),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- the shapes of real programs ----

TEST_F(RealClients, OneProcessWithTwoStreamsIsOneRow) {
    // A browser with two tabs playing: one process, two streams.
    if (const std::string why = unavailable("gst-launch-1.0", "gstreamer1.0-tools", true); !why.empty())
        GTEST_SKIP() << why;
    pwtest::Child app({"gst-launch-1.0", "-q", "audiotestsrc", "freq=1000", "volume=0.25", "!",
                       "audio/x-raw,rate=48000,channels=2", "!", "pulsesink", "audiotestsrc", "freq=500",
                       "volume=0.25", "!", "audio/x-raw,rate=48000,channels=2", "!", "pulsesink"});
    ASSERT_TRUE(tapped("gst-launch-1.0"));
    EXPECT_EQ(mixer->apps().size(), 1u);
    change("gst-launch-1.0", [](settings::AppAudioSettings& s) { s.muted = true; });
    EXPECT_LT(level(), kSilence) << "one of the streams escaped the mute";
    change("gst-launch-1.0", [](settings::AppAudioSettings& s) {
        s.muted = false;
        s.volume = 0.5f;
    });
    // Both at half: the sum's peak lies between one of them alone and the two together.
    const double peak = level();
    EXPECT_GT(peak, 0.125 * 0.98);
    EXPECT_LT(peak, 0.25 * 1.02);
}

TEST_F(RealClients, HelpersOfNoIdentityJoinTheApplicationThatStartedThem) {
    // An application (a desktop entry of its own) whose helpers play: they have no desktop entry
    // or identifier, and are its sound, not programs of their own.
    const std::filesystem::path applications = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "org.example.Browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Example Browser\nExec=example-browser %U\n";
    const std::string script = scratchFile(".sh");
    std::ofstream(script) << "pw-play \"$1\" & a=$!\npw-play \"$2\" & b=$!\n"
                             "trap 'kill $a $b; exit 0' TERM\nwait\n";
    pwtest::Child browser({"bash", "-c", "exec -a example-browser bash \"$0\" \"$1\" \"$2\"", script,
                           pcmTone(1000, 0.25), pcmTone(500, 0.25)});
    ASSERT_TRUE(tapped("org.example.Browser", 2));
    EXPECT_EQ(row("org.example.Browser")->name, "Example Browser");
    EXPECT_EQ(mixer->apps().size(), 1u) << "a helper got a row of its own";
    change("org.example.Browser", [](settings::AppAudioSettings& s) { s.muted = true; });
    EXPECT_LT(level(), kSilence) << "a helper's sound escaped the application's mute";
}

TEST_F(RealClients, TwoInstancesOfOneProgramAreOneRow) {
    if (const std::string why = unavailable("paplay", "pulseaudio-utils", true); !why.empty()) GTEST_SKIP() << why;
    pwtest::Child first({"paplay", pcmTone(1000, 0.25)});
    pwtest::Child second({"paplay", pcmTone(500, 0.25)});
    ASSERT_TRUE(tapped("pacat", 2));
    EXPECT_EQ(mixer->apps().size(), 1u);
    change("pacat", [](settings::AppAudioSettings& s) { s.volume = 0.5f; });
    const double peak = level();
    EXPECT_GT(peak, 0.125 * 0.98);
    EXPECT_LT(peak, 0.25 * 1.02) << "one of the instances plays past its volume";
}

TEST_F(RealClients, AProgramPlayingBeforeTheMixerStartsIsTakenAndGivenItsSettingsBackAfterARestart) {
    if (const std::string why = unavailable("paplay", "pulseaudio-utils", true); !why.empty()) GTEST_SKIP() << why;
    stopController();
    pwtest::Child app({"paplay", pcmTone(1000, 0.5)});
    ASSERT_TRUE(waitFor([&] { return std::abs(level() - 0.5) < 0.01; })) << "the program never played";
    startController();
    ASSERT_TRUE(tapped("pacat"));
    EXPECT_EQ(row("pacat")->name, "paplay");
    change("pacat", [](settings::AppAudioSettings& s) { s.volume = 0.5f; });
    EXPECT_NEAR(level(), 0.25, 0.005);

    // The mixer quits: the program plays on, as it would without it. It starts again: the
    // program's volume is back.
    stopController();
    EXPECT_TRUE(waitFor([&] { return std::abs(level() - 0.5) < 0.01; })) << "not released at the quit";
    startController();
    ASSERT_TRUE(tapped("pacat"));
    EXPECT_NEAR(level(), 0.25, 0.005) << "the settings did not come back";
}

TEST_F(RealClients, TheSoundServersOwnStreamsHaveNoRow) {
    // A loopback of the pulse server plays and records inside the sound service itself.
    if (const std::string why = unavailable("pactl", "pulseaudio-utils", true); !why.empty()) GTEST_SKIP() << why;
    pwtest::capture({"pactl", "load-module", "module-loopback", "source=microphone", "sink=speakers"});
    ASSERT_TRUE(waitFor([] {
        return pwtest::capture({"pw-dump"}).find("\"node.name\": \"output.loopback") != std::string::npos;
    })) << "the loopback never appeared";
    pwtest::Child app(pwPlay(pcmTone(1000, 0.5)));
    ASSERT_TRUE(tapped("pw-cat"));
    QTest::qWait(500);
    std::string rows;
    for (const auto& r : mixer->apps())
        rows += " " + r.bundleID;
    EXPECT_EQ(mixer->apps().size(), 1u) << "rows:" << rows;
}

// ---- a browser ----

TEST_F(RealClients, AHeadlessBrowserPlayingAPageIsOneRowThatFollowsVolumeAndMute) {
    if (const std::string why = unavailable("chromium", "chromium", true); !why.empty()) GTEST_SKIP() << why;
    // A page of this test's own that plays a local file at once: the autoplay policy asks for no
    // gesture, and the headless browser sends its sound through the pulse server as a window
    // would. Its profile and its temporary files stay in the session's folder.
    const std::filesystem::path folder = std::filesystem::path(session->dir()) / "browser";
    std::filesystem::create_directories(folder / "tmp");
    pwtest::writeTone((folder / "tone.wav").string(), 1000, 0.5, 40, kRate, pwtest::SampleFormat::pcm16);
    std::ofstream(folder / "page.html") << "<!doctype html><audio src=\"tone.wav\" autoplay loop></audio>\n";
    setenv("TMPDIR", (folder / "tmp").c_str(), 1);
    pwtest::Child browser({"chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                           "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + (folder / "profile").string(),
                           "file://" + (folder / "page.html").string()});
    unsetenv("TMPDIR");
    ASSERT_TRUE(waitFor([&] { return row("chromium") != nullptr; }, 30000)) << "the browser never got a row";
    ASSERT_TRUE(tapped("chromium"));
    EXPECT_EQ(mixer->apps().size(), 1u) << "the browser's helpers got rows of their own";
    EXPECT_EQ(row("chromium")->name, "Chromium Web Browser");
    change("chromium", [](settings::AppAudioSettings& s) { s.volume = 0.5f; });
    EXPECT_NEAR(level(), 0.25, 0.005) << "at half volume";
    change("chromium", [](settings::AppAudioSettings& s) { s.muted = true; });
    EXPECT_LT(level(), kSilence) << "muted";
}

} // namespace
