/*
 * Runs AppTap against the simulated audio system and checks what is heard on which device, how the
 * tap and its aggregate device are described, and what is left once a tap ends or fails to start.
 * Constructing an AppTap creates and starts everything, so devices, formats and failures are
 * prepared in the simulator first and errors arrive as a thrown TapError. The simulator and the
 * parameter block belong to the fixture and outlive each tap. Table tests therefore reset what an
 * earlier round injected, and let the tap go out of scope before the next round begins.
 */
#include "TapFixture.h"

#include "audio/hal/OutputDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace halvora::engine::testing {
namespace {

using hal::AudioStreamBasicDescription;
using sim::SimAudioSystem;
using sim::SimOperation;

// Accepts the 8-4-4-4-12 layout: 36 characters, dashes at indexes 8, 13, 18 and 23, and upper-case
// hexadecimal digits elsewhere. Lower-case a to f is refused, and the version and variant digits
// are not looked at.
bool isUpperCaseUUID(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The cast below is needed because std::isdigit is undefined for negative values, which a
        // plain char can hold.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'F')) {
            return false;
        }
    }
    return true;
}

using AppTapEndToEnd = TapFixture;

// Follows the player through three stages for each device: heard on the speakers, moved to the
// chosen pair, and back on the speakers. The expected 0.25 is the tone's amplitude 0.5 times the
// volume 0.5, and channels outside the preferred pair expect 0.
TEST_F(AppTapEndToEnd, TheAppIsHeardOnlyOnTheChosenPairAtItsVolumeAndBackHomeAfterTeardown) {
    struct Case {
        const char* what;
        // A pointer to a fixture member, so the id is read from the running test through this->*
        // and not copied into the table.
        AudioObjectID TapFixture::*device;
        std::string uid;
        std::vector<float> expected; // per output channel while tapped
    };
    const std::vector<Case> cases = {
        {"four-channel interface, pair 3/4", &TapFixture::studio, "studio", {0, 0, 0.25f, 0.25f}},
        {"headset with a microphone", &TapFixture::headset, "headset", {0.25f, 0.25f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AudioObjectID target = this->*c.device;
        // Confirms the starting point, so a round that left the player muted shows here and not as
        // a wrong level further on.
        expectPlayerOnSpeakers("before the tap");
        setVolume(0.5f);
        {
            auto tap = makeTap(c.uid, target);
            const auto got = peaks(target);
            // Asserted because the loop indexes expected by channel and would run past its end if
            // the device had more channels.
            ASSERT_EQ(got.size(), c.expected.size());
            for (std::size_t ch = 0; ch < got.size(); ++ch) {
                // A relative tolerance cannot judge silence, as 2 % of 0 is 0, so zero channels
                // are compared in decibels. The limit of -120 dB is a peak of 0.000001, and dB()
                // bottoms out at -240 for an exact 0.
                if (c.expected[ch] > 0)
                    EXPECT_TRUE(near(got[ch], c.expected[ch], 0.02))
                        << "channel " << ch + 1 << ": " << got[ch];
                else
                    EXPECT_LT(dB(got[ch]), -120.0) << "channel " << ch + 1 << ": " << got[ch];
            }
            // No settling cycles are needed, since the tap has been running throughout the
            // measurement above.
            for (float v : peaks(speakers, 20, 0))
                EXPECT_LT(dB(v), -120.0) << "the player's own device while tapped: " << v;
            // Torn down by hand while the object is still alive, so the system must be empty
            // before the destructor runs. The destructor then meets a tap already torn down, and
            // the check after the scope covers that second pass.
            tap->teardown();
            expectNothingLeft("after teardown");
            for (float v : peaks(target, 20, 2))
                EXPECT_LT(dB(v), -120.0) << "the chosen device after teardown: " << v;
            expectPlayerOnSpeakers("after teardown");
        }
        expectNothingLeft("after destruction");
    }
}

// Leaving the scope is the whole release here, with no call to teardown(). The fixture keeps one
// reference to the parameter block, so a use count of 1 shows that neither the tap nor its
// renderer still holds it.
TEST_F(AppTapEndToEnd, DestructionAloneReleasesEverything) {
    {
        auto tap = makeTap("studio", studio);
        EXPECT_EQ(sim.aggregateDevices().size(), 1u);
        EXPECT_EQ(sim.startedIOProcCount(), 1u);
    }
    expectNothingLeft("after destruction");
    EXPECT_EQ(params.use_count(), 1) << "the renderer holding the parameter block was not released";
    expectPlayerOnSpeakers("after destruction");
}

TEST_F(AppTapEndToEnd, OurAggregateIsNeverOfferedAsAnOutput) {
    auto tap = makeTap("studio", studio);
    // Without a live aggregate the list below would be right for the wrong reason, as there would
    // be nothing to leave out.
    ASSERT_EQ(sim.aggregateDevices().size(), 1u);
    const auto devices = hal::OutputDevices::all(sim);
    std::vector<std::string> uids;
    for (const auto& d : devices)
        uids.push_back(d.uid);
    EXPECT_EQ(uids, (std::vector<std::string>{"speakers", "studio", "headset"}));
}

using AppTapConstruction = TapFixture;

// Two processes are tapped so that the order and completeness of the list can be checked, both in
// the tap's description and in processIDs().
TEST_F(AppTapConstruction, DescribesTheTapAndTheAggregateExactly) {
    const AudioObjectID second = sim.addProcess(process(4101, "org.example.Player.helper", speakers));
    auto tap = std::make_unique<AppTap>(sim, std::vector<AudioObjectID>{player, second}, "studio", studio,
                                        params, "Player");

    hal::TapDescription tapDescription;
    // Read back from the simulator, so the checks concern what the system received. The tap's own
    // description() is then compared with it as a whole.
    ASSERT_EQ(sim.getTapDescription(tap->tapID(), tapDescription), hal::kStatusOk);
    EXPECT_EQ(tapDescription.processes, (std::vector<AudioObjectID>{player, second}));
    EXPECT_TRUE(tapDescription.stereoMixdown);
    EXPECT_TRUE(isUpperCaseUUID(tapDescription.uuid)) << tapDescription.uuid;
    EXPECT_EQ(tapDescription.name, "Halvora Player");
    EXPECT_TRUE(tapDescription.isPrivate);
    EXPECT_EQ(tapDescription.muteBehavior, hal::TapMuteBehavior::mutedWhenTapped);
    EXPECT_EQ(tap->description(), tapDescription);

    const auto aggregate = sim.aggregateDescription(tap->aggregateID());
    ASSERT_TRUE(aggregate.has_value());
    EXPECT_EQ(aggregate->name, "Halvora Player");
    const std::string prefix = "com.halvora.tap.";
    // Asserted because substr below throws when the uid is shorter than the prefix.
    ASSERT_TRUE(aggregate->uid.starts_with(prefix)) << aggregate->uid;
    EXPECT_TRUE(isUpperCaseUUID(aggregate->uid.substr(prefix.size()))) << aggregate->uid;
    EXPECT_NE(aggregate->uid.substr(prefix.size()), tapDescription.uuid)
        << "the two need their own identities";
    // The chosen device is the master and also the only subdevice.
    EXPECT_EQ(aggregate->master, "studio");
    EXPECT_TRUE(aggregate->isPrivate);
    EXPECT_FALSE(aggregate->stacked);
    EXPECT_TRUE(aggregate->tapAutoStart);
    EXPECT_EQ(aggregate->subdevices, std::vector<std::string>{"studio"});
    // The aggregate refers to the tap by its uuid, not by its object id.
    EXPECT_EQ(aggregate->taps, (std::vector<hal::AggregateTap>{{tapDescription.uuid, true}}));

    EXPECT_EQ(tap->processIDs(), (std::vector<AudioObjectID>{player, second}));
    EXPECT_EQ(tap->outputUID(), "studio");
    EXPECT_EQ(tap->outputID(), studio);
    EXPECT_EQ(sim.startedIOProcCount(), 1u);
}

// Both taps are alive together, so a repeated uuid or uid would mean two objects in the system
// under one identity.
TEST_F(AppTapConstruction, EveryTapHasFreshIdentities) {
    auto first = makeTap("studio", studio);
    auto second = makeTap("headset", headset);
    EXPECT_NE(first->description().uuid, second->description().uuid);
    EXPECT_NE(sim.aggregateDescription(first->aggregateID())->uid,
              sim.aggregateDescription(second->aggregateID())->uid);
}

// The device's pair counts only when both sides are set: {3, 0} falls back to channels 1 and 2,
// just as {0, 0} does. Channel numbers start at 1, and {1, 1} is kept, so both sides may share a
// channel.
TEST_F(AppTapConstruction, RendersToTheOutputDevicesPreferredPair) {
    struct Case {
        std::uint32_t left, right;
        std::int64_t expectedLeft, expectedRight;
    };
    const std::vector<Case> cases = {{3, 4, 3, 4}, {0, 0, 1, 2}, {3, 0, 1, 2}, {1, 1, 1, 1}};
    for (const auto& c : cases) {
        sim.setStereoPair(studio, c.left, c.right);
        auto tap = makeTap("studio", studio);
        ASSERT_NE(tap->renderer(), nullptr);
        EXPECT_EQ(tap->renderer()->leftChannel(), c.expectedLeft) << c.left << "," << c.right;
        EXPECT_EQ(tap->renderer()->rightChannel(), c.expectedRight) << c.left << "," << c.right;
    }
}

// The aggregate's nominal rate wins over the tap format: a 96000 device with a 44100 tap runs at
// 96000. When that rate cannot be read, the tap format's 44100 is used.
TEST_F(AppTapConstruction, RunsAtTheAggregatesRateElseTheTapFormatsRate) {
    struct Case {
        const char* what;
        double deviceRate;
        std::optional<double> tapRate; // absent: the simulator's own choice
        bool nominalRateReadable;
        double expected;
    };
    const std::vector<Case> cases = {
        {"device at 48 kHz", 48000, std::nullopt, true, 48000},
        {"device at 96 kHz, tap at 44.1 kHz", 96000, 44100, true, 96000},
        {"unreadable nominal rate", 96000, 44100, false, 44100},
    };
    for (const auto& c : cases) {
        sim.clearFailures();
        sim.setNominalRate(studio, c.deviceRate);
        // An absent rate passes nullopt, which also undoes the format that an earlier round set.
        sim.setTapFormat(c.tapRate ? std::optional(hal::floatStereoFormat(*c.tapRate)) : std::nullopt);
        // The failure is set for any aggregate because this one has no id until the tap has been
        // built.
        if (!c.nominalRateReadable)
            sim.failProperty(SimAudioSystem::kAnyAggregate, hal::kPropertyNominalSampleRate,
                             hal::kStatusUnspecified);
        auto tap = makeTap("studio", studio);
        EXPECT_EQ(tap->sampleRate(), c.expected) << c.what;
    }
}

// The count is set after construction and must still show, so it is asked of the system at each
// call. A failed read gives 0 even though 3 is set in that round.
TEST_F(AppTapConstruction, ReportsItsOwnUnmovedStreamsAndZeroWhenTheLayerCannotSay) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> set; // absent: left as the tap was created
        std::optional<hal::OSStatus> readFailure;
        std::uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"new tap", std::nullopt, std::nullopt, 0},
        {"two streams stay put", 2, std::nullopt, 2},
        {"back to none", 0, std::nullopt, 0},
        {"unreadable", 3, hal::kStatusUnknownProperty, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim.clearFailures();
        auto tap = makeTap("studio", studio);
        auto other = makeTap("headset", headset);
        if (c.set) sim.setTapUnmovedStreams(tap->tapID(), *c.set);
        // A different count on a second tap makes a mix-up of the two visible.
        sim.setTapUnmovedStreams(other->tapID(), 7);
        if (c.readFailure) sim.failProperty(tap->tapID(), hal::kPropertyTapUnmovedStreams, *c.readFailure);
        EXPECT_EQ(tap->unmovedStreams(), c.expected);
        // Lifts the failure, so that the 0 expected after teardown cannot be owed to it.
        sim.clearFailures();
        EXPECT_EQ(other->unmovedStreams(), 7u) << "each tap reports its own";
        tap->teardown();
        EXPECT_EQ(tap->unmovedStreams(), 0u) << "after teardown";
    }
}

