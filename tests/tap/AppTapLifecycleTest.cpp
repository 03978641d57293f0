/*
 * Runs AppTap against the simulated audio system through its whole life: construction, a change of
 * its process list, teardown, and all three while a real-time thread is running. The tests check
 * the tap's own accessors, the simulator's state and the sample peaks at the devices, so that a
 * tap which merely reports the right thing does not pass. Where the order of calls or a
 * nonsensical answer matters, a logging layer is placed between the tap and the simulator. Several
 * tests end by checking that nothing they created is left in the simulator.
 */
#include "TapFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace halvora::engine::testing {
namespace {

using sim::SimAudioSystem;
using sim::SimOperation;

/// Passes every call through to the simulator and writes down the calls that create, start,
/// stop and destroy things, so a test can see their order.
class CallLog final : public hal::AudioHardware {
public:
    // Holds only a reference, so the wrapped layer must outlive the log. The log in turn must
    // outlive a tap built on it, because teardown calls go through it too.
    explicit CallLog(hal::AudioHardware& inner)
        : m_inner(inner) {}
    // An entry is added before its call is forwarded, so a call that fails is listed as well.
    // Property reads and listener calls are left out, which keeps the expected lists down to the
    // calls that change something.
    std::vector<std::string> calls;
    /// May rewrite what a successful property read delivered, to play a layer answering nonsense.
    std::function<void(const hal::PropertyAddress&, std::uint32_t& size, void* data)> tamper;

