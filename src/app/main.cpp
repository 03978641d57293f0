#include "app/AboutPanel.h"
#include "app/Backend.h"
#include "app/CommandLine.h"
#include "app/HangRecovery.h"
#include "app/Compositing.h"
#include "app/MakerSite.h"
#include "app/QuitOnSignal.h"
#include "app/RestartInPlace.h"
#include "app/ScreenshotRenderer.h"
#include "app/Shell.h"
#include "app/SingleInstance.h"
#include "app/Translations.h"
#include "app/UpdateChecker.h"
#include "app/Version.h"
#include "ui/InterfaceLanguage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QFontDatabase>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <vector>

using namespace halvora::app;

namespace {

void nameTheApplication() {
    QCoreApplication::setOrganizationName(QStringLiteral("Halvora"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvora"));
    QCoreApplication::setApplicationVersion(QLatin1String(kShortVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("halvora"));
}

// The panel is drawn in Inter, live and in its screenshots alike, wherever the font is installed.
void useInterfaceFont() {
    if (QFontDatabase::families().contains(QStringLiteral("Inter")))
        QGuiApplication::setFont(QFont(QStringLiteral("Inter")));
}

int renderScreenshotsAndExit(int argc, char** argv, const ScreenshotRequest& request) {
    // No display needed, and the same pixels on every machine: offscreen, software-rendered, at
    // pixel scale 2, in Inter.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    nameTheApplication();
    const Translations translations(storedInterfaceLanguage());
    useInterfaceFont();
    QTextStream out(stdout);
    renderScreenshots(request, out);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    nameProcessAfter(argv[0]);
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    switch (parseInfoRequest(arguments)) {
    case InfoRequest::help:
        std::fputs(qPrintable(helpText(QLatin1String(kShortVersion))), stdout);
        return 0;
    case InfoRequest::version:
        std::fputs(qPrintable(versionText(QLatin1String(kShortVersion))), stdout);
        return 0;
    case InfoRequest::none:
        break;
    }

    if (const auto request = parseScreenshotRequest(arguments))
        return renderScreenshotsAndExit(argc, argv, *request);

    const BackendRequest backendRequest = parseBackendRequest(arguments);
    if (!backendRequest.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(backendRequest.error));
        return 2;
    }

    if (const auto message =
            missingDisplayMessage(qEnvironmentVariable("QT_QPA_PLATFORM"), qEnvironmentVariable("DISPLAY"),
                                  qEnvironmentVariable("WAYLAND_DISPLAY"), arguments.value(0))) {
        std::fprintf(stderr, "%s\n", qPrintable(*message));
        return 1;
    }
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const std::optional<QString> preferred =
        preferredPlatform(platform, qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY"),
                          [] { return x11DisplayReachable(qgetenv("DISPLAY")); });
    const bool usesX11 = platform == QLatin1String("xcb") ||
                         (platform.isEmpty() && qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty());
    if (usesX11 && !x11DisplayReachable(qgetenv("DISPLAY"))) {
        std::fprintf(stderr, "halvora: cannot open the display \"%s\"; %s\n", qgetenv("DISPLAY").constData(),
                     qPrintable(screenshotHint(arguments.value(0))));
        return 1;
    }

    // The panel is small and flat: the software scene graph draws its first frame in about 11 ms
    // where bringing up OpenGL took about 85 ms (Xvfb, measured with HALVORA_TRACE_TIMING), and it
    // loads no GPU driver into a program that idles all day. QT_QUICK_BACKEND still overrides it.
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Asked for on the command line rather than in the environment, so programs started from here
    // (a browser, a relaunch) make their own choice.
    std::vector<char*> qtArguments(argv, argv + argc);
    QByteArray platformArgument = preferred ? preferred->toLocal8Bit() : QByteArray();
    char platformOption[] = "-platform";
    if (preferred) {
        qtArguments.push_back(platformOption);
        qtArguments.push_back(platformArgument.data());
    }
    int qtArgumentCount = static_cast<int>(qtArguments.size());
    qtArguments.push_back(nullptr);
    QApplication app(qtArgumentCount, qtArguments.data());
    nameTheApplication();
    useInterfaceFont();
    const Translations translations(storedInterfaceLanguage());
    // A tray program: closing the about window or an alert must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QuitOnSignal quitOnSignal;

    // A relaunch (after a language change) starts while the instance it replaces is still quitting:
    // let that one go first, or this launch would hand over to it and both would be gone.
    if (const qint64 replaced = qEnvironmentVariableIntValue(halvora::ui::kReplacesInstanceVariable);
        replaced > 1) {
        qunsetenv(halvora::ui::kReplacesInstanceVariable);
        if (!waitForProcessToEnd(replaced, std::chrono::seconds(10)))
            std::fprintf(stderr, "halvora: the instance being replaced is still running\n");
    }
    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Claim::handedToRunningInstance:
        return 0;
    case SingleInstance::Claim::failed:
        std::fprintf(stderr, "halvora: could not check for a running instance; starting anyway\n");
        break;
    case SingleInstance::Claim::primary:
        break;
    }

    QString notice;
    const auto backend = Backend::create(backendRequest.choice, &app, notice);
    if (!notice.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(notice));
    if (!backend) return 1;
    const HangRecovery hangRecovery(argc, argv, backend->audioLoopBeats());

    const QString siteAddress = configuredSiteAddress();
    const auto site = validatedSite(siteAddress);
    if (!siteAddress.isEmpty() && !site)
        std::fprintf(stderr, "halvora: ignoring the site \"%s\": only https:// home pages are used\n",
                     qPrintable(siteAddress));

    UpdateChecker::Options options;
    options.site = site;
    options.localBuild = parseLocalBuild(std::string_view(kBuild));
    options.localShortVersion = QLatin1String(kShortVersion);
    UpdateChecker updates(options);
    AboutPanel about(site, QLatin1String(kShortVersion));
    Shell shell(*backend, updates, about);

    QObject::connect(&instance, &SingleInstance::activationRequested, &shell, &Shell::showPanel);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &shell, &Shell::shutdown);

    // Start-up and panel timings for performance checks; off unless asked for.
    const bool trace = qEnvironmentVariableIsSet("HALVORA_TRACE_TIMING");
    if (trace) {
        QObject::connect(&shell, &Shell::panelShown, [](qint64 nanoseconds) {
            std::fprintf(stderr, "timing: panel first frame %.1f ms after the request\n",
                         static_cast<double>(nanoseconds) / 1e6);
        });
    }
    // From here on nothing waits on files or devices before the event loop.
    quitOnSignal.handOverToEventLoop();
    shell.start();
    if (trace) {
        QTimer::singleShot(0, [&] {
            std::fprintf(stderr, "timing: tray icon shown %.1f ms after launch (tray: %s)\n",
                         static_cast<double>(sinceLaunch.nsecsElapsed()) / 1e6,
                         shell.hasTrayIcon() ? "yes" : "no");
        });
    }
    return app.exec();
}
