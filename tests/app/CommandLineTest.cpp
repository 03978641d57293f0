/*
 * Fixes how the command line is read and what the program says about displays, help and its
 * version. Each test runs a table of cases through one function, with a trace that names the
 * failing row. The parsers receive the whole argument list with the program's path in front. The
 * platform, the display names and the Xwayland answer are passed in as arguments, so the tests
 * need no change to the process environment.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

using namespace halvora::app;

namespace {

// The words after the option count by position: directory, suffix, appearance. The last field of
// the expected request is true unless the third word is exactly "light", so "Light" and "dark"
// both leave it true. To ask for light without a suffix, an empty word has to hold the suffix's
// place.
TEST(CommandLine, ScreenshotOptionTakesDirectorySuffixAndLight) {
    struct Case {
        QStringList arguments;
        // Empty when there is no request: the option is absent or misspelt, or no directory
        // follows it.
        std::optional<ScreenshotRequest> expected;
    };
    const Case cases[] = {
        {{"halvora", "--render-screenshots", "/tmp/s", "-pl", "light"},
         ScreenshotRequest{"/tmp/s", "-pl", false}},
        {{"halvora", "--render-screenshots", "/tmp/s"}, ScreenshotRequest{"/tmp/s", "", true}},
        {{"halvora", "--render-screenshots", "/tmp/s", "-de"}, ScreenshotRequest{"/tmp/s", "-de", true}},
        {{"halvora", "--render-screenshots", "/tmp/s", "", "light"}, ScreenshotRequest{"/tmp/s", "", false}},
        {{"halvora", "--render-screenshots", "/tmp/s", "-pl", "Light"},
         ScreenshotRequest{"/tmp/s", "-pl", true}},
        {{"halvora", "--render-screenshots", "/tmp/s", "-pl", "dark"},
         ScreenshotRequest{"/tmp/s", "-pl", true}},
        {{"halvora", "--render-screenshots", "/tmp/s", "-pl", "light", "extra"},
         ScreenshotRequest{"/tmp/s", "-pl", false}},
        {{"halvora", "--demo", "--render-screenshots", "out"}, ScreenshotRequest{"out", "", true}},
        // The first occurrence counts, even when a later one follows.
        {{"halvora", "--render-screenshots", "a", "--render-screenshots", "b"},
         ScreenshotRequest{"a", "--render-screenshots", true}},
        {{"halvora", "--render-screenshots"}, std::nullopt},
        {{"halvora"}, std::nullopt},
        {{}, std::nullopt},
        {{"halvora", "--render-screenshot", "/tmp/s"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The arguments are joined with spaces, so an empty one shows up as two spaces in a row.
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(parseScreenshotRequest(c.arguments), c.expected);
    }
}

// The three ways to choose a backend, "--backend x", "--backend=x" and "--demo", feed one choice.
// Agreeing repeats are accepted and differing ones are an error. With an error the choice stays
// automatic, so a caller has to look at the error text to tell a bad command line from one that
// names no backend.
TEST(CommandLine, BackendOptionForcesOneAndDemoIsTheSimulatedOne) {
    using enum BackendChoice;
    struct Case {
        QStringList arguments;
        BackendChoice choice;
        const char* error; ///< a part of the error text, nullptr for none
    };
    // A misspelt option such as "--backends" passes without an error, while a misspelt value is
    // reported. "--backend=" has a value, the empty one, and so names an unknown backend; a bare
    // "--backend" at the end has none and gets "needs a value".
    const Case cases[] = {
        {{"halvora"}, automatic, nullptr},
        {{}, automatic, nullptr},
        {{"halvora", "--backend", "sim"}, simulated, nullptr},
        {{"halvora", "--backend", "pipewire"}, pipewire, nullptr},
        {{"halvora", "--backend=sim"}, simulated, nullptr},
        {{"halvora", "--backend=pipewire"}, pipewire, nullptr},
        {{"halvora", "--demo"}, simulated, nullptr},
        // Said twice the same way is still one choice.
        {{"halvora", "--demo", "--backend", "sim"}, simulated, nullptr},
        {{"halvora", "--backend", "pipewire", "--backend=pipewire"}, pipewire, nullptr},
        // Only after the program path, and only the exact spellings.
        {{"--demo"}, automatic, nullptr},
        {{"halvora", "--demo=1"}, automatic, nullptr},
        {{"halvora", "--backends", "sim"}, automatic, nullptr},
        {{"halvora", "--backend", "Sim"}, automatic, "unknown backend \"Sim\""},
        {{"halvora", "--backend", "pulse"}, automatic, "unknown backend \"pulse\""},
        {{"halvora", "--backend="}, automatic, "unknown backend \"\""},
        {{"halvora", "--backend"}, automatic, "needs a value"},
        {{"halvora", "--demo", "--backend", "pipewire"}, automatic, "contradicts"},
        {{"halvora", "--backend=pipewire", "--backend=sim"}, automatic, "contradicts"},
        // The value is taken as the value even when it looks like an option.
        {{"halvora", "--backend", "--demo"}, automatic, "unknown backend \"--demo\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const BackendRequest request = parseBackendRequest(c.arguments);
        EXPECT_EQ(request.choice, c.choice);
        // A row without an error needs an empty text, so a message on a valid command line fails
        // too.
        if (c.error == nullptr) {
            EXPECT_TRUE(request.error.isEmpty()) << request.error.toStdString();
        } else {
            EXPECT_TRUE(request.error.contains(QLatin1String(c.error))) << request.error.toStdString();
            // A wrong or absent value has to be answered with the accepted spellings. A
            // contradiction is exempt, because both of its values were valid ones.
            EXPECT_TRUE(request.error.contains(QLatin1String("--backend sim or --backend pipewire")) ||
                        request.error.contains(QLatin1String("contradicts")))
                << "the error says what is accepted";
        }
    }
}

// The chosen platform decides which display counts. With none chosen either kind is enough, "xcb"
// needs the X11 one and "wayland" or "wayland-egl" the Wayland one, while "offscreen", "minimal"
// and "vnc" need neither.
TEST(CommandLine, MissingDisplayIsReportedOnlyWhereAWindowingPlatformNeedsOne) {
    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
        bool expectMessage;
    };
    // The crossed rows matter most: "xcb" with just "wayland-0", and "wayland" with just ":0",
    // both get the message although a display is named. A display name of blanks counts as unset.
    const Case cases[] = {
        {"", "", "", true},
        {"", ":0", "", false},
        {"", "", "wayland-0", false},
        {"xcb", "", "", true},
        {"xcb", "", "wayland-0", true},
        {"xcb", ":1", "", false},
        {"wayland", ":0", "", true},
        {"wayland", "", "wayland-0", false},
        {"wayland-egl", "", "wayland-0", false},
        {"offscreen", "", "", false},
        {"minimal", "", "", false},
        {"vnc:size=800x600", "", "", false},
        {"", "   ", "", true},
    };
    for (const auto& c : cases) {
        // The first operand has to be a std::string: adding "|" to a plain char pointer would not
        // compile.
        SCOPED_TRACE(std::string(c.platform) + "|" + c.display + "|" + c.wayland);
        const auto message = missingDisplayMessage(c.platform, c.display, c.wayland, "build/default/src/app/halvora");
        EXPECT_EQ(message.has_value(), c.expectMessage);
        // The expectation above doesn't stop the test, so the text is read only after checking
        // that there is one.
        if (message) {
            EXPECT_FALSE(message->contains('\n')) << "one line";
            EXPECT_TRUE(message->contains("run: build/default/src/app/halvora --render-screenshots DIR"));
        }
    }
}

// "xcb" is preferred when no platform was chosen, both displays are named and Xwayland answers. An
// empty result means no preference, which leaves an explicit choice as it is.
TEST(CommandLine, AWaylandSessionWithXwaylandRunsOnX11UnlessAPlatformIsChosen) {
    struct Case {
        const char* name;
        QString platform, display, wayland;
        bool xwaylandUp;
        std::optional<QString> expected;
    };
    // The first row meets all the conditions. Each later row changes a single one of them, so a
    // failure points at the condition that was missed.
    const Case cases[] = {
        {"Wayland with Xwayland", "", ":0", "wayland-1", true, QString("xcb")},
        {"Xwayland not answering", "", ":0", "wayland-1", false, std::nullopt},
        {"Wayland without Xwayland", "", "", "wayland-1", true, std::nullopt},
        {"plain X11", "", ":0", "", true, std::nullopt},
        {"Wayland asked for", "wayland", ":0", "wayland-1", true, std::nullopt},
        {"X11 asked for", "xcb", ":0", "wayland-1", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe is a callable that answers from the row, so no X server has to run for the
        // test.
        EXPECT_EQ(preferredPlatform(c.platform, c.display, c.wayland, [&] { return c.xwaylandUp; }), c.expected);
    }
}

// The hint repeats the program's name as it was given, puts a path with a space in quotes so that
// it can be pasted into a shell, and falls back to "halvora" for an empty name.
TEST(CommandLine, TheScreenshotHintNamesTheProgramAsItWasStarted) {
    const struct {
        const char* program;
        const char* command;
    } cases[] = {
        {"halvora", "run: halvora --render-screenshots"},                        // found on the PATH
        {"./halvora", "run: ./halvora --render-screenshots"},                    // from the build folder
        {"/opt/my apps/halvora", "run: '/opt/my apps/halvora' --render-screenshots"}, // one word for the shell
        {"", "run: halvora --render-screenshots"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // Looks for the command inside the hint, which leaves the wording around it free to
        // change.
        EXPECT_TRUE(screenshotHint(c.program).contains(c.command)) << screenshotHint(c.program).toStdString();
    }
}

// The first of the two options on the line wins, with no fixed rank between them: "--version
// --help" asks for the version. Other options before it, such as "--demo", don't hide it.
TEST(CommandLine, HelpAndVersionAnswerBeforeAnythingElse) {
    const struct {
        QStringList arguments;
        InfoRequest expected;
    } cases[] = {
        {{"halvora"}, InfoRequest::none},
        {{"halvora", "--help"}, InfoRequest::help},
        {{"halvora", "--demo", "--version"}, InfoRequest::version},
        {{"halvora", "--version", "--help"}, InfoRequest::version},
        {{"--help"}, InfoRequest::none}, // the program's own path is not an option
        {{"halvora", "--render-screenshots", "/tmp/out"}, InfoRequest::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(parseInfoRequest(c.arguments), c.expected);
    }
    // GNU form: "program version" on the first line; the help starts with the usage line and lists
    // every option the program reads.
    EXPECT_EQ(versionText("1.2.3"), "halvora 1.2.3\n");
    const QString help = helpText("1.2.3");
    EXPECT_TRUE(help.startsWith("Usage: halvora [OPTION]...\n"));
    // The list is kept by hand: an option added to the program is not checked here until it is
    // named.
    for (const char* option : {"--backend", "--demo", "--render-screenshots", "--help", "--version"})
        EXPECT_TRUE(help.contains(option)) << option;
    // The closing line break keeps the shell's next prompt on a line of its own.
    EXPECT_TRUE(help.endsWith('\n'));
}

} // namespace