    hal::OSStatus getPropertyDataSize(AudioObjectID o, const hal::PropertyAddress& a,
                                      std::uint32_t& s) override {
        return m_inner.getPropertyDataSize(o, a, s);
    }
    hal::OSStatus getPropertyData(AudioObjectID o, const hal::PropertyAddress& a, std::uint32_t& s,
                                  void* d) override {
        const auto status = m_inner.getPropertyData(o, a, s, d);
        // A failed read is passed on untouched. After a successful one the hook works on the
        // caller's own size and buffer, so whatever it changes is what the tap sees.
        if (status == hal::kStatusOk && tamper) tamper(a, s, d);
        return status;
    }
    hal::OSStatus setPropertyData(AudioObjectID o, const hal::PropertyAddress& a, std::uint32_t s,
                                  const void* d) override {
        // The selector becomes part of the entry: writing the stream usage shows up as "set suse",
        // which the tests below look for.
        calls.push_back("set " + hal::fourCCString(a.selector));
        return m_inner.setPropertyData(o, a, s, d);
    }
    hal::OSStatus getPropertyString(AudioObjectID o, const hal::PropertyAddress& a,
                                    std::optional<std::string>& out) override {
        return m_inner.getPropertyString(o, a, out);
    }
    hal::OSStatus addPropertyListener(AudioObjectID o, const hal::PropertyAddress& a, hal::PropertyListener l,
                                      hal::ListenerToken& t) override {
        return m_inner.addPropertyListener(o, a, std::move(l), t);
    }
    hal::OSStatus removePropertyListener(hal::ListenerToken t) override {
        return m_inner.removePropertyListener(t);
    }
    hal::OSStatus createProcessTap(const hal::TapDescription& d, AudioObjectID& out) override {
        calls.push_back("createProcessTap");
        return m_inner.createProcessTap(d, out);
    }
    hal::OSStatus destroyProcessTap(AudioObjectID t) override {
        calls.push_back("destroyProcessTap");
        return m_inner.destroyProcessTap(t);
    }
    hal::OSStatus setTapDescription(AudioObjectID t, const hal::TapDescription& d) override {
        calls.push_back("setTapDescription");
        return m_inner.setTapDescription(t, d);
    }
    hal::OSStatus getTapDescription(AudioObjectID t, hal::TapDescription& d) override {
        return m_inner.getTapDescription(t, d);
    }
    hal::OSStatus createAggregateDevice(const hal::AggregateDescription& d, AudioObjectID& out) override {
        calls.push_back("createAggregateDevice");
        return m_inner.createAggregateDevice(d, out);
    }
    hal::OSStatus destroyAggregateDevice(AudioObjectID d) override {
        calls.push_back("destroyAggregateDevice");
        return m_inner.destroyAggregateDevice(d);
    }
    hal::OSStatus createIOProcID(AudioObjectID d, hal::IOProc p, hal::IOProcID& out) override {
        calls.push_back("createIOProcID");
        return m_inner.createIOProcID(d, std::move(p), out);
    }
    hal::OSStatus destroyIOProcID(AudioObjectID d, hal::IOProcID p) override {
        calls.push_back("destroyIOProcID");
        return m_inner.destroyIOProcID(d, p);
    }
    hal::OSStatus deviceStart(AudioObjectID d, hal::IOProcID p) override {
        calls.push_back("deviceStart");
        return m_inner.deviceStart(d, p);
    }
    hal::OSStatus deviceStop(AudioObjectID d, hal::IOProcID p) override {
        calls.push_back("deviceStop");
        return m_inner.deviceStop(d, p);
    }

private:
    hal::AudioHardware& m_inner;
};

using AppTapInputs = TapFixture;

// Each case gets a device of its own and injects its failure before the tap is built. Switching
// inputs off is optional: in the two failure cases construction must still succeed, with every
// stream left on.
TEST_F(AppTapInputs, TheDevicesOwnInputsGoOffAndTheTapStreamStaysOn) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> inputStreams;
        bool nonInterleavedTap;
        std::function<void(SimAudioSystem&)> inject;
        // Counts the inputs really switched off, not those attempted: it is 0 when the write is
        // refused.
        std::int64_t expectedDisabled;
        // One flag per input stream, 1 for on. Two microphone streams followed by an interleaved
        // tap give {0, 0, 1}; a non-interleaved stereo tap has a stream per channel, so one
        // microphone gives {0, 1, 1}.
        std::vector<std::uint32_t> expectedUsage; // the aggregate's input streams, the tap's last
    };
    const auto none = [](SimAudioSystem&) {};
    const std::vector<Case> cases = {
        {"no inputs", {}, false, none, 0, {1}},
        {"headset microphone", {1}, false, none, 1, {0, 1}},
        {"two microphone streams", {1, 2}, false, none, 2, {0, 0, 1}},
        {"headset, tap as two mono streams", {1}, true, none, 1, {0, 1, 1}},
        {"usage size unreadable",
         {1},
         false,
         [](SimAudioSystem& s) {
             s.failProperty(SimAudioSystem::kAnyAggregate, hal::kPropertyIOProcStreamUsage,
                            hal::kStatusUnspecified);
         },
         0,
         {1, 1}},
        {"usage cannot be written",
         {1},
         false,
         [](SimAudioSystem& s) {
             s.failOperation(SimOperation::setPropertyData, hal::kStatusIllegalOperation);
         },
         0,
         {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim.clearFailures();
        // Set in each case, because the format would otherwise carry over from the case before.
        sim.setTapFormat(c.nonInterleavedTap ? std::optional(hal::floatStereoFormat(48000, true))
                                             : std::nullopt);
        const std::string uid = std::string("device-") + c.what;
        const AudioObjectID device = sim.addDevice(this->device(uid, c.what, {2}, c.inputStreams));
        c.inject(sim);
        setVolume(0.5f);
        auto tap = makeTap(uid, device);
        // The injected failure is meant for construction only; the checks and the teardown that
        // follow run on a working system.
        sim.clearFailures();
        EXPECT_EQ(tap->disabledInputs(), c.expectedDisabled);
        ASSERT_TRUE(tap->procID().has_value());
        EXPECT_EQ(sim.streamUsage(tap->aggregateID(), *tap->procID()), c.expectedUsage);
        // Whatever the microphone hears, the device plays the application and only that.
        for (float v : peaks(device))
            EXPECT_TRUE(near(v, 0.25, 0.02)) << v;
        // The tap goes first, since its aggregate is built on the device removed next.
        tap.reset();
        sim.removeDevice(device);
    }
}

TEST_F(AppTapInputs, AMalformedUsageRecordIsLeftAlone) {
    struct Case {
        const char* what;
        // Overwrites the true count of 2. Trusting 1000 would lead past the end of the record,
        // while 1 and 0 leave no room for a microphone ahead of the tap.
        std::uint32_t claimedStreams;
    };
    // The headset's aggregate has two input streams: its microphone and the tap.
    const std::vector<Case> cases = {
        {"more streams than the record holds", 1000},
        {"one stream: nothing but the tap", 1},
        {"no streams", 0},
    };
    for (const auto& c : cases) {
        CallLog log(sim);
        log.tamper = [&c](const hal::PropertyAddress& a, std::uint32_t&, void* data) {
            if (a.selector != hal::kPropertyIOProcStreamUsage) return;
            std::memcpy(static_cast<std::byte*>(data) + hal::IOProcStreamUsage::kStreamCountOffset,
                        &c.claimedStreams, sizeof c.claimedStreams);
        };
        AppTap tap(log, {player}, "headset", headset, params, "Player");
        EXPECT_EQ(tap.disabledInputs(), 0) << c.what;
        EXPECT_EQ(sim.streamUsage(tap.aggregateID(), *tap.procID()), (std::vector<std::uint32_t>{1, 1}))
            << c.what;
        // With no write in the log, the streams are still on because the tap never tried to change
        // them, not because the simulator refused.
        EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "set suse"), 0) << c.what;
    }
}

