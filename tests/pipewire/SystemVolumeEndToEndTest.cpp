// The system output's own volume and the titles of playing streams, between the controller on
// the real backend and the session's own tools (wpctl, as the desktop's sound applet drives it).

#include "ControllerOnPipeWire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>

using namespace halvora;

namespace {

const std::string kApp = "org.example.Tone";

std::string props(const std::string& more = "") {
    return "{ application.id = \"" + kApp + "\" application.name = \"Tone\" " + more + " }";
}

/// What `wpctl get-volume` says of the default sink: the volume it shows, or −1.
double wpctlVolume(bool* muted = nullptr) {
    const std::string text = pwtest::capture({"wpctl", "get-volume", "@DEFAULT_AUDIO_SINK@"});
    double volume = -1;
    std::sscanf(text.c_str(), "Volume: %lf", &volume);
    if (muted) *muted = text.find("[MUTED]") != std::string::npos;
    return volume;
}

const controller::AppEntry* row(const controller::AudioController& mixer) {
    for (const auto& app : mixer.apps())
        if (app.bundleID == kApp) return &app;
    return nullptr;
}

} // namespace

namespace halvora::pwtest {

TEST_F(ControllerOnPipeWire, SystemVolumeSetElsewhereShowsAndOneSetHereReachesTheSink) {
    ASSERT_TRUE(waitFor([&] { return mixer->hasSystemVolume(); })) << "the default sink's volume never came";
    // On PipeWire 1.x a null sink that has never run drops every volume set on it, wpctl's too (a
    // sound card's sink keeps its volume in the card's route and has no such state), so both
    // sinks play a moment first.
    const std::string silence = dir.path().toStdString() + "/silence.wav";
    writeTone(silence, 440, 0.0, 0.3);
    for (const char* sink : {"speakers", "headphones"})
        ASSERT_TRUE(play(silence, "", sink).waitExit(std::chrono::seconds(10))) << sink;

    // As the desktop's applet (and pactl) set it: wpctl's volume is the control's position.
    capture({"wpctl", "set-volume", "@DEFAULT_AUDIO_SINK@", "0.3"});
    EXPECT_TRUE(waitFor([&] { return std::abs(mixer->systemVolume()->scalar - 0.3f) < 0.005f; }))
        << mixer->systemVolume()->scalar;
    capture({"wpctl", "set-mute", "@DEFAULT_AUDIO_SINK@", "1"});
    EXPECT_TRUE(waitFor([&] { return mixer->systemMuted(); }));

    // From here: what wpctl reads back is what was set.
    ASSERT_TRUE(mixer->setSystemVolume(0.55));
    ASSERT_TRUE(mixer->setSystemMuted(false));
    bool muted = true;
    EXPECT_TRUE(waitUntil([&] { return std::abs(wpctlVolume(&muted) - 0.55) < 0.006 && !muted; },
                          std::chrono::seconds(10), [] { halvora::testing::qtApp().processEvents(); }))
        << wpctlVolume();
    EXPECT_TRUE(waitFor([&] { return std::abs(mixer->systemVolume()->scalar - 0.55f) < 0.005f; }));

    // A change of the default output brings that device's own volume.
    mixer->setSystemOutput(QString("headphones"));
    EXPECT_TRUE(
        waitFor([&] { return mixer->defaultDeviceUID() == std::optional<std::string>("headphones"); }));
    ASSERT_TRUE(mixer->setSystemVolume(0.2));
    EXPECT_TRUE(waitUntil([&] { return std::abs(wpctlVolume() - 0.2) < 0.006; }, std::chrono::seconds(10),
                          [] { halvora::testing::qtApp().processEvents(); }))
        << "the new default";
}

TEST_F(ControllerOnPipeWire, TheTitleAStreamCarriesShowsOnItsRowAndGenericNamesDoNot) {
    // pw-cat names its stream (media.name) after the file it plays, whatever -P says.
    const auto file = [&](const std::string& name) {
        const std::string path = dir.path().toStdString() + "/" + name + ".wav";
        writeTone(path, 440, 0.1, 60);
        return path;
    };
    Child generic = play(file("Playback"), props());
    ASSERT_TRUE(waitFor([&] { return row(*mixer) != nullptr && row(*mixer)->isPlaying; }));
    EXPECT_EQ(row(*mixer)->mediaTitle, "");

    Child titled = play(file("Night Drive — Demo"), props());
    EXPECT_TRUE(waitFor([&] { return row(*mixer) && row(*mixer)->mediaTitle == "Night Drive — Demo"; }))
        << (row(*mixer) ? row(*mixer)->mediaTitle : std::string("no row"));
    Child later = play(file("Second Song"), props());
    EXPECT_TRUE(waitFor([&] {
        return row(*mixer) && row(*mixer)->mediaTitle == "Second Song" && row(*mixer)->moreMediaTitles == 1;
    })) << "the latest and the count of the others";

    later.stop(SIGTERM);
    EXPECT_TRUE(waitFor([&] {
        return row(*mixer) && row(*mixer)->mediaTitle == "Night Drive — Demo" &&
               row(*mixer)->moreMediaTitles == 0;
    }));
}

} // namespace halvora::pwtest
