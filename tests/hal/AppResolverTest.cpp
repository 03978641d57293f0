/*
 * Checks how an audio process is traced to the user-facing application that owns it. The owner is
 * sought in three steps: the process itself, then its responsible process, then the longest bundle
 * identifier that prefixes its own. Candidates must pass isUserApp in each step, which is why
 * background agents are listed among the running applications. A small fake workspace supplies the
 * responsible process, while the tests hand in the application list directly.
 */
#include "audio/hal/AppResolver.h"

#include <gtest/gtest.h>

#include <map>

namespace halvora::hal {
namespace {

/// Running applications are passed in; only the responsible-process look-up comes from here.
class ResponsibleWorkspace final : public Workspace {
public:
    // Maps a pid to the pid responsible for it.
    std::map<std::int32_t, std::int32_t> responsible;
    // When false, each look-up fails whatever the map holds.
    bool available = true;

    // Empty, so an owner can only come from the list passed to owningApp.
    std::vector<RunningApplication> runningApplications() const override { return {}; }
    std::optional<std::int32_t> responsiblePID(std::int32_t pid) const override {
        if (!available) return std::nullopt;
        const auto found = responsible.find(pid);
        if (found == responsible.end()) return std::nullopt;
        return found->second;
    }
};

// The defaults describe an application that isUserApp accepts, so a case names only what it
// changes.
RunningApplication app(std::int32_t pid, std::optional<std::string> bundleID,
                       ActivationPolicy policy = ActivationPolicy::regular,
                       std::optional<std::string> extension = std::string("app")) {
    RunningApplication a;
    a.pid = pid;
    a.bundleIdentifier = std::move(bundleID);
    a.bundlePathExtension = std::move(extension);
    a.activationPolicy = policy;
    // Read from the field because the parameter has already been moved from.
    a.localizedName = a.bundleIdentifier;
    return a;
}

TEST(AppResolverIsUserApp, NeedsBundleIDAppBundleAndAForegroundPolicy) {
    struct Case {
        const char* what;
        RunningApplication app;
        bool expected;
    };
    // Each rejected row spoils one condition of the accepted first row. The identifier only has to
    // be present, so an empty string passes where nullopt does not.
    const std::vector<Case> cases = {
        {"regular application", app(1, "x.y.App"), true},
        {"accessory (tray) application", app(1, "x.y.Tray", ActivationPolicy::accessory), true},
        {"background agent", app(1, "x.y.Agent", ActivationPolicy::prohibited), false},
        {"no bundle identifier", app(1, std::nullopt), false},
        {"empty bundle identifier is still one", app(1, ""), true},
        {"no bundle location", app(1, "x.y.Tool", ActivationPolicy::regular, std::nullopt), false},
        {"bundle is not an .app", app(1, "x.y.Plugin", ActivationPolicy::regular, "appex"), false},
        {"extension compared exactly", app(1, "x.y.Loud", ActivationPolicy::regular, "APP"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppResolver::isUserApp(c.app), c.expected) << c.what;
}

TEST(AppResolverBestPrefixMatch, LongestOwnerFollowedByADot) {
    struct Case {
        std::string identifier;
        std::vector<std::string> among;
        std::optional<std::string> expected;
    };
    // A candidate owns an identifier that equals it or continues it with a dot. "x.y.App.z" starts
    // with "x.y.A", but the next character is "p", so the shorter "x.y" wins. The first two rows
    // swap the candidates to show that length decides, not position.
    const std::vector<Case> cases = {
        {"x.y.App", {"x.y", "x.y.App"}, "x.y.App"},
        {"x.y.App", {"x.y.App", "x.y"}, "x.y.App"},
        {"x.y.App.z", {"x.y.A", "x.y"}, "x.y"},
        {"x.y.Player.audio.worker", {"x.y.Play", "x.y.Player"}, "x.y.Player"},
        {"x.y.Player.audio.worker", {"x.y.Play"}, std::nullopt},
        {"x.y.App", {"x.y.App.helper"}, std::nullopt}, // a longer identifier never owns a shorter one
        {"", {"", "x"}, std::nullopt},                 // an empty identifier never matches
        {"x.y", {}, std::nullopt},
        {"x.y", {"", "x"}, "x"}, // an empty candidate owns nothing
        {"a.b.c", {"a.b", "a.b"}, "a.b"},
    };
    for (const auto& c : cases) {
        // Used for the failure message only; the quotes make an empty candidate visible.
        std::string among;
        for (const auto& a : c.among)
            among += "'" + a + "' ";
        EXPECT_EQ(AppResolver::bestPrefixMatch(c.identifier, c.among), c.expected)
            << "'" << c.identifier << "' among " << among;
    }
}

TEST(AppResolverOwningApp, FirstAnswerWins) {
    // A browser (pid 100), its audio helper (pid 101, a background agent of its own), a call app
    // (pid 200) whose recorder (pid 201) is no application, and a background agent (pid 300).
    const std::vector<RunningApplication> running = {
        app(300, "org.example.Agent", ActivationPolicy::prohibited),
        app(100, "org.example.Browser"),
        app(101, "org.example.Browser.helper", ActivationPolicy::prohibited),
        app(200, "org.example.Call"),
        app(210, "org.example"),
        app(220, "org.example.Call", ActivationPolicy::accessory), // a second instance
    };
    struct Case {
        const char* what;
        std::int32_t pid;
        std::string bundleID;
        std::map<std::int32_t, std::int32_t> responsible;
        // nullopt means that no step finds an owner.
        std::optional<std::int32_t> expectedPID;
    };
    // Pid 401 has a responsible process, but 300 is a background agent, so the search goes on to
    // the prefix. For pid 402, "org.example.Call" beats "org.example", and 200 is listed before
    // its equal 220. For pid 403 the longest prefix belongs to agent 300, which is passed over for
    // 210. The identifier "zzz" given for pid 101 has no prefix owner, so only the responsible
    // process can lead to 100.
    const std::vector<Case> cases = {
        {"the process's own application", 100, "anything", {}, 100},
        {"own application wins over the responsible one", 100, "", {{100, 200}}, 100},
        {"helper agent resolved through its responsible process", 101, "zzz", {{101, 100}}, 100},
        {"responsible process that is itself", 300, "", {{300, 300}}, std::nullopt},
        {"responsible pid 0 is ignored", 400, "", {{400, 0}}, std::nullopt},
        {"responsible process that is no user app, then the prefix",
         401,
         "org.example.Call.recorder",
         {{401, 300}},
         200},
        {"prefix: the longest owner, first of equals in list order",
         402,
         "org.example.Call.recorder",
         {},
         200},
        {"prefix ignores background agents", 403, "org.example.Agent.x", {}, 210},
        {"prefix needs the dot", 404, "org.exampleX", {}, std::nullopt},
        {"empty bundle identifier", 405, "", {}, std::nullopt},
        {"nothing owns it", 406, "com.other", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new workspace per case keeps one row's responsible pids out of the next.
        ResponsibleWorkspace workspace;
        workspace.responsible = c.responsible;
        const auto owner = AppResolver::owningApp(workspace, c.pid, c.bundleID, running);
        if (c.expectedPID) {
            // Must stop the test on failure, since the next line dereferences the owner.
            ASSERT_TRUE(owner.has_value()) << c.what;
            EXPECT_EQ(owner->pid, *c.expectedPID) << c.what;
        } else {
            // The message is evaluated only when the check fails, and then the owner has a value
            // to read.
            EXPECT_FALSE(owner.has_value()) << c.what << " gave pid " << owner->pid;
        }
    }
}

TEST(AppResolverOwningApp, WithoutAResponsibleLookupTheHelperFallsToItsPrefix) {
    const std::vector<RunningApplication> running = {
        app(100, "org.example.Browser"),
        app(101, "org.example.Browser.helper", ActivationPolicy::prohibited),
    };
    ResponsibleWorkspace workspace;
    workspace.available = false;
    // The map holds the right answer on purpose, although the look-up is switched off.
    workspace.responsible = {{101, 100}};
    const auto owner = AppResolver::owningApp(workspace, 101, "org.example.Browser.helper", running);
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->pid, 100);
    // This identifier has no prefix owner, so the map entry for 101 would be the only way to reach
    // 100. An empty result shows that the first owner came from the prefix.
    EXPECT_FALSE(AppResolver::owningApp(workspace, 101, "net.other.helper", running).has_value());
}

} // namespace
} // namespace halvora::hal
