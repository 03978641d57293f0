#pragma once

namespace halvora::app {

// Whether the desktop composites windows, so a translucent panel shows what lies behind it. On
// X11 that is the case while a compositing manager owns the _NET_WM_CM_S<screen> selection;
// Wayland always composites; anything else (offscreen, no display) counts as not compositing.
bool desktopComposites();

} // namespace halvora::app
