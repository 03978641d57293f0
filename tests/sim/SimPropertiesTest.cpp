/*
 * Checks what the simulated system answers when properties are read and written: values, sizes and
 * status codes. Plain values and arrays go through the raw calls, which take a buffer and its
 * size, while strings have an accessor of their own, and each route refuses the other's
 * properties. Tests that need the exact status or the returned size call the system directly, and
 * the others use the fixture's read helpers. Table tests run their rows on one system, so in the
 * volume and default output tables a row starts from the state the previous one left.
 */
#include "SimFixture.h"

#include <array>
#include <cstring>

namespace halvora::sim::testing {
namespace {

using SimProperties = SimFixture;

// The lists follow the order of creation, which clients can rely on to tell old entries from new
// ones.
TEST_F(SimProperties, SystemListsDevicesAndProcessesInCreationOrder) {
    const AudioObjectID a = addPlayer(100, 440, 0.1f);
    const AudioObjectID b = addPlayer(200, 440, 0.1f);
    EXPECT_EQ(readArray(kSystemObject, globalAddress(kPropertyDevices)),
              (std::vector<std::uint32_t>{speakers, headphones, headset, microphone}));
    EXPECT_EQ(readArray(kSystemObject, globalAddress(kPropertyProcessObjectList)),
              (std::vector<std::uint32_t>{a, b}));
    EXPECT_EQ(read<AudioObjectID>(kSystemObject, globalAddress(kPropertyDefaultOutputDevice)), speakers);
}

TEST_F(SimProperties, DeviceDescribesItsStreamsPairAndRate) {
    // Two output streams of two channels make four channels, numbered through across the streams,
    // so the pair 3 and 4 lies in the second stream. The inputs are two streams of one channel.
    const AudioObjectID wide = sim.addDevice(SimDeviceSetup::output("wide", "Interface")
                                                 .withOutputs({2, 2})
                                                 .withInputs({1, 1})
                                                 .withStereoPair(3, 4)
                                                 .withRate(96000));
    EXPECT_EQ(readString(wide, kPropertyDeviceUID), "wide");
    EXPECT_EQ(readString(wide, kPropertyName), "Interface");
    EXPECT_EQ(readArray(wide, {kPropertyStreams, kScopeOutput}).size(), 2u);
    EXPECT_EQ(readArray(wide, {kPropertyStreams, kScopeInput}).size(), 2u);
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ((read<std::array<std::uint32_t, 2>>(wide, {kPropertyPreferredChannelsForStereo, kScopeOutput})),
              (std::array<std::uint32_t, 2>{3, 4}));
    EXPECT_EQ(read<double>(wide, globalAddress(kPropertyNominalSampleRate)), 96000.0);
    EXPECT_EQ(sim.outputChannelCount(wide), 4u);

    EXPECT_TRUE(readArray(microphone, {kPropertyStreams, kScopeOutput}).empty());
    EXPECT_EQ(readArray(microphone, {kPropertyStreams, kScopeInput}).size(), 1u);
}

// Volume is a float kept within 0 to 1 and mute is a separate 32-bit flag. Both exist per device:
// the quiet device starts at its own values while the speakers start at full volume and unmuted.
TEST_F(SimProperties, OutputDeviceHasItsOwnVolumeAndMuteThatAreReadAndWritten) {
    const AudioObjectID quiet =
        sim.addDevice(SimDeviceSetup::output("quiet", "Quiet").withVolume(0.25f, true));
    const PropertyAddress volume{kPropertyVolumeScalar, kScopeOutput, kElementMain};
    const PropertyAddress mute{kPropertyMute, kScopeOutput, kElementMain};
    EXPECT_EQ(read<float>(speakers, volume), 1.0f);
    EXPECT_EQ(read<std::uint32_t>(speakers, mute), 0u);
    EXPECT_EQ(read<float>(quiet, volume), 0.25f);
    EXPECT_EQ(read<std::uint32_t>(quiet, mute), 1u);

    struct Case {
        float written;
        OSStatus status;
        float stored;
    };
    // Values out of range are clamped and the write still succeeds: 1.5 is stored as 1.0 and -0.2
    // as 0.0. NaN can't be clamped, so it is refused, and the 0.0 expected there is what the row
    // before it stored. Moving that row means changing its expected value.
    const Case cases[] = {
        {0.3f, kStatusOk, 0.3f},        {1.5f, kStatusOk, 1.0f},   {-0.2f, kStatusOk, 0.0f},
        {NAN, kStatusParamError, 0.0f}, {0.75f, kStatusOk, 0.75f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(sim.setPropertyData(speakers, volume, sizeof c.written, &c.written), c.status);
        EXPECT_EQ(read<float>(speakers, volume), c.stored);
    }
    const std::uint32_t on = 1;
    EXPECT_EQ(sim.setPropertyData(speakers, mute, sizeof on, &on), kStatusOk);
    EXPECT_EQ(read<std::uint32_t>(speakers, mute), 1u);
    // Two bytes can't hold a float, so the write is refused by its size before the value counts.
    const std::uint16_t tooSmall = 0;
    EXPECT_EQ(sim.setPropertyData(speakers, volume, sizeof tooSmall, &tooSmall), kStatusBadPropertySize);

    // Only the output scope of a device that plays has them.
    EXPECT_FALSE(read<float>(microphone, volume));
    EXPECT_FALSE(read<float>(speakers, globalAddress(kPropertyVolumeScalar)));
    // The size of four bytes is right for a volume, so the refusal comes from the microphone
    // having no such property.
    EXPECT_EQ(sim.setPropertyData(microphone, volume, sizeof on, &on), kStatusUnknownProperty);
}

// A process reports its latest title, a count of titles and an order number that can be compared
// between processes. Without a title so far, the count and the order are both 0.
TEST_F(SimProperties, PlayingProcessReportsItsLatestMediaTitleWithAnOrderAcrossProcesses) {
    const AudioObjectID first = addPlayer(100, 440, 0.1f);
    const AudioObjectID second =
        sim.addProcess(SimProcessSetup::player(200, "org.example.browser", SimSignal::sine(440, 0.1f))
                           .withMediaTitle("A tab", 2));
    EXPECT_EQ(readString(first, kPropertyProcessMediaTitle), std::nullopt) << "a read without a string";
    EXPECT_EQ(read<std::uint32_t>(first, globalAddress(kPropertyProcessMediaTitleCount)), 0u);
    EXPECT_EQ(read<std::uint64_t>(first, globalAddress(kPropertyProcessMediaTitleOrder)), 0u);
    EXPECT_EQ(readString(second, kPropertyProcessMediaTitle), "A tab");
    EXPECT_EQ(read<std::uint32_t>(second, globalAddress(kPropertyProcessMediaTitleCount)), 2u);

    sim.setProcessMediaTitle(first, "Night Drive");
    EXPECT_EQ(readString(first, kPropertyProcessMediaTitle), "Night Drive");
    // The order tells which of several playing processes got its title last: the first process
    // gets one after the second already had its own, so its number is the larger.
    EXPECT_GT(*read<std::uint64_t>(first, globalAddress(kPropertyProcessMediaTitleOrder)),
              *read<std::uint64_t>(second, globalAddress(kPropertyProcessMediaTitleOrder)))
        << "the title that started later has the larger order";
    // Takes the title away again. Reading it then yields no string, as before the first title.
    sim.setProcessMediaTitle(first, std::nullopt);
    EXPECT_EQ(readString(first, kPropertyProcessMediaTitle), std::nullopt);
}

TEST_F(SimProperties, ProcessReportsIdentityAndRunningState) {
    const AudioObjectID named = sim.addProcess(
        SimProcessSetup::player(321, "org.example.app", SimSignal::silence()).playing(false).recording(true));
    const AudioObjectID anonymous =
        sim.addProcess(SimProcessSetup::player(654, std::nullopt, SimSignal::silence()));
    EXPECT_EQ(read<std::int32_t>(named, globalAddress(kPropertyProcessPID)), 321);
    EXPECT_EQ(readString(named, kPropertyProcessBundleID), "org.example.app");
    EXPECT_EQ(read<std::uint32_t>(named, globalAddress(kPropertyProcessIsRunningOutput)), 0u);
    EXPECT_EQ(read<std::uint32_t>(named, globalAddress(kPropertyProcessIsRunningInput)), 1u);

    // No bundle identifier: the read succeeds and yields no string.
    std::optional<std::string> text = "unchanged";
    EXPECT_EQ(sim.getPropertyString(anonymous, globalAddress(kPropertyProcessBundleID), text), kStatusOk);
    EXPECT_FALSE(text.has_value());
    EXPECT_EQ(read<std::uint32_t>(anonymous, globalAddress(kPropertyProcessIsRunningOutput)), 1u);
}

// One read that must fail. The capacity is the size the caller claims for its buffer.
struct BadRead {
    const char* what;
    AudioObjectID object;
    PropertyAddress address;
    std::uint32_t capacity;
    OSStatus expected;
};

// Each row expects a certain status, and afterwards the size and all 64 bytes of the buffer must
// be as they were. A caller may therefore keep using its old value after a failed read.
TEST_F(SimProperties, MalformedReadsReturnAStatusAndLeaveTheBufferAlone) {
    constexpr AudioObjectID kSpeakers = 0xFFFFFFFEu; // stands for the fixture's speakers
    const AudioObjectID process = addPlayer(1, 440, 0.1f);
    // Rows about a wrong object, selector, scope or element offer 64 bytes, so that a lack of room
    // can't be the reason. Rows about size use a valid address and too little room: 4 bytes for a
    // rate or a stereo pair of 8 bytes each, 2 bytes for an object ID of 4. No capacity may exceed
    // the 64 bytes of the buffer below.
    const BadRead cases[] = {
        {"unknown object", 9999, globalAddress(kPropertyDeviceUID), 64, kStatusBadObject},
        {"object zero", kUnknownObject, globalAddress(kPropertyDevices), 64, kStatusBadObject},
        {"unknown selector", kSpeakers, globalAddress(fourCC("zzzz")), 64, kStatusUnknownProperty},
        {"streams without direction", kSpeakers, globalAddress(kPropertyStreams), 64, kStatusUnknownProperty},
        {"stereo pair in input scope",
         kSpeakers,
         {kPropertyPreferredChannelsForStereo, kScopeInput},
         64,
         kStatusUnknownProperty},
        {"element other than main",
         kSpeakers,
         {kPropertyNominalSampleRate, kScopeGlobal, 1},
         64,
         kStatusUnknownProperty},
        {"rate into four bytes", kSpeakers, globalAddress(kPropertyNominalSampleRate), 4,
         kStatusBadPropertySize},
        {"stereo pair into four bytes",
         kSpeakers,
         {kPropertyPreferredChannelsForStereo, kScopeOutput},
         4,
         kStatusBadPropertySize},
        {"default output into two bytes", kSystemObject, globalAddress(kPropertyDefaultOutputDevice), 2,
         kStatusBadPropertySize},
        {"string through the raw read", kSpeakers, globalAddress(kPropertyDeviceUID), 64,
         kStatusUnsupportedOperation},
        {"stream usage on a physical device",
         kSpeakers,
         {kPropertyIOProcStreamUsage, kScopeInput},
         64,
         kStatusUnknownProperty},
        {"device property of a process", process, globalAddress(kPropertyNominalSampleRate), 64,
         kStatusUnknownProperty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Swaps the placeholder for the real ID, which is known only when the fixture exists.
        const AudioObjectID object = c.object == kSpeakers ? speakers : c.object;
        std::array<unsigned char, 64> buffer;
        // A fill that is not zero, so that even a write of zeros would show.
        buffer.fill(0xAB);
        std::uint32_t size = c.capacity;
        EXPECT_EQ(sim.getPropertyData(object, c.address, size, buffer.data()), c.expected);
        EXPECT_EQ(size, c.capacity);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0xAB; }));
    }
}

// The sizes are right for the properties, 8 bytes for the rate and 4 for the device ID, which
// leaves the null pointer as the only reason for the refusal.
TEST_F(SimProperties, NullBufferIsAParameterError) {
    std::uint32_t size = 8;
    EXPECT_EQ(sim.getPropertyData(speakers, globalAddress(kPropertyNominalSampleRate), size, nullptr),
              kStatusParamError);
    EXPECT_EQ(sim.setPropertyData(kSystemObject, globalAddress(kPropertyDefaultOutputDevice), 4, nullptr),
              kStatusParamError);
}

// An existing property of the wrong kind is unsupported, which differs from an unknown object. The
// last check shows the split from the other side: a string property has no raw size to ask for.
TEST_F(SimProperties, StringAccessorRefusesNonStringsAndUnknownObjects) {
    std::optional<std::string> text;
    EXPECT_EQ(sim.getPropertyString(speakers, globalAddress(kPropertyNominalSampleRate), text),
              kStatusUnsupportedOperation);
    EXPECT_EQ(sim.getPropertyString(4242, globalAddress(kPropertyDeviceUID), text), kStatusBadObject);
    // Neither failed read put anything into the string.
    EXPECT_FALSE(text.has_value());
    std::uint32_t size = 0;
    EXPECT_EQ(sim.getPropertyDataSize(speakers, globalAddress(kPropertyDeviceUID), size),
              kStatusUnsupportedOperation);
}

// Unlike a single value, which is refused when it does not fit, an array is cut to whole elements
// and the read succeeds. The size comes back as the bytes delivered.
TEST_F(SimProperties, ArrayReadIntoASmallBufferDeliversTheWholeElementsThatFit) {
    struct Case {
        std::uint32_t capacity;
        std::uint32_t delivered;
    };
    // The fixture has four devices, so the full list is 4 * 4 = 16 bytes. A capacity of 7 holds
    // one whole ID and delivers 4 bytes, 9 holds two and delivers 8, and 3 holds none and delivers
    // 0. With 64 the list itself sets the limit.
    for (const Case c : {Case{0, 0}, Case{3, 0}, Case{4, 4}, Case{7, 4}, Case{9, 8}, Case{64, 16}}) {
        SCOPED_TRACE(c.capacity);
        std::array<std::uint32_t, 16> ids{};
        std::uint32_t size = c.capacity;
        ASSERT_EQ(sim.getPropertyData(kSystemObject, globalAddress(kPropertyDevices), size, ids.data()),
                  kStatusOk);
        EXPECT_EQ(size, c.delivered);
        if (c.delivered >= 4) {
            // A shortened list starts with the first device, so it is the tail that gets dropped.
            EXPECT_EQ(ids[0], speakers);
        }
    }
}

// A refused write must leave the default output where it was. The first row moves it to the
// headphones, so the refused rows expect the headphones, and the last row moves it back.
TEST_F(SimProperties, DefaultOutputAcceptsOnlyDevicesThatPlay) {
    struct Case {
        const char* what;
        AudioObjectID device;
        OSStatus expected;
        AudioObjectID defaultAfter;
    };
    AggregateDescription privateAggregate;
    privateAggregate.uid = "private-aggregate";
    privateAggregate.master = "speakers";
    // Its subdevice is an output, yet being private keeps it from becoming the default.
    privateAggregate.isPrivate = true;
    privateAggregate.subdevices = {"speakers"};
    AudioObjectID aggregate = 0;
    ASSERT_EQ(sim.createAggregateDevice(privateAggregate, aggregate), kStatusOk);
    const Case cases[] = {
        {"another output", headphones, kStatusOk, headphones},
        {"an input-only device", microphone, kStatusBadDevice, headphones},
        {"an object that is no device", 7777, kStatusBadDevice, headphones},
        {"a private aggregate", aggregate, kStatusBadDevice, headphones},
        {"back to the speakers", speakers, kStatusOk, speakers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sim.setPropertyData(kSystemObject, globalAddress(kPropertyDefaultOutputDevice),
                                      sizeof c.device, &c.device),
                  c.expected);
        EXPECT_EQ(sim.defaultOutputDevice(), c.defaultAfter);
    }
    // Too short for an object ID, so the size is refused without looking at the value.
    const std::uint16_t shortValue = 2;
    EXPECT_EQ(sim.setPropertyData(kSystemObject, globalAddress(kPropertyDefaultOutputDevice),
                                  sizeof shortValue, &shortValue),
              kStatusBadPropertySize);
}

// The status says that the property can't be written, and does not depend on whether the data
// would fit: the first write has the wrong type for a device list, the second a well-formed flag.
TEST_F(SimProperties, ReadOnlyPropertiesRefuseWrites) {
    const double rate = 44100;
    EXPECT_EQ(sim.setPropertyData(kSystemObject, globalAddress(kPropertyDevices), sizeof rate, &rate),
              kStatusIllegalOperation);
    const AudioObjectID process = addPlayer(1, 440, 0.1f);
    const std::uint32_t off = 0;
    EXPECT_EQ(sim.setPropertyData(process, globalAddress(kPropertyProcessIsRunningOutput), sizeof off, &off),
              kStatusIllegalOperation);
    // The refused write had no effect: the process is still playing.
    EXPECT_EQ(read<std::uint32_t>(process, globalAddress(kPropertyProcessIsRunningOutput)), 1u);
}

// The speakers are both the default output and the device this player was placed on, so removing
// them tests two moves at once: the default passes to the headphones, the next in the list, and
// the player follows it.
TEST_F(SimProperties, RemovingTheDefaultOutputHandsItToTheNextDeviceThatPlays) {
    const AudioObjectID player = addPlayer(1, 440, 0.1f, speakers);
    sim.removeDevice(speakers);
    EXPECT_EQ(sim.defaultOutputDevice(), headphones);
    EXPECT_EQ(readArray(kSystemObject, globalAddress(kPropertyDevices)),
              (std::vector<std::uint32_t>{headphones, headset, microphone}));
    // The process that played there now follows the default output.
    sim.resetOutputPeaks(headphones);
    ASSERT_TRUE(sim.runCycles(2));
    // Half the player's amplitude of 0.1. The bound proves that the player is heard there without
    // testing the exact level.
    EXPECT_GT(sim.outputPeak(headphones, 1), 0.05f);
    sim.removeProcess(player);
}

} // namespace
} // namespace halvora::sim::testing
