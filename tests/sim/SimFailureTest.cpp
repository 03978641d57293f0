/*
 * Checks how the simulated audio system fails: on request, through failures planted per operation
 * or per property, and on its own, when it refuses invalid input. The fixture builds a tap, an
 * aggregate that reads it and a proc on that aggregate, so a test can arm a failure and go
 * straight to the call it hits. A failure planted with a count wears off after that many hits,
 * while one planted without a count stays until clearFailures. The tests then look at the object
 * lists and counters to see that a failed call changed nothing.
 */
#include "SimFixture.h"

#include <functional>

namespace halvora::sim::testing {
namespace {

// A value distinct from the named statuses the tests expect, so a result equal to it must come
// from the planted failure and not from a refusal of the simulator's own.
constexpr OSStatus kInjected = -4711;

/// A tap, an aggregate on the headphones and a proc on it, for operations that need them.
struct SimFailures : SimFixture {
    // Declared before tapDescription, whose initializer reads it: members are initialized in
    // declaration order. The amplitude 0.5 is the level the last test expects to measure again.
    AudioObjectID player = addPlayer(1, 1000, 0.5f);
    TapDescription tapDescription = [this] {
        TapDescription d = TapDescription::stereoMixdownOfProcesses({player});
        d.uuid = "F00D-TAP";
        // Takes the player off its own output while the tap is being read. The last test relies on
        // this when it destroys the reading aggregate and listens for the player's return.
        d.muteBehavior = TapMuteBehavior::mutedWhenTapped;
        return d;
    }();
    AudioObjectID tap = 0;
    AudioObjectID aggregate = 0;
    IOProcID proc = kNoIOProc;

    // The order is fixed by what each step refers to: the aggregate names the tap by its uuid and
    // is refused if no such tap exists, and the proc needs the aggregate's ID. ASSERT stops the
    // setup at the first failure, so no test goes on with an ID of 0.
    void SetUp() override {
        SimFixture::SetUp();
        ASSERT_EQ(sim.createProcessTap(tapDescription, tap), kStatusOk);
        ASSERT_EQ(sim.createAggregateDevice(aggregateDescription("com.halvora.tap.F00D"), aggregate),
                  kStatusOk);
        ASSERT_EQ(sim.createIOProcID(
                      aggregate, [](const AudioBufferList&, AudioBufferList&) {}, proc),
                  kStatusOk);
    }