TEST_F(AppTapInputs, MalformedFormatAndRateAnswersGiveTheDefaults) {
    // The rate cases below expect this same 44100 once the device's answer has been spoiled.
    sim.setTapFormat(hal::floatStereoFormat(44100));
    struct Case {
        const char* what;
        hal::PropertySelector selector;
        std::function<void(std::uint32_t& size, void* data)> rewrite;
        std::optional<double> expectedRate; // absent: the format step fails with status 0
    };
    // The two "cut short" cases change only the reported size and leave the data valid, so they
    // pass only if the size is checked: 4 bytes is half a double. The other two keep the size and
    // spoil the value.
    const std::vector<Case> cases = {
        {"format record cut short", hal::kPropertyTapFormat, [](std::uint32_t& size, void*) { size = 20; },
         std::nullopt},
        {"rate cut short", hal::kPropertyNominalSampleRate, [](std::uint32_t& size, void*) { size = 4; },
         44100},
        {"rate not a number", hal::kPropertyNominalSampleRate,
         [](std::uint32_t&, void* data) {
             // NaN makes every ordering comparison false, so a test such as `rate <= 0` alone
             // would let it through.
             const double nan = std::nan("");
             std::memcpy(data, &nan, sizeof nan);
         },
         44100},
        {"rate negative", hal::kPropertyNominalSampleRate,
         [](std::uint32_t&, void* data) {
             const double negative = -48000;
             std::memcpy(data, &negative, sizeof negative);
         },
         44100},
    };
    for (const auto& c : cases) {
        CallLog log(sim);
        log.tamper = [&c](const hal::PropertyAddress& a, std::uint32_t& size, void* data) {
            if (a.selector == c.selector) c.rewrite(size, data);
        };
        if (c.expectedRate) {
            AppTap tap(log, {player}, "studio", studio, params, "Player");
            EXPECT_EQ(tap.sampleRate(), *c.expectedRate) << c.what;
        } else {
            // EXPECT_THROW checks only the type, and the message and status matter here. The
            // status is 0 because the read itself reported success and only its content was
            // unusable.
            try {
                AppTap tap(log, {player}, "studio", studio, params, "Player");
                ADD_FAILURE() << c.what << ": constructed";
            } catch (const TapError& e) {
                EXPECT_EQ(e, (TapError{"Unsupported tap format", 0})) << c.what;
            }
        }
        // The tap's scope has closed by now, so this covers both the normal destruction and the
        // failed construction.
        expectNothingLeft(c.what);
    }
}

using AppTapUpdate = TapFixture;

