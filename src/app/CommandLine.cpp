/*
 * Turns argument lists and environment values into small request values and texts, leaving
 * printing and exiting to the caller. The parsers scan the same list independently and pass over
 * arguments they do not know, so none of them reports an unknown option. The display functions
 * take the environment's values as parameters, and preferredPlatform() asks about XWayland through
 * a callback, so their results depend on what is passed in.
 */
#include "app/CommandLine.h"

namespace halvora::app {

// The values are positional: "--render-screenshots out _de light" gives the directory out, the
// suffix _de and the light appearance. "light" counts only as the third value, so it needs a
// suffix before it, which may be empty. Without a directory there is no request.
std::optional<ScreenshotRequest> parseScreenshotRequest(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QLatin1String(kRenderScreenshotsOption));
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    ScreenshotRequest request;
    request.outputDirectory = arguments.at(at + 1);
    if (at + 2 < arguments.size()) request.languageSuffix = arguments.at(at + 2);
    request.dark = !(at + 3 < arguments.size() && arguments.at(at + 3) == QLatin1String("light"));
    return request;
}

BackendRequest parseBackendRequest(const QStringList& arguments) {
    const QString option = QLatin1String(kBackendOption);
    const QString usage = QStringLiteral("; use --backend sim or --backend pipewire");
    BackendRequest request;
    // Each choice must agree with those before it: "--demo --backend pipewire" asks for both.
    auto choose = [&](BackendChoice choice, const QString& spelling) {
        // The first error is kept, and choices after it change nothing. Repeating the same choice
        // is accepted.
        if (!request.error.isEmpty()) return;
        if (request.choice != BackendChoice::automatic && request.choice != choice)
            request.error = QStringLiteral("halvora: %1 contradicts an earlier backend choice").arg(spelling);
        else
            request.choice = choice;
    };
    // Element 0 is the program's name, not an option.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String(kDemoOption)) {
            choose(BackendChoice::simulated, argument);
            continue;
        }
        std::optional<QString> value;
        if (argument == option) {
            if (i + 1 >= arguments.size()) {
                if (request.error.isEmpty())
                    request.error = QStringLiteral("halvora: --backend needs a value") + usage;
                break;
            }
            // Advancing i consumes the value, so it is not read again as an option: "--backend
            // --demo" reports an unknown backend "--demo" instead of choosing the simulated one.
            value = arguments.at(++i);
        } else if (argument.startsWith(option + QLatin1Char('='))) {
            // Skips the option and the equals sign, so "--backend=sim" leaves "sim". "--backend="
            // leaves an empty value that still counts as given and is reported as unknown.
            value = argument.mid(option.size() + 1);
        }
        if (!value) continue;
        if (*value == QLatin1String("sim"))
            choose(BackendChoice::simulated, option + QLatin1Char(' ') + *value);
        else if (*value == QLatin1String("pipewire"))
            choose(BackendChoice::pipewire, option + QLatin1Char(' ') + *value);
        else if (request.error.isEmpty())
            request.error = QStringLiteral("halvora: unknown backend \"%1\"").arg(*value) + usage;
    }
    // A choice made before the error is withdrawn: "--demo --backend pipewire" ends as automatic
    // with an error. Callers must therefore look at error before acting on choice.
    if (!request.error.isEmpty()) request.choice = BackendChoice::automatic;
    return request;
}

// Whichever of the two options comes first wins.
InfoRequest parseInfoRequest(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--help")) return InfoRequest::help;
        if (arguments.at(i) == QLatin1String("--version")) return InfoRequest::version;
    }
    return InfoRequest::none;
}

// The default described for --backend is the rule Backend::create() carries out, so a change there
// needs one here.
QString helpText(const QString& version) {
    return QStringLiteral(
               "Usage: halvora [OPTION]...\n"
               "Per-application volume, mute, output device, equalizer and recording for every\n"
               "application that plays sound, from a tray icon. Halvora %1.\n"
               "\n"
               "  --backend sim|pipewire   the audio system to use (default: PipeWire when a session\n"
               "                           is reachable, else the simulated one)\n"
               "  --demo                   the same as --backend sim\n"
               "  --render-screenshots DIR [SUFFIX] [light]\n"
               "                           render the panels with demonstration data to DIR as\n"
               "                           panelSUFFIX.png, eqSUFFIX.png and settingsSUFFIX.png (dark\n"
               "                           unless \"light\"); needs no display\n"
               "  --help                   show this help and exit\n"
               "  --version                show the version and exit\n"
               "\n"
               "A second start opens the running instance's panel. halvora-ctl(1) changes a running\n"
               "Halvora from the command line.\n")
        .arg(version);
}

QString versionText(const QString& version) {
    return QStringLiteral("halvora %1\n").arg(version);
}

QString screenshotHint(const QString& program) {
    QString command = program.isEmpty() ? QStringLiteral("halvora") : program;
    // A path such as /opt/my apps/halvora is quoted so that the shell keeps it as one word.
    if (command.contains(QLatin1Char(' '))) command = QLatin1Char('\'') + command + QLatin1Char('\'');
    return QStringLiteral("to render the panels without one, run: %1 --render-screenshots DIR [SUFFIX] [light]")
        .arg(command);
}

// A result means the tray icon cannot be shown; nullopt means nothing stands in the way as far as
// the variables tell. They are checked for content, and no connection is tried.
std::optional<QString> missingDisplayMessage(const QString& qpaPlatform, const QString& display,
                                             const QString& waylandDisplay, const QString& program) {
    // Only the platforms that need a display server; offscreen, vnc and the like need none.
    const QString platform = qpaPlatform.section(QLatin1Char(':'), 0, 0).trimmed();
    // Anything after a colon was cut off above, so "xcb:option" counts as xcb; the prefix test
    // also accepts names such as "wayland-egl". An empty name means that no platform was asked
    // for.
    const bool windowing = platform.isEmpty() || platform == QLatin1String("xcb") ||
                           platform.startsWith(QLatin1String("wayland"));
    if (!windowing) return std::nullopt;
    const bool haveX = !display.trimmed().isEmpty();
    const bool haveWayland = !waylandDisplay.trimmed().isEmpty();
    // xcb needs DISPLAY and wayland needs WAYLAND_DISPLAY, while an unnamed platform is content
    // with either. With no platform named and just WAYLAND_DISPLAY set, there is no message.
    if (platform == QLatin1String("xcb") ? haveX : platform.isEmpty() ? haveX || haveWayland : haveWayland)
        return std::nullopt;
    return QStringLiteral("halvora: no display to show the tray icon on (DISPLAY and WAYLAND_DISPLAY are "
                          "unset); ") +
           screenshotHint(program);
}

// Prefers xcb when both displays are set and no platform was named; an explicit platform is never
// overridden. nullopt means no preference.
std::optional<QString> preferredPlatform(const QString& qpaPlatform, const QString& display,
                                         const QString& waylandDisplay, const std::function<bool()>& xwaylandReachable) {
    if (!qpaPlatform.isEmpty() || waylandDisplay.isEmpty() || display.isEmpty()) return std::nullopt;
    // Asked last, so the callback is not run when the variables already decide, and it may be left
    // empty in those cases.
    if (!xwaylandReachable()) return std::nullopt;
    return QStringLiteral("xcb");
}

} // namespace halvora::app
