#pragma once

#include "audio/controller/AudioController.h"

namespace halvora::app {

// The fixed demonstration data of the screenshot mode: four applications (two playing), three
// output devices, settings with Music on the HomePod with the Rock preset, and two levels.
// `dark` chooses the theme.
controller::AudioController::DemoData screenshotDemoData(bool dark);

} // namespace halvora::app