TEST_F(AppTapUpdate, AJoiningProcessIsTakenIntoTheLiveTap) {
    const AudioObjectID helper = sim.addProcess(process(4101, "org.example.Player.helper", speakers, 0.3f));
    setVolume(1.0f);
    auto tap = makeTap("studio", studio);
    const AudioObjectID tapID = tap->tapID();
    EXPECT_TRUE(near(peaks(speakers)[0], 0.3, 0.01)) << "the helper is not tapped yet";

    ASSERT_TRUE(tap->update({player, helper}));
    EXPECT_EQ(tap->processIDs(), (std::vector<AudioObjectID>{player, helper}));
    EXPECT_EQ(tap->description().processes, (std::vector<AudioObjectID>{player, helper}));
    // Asks the simulator for the live description, since the tap's own accessors could be right
    // while the system still holds the old list.
    hal::TapDescription live;
    ASSERT_EQ(sim.getTapDescription(tapID, live), hal::kStatusOk);
    EXPECT_EQ(live.processes, (std::vector<AudioObjectID>{player, helper}));
    EXPECT_EQ(tap->tapID(), tapID) << "updated in place, not rebuilt";
    // -120 dB is a millionth of full scale, silence in practice, where the helper peaked at 0.3
    // before the update.
    EXPECT_LT(dB(peaks(speakers)[0]), -120.0) << "the helper is now heard through the tap only";
    // Index 2 is the third channel, the first one the tap plays to on this interface. The player
    // alone reaches about 0.5 at full volume, so a higher peak needs the helper's 0.3 on top.
    EXPECT_GT(peaks(studio)[2], 0.5f) << "both processes reach the chosen device";
}

TEST_F(AppTapUpdate, ARefusedUpdateKeepsThePreviousListEverywhere) {
    const AudioObjectID helper = sim.addProcess(process(4101, "org.example.Player.helper", speakers, 0.3f));
    auto tap = makeTap("studio", studio);
    // The last argument limits the failure to one call, which lets the retry at the end of the
    // test succeed.
    sim.failOperation(SimOperation::setTapDescription, hal::kStatusBadObject, 1);
    EXPECT_FALSE(tap->update({player, helper}));
    // The list is held in three places: the tap's process IDs, its description and the simulator.
    // A refusal must leave all three at the old value, or a later update would start from a list
    // that is not live.
    EXPECT_EQ(tap->processIDs(), std::vector<AudioObjectID>{player});
    EXPECT_EQ(tap->description().processes, std::vector<AudioObjectID>{player});
    hal::TapDescription live;
    ASSERT_EQ(sim.getTapDescription(tap->tapID(), live), hal::kStatusOk);
    EXPECT_EQ(live.processes, std::vector<AudioObjectID>{player});
    EXPECT_TRUE(near(peaks(speakers)[0], 0.3, 0.01)) << "the helper still plays on its own";

    // The refusal was for that one call: the same list goes through afterwards.
    EXPECT_TRUE(tap->update({player, helper}));
}

TEST_F(AppTapUpdate, AfterTeardownNothingIsUpdated) {
    auto tap = makeTap("studio", studio);
    tap->teardown();
    // The system tap is gone by then, so the update has to report false instead of reaching for
    // it.
    EXPECT_FALSE(tap->update({player}));
}

using AppTapTeardown = TapFixture;

TEST_F(AppTapTeardown, UndoesConstructionInReverseOrderOnce) {
    CallLog log(sim);
    // The headset is chosen because it has a microphone: only then does the usage write appear in
    // the log.
    auto tap = std::make_unique<AppTap>(log, std::vector<AudioObjectID>{player}, "headset", headset, params,
                                        "Player");
    // The usage belongs to the IO proc, so it can be written only once the proc exists, and it
    // comes before the start so that the first cycle already runs without the microphone.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"createProcessTap", "createAggregateDevice",
                                                   "createIOProcID", "set suse", "deviceStart"}));
    log.calls.clear();
    tap->teardown();
    // The usage write has no counterpart here, as it goes away with the IO proc.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"deviceStop", "destroyIOProcID", "destroyAggregateDevice",
                                                   "destroyProcessTap"}));
    EXPECT_EQ(tap->tapID(), 0u);
    EXPECT_EQ(tap->aggregateID(), 0u);
    EXPECT_FALSE(tap->procID().has_value());
    EXPECT_EQ(tap->renderer(), nullptr);
    // Only the fixture's own reference remains, so neither the tap nor the proc it registered
    // still holds the parameters.
    EXPECT_EQ(params.use_count(), 1);

    log.calls.clear();
    tap->teardown();
    tap.reset();
    EXPECT_TRUE(log.calls.empty()) << "a second teardown (or the destructor after one) touched the system";
    expectNothingLeft("after teardown");
}

