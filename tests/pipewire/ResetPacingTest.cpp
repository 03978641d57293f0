// How often a failing filter may make the backend connect afresh.

#include "platform/pipewire/ResetPacing.h"

#include <gtest/gtest.h>

namespace halvora::pw {
namespace {

using namespace std::chrono_literals;
using Clock = ResetPacing::Clock;

TEST(ResetPacing, TheWaitDoublesWhileFailuresFollowEachOtherAndStartsAgainAfterAQuietSpell) {
    struct Step {
        Clock::duration at;
        bool allowed;
        Clock::duration waitAfter;
    };
    const Step steps[] = {
        {0s, true, 2s},     // the first failure: at once
        {1s, false, 1s},    // too soon
        {2s, true, 4s},     // then every wait twice the one before
        {5s, false, 1s},
        {6s, true, 8s},
        {14s, true, 16s},
        {30s + 10min + 1s, true, 2s}, // ten quiet minutes after the wait ended: from the start
        {30s + 10min + 2s, false, 1s},
    };
    ResetPacing pacing;
    const Clock::time_point start{};
    for (const Step& step : steps) {
        const auto at = start + step.at;
        EXPECT_EQ(pacing.take(at), step.allowed) << "at " << step.at.count();
        EXPECT_EQ(pacing.wait(at), step.waitAfter) << "at " << step.at.count();
    }
}

TEST(ResetPacing, TheWaitNeverExceedsFiveMinutes) {
    ResetPacing pacing;
    Clock::time_point at{};
    Clock::duration wait{};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pacing.take(at)) << "failure " << i << ", as soon as the wait was over";
        wait = pacing.wait(at);
        ASSERT_LE(wait, ResetPacing::kLongestWait);
        at += wait;
    }
    EXPECT_EQ(wait, ResetPacing::kLongestWait);
}

} // namespace
} // namespace halvora::pw
