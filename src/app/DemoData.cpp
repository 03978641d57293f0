#include "app/DemoData.h"

#include "audio/dsp/EQPreset.h"

#include <algorithm>

namespace halvora::app {

namespace {

struct DemoApp {
    const char* bundleID;
    const char* name;
    bool playing;
};

// The pictures show a desktop like the one they are made on. Each world has a music player (on
// the third device, with the Rock preset), a browser, a call app without settings and a video
// player that is muted.
struct DemoWorld {
    DemoApp music, browser, call, video;
    const char* speakers;
    const char* headphones;
    const char* roomSpeaker;
};

#if defined(__APPLE__)
constexpr DemoWorld kWorld{{"com.apple.Music", "Music", true},       {"com.apple.Safari", "Safari", true},
                           {"com.apple.FaceTime", "FaceTime", false}, {"com.apple.TV", "TV", false},
                           "MacBook Pro Speakers",                    "AirPods Pro",
                           "HomePod"};
#else
// As PipeWire names a laptop's own output and Bluetooth devices; the applications by the
// identifiers their Flatpak or desktop file gives them.
constexpr DemoWorld kWorld{{"com.spotify.Client", "Spotify", true},  {"firefox", "Firefox", true},
                           {"com.discordapp.Discord", "Discord", false}, {"org.videolan.VLC", "VLC", false},
                           "Built-in Audio Analog Stereo",            "Bluetooth Headset",
                           "Living Room Speaker"};
#endif

} // namespace

QString screenshotExpandedApp() {
    return QString::fromLatin1(kWorld.music.bundleID);
}

controller::AudioController::DemoData screenshotDemoData(bool dark) {
    controller::AudioController::DemoData demo;
    // None of these need be installed: one that is not shows its fallback name and, having no
    // icon, the generic sound glyph.
    for (const DemoApp& app : {kWorld.music, kWorld.browser, kWorld.call, kWorld.video})
        demo.apps.push_back({app.bundleID, app.name, {}, app.playing, false, {}});

    demo.devices = {{1, "demo.speakers", kWorld.speakers},
                    {2, "demo.headphones", kWorld.headphones},
                    {3, "demo.room", kWorld.roomSpeaker}};

    settings::SettingsData& s = demo.settings;
    settings::AppAudioSettings music;
    music.volume = 0.85f;
    music.outputUID = "demo.room";
    music.eqEnabled = true;
    music.eqPresetName = "Rock";
    const auto& presets = dsp::EQPresets::all();
    const auto rock =
        std::find_if(presets.begin(), presets.end(), [](const auto& p) { return p.name == "Rock"; });
    if (rock != presets.end())
        std::copy_n(rock->gains.begin(), std::min(rock->gains.size(), music.eqGains.size()),
                    music.eqGains.begin());
    music.eqPreamp = -2.0f;
    // The card shown open: a balance a little off centre and the leveller on, so that both
    // read as in use.
    music.balance = -0.2f;
    music.leveler = true;
    s.apps[kWorld.music.bundleID] = music;

    settings::AppAudioSettings browser;
    browser.volume = 0.55f;
    s.apps[kWorld.browser.bundleID] = browser;

    settings::AppAudioSettings video;
    video.volume = 1.0f;
    video.muted = true;
    s.apps[kWorld.video.bundleID] = video;

    s.appearance.theme = dark ? settings::Theme::dark : settings::Theme::light;
    s.appearance.glass = false;
    s.appearance.animations = false;
    s.appearance.levelMeters = true;
    s.volumeLimit = 1.0f;
    s.eqAutoHeadroom = true;

    demo.levels = {{kWorld.music.bundleID, 0.82f}, {kWorld.browser.bundleID, 0.58f}};
    return demo;
}

} // namespace halvora::app
