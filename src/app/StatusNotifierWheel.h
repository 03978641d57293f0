#pragma once

#include <QString>

#include <functional>

namespace halvora::app {

// A StatusNotifier host reports the wheel over the tray icon with the item's Scroll(delta,
// orientation) call. Qt 6's own item answers that call and drops it, and QSystemTrayIcon has no
// signal for it; everything else about the item (icon, tool tip, the exported menu, the clicks)
// Qt does well. So the item interface of Qt's exported object gets a second adaptor, ours:
// QtDBus answers an interface from the adaptor attached last, so ours takes every call, hears
// Scroll itself and passes each other method, property and signal through to Qt's adaptor.
// Qt's adaptor is reached only through the meta-object and QtDBus's public API, and only where it
// has exactly the members this passes through; anything else leaves Qt's item as it is.
//
// Main thread only; call it once the tray icon is shown (Qt exports its item then).
namespace statusnotifier {

using ScrollHandler = std::function<void(int delta, const QString& orientation)>;

// Attaches the adaptor to Qt's item of this process, and checks over the session bus that it is
// ours that answers. False, after one line on standard error, where Qt's item is not the one this
// expects; a failed check later says so the same way. Either way the tray goes on as Qt made it,
// without the wheel.
bool hearScroll(ScrollHandler handler);

} // namespace statusnotifier
} // namespace halvora::app