// Starts from the stereo float format and replaces what the refused formats vary. Sizes are for
// two channels in one frame: 16 bits give 2 * 16 / 8 = 4 bytes, 64 bits give 16. A packet is as
// large as a frame, since in linear PCM a packet holds one frame.
AudioStreamBasicDescription format(std::uint32_t formatID, std::uint32_t flags, std::uint32_t bits) {
    AudioStreamBasicDescription f = hal::floatStereoFormat(48000);
    f.mFormatID = formatID;
    f.mFormatFlags = flags;
    f.mBitsPerChannel = bits;
    f.mBytesPerFrame = 2 * bits / 8;
    f.mBytesPerPacket = f.mBytesPerFrame;
    return f;
}

using AppTapFailures = TapFixture;

// The rows follow the stages of construction: tap, format, aggregate, I/O proc, start. When a
// stage fails, the constructor itself must undo the earlier ones, because the caller never
// receives an object to tear down.
TEST_F(AppTapFailures, EachStepReportsItsStatusAndLeavesNothingBehind) {
    constexpr auto kPacked = hal::kFormatFlagIsPacked;
    struct Case {
        const char* what;
        std::function<void(SimAudioSystem&)> inject;
        // For a refused format the status carries the format's own ID, as the fourCC row shows, or
        // 0 when no format could be read.
        TapError expected;
    };
    const std::vector<Case> cases = {
        {"tap refused",
         [](SimAudioSystem& s) { s.failOperation(SimOperation::createProcessTap, hal::kStatusParamError); },
         {"Create process tap", -50}},
        {"16-bit integer tap",
         [](SimAudioSystem& s) {
             s.setTapFormat(format(hal::kFormatLinearPCM, hal::kFormatFlagIsSignedInteger | kPacked, 16));
         },
         {"Unsupported tap format", 1819304813}},
        {"32-bit integer tap",
         [](SimAudioSystem& s) {
             s.setTapFormat(format(hal::kFormatLinearPCM, hal::kFormatFlagIsSignedInteger | kPacked, 32));
         },
         {"Unsupported tap format", 1819304813}},
        {"64-bit float tap",
         [](SimAudioSystem& s) {
             // Together with the 32-bit integer row this shows that kind and width both count:
             // being float does not excuse 64 bits, and 32 bits do not excuse integers.
             s.setTapFormat(format(hal::kFormatLinearPCM, hal::kFormatFlagIsFloat | kPacked, 64));
         },
         {"Unsupported tap format", 1819304813}},
        {"not linear PCM",
         [](SimAudioSystem& s) { s.setTapFormat(format(hal::fourCC("aac "), hal::kFormatFlagIsFloat, 32)); },
         {"Unsupported tap format", static_cast<std::int32_t>(hal::fourCC("aac "))}},
        {"format unreadable",
         [](SimAudioSystem& s) {
             s.failProperty(SimAudioSystem::kAnyObject, hal::kPropertyTapFormat, hal::kStatusUnknownProperty);
         },
         {"Unsupported tap format", 0}},
        {"aggregate refused",
         [](SimAudioSystem& s) {
             s.failOperation(SimOperation::createAggregateDevice, hal::kStatusParamError);
         },
         {"Create aggregate device", -50}},
        {"I/O proc refused",
         [](SimAudioSystem& s) { s.failOperation(SimOperation::createIOProcID, hal::kStatusUnspecified); },
         {"Create IOProc", hal::kStatusUnspecified}},
        {"device will not start",
         [](SimAudioSystem& s) { s.failOperation(SimOperation::deviceStart, hal::kStatusNotRunning); },
         {"Start device", hal::kStatusNotRunning}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Failures and the tap format both persist in the simulator, so each row starts by
        // removing what the last one set.
        sim.clearFailures();
        sim.setTapFormat(std::nullopt);
        c.inject(sim);
        try {
            auto tap = makeTap("studio", studio);
            ADD_FAILURE() << "constructed despite the failure";
        } catch (const TapError& e) {
            EXPECT_EQ(e, c.expected) << e.description();
        }
        // Cleared before the checks, since expectPlayerOnSpeakers runs the simulator again.
        sim.clearFailures();
        expectNothingLeft(c.what);
        EXPECT_EQ(params.use_count(), 1) << "a renderer survived the failure";
        expectPlayerOnSpeakers(c.what);
    }
}

// The text joins the step and the status. Printed as unsigned, -50 would read 4294967246.
TEST_F(AppTapFailures, DescriptionNamesTheStepAndTheSignedStatus) {
    sim.failOperation(SimOperation::createAggregateDevice, hal::kStatusParamError);
    try {
        makeTap("studio", studio);
        FAIL() << "constructed despite the failure";
    } catch (const TapError& e) {
        EXPECT_EQ(e.description(), "Create aggregate device failed (OSStatus -50)");
    }
}

// The id was valid once and now refers to nothing, as when an application quits between being
// listed and being tapped. One such id refuses the whole tap even beside a live process. The
// status is left open except that it must not be 0.
TEST_F(AppTapFailures, AProcessThatIsGoneFailsTheTapNotTheProgram) {
    const AudioObjectID gone = sim.addProcess(process(4200, "org.example.Gone", speakers));
    sim.removeProcess(gone);
    try {
        makeTap("studio", studio, {player, gone});
        FAIL() << "constructed over a vanished process";
    } catch (const TapError& e) {
        EXPECT_EQ(e.step, "Create process tap");
        EXPECT_NE(e.status, 0);
    }
    expectNothingLeft("after the refused tap");
}

} // namespace
} // namespace halvora::engine::testing
