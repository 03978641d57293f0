/*
 * Drives the simulated workspace, the simulated permission service and the manual main queue
 * directly, with no controller on top. The workspace tests set state and read it back from the
 * same object. The permission tests make a request, have it answered by hand or after a delay, and
 * wait for the answer to finish before reading what the completion wrote. The queue tests post
 * closures, which run only when the test drains the queue on its own thread.
 */
#include "audio/hal/MainQueue.h"
#include "platform/sim/SimPermissionService.h"
#include "platform/sim/SimWorkspace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace halvora::sim {
namespace {

using namespace std::chrono_literals;

TEST(SimWorkspace, ListsApplicationsAndReplacesByPid) {
    SimWorkspace ws;
    ws.addApplication(SimWorkspace::userApp(10, "org.example.music", "Music", "music"));
    ws.addApplication(SimWorkspace::userApp(20, "org.example.chat", "Chat"));
    // Pid 10 is already listed, so this takes over its slot: the list stays at two entries and the
    // new one keeps index 0, ahead of pid 20.
    ws.addApplication(SimWorkspace::userApp(10, "org.example.music2", "Music 2"));
    const auto apps = ws.runningApplications();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].bundleIdentifier, "org.example.music2");
    EXPECT_EQ(apps[0].bundlePathExtension, "app");
    EXPECT_EQ(apps[0].activationPolicy, hal::ActivationPolicy::regular);
    EXPECT_EQ(apps[1].localizedName, "Chat");

    // Terminating only flags the entry, which stays listed at index 1. Removing pid 10 afterwards
    // shifts it to index 0.
    ws.setTerminated(20);
    EXPECT_TRUE(ws.runningApplications()[1].isTerminated);
    ws.removeApplication(10);
    ASSERT_EQ(ws.runningApplications().size(), 1u);
    EXPECT_EQ(ws.runningApplications()[0].pid, 20);
}

TEST(SimWorkspace, ResponsibleProcessLookup) {
    SimWorkspace ws;
    ws.setResponsiblePID(501, 500);
    struct Case {
        bool available;
        std::int32_t pid;
        std::optional<std::int32_t> expected;
    };
    // 501 was mapped to 500, while 77 has no mapping and answers with itself. Without the lookup
    // even a mapped pid gives nullopt, which differs from being its own responsible process.
    const Case cases[] = {{true, 501, 500}, {true, 77, 77}, {false, 501, std::nullopt}};
    for (const auto& c : cases) {
        ws.setResponsibleLookupAvailable(c.available);
        EXPECT_EQ(ws.responsiblePID(c.pid), c.expected) << c.pid << " available " << c.available;
    }
    ws.setResponsibleLookupAvailable(true);
    ws.clearResponsiblePID(501);
    EXPECT_EQ(ws.responsiblePID(501), 501);
}

TEST(SimPermission, PreflightReportsTheStoredState) {
    SimPermissionService p;
    for (std::optional<std::int32_t> v : {std::optional<std::int32_t>{0}, std::optional<std::int32_t>{1},
                                          std::optional<std::int32_t>{2}, std::optional<std::int32_t>{}}) {
        p.setPreflight(v);
        EXPECT_EQ(p.preflight(), v);
    }
}