TEST_F(AppTapTeardown, AFailedStepUndoesOnlyWhatWasMade) {
    struct Case {
        SimOperation failing;
        // The failing call is listed too, followed by the undoing of the steps before it, newest
        // first. A failed deviceStart is the exception: deviceStop is expected even so.
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {SimOperation::createProcessTap, {"createProcessTap"}},
        {SimOperation::createAggregateDevice,
         {"createProcessTap", "createAggregateDevice", "destroyProcessTap"}},
        {SimOperation::createIOProcID,
         {"createProcessTap", "createAggregateDevice", "createIOProcID", "destroyAggregateDevice",
          "destroyProcessTap"}},
        {SimOperation::deviceStart,
         {"createProcessTap", "createAggregateDevice", "createIOProcID", "deviceStart", "deviceStop",
          "destroyIOProcID", "destroyAggregateDevice", "destroyProcessTap"}},
    };
    for (const auto& c : cases) {
        CallLog log(sim);
        sim.failOperation(c.failing, hal::kStatusUnspecified, 1);
        // The destructor does not run for an object whose constructor threw, so the undoing seen
        // in the log has to come from the construction itself. The speakers add no "set suse"
        // entry to the lists.
        EXPECT_THROW(AppTap(log, {player}, "speakers", speakers, params, "Player"), TapError);
        EXPECT_EQ(log.calls, c.expected) << static_cast<int>(c.failing);
        expectNothingLeft("after the failure");
    }
}

TEST_F(AppTapTeardown, ASecondTeardownLeavesANewerTapAlone) {
    auto first = makeTap("studio", studio);
    first->teardown();
    auto second = makeTap("studio", studio);
    // Called while the second tap is live on the same device: a handle kept from the first round
    // could now hit something that belongs to the second.
    first->teardown();
    first.reset();
    EXPECT_EQ(sim.processTaps(), std::vector<AudioObjectID>{second->tapID()});
    EXPECT_EQ(sim.aggregateDevices(), std::vector<AudioObjectID>{second->aggregateID()});
    EXPECT_EQ(sim.startedIOProcCount(), 1u);
}

using AppTapRealtime = TapFixture;

TEST_F(AppTapRealtime, BuildUpdateAndTeardownWhileTheAudioThreadRuns) {
    // The simulator's real-time thread calls the proc while the main thread builds, updates and
    // tears down: every sample that reaches a device is the player's, at most at its own level,
    // and the interface's unused channels stay silent throughout.
    const AudioObjectID helper = sim.addProcess(process(4101, "org.example.Player.helper", headset, 0.25f));
    constexpr std::size_t kFrames = 48000;
    sim.captureOutput(studio, kFrames);
    sim.captureOutput(speakers, kFrames);
    ASSERT_TRUE(sim.startRealtime());
    for (int round = 0; round < 5; ++round) {
        auto tap = makeTap("studio", studio);
        // The pauses give the audio thread time to run cycles both before and after the update, so
        // that the update and the teardown meet a proc in use.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(tap->update({player, helper}));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tap->teardown();
    }
    // The audio thread is stopped before the leftovers are checked and the captured samples are
    // read.
    sim.stopRealtime();
    expectNothingLeft("after the rounds");

    const auto studioSamples = sim.capturedOutput(studio);
    // With no samples the loop below would pass without having checked anything.
    ASSERT_FALSE(studioSamples.empty());
    float loudest = 0;
    for (std::size_t i = 0; i < studioSamples.size(); ++i) {
        const float v = studioSamples[i];
        ASSERT_TRUE(std::isfinite(v)) << "sample " << i;
        // Samples are interleaved over four channels, the first two of them unused. Index 6 gives
        // 6 % 4 = 2, which is channel 3 of frame 1 and may carry sound, up to the player's 0.5
        // plus the helper's 0.25.
        if (i % 4 < 2)
            ASSERT_EQ(v, 0.0f) << "channel " << i % 4 + 1 << " frame " << i / 4;
        else
            ASSERT_LE(std::abs(v), 0.75f * 1.001f) << "frame " << i / 4;
        loudest = std::max(loudest, std::abs(v));
    }
    // The limits above would also hold for pure silence, so a lower bound is needed as well.
    EXPECT_GT(loudest, 0.4f) << "the tap never reached the interface";
    // Between rounds the player is heard here directly, so the bound is its own 0.5, with a
    // thousandth allowed for rounding.
    for (const float v : sim.capturedOutput(speakers))
        ASSERT_LE(std::abs(v), 0.5f * 1.001f);
}

} // namespace
} // namespace halvora::engine::testing
