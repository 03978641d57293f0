#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace halvora::app {

// `--render-screenshots DIR [SUFFIX] [light]`: render the panels off screen and exit.
struct ScreenshotRequest {
    QString outputDirectory;
    QString languageSuffix; // inserted into the file names, may be empty
    bool dark = true;       // false only for an explicit "light"
    bool operator==(const ScreenshotRequest&) const = default;
};

inline constexpr const char* kRenderScreenshotsOption = "--render-screenshots";
inline constexpr const char* kDemoOption = "--demo";
inline constexpr const char* kBackendOption = "--backend";

// Which audio system to run on: PipeWire when a session is reachable, else the simulated one
// (automatic); or one of them by `--backend sim|pipewire` (also `--backend=...`); `--demo` is
// `--backend sim`.
enum class BackendChoice { automatic, pipewire, simulated };

struct BackendRequest {
    BackendChoice choice = BackendChoice::automatic;
    // Why the arguments name no usable backend (an unknown or missing value, or two different
    // choices); empty when they are fine.
    QString error;
    bool operator==(const BackendRequest&) const = default;
};

BackendRequest parseBackendRequest(const QStringList& arguments);

// Scans from the first argument (the program path) for the first "--render-screenshots". The option
// as the last argument is ignored and the program starts normally.
std::optional<ScreenshotRequest> parseScreenshotRequest(const QStringList& arguments);

// `--help` and `--version`, answered on standard output before anything starts; the first of
// them on the command line wins.
enum class InfoRequest { none, help, version };
InfoRequest parseInfoRequest(const QStringList& arguments);
QString helpText(const QString& version);
QString versionText(const QString& version);

// How to render the panels without a display, naming the program as it was started (arguments[0]):
// a path typed to reach it works again from the same place, a bare name was found on the PATH.
QString screenshotHint(const QString& program);

// When a windowing platform is about to be used with no display to connect to, the one line that
// says so (and how to render the panels without one); nothing when start-up can go ahead. Decided
// before the toolkit starts, so the user never sees its own abort message instead.
std::optional<QString> missingDisplayMessage(const QString& qpaPlatform, const QString& display,
                                             const QString& waylandDisplay, const QString& program);

// The platform plugin to start Qt on, when Qt's own choice would not do: in a Wayland session with
// Xwayland, X11 ("xcb"), where the panel may put itself next to the bar; a Wayland client cannot
// place a window at all. An explicit QT_QPA_PLATFORM is always kept. `xwaylandReachable` is asked
// only when the answer depends on it.
std::optional<QString> preferredPlatform(const QString& qpaPlatform, const QString& display,
                                         const QString& waylandDisplay, const std::function<bool()>& xwaylandReachable);

} // namespace halvora::app
