#include "app/DemoData.h"

#include "audio/dsp/EQPreset.h"

#include <algorithm>

namespace halvora::app {

controller::AudioController::DemoData screenshotDemoData(bool dark) {
    controller::AudioController::DemoData demo;
    struct App {
        const char* bundleID;
        const char* name;
        bool playing;
    };
    // None of these is installed on this desktop, so each shows its fallback name and, having no
    // icon, the generic sound glyph.
    const App apps[] = {{"com.apple.Music", "Music", true},
                        {"com.apple.Safari", "Safari", true},
                        {"com.apple.FaceTime", "FaceTime", false},
                        {"com.apple.TV", "TV", false}};
    for (const auto& app : apps)
        demo.apps.push_back({app.bundleID, app.name, {}, app.playing, false, {}});

    demo.devices = {{1, "demo.speakers", "MacBook Pro Speakers"},
                    {2, "demo.airpods", "AirPods Pro"},
                    {3, "demo.homepod", "HomePod"}};

    settings::SettingsData& s = demo.settings;
    settings::AppAudioSettings music;
    music.volume = 0.85f;
    music.outputUID = "demo.homepod";
    music.eqEnabled = true;
    music.eqPresetName = "Rock";
    const auto& presets = dsp::EQPresets::all();
    const auto rock =
        std::find_if(presets.begin(), presets.end(), [](const auto& p) { return p.name == "Rock"; });
    if (rock != presets.end())
        std::copy_n(rock->gains.begin(), std::min(rock->gains.size(), music.eqGains.size()),
                    music.eqGains.begin());
    music.eqPreamp = -2.0f;
    s.apps["com.apple.Music"] = music;

    settings::AppAudioSettings safari;
    safari.volume = 0.55f;
    s.apps["com.apple.Safari"] = safari;

    settings::AppAudioSettings tv;
    tv.volume = 1.0f;
    tv.muted = true;
    s.apps["com.apple.TV"] = tv;

    s.appearance.theme = dark ? settings::Theme::dark : settings::Theme::light;
    s.appearance.glass = false;
    s.appearance.animations = false;
    s.appearance.levelMeters = true;
    s.volumeLimit = 1.0f;
    s.eqAutoHeadroom = true;

    demo.levels = {{"com.apple.Music", 0.82f}, {"com.apple.Safari", 0.58f}};
    return demo;
}

} // namespace halvora::app
