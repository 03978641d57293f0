#include "app/CommandLine.h"

namespace halvora::app {

std::optional<ScreenshotRequest> parseScreenshotRequest(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QLatin1String(kRenderScreenshotsOption));
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    ScreenshotRequest request;
    request.outputDirectory = arguments.at(at + 1);
    if (at + 2 < arguments.size()) request.languageSuffix = arguments.at(at + 2);
    request.dark = !(at + 3 < arguments.size() && arguments.at(at + 3) == QLatin1String("light"));
    return request;
}

bool wantsDemo(const QStringList& arguments) {
    return arguments.mid(1).contains(QLatin1String(kDemoOption));
}

std::optional<QString> missingDisplayMessage(const QString& qpaPlatform, const QString& display,
                                             const QString& waylandDisplay) {
    // Only the platforms that need a display server; offscreen, vnc and the like need none.
    const QString platform = qpaPlatform.section(QLatin1Char(':'), 0, 0).trimmed();
    const bool windowing = platform.isEmpty() || platform == QLatin1String("xcb") ||
                           platform.startsWith(QLatin1String("wayland"));
    if (!windowing) return std::nullopt;
    const bool haveX = !display.trimmed().isEmpty();
    const bool haveWayland = !waylandDisplay.trimmed().isEmpty();
    if (platform == QLatin1String("xcb") ? haveX : platform.isEmpty() ? haveX || haveWayland : haveWayland)
        return std::nullopt;
    return QStringLiteral("halvora: no display to show the tray icon on (DISPLAY and WAYLAND_DISPLAY are "
                          "unset); to render the panels without one, run: halvora --render-screenshots DIR "
                          "[SUFFIX] [light]");
}

} // namespace halvora::app
