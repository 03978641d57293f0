// The pieces that bring a stuck program back: the decision that a heartbeat has stopped, the
// thread that watches for it, and the restart in place.
#include "app/RestartInPlace.h"
#include "app/StallWatchdog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <cctype>
#include <string>
#include <vector>

using namespace halvora::app;
using namespace std::chrono_literals;

namespace {

struct DetectorCase {
    const char* what;
    std::vector<std::array<std::uint64_t, 2>> checks; // two sources' counts at each check
    std::optional<std::size_t> reportedAtCheck;       // index into checks
    std::size_t source = 0;
};

class StallDetectorCases : public ::testing::TestWithParam<DetectorCase> {};

TEST_P(StallDetectorCases, NamesASourceOnlyAfterItsAllowedChecksWithoutABeat) {
    const DetectorCase& c = GetParam();
    StallDetector detector(2, 3);
    std::optional<std::size_t> reportedAt;
    std::optional<std::size_t> source;
    for (std::size_t i = 0; i < c.checks.size() && !reportedAt; ++i) {
        if (const auto stalled = detector.check(c.checks[i])) {
            reportedAt = i;
            source = stalled;
        }
    }
    EXPECT_EQ(reportedAt, c.reportedAtCheck) << c.what;
    if (c.reportedAtCheck) {
        EXPECT_EQ(source, c.source) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StallDetectorCases,
    ::testing::Values(
        DetectorCase{"both beating", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}, std::nullopt},
        // The first check only learns the counts: a source that never beat is stalled after three more.
        DetectorCase{"the second stops from the start", {{0, 7}, {1, 7}, {2, 7}, {3, 7}, {4, 7}}, 3, 1},
        DetectorCase{"the first stops later", {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}}, 4, 0},
        // Two checks without a beat (a stopped process resumes, a slow moment) and then a beat:
        // the count starts again.
        DetectorCase{"a gap shorter than allowed",
                     {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 6}, {3, 7}},
                     std::nullopt},
        DetectorCase{"both stop: the first named", {{5, 5}, {5, 5}, {5, 5}, {5, 5}}, 3, 0}),
    // Each case by its description in camel case ("bothBeating"), so that ctest -R can pick it.
    [](const ::testing::TestParamInfo<DetectorCase>& info) {
        std::string name;
        bool upper = false;
        for (const char* ch = info.param.what; *ch; ++ch) {
            if (!std::isalnum(static_cast<unsigned char>(*ch))) {
                upper = !name.empty();
                continue;
            }
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*ch))) : *ch;
            upper = false;
        }
        return name;
    });

TEST(StallWatchdog, NamesTheSourceThatStoppedOnceOnItsOwnThread) {
    Heartbeat alive;
    std::atomic<bool> stop{false};
    std::thread beating([&] {
        while (!stop) {
            alive.beat();
            std::this_thread::sleep_for(2ms);
        }
    });
    std::atomic<int> calls{0};
    std::promise<std::pair<std::string, std::thread::id>> reported;
    {
        StallWatchdog watchdog({{"alive", [&] { return alive.count(); }}, {"stuck", [] { return std::uint64_t{4}; }}},
                               10ms, 5, [&](const std::string& name) {
                                   if (calls++ == 0) reported.set_value({name, std::this_thread::get_id()});
                               });
        auto future = reported.get_future();
        ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
        const auto [name, thread] = future.get();
        EXPECT_EQ(name, "stuck");
        EXPECT_NE(thread, std::this_thread::get_id());
        std::this_thread::sleep_for(100ms); // ten more checks' time: no second call
    }
    stop = true;
    beating.join();
    EXPECT_EQ(calls.load(), 1);
}

TEST(StallWatchdog, StaysQuietWhileEverySourceBeatsAndStopsWhenDestroyed) {
    Heartbeat first;
    Heartbeat second;
    std::atomic<bool> stop{false};
    std::thread beating([&] {
        while (!stop) {
            first.beat();
            second.beat();
            std::this_thread::sleep_for(2ms);
        }
    });
    std::atomic<int> calls{0};
    const auto started = std::chrono::steady_clock::now();
    {
        StallWatchdog watchdog({{"first", [&] { return first.count(); }}, {"second", [&] { return second.count(); }}},
                               10ms, 3, [&](const std::string&) { ++calls; });
        std::this_thread::sleep_for(300ms); // thirty checks
    }
    // Destroyed with a long wait ahead of it, it must not hold up the program's end.
    StallWatchdog slow({}, 1h, 3, [&](const std::string&) { ++calls; });
    stop = true;
    beating.join();
    EXPECT_EQ(calls.load(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// Runs `body` in a child process and returns what the child wrote to its standard output and its
// exit status.
template <typename Body> std::pair<std::string, int> inChild(Body body, pid_t* childPid = nullptr) {
    int out[2];
    if (::pipe(out) != 0) return {"", -1};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        body();
        ::_exit(99);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (childPid != nullptr) *childPid = pid;
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(RestartInPlace, RunsTheProgramAgainInTheSameProcessWithItsArgumentsAndNoInheritedDescriptors) {
    // A descriptor opened without close-on-exec, as some libraries do; the new image must not get it.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    const std::string script = "echo $$ \"$0\" \"$1\"; [ -e /proc/self/fd/" + std::to_string(leaky) +
                               " ] && echo inherited || echo closed";
    const RestartInPlace restart("/bin/sh", {"sh", "-c", script, "first argument", "second"});
    pid_t child = 0;
    const auto [output, status] = inChild([&] { restart.now(); }, &child);
    ::close(leaky);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, std::to_string(child) + " first argument second\nclosed\n");
}

TEST(RestartInPlace, AFailedExecReturnsWithErrnoAndLeavesTheDescriptorsOpen) {
    const int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 3);
    const RestartInPlace restart("/nonexistent/halvora", {"halvora"});
    const auto [output, status] = inChild([&] {
        restart.now();
        const bool notFound = errno == ENOENT;
        const bool open = ::fcntl(file, F_GETFD) != -1;
        const char* line = !notFound ? "other error\n" : open ? "ENOENT, open\n" : "ENOENT, closed\n";
        if (::write(STDOUT_FILENO, line, std::char_traits<char>::length(line)) < 0) ::_exit(98);
        ::_exit(0);
    });
    ::close(file);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "ENOENT, open\n");
}

} // namespace
