/*
 * Checks what reaches each simulated output device while taps, processes and devices are added,
 * moved or removed. A test adds a player, taps it, builds an aggregate that refers to the tap by
 * uuid, and starts a proc that copies the tapped sound to one of the aggregate's output streams.
 * It then runs a few cycles and reads the peak at each device. Because the taps mute what they
 * capture, a peak shows whether the sound arrived through the aggregate or straight from the
 * player.
 */
#include "SimFixture.h"

#include <cstring>

namespace halvora::sim::testing {
namespace {

/// How the simulated system behaves when devices, taps and processes come and go around a
/// running aggregate.
struct SimTopology : SimFixture {
    // Shared by every proc that startCopy makes, so a test zeroes it just before the cycles it
    // wants to count.
    int procCalls = 0;

    AudioObjectID makeTap(std::vector<AudioObjectID> processes, const std::string& uuid) {
        TapDescription d = TapDescription::stereoMixdownOfProcesses(std::move(processes));
        d.uuid = uuid;
        d.muteBehavior = TapMuteBehavior::mutedWhenTapped;
        AudioObjectID tap = 0;
        // An ASSERT needs a function returning void, so a failure here is recorded and the test
        // goes on with the id it has.
        EXPECT_EQ(sim.createProcessTap(d, tap), kStatusOk);
        return tap;
    }

    /// A started proc that copies the tap's stereo stream into output buffer `target`.
    IOProcID startCopy(AudioObjectID aggregate, std::uint32_t target = 0) {
        IOProcID proc = kNoIOProc;
        EXPECT_EQ(sim.createIOProcID(
                      aggregate,
                      [this, target](const AudioBufferList& in, AudioBufferList& out) {
                          ++procCalls;
                          // The tap's stream is expected last among the inputs, after any that the
                          // subdevices bring.
                          const AudioBuffer& tap = in.mBuffers[in.mNumberBuffers - 1];
                          // Counted as a call but writes nothing, so a vanished tap shows up as
                          // silence with the proc still running.
                          if (target >= out.mNumberBuffers || tap.mData == nullptr) return;
                          std::memcpy(out.mBuffers[target].mData, tap.mData,
                                      std::min(tap.mDataByteSize, out.mBuffers[target].mDataByteSize));
                      },
                      proc),
                  kStatusOk);
        EXPECT_EQ(sim.deviceStart(aggregate, proc), kStatusOk);
        return proc;
    }

