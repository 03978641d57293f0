/*
 * Checks how the simulated system measures and paces its cycles, whether a test runs them with
 * runCycles or the realtime thread does. The two ways exclude each other, so a test has to stop
 * the thread before running cycles by hand. One test changes processes and taps from the main
 * thread while a proc runs on the other, and the two share only atomics. The pace test compares
 * the number of cycles with the elapsed time.
 */
#include "SimFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace halvora::sim::testing {
namespace {

using namespace std::chrono_literals;

using SimClock = SimFixture;

TEST_F(SimClock, CycleLengthFollowsEachDevicesRate) {
    struct Case {
        double rate;
        double period;
        std::uint32_t frames;
    };
    // The frame count is rate times period: 44100 * 0.01 = 441. The fourth period is a repeating
    // fraction and must still give exactly 512 frames. The last row asks for 19200 frames and
    // expects the upper limit instead.
    const Case cases[] = {{48000, 0.01, 480},
                          {44100, 0.01, 441},
                          {96000, 0.01, 960},
                          {48000, 512.0 / 48000, 512},
                          {192000, 0.1, SimAudioSystem::kMaxCycleFrames}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // The queue is declared before the system that uses it, so it is destroyed after it.
        ManualMainQueue q;
        SimAudioSystem local(q, {.cyclePeriod = c.period});
        const AudioObjectID d = local.addDevice(SimDeviceSetup::output("d", "D").withRate(c.rate));
        EXPECT_EQ(local.cycleFrames(d), c.frames);
    }
    // An unknown device ID gives 0 frames.
    EXPECT_EQ(sim.cycleFrames(4242), 0u);
}

TEST_F(SimClock, RunCyclesCountsAndIsRefusedWhileTheRealtimeThreadRuns) {
    ASSERT_TRUE(sim.runCycles(5));
    EXPECT_EQ(sim.cyclesRun(), 5u);
    ASSERT_TRUE(sim.startRealtime());
    EXPECT_FALSE(sim.startRealtime());
    EXPECT_TRUE(sim.realtimeRunning());
    EXPECT_FALSE(sim.runCycles(1));
    sim.stopRealtime();
    EXPECT_FALSE(sim.realtimeRunning());
    // Read after the thread has stopped, because the number of cycles it ran is not predictable;
    // only the two added by hand are.
    const auto after = sim.cyclesRun();
    ASSERT_TRUE(sim.runCycles(2));
    EXPECT_EQ(sim.cyclesRun(), after + 2);
}

/// A proc on a running aggregate while the main thread keeps changing the system: every cycle
/// it sees must be whole (the tap stream present with the cycle's frame count, every sample
/// within what its processes can add up to), and none may run once its proc is destroyed.
TEST_F(SimClock, RealtimeCyclesStayConsistentWhileTheMainThreadChangesTheSystem) {
    const AudioObjectID a = addPlayer(1, 1000, 0.25f);
    const AudioObjectID b = addPlayer(2, 300, 0.25f);
    TapDescription d = TapDescription::stereoMixdownOfProcesses({a});
    d.uuid = "RT-TAP";
    d.muteBehavior = TapMuteBehavior::mutedWhenTapped;
    AudioObjectID tap = 0;
    ASSERT_EQ(sim.createProcessTap(d, tap), kStatusOk);
    AudioObjectID agg = 0;
    ASSERT_EQ(sim.createAggregateDevice(aggregateOn("rt", "headphones", "RT-TAP"), agg), kStatusOk);
    // Taken once and copied into the proc, which compares each cycle with it; the loop below does
    // not touch the device's rate.
    const std::uint32_t frames = sim.cycleFrames(agg);

    std::atomic<int> calls{0};
    std::atomic<int> wholeCycles{0};
    std::atomic<bool> afterDestroy{false};
    std::atomic<int> callsAfterDestroy{0};
    IOProcID proc = kNoIOProc;
    ASSERT_EQ(sim.createIOProcID(
                  agg,
                  [&, frames](const AudioBufferList& in, AudioBufferList& out) {
                      calls.fetch_add(1, std::memory_order_relaxed);
                      if (afterDestroy.load()) callsAfterDestroy.fetch_add(1);
                      const AudioBuffer& t = in.mBuffers[in.mNumberBuffers - 1];
                      bool whole = in.mNumberBuffers == 1 && t.mNumberChannels == 2 && t.mData != nullptr &&
                                   t.mDataByteSize == frames * 2 * sizeof(float) && out.mNumberBuffers == 1 &&
                                   out.mBuffers[0].mDataByteSize == frames * 2 * sizeof(float);
                      if (whole) {
                          const auto* s = static_cast<const float*>(t.mData);
                          auto* o = static_cast<float*>(out.mBuffers[0].mData);
                          for (std::uint32_t i = 0; i < 2 * frames; ++i) {
                              // The output is checked for zero before it is written, so each cycle
                              // must hand over a cleared buffer. Two players at 0.25 add up to at
                              // most 0.5, and the small margin covers rounding.
                              whole = whole && std::fabs(s[i]) <= 0.5f + 1e-6f && o[i] == 0.0f;
                              o[i] = s[i];
                          }
                      }
                      if (whole) wholeCycles.fetch_add(1, std::memory_order_relaxed);
                  },
                  proc),
              kStatusOk);
    ASSERT_EQ(sim.deviceStart(agg, proc), kStatusOk);

    ASSERT_TRUE(sim.startRealtime());
    const auto until = std::chrono::steady_clock::now() + 300ms;
    int round = 0;
    while (std::chrono::steady_clock::now() < until) {
        ++round;
        // b plays in even rounds and is tapped in every third, so the pair passes through all four
        // combinations in six rounds: tapped and playing in round 6, tapped but stopped in round
        // 3.
        sim.setProcessRunningOutput(b, round % 2 == 0);
        d.processes = round % 3 == 0 ? std::vector<AudioObjectID>{a, b} : std::vector<AudioObjectID>{a};
        ASSERT_EQ(sim.setTapDescription(tap, d), kStatusOk);
        const AudioObjectID extra = addPlayer(100 + round, 500, 0.1f);
        sim.removeProcess(extra);
        queue.drain();
        std::this_thread::sleep_for(1ms);
    }
    // The proc is stopped and destroyed while the realtime thread is still running, which is the
    // case under test.
    ASSERT_EQ(sim.deviceStop(agg, proc), kStatusOk);
    ASSERT_EQ(sim.destroyIOProcID(agg, proc), kStatusOk);
    // Set only after destroyIOProcID has returned, so a call that sees the flag ran too late. The
    // 30 ms that follow give about three cycles in which such a call could appear.
    afterDestroy = true;
    std::this_thread::sleep_for(30ms);
    sim.stopRealtime();

    // Without a minimum number of calls the equality below would also hold for a proc that never
    // ran.
    EXPECT_GT(calls.load(), 5);
    EXPECT_EQ(wholeCycles.load(), calls.load());
    EXPECT_EQ(callsAfterDestroy.load(), 0);
}

TEST_F(SimClock, RealtimeThreadKeepsTheDevicesPace) {
    ManualMainQueue q;
    SimAudioSystem local(q, {.cyclePeriod = 0.002});
    local.addDevice(SimDeviceSetup::output("d", "D"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(local.startRealtime());
    std::this_thread::sleep_for(200ms);
    local.stopRealtime();
    // Measured after the thread has stopped, so the time covers its whole run. For 200 ms at 2 ms
    // a cycle about 100 cycles are expected, and anything above 10 and below 112 passes.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double expected = elapsed / 0.002;
    // Paced by the clock, not free-running. The lower bound is loose on purpose: a loaded machine
    // (sanitizers, parallel tests) may run it late, never early.
    EXPECT_GT(static_cast<double>(local.cyclesRun()), 0.1 * expected);
    EXPECT_LT(static_cast<double>(local.cyclesRun()), 1.1 * expected + 2);
}

} // namespace
} // namespace halvora::sim::testing
