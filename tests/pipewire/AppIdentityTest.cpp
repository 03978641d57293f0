// Who a process is to the user: desktop entries, /proc, and the identifier rules.

#include "platform/pipewire/AppIdentity.h"
#include "platform/pipewire/IdentityWorker.h"
#include "platform/pipewire/PipeWireHardware.h"
#include "platform/pipewire/PipeWireWorkspace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halvora::pw {
namespace {

namespace fs = std::filesystem;

} // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stand in halvora::pw itself,
// outside the unnamed namespace. With it a failed EXPECT_EQ shows the fields instead of raw bytes.
void PrintTo(const AppIdentity& identity, std::ostream* out) {
    *out << "{" << identity.identifier << ", " << identity.name << ", " << identity.icon << ", "
         << (identity.userApp ? "user app" : "helper") << (identity.terminal ? ", terminal" : "") << "}";
}

void PrintTo(const DesktopEntry& entry, std::ostream* out) {
    *out << "{" << entry.id << ", " << entry.name << ", " << entry.icon << ", " << entry.program << ", "
         << entry.wmClass << ", " << (entry.visible ? "visible" : "hidden") << (entry.terminal ? ", terminal" : "")
         << "}";
}

namespace {

TEST(DesktopEntry, ParsesApplicationsOnly) {
    struct Case {
        const char* label;
        std::string text;
        std::string language;
        std::optional<DesktopEntry> entry;
    };
    // Holds several traps at once: Exec starts with env and an assignment, which must be skipped
    // to reach "player", and the action group at the end must not replace Name or Exec. For de_DE
    // there is no exact translation, so Name[de] gives "Spieler"; en_GB matches neither and falls
    // back to "Player".
    const std::string player = "[Desktop Entry]\nType=Application\nName=Player\nName[de]=Spieler\n"
                               "Name[de_AT]=Abspieler\nIcon=org.example.Player\n"
                               "Exec=env GDK_BACKEND=x11 /usr/bin/player --new %U\nStartupWMClass=PlayerWin\n"
                               "[Desktop Action New]\nName=Ignored\nExec=other\n";
    // The last two values of an entry are visible and terminal. NoDisplay=true still yields an
    // entry, only a hidden one, while another Type or a missing main group yields none. The quoted
    // path with a space in it must come out as "helper".
    const Case cases[] = {
        {"english", player, "en_GB",
         DesktopEntry{"p", "Player", "org.example.Player", "player", "PlayerWin", true, false}},
        {"language", player, "de_DE",
         DesktopEntry{"p", "Spieler", "org.example.Player", "player", "PlayerWin", true, false}},
        {"language and country", player, "de_AT",
         DesktopEntry{"p", "Abspieler", "org.example.Player", "player", "PlayerWin", true, false}},
        {"no language", player, "",
         DesktopEntry{"p", "Player", "org.example.Player", "player", "PlayerWin", true, false}},
        {"hidden",
         "[Desktop Entry]\nType=Application\nName=Helper\nExec=\"/opt/x y/helper\"\nNoDisplay=true\n", "",
         DesktopEntry{"p", "Helper", "", "helper", "", false, false}},
        {"a terminal",
         "[Desktop Entry]\nType=Application\nName=Term\nExec=term\nCategories=System;TerminalEmulator;\n", "",
         DesktopEntry{"p", "Term", "", "term", "", true, true}},
        {"a link", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n", "", std::nullopt},
        {"no main group", "[Other]\nType=Application\nName=X\n", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDesktopEntry(c.text, "p", c.language), c.entry) << c.label;
}

/// A private data directory with desktop entries, and a child process to resolve.
class Identity : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/halvora-identity.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        fs::create_directories(m_dir / "home/applications");
        fs::create_directories(m_dir / "system/applications/org");
        // Both variables point the desktop entry lookup at the private tree, so that the
        // applications installed on the host cannot change the answers. Children started by
        // spawn() inherit them as well.
        setenv("XDG_DATA_HOME", (m_dir / "home").c_str(), 1);
        setenv("XDG_DATA_DIRS", (m_dir / "system").c_str(), 1);
        setenv("LANG", "C", 1);
        // This entry lies one directory deeper than the others, so the tests that expect sh to own
        // its child also need the lookup to descend into subdirectories.
        write("system/applications/org/example-Shell.desktop",
              "[Desktop Entry]\nType=Application\nName=Example Shell\nIcon=utilities-terminal\nExec=sh\n");
        write("system/applications/sleeper.desktop",
              "[Desktop Entry]\nType=Application\nName=System Sleeper\nExec=sleep\n");
        // The user's own entry of the same id wins over the system's.
        write("home/applications/sleeper.desktop",
              "[Desktop Entry]\nType=Application\nName=Sleeper\nExec=sleep\nNoDisplay=true\n");
        // Makes bash count as a terminal, which, unlike sh with its ordinary entry, does not own
        // the programs run inside it.
        write("system/applications/org.example.Terminal.desktop",
              "[Desktop Entry]\nType=Application\nName=Terminal\nExec=bash\nCategories=System;TerminalEmulator;\n");
        write("system/applications/org.example.Launched.desktop",
              "[Desktop Entry]\nType=Application\nName=Launched\nExec=launched\n");
    }

    void TearDown() override {
        for (pid_t pid : m_children) {
            kill(pid, SIGKILL);
            // Reaps our own children so that no zombies stay behind. The pids added by childOf()
            // are grandchildren, for which waitpid fails at once instead of blocking.
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(m_dir);
    }

    void write(const std::string& path, const std::string& text) { std::ofstream(m_dir / path) << text; }

    // Starts argv with the test's environment and returns once /proc shows the new program. The
    // extra variables go ahead of the inherited ones, so a search that stops at the first match
    // finds them first.
    pid_t spawn(std::vector<std::string> argv, std::vector<std::string> extraEnv = {}) {
        std::vector<std::string> env(extraEnv);
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        // These arrays only borrow pointers into argv and env. Both string vectors must be
        // complete before the pointers are taken, because growing them would move the strings, and
        // must stay alive until posix_spawnp returns.
        std::vector<char*> args, envp;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()), 0);
        m_children.push_back(pid);
        // Until the child has exec'd, /proc shows the test binary and its environment.
        for (int i = 0; i < 400; ++i) {
            // The name alone is not enough, as the tests also depend on variables of the child:
            // its environment must be readable too. PATH serves as the probe because it is
            // inherited from the test.
            if (procfs::binary(pid) == fs::path(argv[0]).filename().string() &&
                procfs::environment(pid, "PATH"))
                break;
            // At most 400 polls of 5 ms, about two seconds; after that the pid is returned even if
            // the program never showed up.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pid;
    }

    /// The child of `parent` that runs `binary`, once it has started.
    std::optional<pid_t> childOf(pid_t parent, const std::string& binary) {
        for (int i = 0; i < 200; ++i) {
            // The kernel lists the children of the parent's main thread here, separated by spaces.
            // Only the first is read, which is enough for parents that run a single command.
            std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                                   "/children");
            pid_t pid = 0;
            // Between fork and exec the child still carries its parent's name, so a pid alone does
            // not prove that the wanted program has started. An empty list fails the read and
            // leads to another poll.
            if (children >> pid && procfs::binary(pid) == binary) {
                m_children.push_back(pid); // it would otherwise outlive the test and hold its output open
                return pid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

    fs::path m_dir;
    std::vector<pid_t> m_children;
};

TEST_F(Identity, IdentifierPrefersSandboxThenDesktopFileThenOwnIdThenBinary) {
    pid_t sleeper = spawn({"sleep", "30"});
    // The process still runs sleep, which has an entry of its own, so the answer "Launched" shows
    // that the launcher's variable wins over the binary. The entry's name comes from the private
    // tree, found by the id in the file name.
    pid_t launched = spawn(
        {"sleep", "30"}, {"GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.Launched.desktop"});
    struct Case {
        const char* label;
        pid_t pid;
        Props props;
        AppIdentity identity;
    };
    // Each case removes or outranks one source of identity. The sandbox id has no entry here, so
    // its name still comes from the one for sleep. A hidden entry alone makes a helper, but the
    // same entry together with an application.id makes a user application, still under the id
    // "sleeper". With pid -1 there is no process to read, and only the properties count.
    const Case cases[] = {
        {"sandbox id first",
         sleeper,
         {{"pipewire.access.portal.app_id", "org.example.Flat"}, {"application.id", "x"}},
         {"org.example.Flat", "Sleeper", "", true, false}},
        {"launcher's desktop file",
         launched,
         {{"application.id", "x"}},
         {"org.example.Launched", "Launched", "", true, false}},
        {"desktop entry of the binary (hidden)", sleeper, {}, {"sleeper", "Sleeper", "", false, false}},
        {"desktop entry over own id",
         sleeper,
         {{"application.id", "org.example.Own"}},
         {"sleeper", "Sleeper", "", true, false}},
        {"own id",
         -1,
         {{"application.id", "org.example.Own"},
          {"application.name", "Own"},
          {"application.icon-name", "own-icon"}},
         {"org.example.Own", "Own", "own-icon", true, false}},
        {"binary only", -1, {{"application.process.binary", "mpv"}}, {"mpv", "mpv", "", false, false}},
    };
    // One resolver serves all cases, and the same pid appears with different properties, so an
    // answer must not be reused on the strength of the pid alone.
    IdentityResolver resolver;
    for (const auto& c : cases)
        EXPECT_EQ(resolver.resolve(c.pid, c.props), c.identity) << c.label;
}

TEST_F(Identity, AHelperIsOwnedByItsNearestUserApplicationAncestor) {
    // sh has a visible desktop entry here; the sleep it runs has none that is visible.
    pid_t shell = spawn({"sh", "-c", "sleep 30; :"});
    const std::optional<pid_t> child = childOf(shell, "sleep");
    ASSERT_TRUE(child);
    hal::ManualMainQueue queue;
    PipeWireHardware hardware(queue); // not connected: the workspace only reads /proc here
    PipeWireWorkspace workspace(hardware);
    // The entry for sleep is hidden, so the search moves up to sh, whose entry is visible.
    EXPECT_EQ(workspace.responsiblePID(*child), shell);
    EXPECT_EQ(procfs::parentPid(*child), shell);
    // Our own ancestors (the test runner, a shell, init) are no user applications here.
    EXPECT_EQ(workspace.responsiblePID(getpid()), std::nullopt);
}

// Every process that plays is someone's: a helper its owning ancestor's, anything else an
// application of its own, under the name it gives itself when there is no desktop entry.
TEST_F(Identity, AProcessWithNoOwningAncestorIsAnApplicationOfItsOwn) {
    struct Case {
        const char* label;
        std::vector<std::string> parent; ///< what runs the process; empty: a process of no parent
        Props props;
        AppIdentity identity;
        bool ownedByParent;
    };
    // The worker goes one step further than the resolver: a process that would be a helper on its
    // own becomes a user application when no ancestor owns it. The same sleep is therefore a
    // helper under sh, but an application under bash, a terminal, and under timeout, which has no
    // entry. A name made up by the ALSA plug-in is dropped in favour of the binary, while "SoX" is
    // kept.
    const Case cases[] = {
        {"run by an application", {"sh", "-c", "sleep 30; :"}, {}, {"sleeper", "Sleeper", "", false, false}, true},
        {"started in a terminal", {"bash", "-c", "sleep 30; :"}, {}, {"sleeper", "Sleeper", "", true, false}, false},
        {"run by a program of no entry", {"timeout", "30", "sleep", "30"}, {}, {"sleeper", "Sleeper", "", true, false},
         false},
        {"named more fully than its binary",
         {},
         {{"application.process.binary", "sox"}, {"application.name", "SoX"}},
         {"sox", "SoX", "", true, false},
         false},
        {"named by its binary", {}, {{"application.process.binary", "pw-play"}}, {"pw-play", "pw-play", "", true, false},
         false},
        {"named by the ALSA plug-in",
         {},
         {{"application.process.binary", "aplay"}, {"application.name", "PipeWire ALSA [aplay]"}},
         {"aplay", "aplay", "", true, false},
         false},
    };
    // Declared before the worker and so destroyed after it: a callback that still runs while the
    // worker shuts down finds both alive.
    std::mutex mutex;
    std::condition_variable answered;
    IdentityWorker worker([&] {
        // Taking the mutex keeps a notification from falling between a waiter's check and its
        // sleep, where it would be lost.
        std::lock_guard lock(mutex);
        answered.notify_all();
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::int32_t parent = -1;
        std::int32_t pid = -1;
        if (!c.parent.empty()) {
            parent = spawn(c.parent);
            const auto child = childOf(parent, "sleep");
            ASSERT_TRUE(child);
            pid = *child;
        }
        const std::string key = IdentityWorker::keyFor(pid, {}, c.props);
        // The first call normally finds nothing and queues the question; the wait below picks up
        // the answer.
        std::optional<ResolvedProcess> found = worker.find(key, pid, c.props);
        std::unique_lock lock(mutex);
        // The predicate asks again and stores what it gets, so a timeout simply leaves found empty
        // for the assertion that follows. It calls find with the mutex held, so a callback made
        // from inside find would deadlock.
        answered.wait_for(lock, std::chrono::seconds(5), [&] { return (found = worker.find(key, pid, c.props)).has_value(); });
        ASSERT_TRUE(found);
        EXPECT_EQ(found->identity, c.identity);
        EXPECT_EQ(owningAncestor(*found), c.ownedByParent ? std::optional<std::int32_t>(parent) : std::nullopt);
    }
}

// The worker answers a process once: the first question is queued, later ones are answered from
// what it resolved; a process no longer listed is forgotten, and asked afresh if it comes back.
TEST(IdentityWorker, ResolvesEachProcessOnceAndForgetsWhatIsNoLongerListed) {
    std::mutex mutex;
    std::condition_variable answered;
    int rounds = 0;
    IdentityWorker worker([&] {
        std::lock_guard lock(mutex);
        ++rounds;
        answered.notify_all();
    });
    const Props own{{"application.id", "org.example.Own"}, {"application.name", "Own"}};
    const Props other{{"application.id", "org.example.Other"}};
    const std::string key = IdentityWorker::keyFor(-1, {7}, own);
    EXPECT_NE(key, IdentityWorker::keyFor(-1, {8}, own)) << "another client is another process";
    EXPECT_NE(key, IdentityWorker::keyFor(-1, {7}, other)) << "other properties, another answer";

    // Counts rounds since the worker was made, not since the last wait: 1 is the first answer, 2
    // the one after the process was forgotten.
    const auto waitForRounds = [&](int count) {
        std::unique_lock lock(mutex);
        return answered.wait_for(lock, std::chrono::seconds(5), [&] { return rounds >= count; });
    };
    EXPECT_EQ(worker.find(key, -1, own), std::nullopt) << "answered before it was resolved";
    ASSERT_TRUE(waitForRounds(1));
    const auto found = worker.find(key, -1, own);
    ASSERT_TRUE(found);
    // A resolver used directly is a fair yardstick here, because an application.id already makes a
    // user application and the worker has nothing to promote.
    EXPECT_EQ(found->identity, IdentityResolver().resolve(-1, own));
    EXPECT_TRUE(found->ancestors.empty());

    // Nothing is listed any more, so the key is dropped. The find that follows must come back
    // empty and also queues the second round.
    worker.keepOnly({});
    EXPECT_EQ(worker.find(key, -1, own), std::nullopt) << "a forgotten process was still known";
    ASSERT_TRUE(waitForRounds(2));
    EXPECT_TRUE(worker.find(key, -1, own));
}

// A process is resolved once, however many keys it is asked under: another connection of it, or
// a stream that names it otherwise, is still the process that started at that moment.
TEST(IdentityWorker, ResolvesAProcessOncePerStartTime) {
    std::mutex mutex;
    std::condition_variable answered;
    IdentityWorker worker([&] {
        std::lock_guard lock(mutex);
        answered.notify_all();
    });
    const auto self = static_cast<std::int32_t>(getpid());
    // Asks once to queue the question, then waits up to five seconds for the answer; the result is
    // empty if none came.
    const auto answer = [&](const std::string& key, const Props& props) {
        std::optional<ResolvedProcess> found = worker.find(key, self, props);
        std::unique_lock lock(mutex);
        answered.wait_for(lock, std::chrono::seconds(5),
                          [&] { return (found = worker.find(key, self, props)).has_value(); });
        return found;
    };
    // The two sets differ only in the name, so a second resolution would show itself as "Second".
    const Props first{{"application.name", "First"}, {"application.process.binary", "player"}};
    const Props second{{"application.name", "Second"}, {"application.process.binary", "player"}};
    const auto one = answer(IdentityWorker::keyFor(self, {7}, first), first);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->identity.name, "First");
    const auto other = answer(IdentityWorker::keyFor(self, {8}, second), second);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->identity, one->identity) << "the same process was resolved again";
}

// The chain of a real process: its parent first, up to (not including) init.
TEST(IdentityWorker, AProcessComesWithItsAncestors) {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    IdentityWorker worker([&] {
        std::lock_guard lock(mutex);
        // The flag records an answer that arrives before the wait begins, when the notification
        // alone would go unheard.
        done = true;
        answered.notify_all();
    });
    const auto self = static_cast<std::int32_t>(getpid());
    const std::string key = IdentityWorker::keyFor(self, {}, {});
    worker.find(key, self, {});
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(5), [&] { return done; }));
    }
    const auto found = worker.find(key, self, {});
    ASSERT_TRUE(found);
    // Init is left out of the chain, so this needs the test binary to have a parent other than pid
    // 1.
    ASSERT_FALSE(found->ancestors.empty());
    EXPECT_EQ(found->ancestors.front().first, procfs::parentPid(self));
    for (const auto& [pid, identity] : found->ancestors)
        EXPECT_GT(pid, 1);
}

TEST(Procfs, GoneProcessesHaveNoAnswers) {
    pid_t pid = -1;
    char* args[] = {const_cast<char*>("true"), nullptr};
    ASSERT_EQ(posix_spawnp(&pid, "true", nullptr, nullptr, args, environ), 0);
    // Until it is reaped, a finished child remains as a zombie and keeps its entry in /proc.
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(procfs::alive(pid));
    EXPECT_EQ(procfs::parentPid(pid), std::nullopt);
    EXPECT_EQ(procfs::startTime(pid), std::nullopt);
    EXPECT_EQ(procfs::binary(pid), std::nullopt);
    EXPECT_EQ(procfs::environment(pid, "PATH"), std::nullopt);
    // The test's own pid is the counter-check: the answers above must come from the process being
    // gone, not from lookups that fail for everyone.
    EXPECT_TRUE(procfs::alive(getpid()));
    EXPECT_TRUE(procfs::startTime(getpid()));
    EXPECT_EQ(procfs::startTime(getpid()), procfs::startTime(getpid()));
}

} // namespace
} // namespace halvora::pw