    // Clears the peaks first, so that what is read afterwards comes from these cycles alone and
    // not from sound played before a change.
    void measure(std::size_t cycles = 4) {
        for (AudioObjectID d : {speakers, headphones, headset})
            sim.resetOutputPeaks(d);
        ASSERT_TRUE(sim.runCycles(cycles));
    }
};

TEST_F(SimTopology, ProcessWithoutADeviceFollowsTheDefaultOutput) {
    // The two levels differ by a factor of two, about 6 dB, so the 0.05 dB tolerance tells which
    // player a device is hearing.
    const AudioObjectID follower = addPlayer(1, 1000, 0.5f);
    const AudioObjectID pinned = addPlayer(2, 1000, 0.25f, speakers);
    sim.setDefaultOutputDevice(headphones);
    measure();
    EXPECT_NEAR(toDb(sim.outputPeak(headphones, 1)), toDb(0.5), 0.05);
    EXPECT_NEAR(toDb(sim.outputPeak(speakers, 1)), toDb(0.25), 0.05);
    // Unpinned, this player now follows the default to the headphones, where 0.25 replaces the 0.5
    // heard before, and the speakers are left with nobody.
    sim.setProcessDevice(pinned, std::nullopt);
    sim.setProcessDevice(follower, microphone); // cannot play there: heard nowhere
    measure();
    EXPECT_NEAR(toDb(sim.outputPeak(headphones, 1)), toDb(0.25), 0.05);
    EXPECT_EQ(sim.outputPeak(speakers, 1), 0.0f);
}

TEST_F(SimTopology, AggregateOverTwoDevicesSpreadsItsOutputStreamsOverThem) {
    const AudioObjectID player = addPlayer(1, 1000, 0.5f);
    makeTap({player}, "TWO");
    AggregateDescription d = aggregateOn("agg-two", "headphones", "TWO");
    // The order here sets the order of the output streams: buffer 0 is the speakers and buffer 1
    // the headphones, hence target 1 for startCopy below.
    d.subdevices = {"speakers", "headphones"};
    AudioObjectID agg = 0;
    ASSERT_EQ(sim.createAggregateDevice(d, agg), kStatusOk);
    EXPECT_EQ(readArray(agg, {kPropertyStreams, kScopeOutput}).size(), 2u);
    // The master's pair, counted across the aggregate's channels: headphones come after the
    // speakers' two channels.
    EXPECT_EQ((read<std::array<std::uint32_t, 2>>(agg, {kPropertyPreferredChannelsForStereo, kScopeOutput})),
              (std::array<std::uint32_t, 2>{3, 4}));
    startCopy(agg, 1);
    measure();
    // The proc never writes buffer 0 and the tap mutes the player's direct sound, so any peak here
    // would mean a leak.
    EXPECT_EQ(sim.outputPeak(speakers, 1), 0.0f);
    EXPECT_NEAR(toDb(sim.outputPeak(headphones, 1)), toDb(0.5), 0.05);
    EXPECT_NEAR(toDb(sim.outputPeak(headphones, 2)), toDb(0.5), 0.05);
}

TEST_F(SimTopology, ThingsDisappearingUnderARunningAggregateLeaveItRunningOnSilence) {
    struct Case {
        const char* what;
        // A plain function pointer cannot hold captures, so the fixture and both ids are passed
        // in.
        void (*remove)(SimTopology&, AudioObjectID tap, AudioObjectID player);
        // Heard through the aggregate's copy, which needs both the tap and a playing process.
        bool headphonesHear;
        bool speakersHear; // the player is heard on its own device again
    };
    // The last case removes the headset for good, so a case added after it would run without that
    // device.
    const Case cases[] = {
        {"the tap is destroyed",
         [](SimTopology& t, AudioObjectID tap, AudioObjectID) {
             // With the tap its mute goes too: the headphones lose the copy and the player sounds
             // on the speakers again.
             EXPECT_EQ(t.sim.destroyProcessTap(tap), kStatusOk);
         },
         false, true},
        {"the process goes", [](SimTopology& t, AudioObjectID, AudioObjectID p) { t.sim.removeProcess(p); },
         false, false},
        {"the process stops playing",
         [](SimTopology& t, AudioObjectID, AudioObjectID p) { t.sim.setProcessRunningOutput(p, false); },
         false, false},
        {"another device goes",
         [](SimTopology& t, AudioObjectID, AudioObjectID) { t.sim.removeDevice(t.headset); }, true, false},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Pinned to the speakers while the aggregate plays on the headphones, so direct and copied
        // sound can be told apart.
        const AudioObjectID player = addPlayer(1, 1000, 0.5f, speakers);
        const std::string uuid = "GONE-" + std::to_string(++serial);
        const AudioObjectID tap = makeTap({player}, uuid);
        AudioObjectID agg = 0;
        ASSERT_EQ(sim.createAggregateDevice(aggregateOn("agg-" + uuid, "headphones", uuid), agg), kStatusOk);
        const IOProcID proc = startCopy(agg);
        // The removal happens with the proc already started. The counter is zeroed after it, so
        // the 4 calls expected below, one per cycle, all follow the removal.
        c.remove(*this, tap, player);
        procCalls = 0;
        measure();
        EXPECT_EQ(procCalls, 4);
        // Tells only presence from absence: the tone peaks at 0.5 when it is heard.
        EXPECT_EQ(sim.outputPeak(headphones, 1) > 0.4f, c.headphonesHear);
        EXPECT_EQ(sim.outputPeak(speakers, 1) > 0.4f, c.speakersHear);
        EXPECT_EQ(sim.destroyIOProcID(agg, proc), kStatusOk);
        EXPECT_EQ(sim.destroyAggregateDevice(agg), kStatusOk);
        sim.destroyProcessTap(tap); // may already be gone
        sim.removeProcess(player);
    }
}

TEST_F(SimTopology, AggregateWhoseDeviceWentKeepsRunningButReachesNothing) {
    const AudioObjectID player = addPlayer(1, 1000, 0.5f, speakers);
    makeTap({player}, "ORPHAN");
    AudioObjectID agg = 0;
    ASSERT_EQ(sim.createAggregateDevice(aggregateOn("agg-orphan", "headphones", "ORPHAN"), agg), kStatusOk);
    startCopy(agg);
    sim.removeDevice(headphones);
    procCalls = 0;
    measure();
    EXPECT_EQ(procCalls, 4);
    // The running aggregate still holds the tap, so the player stays muted on its own device
    // although its copy has nowhere to go.
    EXPECT_EQ(sim.outputPeak(speakers, 1), 0.0f);
    EXPECT_EQ(sim.outputChannelCount(headphones), 0u);
}

TEST_F(SimTopology, TapFormatFollowsTheRateOfTheDeviceItsFirstProcessPlaysOn) {
    const AudioObjectID slow = sim.addDevice(SimDeviceSetup::output("slow", "Slow").withRate(44100));
    struct Case {
        std::optional<AudioObjectID> device;
        double rate;
    };
    int serial = 0;
    for (const Case c : {Case{slow, 44100}, Case{speakers, 48000}, Case{std::nullopt, 48000}}) {
        // Uses `serial` before the next line raises it: 10, 11 and 12 here go with RATE-1, RATE-2
        // and RATE-3.
        const AudioObjectID player = addPlayer(10 + serial, 1000, 0.5f, c.device);
        const AudioObjectID tap = makeTap({player}, "RATE-" + std::to_string(++serial));
        // No aggregate exists in this test, so the rate can only come from where the tapped
        // process plays.
        EXPECT_EQ(read<AudioStreamBasicDescription>(tap, globalAddress(kPropertyTapFormat)),
                  floatStereoFormat(c.rate));
    }
}

} // namespace
} // namespace halvora::sim::testing
