#pragma once

#include "audio/controller/AudioController.h"

namespace halvora::app {

// The fixed demonstration data of the screenshot mode, with the applications and devices of the
// platform it runs on: four applications (two playing: a music player and a browser), three
// output devices (built-in speakers, headphones, a room speaker), settings with the music player
// on the room speaker with the Rock preset, and two levels. `dark` chooses the theme.
controller::AudioController::DemoData screenshotDemoData(bool dark);

// The application whose equalizer the "eq" picture shows: the music player.
QString screenshotExpandedApp();

} // namespace halvora::app