TEST(SimPermission, RequestIsAnsweredLaterOnAnotherThreadAndRecorded) {
    SimPermissionService p;
    hal::ManualMainQueue mainQueue;
    std::atomic<bool> answered{false};
    // Not atomic: the completion writes it on the answering thread, and the test reads it only
    // after waitForAnswers.
    std::thread::id answerThread;
    std::optional<bool> answer;
    ASSERT_TRUE(p.request([&](bool granted) {
        answerThread = std::this_thread::get_id();
        // The way AudioPermission hands an answer to the main thread.
        mainQueue.post([&, granted] { answer = granted; });
        answered = true;
    }));
    EXPECT_EQ(p.pendingRequests(), 1u);
    EXPECT_FALSE(answered.load());
    // Gives a premature answer 20 ms to show up; zero tasks run means the request alone does not
    // trigger the completion.
    EXPECT_EQ(mainQueue.waitAndDrain(20ms), 0u);

    p.answerPending(true);
    EXPECT_EQ(mainQueue.waitAndDrain(2s), 1u);
    // The posted task can run before the completion has returned, as the post comes before the
    // store to `answered`. Waiting here keeps the captured locals alive until the completion is
    // done with them.
    p.waitForAnswers();
    EXPECT_EQ(answer, true);
    EXPECT_NE(answerThread, std::this_thread::get_id());
    EXPECT_EQ(p.preflight(), SimPermissionService::kGranted);
    EXPECT_EQ(p.pendingRequests(), 0u);
    EXPECT_EQ(p.requestCount(), 1u);
}

TEST(SimPermission, AutomaticAnswersAfterADelay) {
    for (bool granted : {true, false}) {
        SimPermissionService p;
        p.setAutoAnswer(granted, 10ms);
        std::atomic<int> calls{0};
        // Starts as the opposite of the expected answer, so a completion that never stores its
        // argument fails the check below.
        std::atomic<bool> value{!granted};
        ASSERT_TRUE(p.request([&](bool g) {
            value = g;
            ++calls;
        }));
        // A request that will be answered automatically does not count as pending, even while its
        // delay is still running.
        EXPECT_EQ(p.pendingRequests(), 0u);
        p.waitForAnswers();
        EXPECT_EQ(calls.load(), 1);
        EXPECT_EQ(value.load(), granted);
        EXPECT_EQ(p.preflight(), granted ? SimPermissionService::kGranted : SimPermissionService::kDenied);
    }
}

TEST(SimPermission, NoWayToAskMeansNoCompletion) {
    SimPermissionService p;
    p.setRequestAvailable(false);
    bool called = false;
    EXPECT_FALSE(p.request([&](bool) { called = true; }));
    p.answerPending(true);
    p.waitForAnswers();
    EXPECT_FALSE(called);
    p.openSettings();
    EXPECT_EQ(p.openSettingsCount(), 1u);
}

TEST(ManualMainQueue, RunsTasksInOrderIncludingThoseTheyPost) {
    hal::ManualMainQueue q;
    std::vector<int> order;
    q.post([&] {
        order.push_back(1);
        // Posted while the queue is being drained, behind the task that pushes 2. The same drain
        // still picks it up, hence a count of 3.
        q.post([&] { order.push_back(3); });
    });
    q.post([&] { order.push_back(2); });
    EXPECT_EQ(order.size(), 0u);
    EXPECT_EQ(q.drain(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(q.pending(), 0u);
}

TEST(ManualMainQueue, TasksPostedFromManyThreadsAllRunOnceOnTheDrainingThread) {
    hal::ManualMainQueue q;
    constexpr int kThreads = 4;
    constexpr int kEach = 250;
    std::vector<int> seen(kThreads * kEach, 0);
    bool wrongThread = false;
    const auto self = std::this_thread::get_id();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own range of numbers, for example 500 to 749 for thread 2, so
            // every slot of `seen` belongs to exactly one task.
            for (int i = 0; i < kEach; ++i)
                q.post([&, n = t * kEach + i] {
                    ++seen[static_cast<std::size_t>(n)];
                    wrongThread = wrongThread || std::this_thread::get_id() != self;
                });
        });
    std::size_t ran = 0;
    while (ran < seen.size())
        ran += q.waitAndDrain(1s);
    for (auto& t : threads)
        t.join();
    // Nothing can be posted after the joins, so this collects any surplus task, which would push
    // `ran` above 1000.
    ran += q.drain();
    EXPECT_EQ(ran, seen.size());
    EXPECT_FALSE(wrongThread);
    for (std::size_t n = 0; n < seen.size(); ++n)
        ASSERT_EQ(seen[n], 1) << "task " << n;
}

} // namespace
} // namespace halvora::sim