    // Gives a valid description on the headphones with the fixture's tap. Callers pass a new uid
    // each time, because one already in use is refused.
    AggregateDescription aggregateDescription(std::string uid) const {
        return aggregateOn(std::move(uid), "headphones", "F00D-TAP");
    }
};

// One row of the table below: the operation to fail, a label for the trace and a call that must
// succeed once the failure has been used up.
struct Call {
    SimOperation operation;
    const char* what;
    std::function<OSStatus(SimFailures&)> call;
};

// Runs each row twice against a failure with a count of 1: the first call returns the injected
// status, the second goes through. The rows share one fixture and their successful calls have
// lasting effects, so their order matters: the proc is started by the row before the one that
// stops it.
TEST_F(SimFailures, EveryOperationReturnsTheInjectedStatusOnceAndThenWorksAgain) {
    // Shared by the tap and aggregate rows to give every attempt its own name. The tap row uses
    // EXTRA-1 for the failing call and EXTRA-2 for the one that works, then the aggregate row uses
    // extra-3 and extra-4.
    int serial = 0;
    const Call calls[] = {
        {SimOperation::getPropertyDataSize, "size",
         [](SimFailures& f) {
             std::uint32_t size = 0;
             return f.sim.getPropertyDataSize(kSystemObject, globalAddress(kPropertyDevices), size);
         }},
        {SimOperation::getPropertyData, "data",
         [](SimFailures& f) {
             double rate = 0;
             std::uint32_t size = sizeof rate;
             return f.sim.getPropertyData(f.speakers, globalAddress(kPropertyNominalSampleRate), size, &rate);
         }},
        {SimOperation::setPropertyData, "set",
         [](SimFailures& f) {
             // The second call really moves the default output, so the rows after this one run
             // with the headphones as default.
             const AudioObjectID d = f.headphones;
             return f.sim.setPropertyData(kSystemObject, globalAddress(kPropertyDefaultOutputDevice),
                                          sizeof d, &d);
         }},
        {SimOperation::getPropertyString, "string",
         [](SimFailures& f) {
             std::optional<std::string> s;
             return f.sim.getPropertyString(f.speakers, globalAddress(kPropertyDeviceUID), s);
         }},
        {SimOperation::addPropertyListener, "add listener",
         [](SimFailures& f) {
             ListenerToken t = kNoListener;
             return f.sim.addPropertyListener(
                 kSystemObject, globalAddress(kPropertyDevices), [](AudioObjectID, const PropertyAddress&) {},
                 t);
         }},
        {SimOperation::createProcessTap, "create tap",
         [&serial](SimFailures& f) {
             TapDescription d = f.tapDescription;
             d.uuid = "EXTRA-" + std::to_string(++serial);
             AudioObjectID id = 0;
             return f.sim.createProcessTap(d, id);
         }},
        {SimOperation::setTapDescription, "write tap description",
         [](SimFailures& f) { return f.sim.setTapDescription(f.tap, f.tapDescription); }},
        {SimOperation::getTapDescription, "read tap description",
         [](SimFailures& f) {
             TapDescription d;
             return f.sim.getTapDescription(f.tap, d);
         }},
        {SimOperation::createAggregateDevice, "create aggregate",
         [&serial](SimFailures& f) {
             AudioObjectID id = 0;
             return f.sim.createAggregateDevice(f.aggregateDescription("extra-" + std::to_string(++serial)),
                                                id);
         }},
        {SimOperation::createIOProcID, "create proc",
         [](SimFailures& f) {
             IOProcID id = kNoIOProc;
             return f.sim.createIOProcID(
                 f.aggregate, [](const AudioBufferList&, AudioBufferList&) {}, id);
         }},
        {SimOperation::deviceStart, "start",
         [](SimFailures& f) { return f.sim.deviceStart(f.aggregate, f.proc); }},
        {SimOperation::deviceStop, "stop",
         [](SimFailures& f) { return f.sim.deviceStop(f.aggregate, f.proc); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        // Armed inside the loop, right before its own row, so that no other row can use up the
        // single failure.
        sim.failOperation(c.operation, kInjected, 1);
        EXPECT_EQ(c.call(*this), kInjected);
        EXPECT_EQ(c.call(*this), kStatusOk);
    }
}

// Plants lasting failures for the three creating operations, then checks two things: the output
// IDs keep their initial values, and the lists and the proc count still show just what SetUp made.
TEST_F(SimFailures, FailedCreationsLeaveNothingBehind) {
    sim.failOperation(SimOperation::createProcessTap, kInjected);
    sim.failOperation(SimOperation::createAggregateDevice, kInjected);
    sim.failOperation(SimOperation::createIOProcID, kInjected);
    TapDescription d = tapDescription;
    d.uuid = "NEVER";
    // Passed to both the tap and the aggregate creation, so the check for 0 below covers the two
    // of them.
    AudioObjectID id = 0;
    EXPECT_EQ(sim.createProcessTap(d, id), kInjected);
    EXPECT_EQ(sim.createAggregateDevice(aggregateDescription("never"), id), kInjected);
    IOProcID procID = kNoIOProc;
    EXPECT_EQ(sim.createIOProcID(
                  aggregate, [](const AudioBufferList&, AudioBufferList&) {}, procID),
              kInjected);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(procID, kNoIOProc);
    EXPECT_EQ(sim.processTaps(), (std::vector<AudioObjectID>{tap}));
    EXPECT_EQ(sim.aggregateDevices(), (std::vector<AudioObjectID>{aggregate}));
    EXPECT_EQ(sim.ioProcCount(), 1u);
}

// A failed destruction must leave the object in place so that the caller can try again with the
// same ID. The rows go in the reverse order of SetUp: proc, aggregate, tap. Destroying the
// aggregate first would take the proc along and leave the proc row nothing to destroy.
TEST_F(SimFailures, FailedDestructionsKeepTheObjectUntilTheyAreRetried) {
    struct Case {
        SimOperation operation;
        std::function<OSStatus(SimFailures&)> destroy;
        std::function<bool(SimFailures&)> stillThere;
    };
    const Case cases[] = {
        {SimOperation::destroyIOProcID,
         [](SimFailures& f) { return f.sim.destroyIOProcID(f.aggregate, f.proc); },
         [](SimFailures& f) { return f.sim.ioProcCount() == 1; }},
        {SimOperation::destroyAggregateDevice,
         [](SimFailures& f) { return f.sim.destroyAggregateDevice(f.aggregate); },
         [](SimFailures& f) { return !f.sim.aggregateDevices().empty(); }},
        {SimOperation::destroyProcessTap, [](SimFailures& f) { return f.sim.destroyProcessTap(f.tap); },
         [](SimFailures& f) { return !f.sim.processTaps().empty(); }},
    };
    for (const auto& c : cases) {
        sim.failOperation(c.operation, kInjected, 1);
        EXPECT_EQ(c.destroy(*this), kInjected);
        EXPECT_TRUE(c.stillThere(*this));
        EXPECT_EQ(c.destroy(*this), kStatusOk);
        EXPECT_FALSE(c.stillThere(*this));
    }
}

TEST_F(SimFailures, PropertyFailureHitsOnlyItsObjectAndSelector) {
    // The wildcard matches the aggregate but not the headphones, although they are its subdevice
    // and hold the same rate.
    sim.failProperty(SimAudioSystem::kAnyAggregate, kPropertyNominalSampleRate, kStatusUnknownProperty);
    EXPECT_FALSE(read<double>(aggregate, globalAddress(kPropertyNominalSampleRate)).has_value());
    EXPECT_EQ(read<double>(headphones, globalAddress(kPropertyNominalSampleRate)), 48000.0);

    // Narrowed to one object and one selector: the same selector on the headphones and another
    // selector on the speakers still read normally.
    sim.failProperty(speakers, kPropertyDeviceUID, kInjected);
    std::optional<std::string> uid;
    EXPECT_EQ(sim.getPropertyString(speakers, globalAddress(kPropertyDeviceUID), uid), kInjected);
    EXPECT_EQ(readString(headphones, kPropertyDeviceUID), "headphones");
    EXPECT_EQ(readString(speakers, kPropertyName), "Speakers");

    std::uint32_t size = 0;
    // The count of 2 is spent one failing call at a time. The size query below takes the first.
    // readArray takes the second with its own size query and returns at once, without asking for
    // the data. The next readArray then gets the list.
    sim.failProperty(SimAudioSystem::kAnyObject, kPropertyDevices, kInjected, 2);
    EXPECT_EQ(sim.getPropertyDataSize(kSystemObject, globalAddress(kPropertyDevices), size), kInjected);
    EXPECT_TRUE(readArray(kSystemObject, globalAddress(kPropertyDevices)).empty()); // the second failure
    EXPECT_FALSE(readArray(kSystemObject, globalAddress(kPropertyDevices)).empty());

    // Removes the two lasting failures planted above. The counted one is already used up.
    sim.clearFailures();
    EXPECT_EQ(read<double>(aggregate, globalAddress(kPropertyNominalSampleRate)), 48000.0);
    EXPECT_EQ(readString(speakers, kPropertyDeviceUID), "speakers");
}

// Without a count the failure does not wear off: three starts in a row fail alike and none leaves
// the proc started. After clearFailures the same start works, so the failed attempts did no harm
// to the proc.
TEST_F(SimFailures, LastingFailureStaysUntilCleared) {
    sim.failOperation(SimOperation::deviceStart, kStatusNotRunning);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sim.deviceStart(aggregate, proc), kStatusNotRunning);
    EXPECT_EQ(sim.startedIOProcCount(), 0u);
    sim.clearFailures();
    EXPECT_EQ(sim.deviceStart(aggregate, proc), kStatusOk);
    EXPECT_EQ(sim.startedIOProcCount(), 1u);
}

TEST_F(SimFailures, TapFormatCanBeSetToAnIntegerFormat) {
    AudioStreamBasicDescription integer16 = floatStereoFormat(48000);
    // Assigning replaces the whole flag set of the float format. The format ID is left as it was,
    // so flags and sizes alone tell the two formats apart.
    integer16.mFormatFlags = kFormatFlagIsSignedInteger | kFormatFlagIsPacked;
    integer16.mBitsPerChannel = 16;
    // Two channels of 16 bits, so 2 * 2 = 4 bytes per frame, with one frame in a packet.
    integer16.mBytesPerFrame = integer16.mBytesPerPacket = 4;
    // Applies to taps created from here on. The fixture's tap already exists and serves as the
    // counterexample at the end.
    sim.setTapFormat(integer16);
    TapDescription d = tapDescription;
    d.uuid = "INT16";
    AudioObjectID t = 0;
    ASSERT_EQ(sim.createProcessTap(d, t), kStatusOk);
    EXPECT_EQ(read<AudioStreamBasicDescription>(t, globalAddress(kPropertyTapFormat)), integer16);
    EXPECT_EQ(static_cast<std::int32_t>(integer16.mFormatID), 1819304813);
    // Taps made before keep the float format.
    EXPECT_EQ(read<AudioStreamBasicDescription>(tap, globalAddress(kPropertyTapFormat)),
              floatStereoFormat(48000));
}

// Each row has a single defect, so the expected status can be traced to it. The statuses differ by
// kind: a missing name is a parameter error, a name in use an illegal operation, and a reference
// to something unknown a bad object or bad device.
TEST_F(SimFailures, InvalidTapsAndAggregatesAreRefused) {
    struct TapCase {
        const char* what;
        std::vector<AudioObjectID> processes;
        std::string uuid;
        OSStatus expected;
    };
    const TapCase taps[] = {
        {"no uuid", {player}, "", kStatusParamError},
        {"uuid in use", {player}, "F00D-TAP", kStatusIllegalOperation},
        {"unknown process", {player, 31337}, "NEW", kStatusBadObject},
    };
    for (const auto& c : taps) {
        SCOPED_TRACE(c.what);
        TapDescription d = TapDescription::stereoMixdownOfProcesses(c.processes);
        d.uuid = c.uuid;
        AudioObjectID id = 0;
        EXPECT_EQ(sim.createProcessTap(d, id), c.expected);
    }
    struct AggregateCase {
        const char* what;
        std::function<void(AggregateDescription&)> edit;
        OSStatus expected;
    };
    const AggregateCase aggregates[] = {
        {"no uid", [](AggregateDescription& d) { d.uid.clear(); }, kStatusParamError},
        {"uid in use", [](AggregateDescription& d) { d.uid = "speakers"; }, kStatusIllegalOperation},
        {"unknown subdevice", [](AggregateDescription& d) { d.subdevices = {"nowhere"}; }, kStatusBadDevice},
        {"unknown master", [](AggregateDescription& d) { d.master = "nowhere"; }, kStatusBadDevice},
        {"unknown tap",
         [](AggregateDescription& d) {
             d.taps = {{"NO-SUCH-TAP", true}};
         },
         kStatusBadDevice},
    };
    for (const auto& c : aggregates) {
        SCOPED_TRACE(c.what);
        // Starts from a description that would be accepted, so the row's edit is the one reason
        // for refusal.
        AggregateDescription d = aggregateDescription("candidate");
        c.edit(d);
        AudioObjectID id = 0;
        EXPECT_EQ(sim.createAggregateDevice(d, id), c.expected);
    }
    // Just the tap and the aggregate from SetUp: no refused description left an object behind.
    EXPECT_EQ(sim.processTaps().size(), 1u);
    EXPECT_EQ(sim.aggregateDevices().size(), 1u);
}

// Tells apart the ways an ID can be wrong: an existing device that is no aggregate is unsupported,
// an ID of nothing is a bad object, and an unknown proc on a valid aggregate is an illegal
// operation. The last two lines pass a physical device to the destroy calls for aggregates and
// taps.
TEST_F(SimFailures, ProcsLiveOnAggregatesOnly) {
    IOProcID id = kNoIOProc;
    EXPECT_EQ(sim.createIOProcID(
                  speakers, [](const AudioBufferList&, AudioBufferList&) {}, id),
              kStatusUnsupportedOperation);
    EXPECT_EQ(sim.createIOProcID(
                  4242, [](const AudioBufferList&, AudioBufferList&) {}, id),
              kStatusBadObject);
    EXPECT_EQ(sim.createIOProcID(aggregate, {}, id), kStatusParamError);
    EXPECT_EQ(sim.deviceStart(aggregate, 999), kStatusIllegalOperation);
    EXPECT_EQ(sim.destroyIOProcID(aggregate, 999), kStatusIllegalOperation);
    EXPECT_EQ(sim.destroyAggregateDevice(speakers), kStatusBadDevice);
    EXPECT_EQ(sim.destroyProcessTap(speakers), kStatusBadObject);
}

TEST_F(SimFailures, DestroyingAnAggregateTakesItsProcsWithIt) {
    // Started first, so that the aggregate is destroyed while its proc is running and the tap is
    // being read.
    ASSERT_EQ(sim.deviceStart(aggregate, proc), kStatusOk);
    ASSERT_EQ(sim.destroyAggregateDevice(aggregate), kStatusOk);
    EXPECT_EQ(sim.ioProcCount(), 0u);
    // The aggregate is looked up before the proc, so the status speaks of the missing object and
    // not of the proc.
    EXPECT_EQ(sim.deviceStop(aggregate, proc), kStatusBadObject);
    // The tap is no longer read, so the player is heard on the speakers again.
    sim.resetOutputPeaks(speakers);
    ASSERT_TRUE(sim.runCycles(3));
    // An amplitude of 0.5 is about -6.02 dB. The tolerance of 0.05 dB accepts peaks from about
    // 0.497 to 0.503.
    EXPECT_NEAR(toDb(sim.outputPeak(speakers, 1)), toDb(0.5), 0.05);
}

} // namespace
} // namespace halvora::sim::testing
