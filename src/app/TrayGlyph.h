#pragma once

#include <QIcon>
#include <QString>

namespace halvora::app {

// The theme name of the symbolic tray glyph, installed under hicolor/symbolic/apps.
inline constexpr auto kTraySymbolicIconName = "halvora-symbolic";

// The tray icon. A StatusNotifier host draws an icon by its theme name when it can and recolours
// a "-symbolic" icon to its own panel's text colour, which neither the desktop's colour scheme nor
// Qt can know. So, when the desktop's icon theme holds the symbolic glyph, the icon carries that
// name (Qt's StatusNotifier item exports it as IconName); its pixmaps, which XEmbed trays and
// hosts without the theme draw, are the light or dark variant for the desktop's scheme.
QIcon trayGlyph(bool desktopIsDark);

} // namespace halvora::app
