/*
 * Checks how LevelStore turns provider peaks into meter levels, how those levels fall, and when
 * its timer runs. Most tests queue peak maps with feed(), call tick() by hand and read levels(),
 * so they do not depend on the clock; one lets the real timer run for half a second. GoogleTest
 * builds a new fixture for each test, so store, call counter and queue start fresh and no hold
 * leaks between tests.
 */
#include "audio/controller/LevelStore.h"

#include "QtTestApp.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using halvora::controller::LevelStore;

namespace {

class LevelStoreTest : public ::testing::Test {
protected:
    // Runs after the fixture's members are constructed but before the test body, so an application
    // exists by the time a body starts the timer or waits on the event loop.
    void SetUp() override { halvora::testing::qtApp(); }

    /// A provider that hands out the next prepared map of peaks on every call.
    void feed(std::vector<LevelStore::Levels> peaks) {
        m_peaks = std::move(peaks);
        store.setProvider([this] {
            ++calls;
            if (m_peaks.empty()) return LevelStore::Levels{};
            auto next = m_peaks.front();
            // The last map is never removed, so it repeats for all later calls: feeding 1.0 then
            // 0.0 means one loud tick followed by lasting silence.
            if (m_peaks.size() > 1) m_peaks.erase(m_peaks.begin());
            return next;
        });
    }

    LevelStore store;
    int calls = 0;

private:
    std::vector<LevelStore::Levels> m_peaks;
};

void expectNear(float actual, float expected) {
    EXPECT_NEAR(actual, expected, 1e-5f * std::max(1.0f, std::fabs(expected))) << "expected " << expected;
}

} // namespace

TEST_F(LevelStoreTest, FirstTickMapsPeaksLinearlyInDecibels) {
    struct Case {
        float peak;
        float level;
    };
    // 0 dBFS fills the bar, −60 dB and anything quieter is empty, −20 dB sits at two thirds.
    for (const Case c : {Case{0.0f, 0.0f}, Case{1.0f, 1.0f}, Case{0.001f, 0.0f}, Case{0.1f, 2.0f / 3.0f},
                         Case{2.0f, 1.0f}, Case{0.0001f, 0.0f}, Case{0.5f, 1.0f - 6.0206f / 60.0f}}) {
        SCOPED_TRACE(c.peak);
        // A shared store would carry holds across cases: after peak 1.0, the 0.001 case would read
        // the decayed 0.85 instead of 0.
        LevelStore fresh;
        fresh.setProvider([&] { return LevelStore::Levels{{"app", c.peak}}; });
        fresh.tick();
        ASSERT_EQ(fresh.levels().count("app"), 1u);
        // Worked case: 0.5 is 20·log10(0.5) = −6.0206 dB, so the level is 1 − 6.0206/60 ≈ 0.8997.
        // Peak 2.0 lies above 0 dB and is capped at 1.
        EXPECT_NEAR(fresh.levels().at("app"), c.level, 1e-4f);
    }
}

TEST_F(LevelStoreTest, PeakHoldFallsFifteenPercentPerTick) {
    feed({{{"a", 1.0f}}, {{"a", 0.0f}}});
    // The fall is a factor, not a fixed step: 0.85, then 0.85² = 0.7225, then 0.85³ = 0.614125.
    const float expected[] = {1.0f, 0.85f, 0.7225f, 0.614125f, 0.52200625f};
    for (const float level : expected) {
        store.tick();
        expectNear(store.levels().at("a"), level);
    }
}

TEST_F(LevelStoreTest, LouderPeakReplacesTheDecayingHold) {
    feed({{{"a", 1.0f}}, {{"a", 0.1f}}, {{"a", 1.0f}}});
    store.tick();
    store.tick(); // hold 0.85 beats −20 dB (0.667)
    expectNear(store.levels().at("a"), 0.85f);
    store.tick();
    expectNear(store.levels().at("a"), 1.0f);
}

TEST_F(LevelStoreTest, ApplicationsMissingFromTheProviderDisappear) {
    // The hold does not keep a missing application alive: "a" vanishes on the second tick, while
    // "b", still reported but silent, decays to 0.85.
    feed({{{"a", 1.0f}, {"b", 1.0f}}, {{"b", 0.0f}}});
    store.tick();
    store.tick();
    EXPECT_EQ(store.levels().count("a"), 0u);
    expectNear(store.levels().at("b"), 0.85f);
}

TEST_F(LevelStoreTest, EveryTickPublishesEvenWithoutChange) {
    feed({{{"a", 0.0f}}});
    QSignalSpy spy(&store, &LevelStore::levelsChanged);
    store.tick();
    store.tick();
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(LevelStoreTest, TickWithoutProviderDoesNothing) {
    QSignalSpy spy(&store, &LevelStore::levelsChanged);
    store.tick();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(store.levels().empty());
}

TEST_F(LevelStoreTest, TimerRunsOnlyWhileWantedAndEnabled) {
    struct Case {
        bool enabled;
        bool start;
        bool running;
    };
    for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << " start " << c.start);
        LevelStore fresh;
        fresh.setEnabled(c.enabled);
        if (c.start) fresh.start();
        EXPECT_EQ(fresh.isRunning(), c.running);
        // The wish to run is recorded even when the store is disabled, which is why wanted()
        // follows start() and not isRunning().
        EXPECT_EQ(fresh.wanted(), c.start);
    }
}

TEST_F(LevelStoreTest, RunningTimerSamplesTwentyTimesASecond) {
    feed({{{"a", 1.0f}}});
    QElapsedTimer clock;
    clock.start();
    store.start();
    QTest::qWait(500);
    store.stop();
    // The clock starts before the timer and is read after it stops, so it covers the timer's whole
    // life. At exactly 500 ms and 50 ms per tick, 10 calls are expected and 5 to 11 pass.
    const double expected = clock.elapsed() / double(LevelStore::kTickIntervalMs);
    // A loaded machine may drop a few ticks; it must never tick faster than every 50 ms.
    EXPECT_LE(calls, expected + 1);
    EXPECT_GE(calls, expected * 0.5);
}

TEST_F(LevelStoreTest, StopEmptiesLevelsAtOnceAndRestartBeginsFromZero) {
    feed({{{"a", 1.0f}}, {{"a", 0.0f}}});
    store.start();
    store.tick();
    ASSERT_FALSE(store.levels().empty());
    // Created after the manual tick, so the single signal counted below comes from stop().
    QSignalSpy spy(&store, &LevelStore::levelsChanged);
    store.stop();
    EXPECT_FALSE(store.isRunning());
    EXPECT_TRUE(store.levels().empty());
    EXPECT_EQ(spy.count(), 1);
    store.start();
    store.tick(); // silence after the restart: no hold carried over from before
    // The queue has reached its silent map, so a surviving hold would show up here as 0.85.
    EXPECT_EQ(store.levels().at("a"), 0.0f);
}

TEST_F(LevelStoreTest, PauseKeepsWantedSoMetersCanResume) {
    store.start();
    store.pause();
    EXPECT_TRUE(store.wanted());
    EXPECT_FALSE(store.isRunning());
}

TEST_F(LevelStoreTest, QmlFormCarriesEveryLevel) {
    store.setLevels({{"com.a", 0.5f}, {"com.b", 0.25f}});
    const QVariantMap map = store.levelsForQml();
    EXPECT_EQ(map.size(), 2);
    EXPECT_FLOAT_EQ(map.value("com.a").toFloat(), 0.5f);
    EXPECT_FLOAT_EQ(store.level("com.b"), 0.25f);
    EXPECT_FLOAT_EQ(store.level("com.none"), 0.0f);
}
