#pragma once

#include <QByteArray>

namespace halvora::app {

// Whether the desktop composites windows, so a translucent panel shows what lies behind it. On
// X11 that is the case while a compositing manager owns the _NET_WM_CM_S<screen> selection;
// Wayland always composites; anything else (offscreen, no display) counts as not compositing.
bool desktopComposites();

// Whether an X server answers at `display` (as in DISPLAY). Asked before the toolkit starts, which
// would otherwise abort with its own message on a stale DISPLAY.
bool x11DisplayReachable(const QByteArray& display);

} // namespace halvora::app
