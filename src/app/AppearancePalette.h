#pragma once

#include <QPalette>

namespace halvora::app {

// The colours of everything Halvora shows outside the panel's own drawing (the tray menu, alerts,
// tool tips, the about window's controls), in the panel's light or dark appearance.
QPalette appearancePalette(bool dark);

} // namespace halvora::app
