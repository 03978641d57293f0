/*
 * Checks how the consent state is read and how the answer to a request reaches its callback. A
 * preflight value is mapped to one of three states. A request may be answered on another thread,
 * and the answer is then queued until the main thread drains its queue. If the service cannot ask,
 * the callback runs directly instead. One fake service answers from a real thread, and the
 * simulated store answers when the test tells it to.
 */
#include "audio/hal/AudioPermission.h"

#include "platform/sim/SimPermissionService.h"

#include <gtest/gtest.h>

#include <thread>

namespace halvora::hal {
namespace {

/// A consent store that answers a request on a thread of its own, as the platform does.
class ThreadedPermission final : public PermissionService {
public:
    std::optional<std::int32_t> preflightAnswer;
    bool canAsk = true;
    bool answer = true;

    ~ThreadedPermission() override {
        // Destroying a joinable std::thread ends the program, and the thread also uses this
        // object's members. Nothing is joinable if no request was made or join() already ran.
        if (m_answerer.joinable()) m_answerer.join();
    }

    std::optional<std::int32_t> preflight() override { return preflightAnswer; }
    bool request(std::function<void(bool)> completion) override {
        // The completion is dropped uncalled, so the caller has to act on the false result.
        if (!canAsk) return false;
        // Assigning over a thread that is still joinable would end the program, so a second
        // request needs a join() first.
        m_answerer = std::thread([this, completion = std::move(completion)] {
            m_answerThread = std::this_thread::get_id();
            completion(answer);
        });
        return true;
    }
    void openSettings() override {}

    // Needs a started request that has not been joined yet. Afterwards the thread id can be read
    // without a race.
    void join() { m_answerer.join(); }
    std::thread::id answerThread() const { return m_answerThread; }

private:
    std::thread m_answerer;
    std::thread::id m_answerThread;
};

TEST(AudioPermissionCurrent, ThreeWayStateFromThePreflight) {
    struct Case {
        std::optional<std::int32_t> preflight;
        AudioPermission::State expected;
    };
    // Only 0 and 1 have a meaning of their own; other numbers, negative ones included, count as
    // not determined.
    const std::vector<Case> cases = {
        {std::nullopt, AudioPermission::State::granted}, // no consent store: capture allowed
        {0, AudioPermission::State::granted},
        {1, AudioPermission::State::denied},
        {2, AudioPermission::State::notDetermined},
        {-1, AudioPermission::State::notDetermined},
        {77, AudioPermission::State::notDetermined},
    };
    for (const auto& c : cases) {
        ThreadedPermission service;
        service.preflightAnswer = c.preflight;
        EXPECT_EQ(AudioPermission::current(service), c.expected)
            << (c.preflight ? std::to_string(*c.preflight) : "no preflight");
    }
}

TEST(AudioPermissionState, TextFormIsTheCaseName) {
    EXPECT_EQ(AudioPermission::name(AudioPermission::State::granted), "granted");
    EXPECT_EQ(AudioPermission::name(AudioPermission::State::denied), "denied");
    EXPECT_EQ(AudioPermission::name(AudioPermission::State::notDetermined), "notDetermined");
}

TEST(AudioPermissionRequest, AnswerFromAnotherThreadArrivesOnTheMainQueue) {
    for (const bool given : {true, false}) {
        ManualMainQueue mainQueue;
        ThreadedPermission service;
        service.answer = given;
        int calls = 0;
        // Optional, so that a callback that never ran differs from one that received false.
        std::optional<bool> received;
        std::thread::id ranOn;
        AudioPermission::requestAccess(service, mainQueue, [&](bool granted) {
            ++calls;
            received = granted;
            ranOn = std::this_thread::get_id();
        });
        // Once the answering thread has ended, a count of 0 below means the callback is queued and
        // not merely late.
        service.join();
        // Answered, but nothing runs until the main thread takes its queue.
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(mainQueue.drain(), 1u);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(received, given);
        EXPECT_EQ(ranOn, std::this_thread::get_id());
        EXPECT_NE(ranOn, service.answerThread());
    }
}

TEST(AudioPermissionRequest, WithoutAWayToAskTheCallbackRunsAtOnce) {
    ManualMainQueue mainQueue;
    ThreadedPermission service;
    service.canAsk = false;
    int calls = 0;
    // The count is checked without a drain, so the callback must have run before requestAccess
    // returned. Its argument is left unchecked.
    AudioPermission::requestAccess(service, mainQueue, [&](bool) { ++calls; });
    EXPECT_EQ(calls, 1);
    // Nothing may stay queued, or a later drain would call back a second time.
    EXPECT_EQ(mainQueue.pending(), 0u);
}

TEST(AudioPermissionRequest, TheSimulatedStoreAnswersLaterAndTheStateFollows) {
    ManualMainQueue mainQueue;
    sim::SimPermissionService service;
    EXPECT_EQ(AudioPermission::current(service), AudioPermission::State::notDetermined);

    std::optional<bool> received;
    AudioPermission::requestAccess(service, mainQueue, [&](bool granted) { received = granted; });
    EXPECT_EQ(service.pendingRequests(), 1u);
    service.answerPending(false);
    // The answer has to reach the queue before the drain below, which expects exactly one entry.
    service.waitForAnswers();
    EXPECT_FALSE(received.has_value()) << "ran before the main queue was drained";
    EXPECT_EQ(mainQueue.drain(), 1u);
    EXPECT_EQ(received, false);
    // The answer also changes what the preflight reports, so the state follows without another
    // request.
    EXPECT_EQ(AudioPermission::current(service), AudioPermission::State::denied);

    // Without a preflight value the state is granted, even after the denial above.
    service.setPreflight(std::nullopt);
    EXPECT_EQ(AudioPermission::current(service), AudioPermission::State::granted);
}

} // namespace
} // namespace halvora::hal
