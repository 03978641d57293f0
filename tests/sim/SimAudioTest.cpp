/*
 * Runs simulated audio cycles by hand and checks which sound arrives on which device channel and
 * in which buffer of an I/O proc. Most tests go through makeChain, which creates a tap, an
 * aggregate reading it and a proc on that aggregate, in this order because each step needs the one
 * before. During a cycle the proc calls copyTap, which records its buffers in the shared `seen`
 * and plays the tap at the chain's gain. Tests then read `seen` or the output peaks gathered by
 * measure, and destroy takes the chain down in reverse order.
 */
#include "SimFixture.h"

#include <atomic>
#include <cstring>

namespace halvora::sim::testing {
namespace {

constexpr double kTwoPi = 6.283185307179586;

/// What one I/O proc saw in its last cycle.
struct Seen {
    // These are copies of the buffer headers, whose mData still points at memory of the cycle.
    // After the cycle the tests only compare the pointers with null; sample values are read from
    // inputSamples.
    std::vector<AudioBuffer> input;
    std::vector<std::vector<float>> inputSamples; // empty for a stream switched off
    std::vector<std::uint32_t> outputChannels;
    // Size of the first output buffer alone, or 0 when there is none.
    std::uint32_t outputBytes = 0;
    int calls = 0;
};

// Each proc call overwrites `seen`, so it describes one chain only as long as a single chain is
// running. The tests keep to one at a time.
struct SimAudio : SimFixture {
    Seen seen;

    /// A tap over `processes` with an aggregate on `outputUID` and a started proc that copies
    /// the tap's stereo stream, times `gain`, into the output stream holding the device's pair.
    struct Chain {
        AudioObjectID tap = 0;
        AudioObjectID aggregate = 0;
        IOProcID proc = kNoIOProc;
    };

    // Uses EXPECT instead of ASSERT because the ASSERT macros return without a value, which a
    // function returning a Chain cannot do. After a failed step the later steps still run and
    // report their own failures.
    Chain makeChain(std::vector<AudioObjectID> processes, const std::string& outputUID, float gain,
                    TapMuteBehavior mute = TapMuteBehavior::mutedWhenTapped, bool start = true) {
        Chain c;
        TapDescription tap = TapDescription::stereoMixdownOfProcesses(std::move(processes));
        // The serial makes the tap's UUID unique even when a test builds several chains on the
        // same device, as the mute test does.
        tap.uuid = "TAP-" + outputUID + "-" + std::to_string(++m_serial);
        tap.name = "Halvora Test";
        tap.isPrivate = true;
        tap.muteBehavior = mute;
        EXPECT_EQ(sim.createProcessTap(tap, c.tap), kStatusOk);
        // The aggregate refers to its tap by UUID, not by object ID, so the two strings have to
        // match.
        const AggregateDescription agg =
            aggregateOn("com.halvora.tap.TEST-" + std::to_string(m_serial), outputUID, tap.uuid);
        EXPECT_EQ(sim.createAggregateDevice(agg, c.aggregate), kStatusOk);
        EXPECT_EQ(
            sim.createIOProcID(
                c.aggregate,
                [this, gain](const AudioBufferList& in, AudioBufferList& out) { copyTap(in, out, gain); },
                c.proc),
            kStatusOk);
        if (start) {
            EXPECT_EQ(sim.deviceStart(c.aggregate, c.proc), kStatusOk);
        }
        return c;
    }

    // Undoes makeChain from the last step to the first. The mute test has already stopped its proc
    // when it calls this, so stopping a stopped proc must also return kStatusOk.
    void destroy(const Chain& c) {
        EXPECT_EQ(sim.deviceStop(c.aggregate, c.proc), kStatusOk);
        EXPECT_EQ(sim.destroyIOProcID(c.aggregate, c.proc), kStatusOk);
        EXPECT_EQ(sim.destroyAggregateDevice(c.aggregate), kStatusOk);
        EXPECT_EQ(sim.destroyProcessTap(c.tap), kStatusOk);
    }

    // Runs inside the cycle; the test's own bookkeeping allocates, which is the test's business.
    void copyTap(const AudioBufferList& in, AudioBufferList& out, float gain) {
        ++seen.calls;
        seen.input.assign(in.mBuffers, in.mBuffers + in.mNumberBuffers);
        seen.inputSamples.clear();
        for (const auto& b : seen.input) {
            const auto* p = static_cast<const float*>(b.mData);
            // A stream switched off has a null pointer, and a length of 0 then gives an empty
            // range. It still gets an entry, which keeps the indices of inputSamples in step with
            // those of input.
            seen.inputSamples.emplace_back(p, p + (p != nullptr ? b.mDataByteSize / sizeof(float) : 0));
        }
        seen.outputChannels.clear();
        for (std::uint32_t i = 0; i < out.mNumberBuffers; ++i)
            seen.outputChannels.push_back(out.mBuffers[i].mNumberChannels);
        seen.outputBytes = out.mNumberBuffers > 0 ? out.mBuffers[0].mDataByteSize : 0;
        const AudioBuffer& tapStream = in.mBuffers[in.mNumberBuffers - 1];
        // A non-interleaved tap ends in a mono stream, so the proc then only records what it saw
        // and leaves the output untouched.
        if (tapStream.mData == nullptr || out.mNumberBuffers == 0 || tapStream.mNumberChannels != 2) return;
        const auto* src = static_cast<const float*>(tapStream.mData);
        auto* dst = static_cast<float*>(out.mBuffers[0].mData);
        const std::uint32_t channels = out.mBuffers[0].mNumberChannels;
        // The tap stream is interleaved stereo, 8 bytes a frame: 3840 bytes are 480 frames.
        const std::uint32_t frames = tapStream.mDataByteSize / (2 * sizeof(float));
        for (std::uint32_t f = 0; f < frames; ++f) {
            // Writes the first two channels of the first output buffer, stepping by that buffer's
            // own channel count. A device whose stereo pair lies in a later stream needs a proc of
            // its own.
            dst[f * channels] = gain * src[2 * f];
            dst[f * channels + 1] = gain * src[2 * f + 1];
        }
    }

    // Clears the peaks before running, so a later peak call reports these cycles and nothing
    // older. Only the fixture's three devices are reset; a test that adds a device has to reset
    // that one itself. Four cycles of 480 frames hold 40 periods of a 1000 Hz tone, enough to meet
    // its crest.
    void measure(std::size_t cycles = 4) {
        for (AudioObjectID d : {speakers, headphones, headset})
            sim.resetOutputPeaks(d);
        ASSERT_TRUE(sim.runCycles(cycles));
    }

    // Channels are numbered from 1 across all streams of the device, so channel 3 of a device with
    // two stereo streams is the first one of the second stream.
    float peak(AudioObjectID device, std::uint32_t channel = 1) const {
        return sim.outputPeak(device, channel);
    }

private:
    int m_serial = 0;
};

// Different left and right levels show that the channels are not swapped: 0.5 has to land on
// channel 3 and 0.25 on channel 4. The other channels are compared with exactly 0, since nothing
// at all may be mixed into them.
TEST_F(SimAudio, ProcessIsHeardOnItsDevicesStereoPairOnly) {
    const AudioObjectID wide =
        sim.addDevice(SimDeviceSetup::output("wide", "Interface").withOutputs({2, 2}).withStereoPair(3, 4));
    sim.addProcess(SimProcessSetup::player(1, "org.example.wide", {1000, 0.5f, 0.25f}).onDevice(wide));
    sim.resetOutputPeaks(wide);
    ASSERT_TRUE(sim.runCycles(4));
    EXPECT_NEAR(toDb(sim.outputPeak(wide, 3)), toDb(0.5), 0.05);
    EXPECT_NEAR(toDb(sim.outputPeak(wide, 4)), toDb(0.25), 0.05);
    EXPECT_EQ(sim.outputPeak(wide, 1), 0.0f);
    EXPECT_EQ(sim.outputPeak(wide, 2), 0.0f);
    EXPECT_EQ(peak(speakers), 0.0f);
}

TEST_F(SimAudio, SilentOrStoppedProcessesPlayNothing) {
    const AudioObjectID quiet =
        sim.addProcess(SimProcessSetup::player(1, "org.example.quiet", SimSignal::silence()));
    const AudioObjectID stopped = sim.addProcess(
        SimProcessSetup::player(2, "org.example.stopped", SimSignal::sine(440, 0.5f)).playing(false));
    measure();
    EXPECT_EQ(peak(speakers), 0.0f);
    // The same process object becomes audible without being added again; the silent one beside it
    // contributes nothing to the peak.
    sim.setProcessRunningOutput(stopped, true);
    measure();
    EXPECT_NEAR(toDb(peak(speakers)), toDb(0.5), 0.05);
    sim.removeProcess(quiet);
}

TEST_F(SimAudio, CapturedOutputIsTheSineTheProcessPlays) {
    sim.addProcess(
        SimProcessSetup::player(1, "org.example.sine", SimSignal::sine(1000, 0.5f)).onDevice(headphones));
    // Capture is requested before the first cycle, so captured frame 0 is also the first frame of
    // the sine.
    sim.captureOutput(headphones, 1000);
    ASSERT_TRUE(sim.runCycles(3)); // 1440 frames, of which the first 1000 are kept
    const std::vector<float> captured = sim.capturedOutput(headphones);
    // 1000 frames of interleaved stereo make 2000 floats.
    ASSERT_EQ(captured.size(), 2000u);
    for (std::size_t f = 0; f < 1000; ++f) {
        // At 48000 frames a second a 1000 Hz period is 48 frames long, so frame 12 is a quarter
        // period and should read 0.5.
        const double expected = 0.5 * std::sin(kTwoPi * 1000.0 * static_cast<double>(f) / 48000.0);
        ASSERT_NEAR(captured[2 * f], expected, 1e-5) << "frame " << f;
        ASSERT_NEAR(captured[2 * f + 1], expected, 1e-5) << "frame " << f;
    }
}

TEST_F(SimAudio, TapDeliversTheMixdownAndSilencesItsProcessesWhereTheyPlayed) {
    // The two processes differ in frequency and in their left to right balance, so a lost process
    // or a swapped channel would show in the sample comparison below.
    const AudioObjectID a = sim.addProcess(SimProcessSetup::player(1, "org.example.a", {1000, 0.3f, 0.1f}));
    const AudioObjectID b = sim.addProcess(SimProcessSetup::player(2, "org.example.b", {250, 0.2f, 0.2f}));
    const AudioObjectID other = addPlayer(3, 500, 0.4f);
    const Chain chain = makeChain({a, b}, "headphones", 0.5f);
    // This has to be the first cycle run: the expected values below start both sines at phase zero
    // in frame 0.
    measure(1);

    // The proc saw the headphones' (absent) inputs and then the tap: one stereo stream of a + b.
    ASSERT_EQ(seen.input.size(), 1u);
    ASSERT_EQ(seen.input[0].mNumberChannels, 2u);
    const std::uint32_t frames = sim.cycleFrames(chain.aggregate);
    ASSERT_EQ(seen.inputSamples[0].size(), 2u * frames);
    for (std::uint32_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / 48000.0;
        const double left = 0.3 * std::sin(kTwoPi * 1000 * t) + 0.2 * std::sin(kTwoPi * 250 * t);
        const double right = 0.1 * std::sin(kTwoPi * 1000 * t) + 0.2 * std::sin(kTwoPi * 250 * t);
        ASSERT_NEAR(seen.inputSamples[0][2 * f], left, 1e-5) << "frame " << f;
        ASSERT_NEAR(seen.inputSamples[0][2 * f + 1], right, 1e-5) << "frame " << f;
    }
    EXPECT_EQ(seen.outputChannels, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(seen.outputBytes, frames * 2 * sizeof(float));

    measure(8);
    // Only the untapped process is left on the speakers; the tapped ones reach the headphones
    // through the proc, at its gain.
    EXPECT_NEAR(toDb(peak(speakers)), toDb(0.4), 0.05);
    // The two sines do not crest together, so the peak is bounded instead of matched. At frame 60
    // the left channel is 0.3 + 0.2 * 0.924 = 0.485, which the proc halves to about 0.242, between
    // the limits of 0.2 and 0.25. The factor 1.0001 leaves room for float rounding.
    EXPECT_GT(peak(headphones, 1), 0.5 * 0.4);
    EXPECT_LE(peak(headphones, 1), 0.5 * 0.5 * 1.0001);

    // With the untapped process gone the speakers must read exactly 0, a stricter proof that the
    // tapped ones leave nothing there than the tolerance above allows.
    sim.removeProcess(other);
    measure();
    EXPECT_EQ(peak(speakers), 0.0f);
    destroy(chain);
}

TEST_F(SimAudio, EndToEndAProcessHeardThroughItsTapAtHalfVolumeAndBackAfterTeardown) {
    const AudioObjectID player = addPlayer(1, 1000, 0.5f);
    measure();
    EXPECT_NEAR(toDb(peak(speakers)), toDb(0.5), 0.05);

    const Chain chain = makeChain({player}, "headphones", 0.5f);
    measure();
    EXPECT_EQ(peak(speakers, 1), 0.0f);
    EXPECT_EQ(peak(speakers, 2), 0.0f);
    // The player's 0.5 times the chain's gain of 0.5 gives 0.25 on both channels.
    EXPECT_NEAR(toDb(peak(headphones, 1)), toDb(0.25), 0.05);
    EXPECT_NEAR(toDb(peak(headphones, 2)), toDb(0.25), 0.05);

    destroy(chain);
    measure();
    EXPECT_NEAR(toDb(peak(speakers)), toDb(0.5), 0.05);
    EXPECT_EQ(peak(headphones), 0.0f);
    // The teardown must leave no tap, aggregate or proc registered, besides giving the player back
    // to the speakers.
    EXPECT_TRUE(sim.processTaps().empty());
    EXPECT_TRUE(sim.aggregateDevices().empty());
    EXPECT_EQ(sim.ioProcCount(), 0u);
}

// Checks each behaviour before the proc starts, while it runs and after it stops. A muted tap
// silences the player from its creation, mutedWhenTapped only while the aggregate is running, and
// unmuted at no time.
TEST_F(SimAudio, MuteBehaviourDecidesWhenTheProcessIsSilencedOnItsDevice) {
    struct Case {
        TapMuteBehavior mute;
        bool heardBeforeStart;
        bool heardWhileRunning;
        bool heardAfterStop;
    };
    const Case cases[] = {
        {TapMuteBehavior::unmuted, true, true, true},
        {TapMuteBehavior::muted, false, false, false},
        {TapMuteBehavior::mutedWhenTapped, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mute));
        // The player is added and removed within each round, so the peaks come from one process
        // alone.
        const AudioObjectID player = addPlayer(1, 1000, 0.5f);
        const Chain chain = makeChain({player}, "headphones", 1.0f, c.mute, /*start=*/false);
        measure();
        // A threshold of 0.4 turns the peak into heard or not heard: the player is at 0.5 when
        // audible.
        EXPECT_EQ(peak(speakers) > 0.4f, c.heardBeforeStart);
        ASSERT_EQ(sim.deviceStart(chain.aggregate, chain.proc), kStatusOk);
        measure();
        EXPECT_EQ(peak(speakers) > 0.4f, c.heardWhileRunning);
        // The tap delivers the sound under all three behaviours; muting affects only the player's
        // own device.
        EXPECT_GT(peak(headphones), 0.4f);
        ASSERT_EQ(sim.deviceStop(chain.aggregate, chain.proc), kStatusOk);
        measure();
        EXPECT_EQ(peak(speakers) > 0.4f, c.heardAfterStop);
        EXPECT_EQ(peak(headphones), 0.0f);
        destroy(chain);
        sim.removeProcess(player);
    }
}

// Both processes share a frequency but differ in level and device, so the peaks tell which is
// captured: 0.5 from a on the speakers, 0.3 from b on the headset.
TEST_F(SimAudio, NewTapDescriptionChangesWhatIsCapturedAndSilenced) {
    const AudioObjectID a = addPlayer(1, 1000, 0.5f);
    const AudioObjectID b = addPlayer(2, 1000, 0.3f, headset);
    const Chain chain = makeChain({a}, "headphones", 1.0f);
    measure();
    EXPECT_NEAR(toDb(peak(headphones)), toDb(0.5), 0.05);
    EXPECT_NEAR(toDb(peak(headset)), toDb(0.3), 0.05);

    TapDescription d;
    // Starts from the stored description and changes only the processes, because a description
    // with another UUID is refused, as shown further down.
    ASSERT_EQ(sim.getTapDescription(chain.tap, d), kStatusOk);
    d.processes = {b};
    ASSERT_EQ(sim.setTapDescription(chain.tap, d), kStatusOk);
    // The running chain follows the new list without a restart: b moves to the headphones and
    // falls silent on the headset, while a is heard on the speakers again.
    measure();
    EXPECT_NEAR(toDb(peak(headphones)), toDb(0.3), 0.05);
    EXPECT_NEAR(toDb(peak(speakers)), toDb(0.5), 0.05);
    EXPECT_EQ(peak(headset), 0.0f);

    TapDescription renamed = d;
    renamed.uuid = "SOMETHING-ELSE";
    EXPECT_EQ(sim.setTapDescription(chain.tap, renamed), kStatusIllegalOperation);
    TapDescription missing = d;
    // One unknown ID is enough to refuse the whole list, although b is valid.
    missing.processes = {b, 9999};
    EXPECT_EQ(sim.setTapDescription(chain.tap, missing), kStatusBadObject);
    TapDescription kept;
    ASSERT_EQ(sim.getTapDescription(chain.tap, kept), kStatusOk);
    // Refused changes must leave the last accepted description as it was.
    EXPECT_EQ(kept, d);
    destroy(chain);
}

TEST_F(SimAudio, AggregateInputsListTheDeviceInputsFirstAndTheTapLast) {
    // The microphone gets 0.7 and the player 0.5, so their levels tell the two input streams
    // apart.
    sim.setDeviceInput(headset, SimSignal::sine(100, 0.7f));
    const AudioObjectID player = addPlayer(1, 1000, 0.5f);
    const Chain chain = makeChain({player}, "headset", 1.0f);
    EXPECT_EQ(readArray(chain.aggregate, {kPropertyStreams, kScopeInput}).size(), 2u);
    measure(1);
    ASSERT_EQ(seen.input.size(), 2u);
    EXPECT_EQ(seen.input[0].mNumberChannels, 1u);
    EXPECT_EQ(seen.input[1].mNumberChannels, 2u);
    const auto& mic = seen.inputSamples[0];
    // A cycle lasts 10 ms, exactly one period of 100 Hz, so a single cycle contains the positive
    // crest.
    EXPECT_NEAR(*std::max_element(mic.begin(), mic.end()), 0.7f, 0.01f);
    destroy(chain);
}

TEST_F(SimAudio, StreamUsageSwitchesInputStreamsOffPerProc) {
    const AudioObjectID player = addPlayer(1, 1000, 0.5f);
    const Chain chain = makeChain({player}, "headset", 1.0f);
    const PropertyAddress suse{kPropertyIOProcStreamUsage, kScopeInput, kElementMain};

    std::uint32_t size = 0;
    ASSERT_EQ(sim.getPropertyDataSize(chain.aggregate, suse, size), kStatusOk);
    ASSERT_EQ(size, IOProcStreamUsage::sizeFor(2));
    std::vector<unsigned char> record(size);
    // The proc ID is input even for a read: it selects the proc whose flags are returned, so it
    // has to be in the record before the call.
    std::memcpy(record.data() + IOProcStreamUsage::kProcIDOffset, &chain.proc, sizeof chain.proc);
    ASSERT_EQ(sim.getPropertyData(chain.aggregate, suse, size, record.data()), kStatusOk);
    std::uint32_t count = 0;
    std::memcpy(&count, record.data() + IOProcStreamUsage::kStreamCountOffset, 4);
    EXPECT_EQ(count, 2u);

    const std::uint32_t off = 0;
    // There is one 4-byte flag for each input stream, in stream order, so the first belongs to the
    // microphone and the tap's flag stays as it was read.
    std::memcpy(record.data() + IOProcStreamUsage::kFlagsOffset, &off, 4);
    ASSERT_EQ(sim.setPropertyData(chain.aggregate, suse, size, record.data()), kStatusOk);
    EXPECT_EQ(sim.streamUsage(chain.aggregate, chain.proc), (std::vector<std::uint32_t>{0, 1}));

    measure(1);
    ASSERT_EQ(seen.input.size(), 2u);
    // A stream switched off keeps its place in the list with no data and size 0, so the tap is
    // still the last buffer and copyTap finds it.
    EXPECT_EQ(seen.input[0].mData, nullptr);
    EXPECT_EQ(seen.input[0].mDataByteSize, 0u);
    EXPECT_NE(seen.input[1].mData, nullptr);
    measure();
    EXPECT_NEAR(toDb(peak(headset)), toDb(0.5), 0.05);
    destroy(chain);
}

// Each malformed request must return its own status and leave the proc's flags unchanged.
TEST_F(SimAudio, MalformedStreamUsageIsRefused) {
    const AudioObjectID player = addPlayer(1, 1000, 0.5f);
    const Chain chain = makeChain({player}, "headset", 1.0f);
    const PropertyAddress suse{kPropertyIOProcStreamUsage, kScopeInput, kElementMain};
    struct Case {
        const char* what;
        // 0 stands for the chain's real proc, filled in by the loop because the ID is not known
        // when the table is written.
        IOProcID proc;
        std::uint32_t count;
        std::uint32_t size;
        bool write;
        OSStatus expected;
    };
    // The sizes follow 4 bytes for each stream: 20 holds two flags and 24 holds three, so 16 is
    // one flag short for two streams and 8 ends before the count.
    const Case cases[] = {
        {"read for an unknown proc", 12345, 0, 20, false, kStatusIllegalOperation},
        {"read into too small a record", 0, 0, 16, false, kStatusBadPropertySize},
        {"write for an unknown proc", 12345, 2, 20, true, kStatusIllegalOperation},
        {"write with the wrong stream count", 0, 3, 24, true, kStatusBadPropertySize},
        {"write shorter than its count", 0, 2, 16, true, kStatusBadPropertySize},
        {"write without a count", 0, 2, 8, true, kStatusBadPropertySize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 32 bytes exceed each size in the table, so the storage itself is large enough whatever
        // size a case claims.
        std::vector<unsigned char> record(32, 0);
        const IOProcID proc = c.proc == 0 ? chain.proc : c.proc;
        std::memcpy(record.data(), &proc, sizeof proc);
        std::memcpy(record.data() + IOProcStreamUsage::kStreamCountOffset, &c.count, 4);
        std::uint32_t size = c.size;
        const OSStatus status = c.write ? sim.setPropertyData(chain.aggregate, suse, size, record.data())
                                        : sim.getPropertyData(chain.aggregate, suse, size, record.data());
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(sim.streamUsage(chain.aggregate, chain.proc), (std::vector<std::uint32_t>{1, 1}));
    }
    destroy(chain);
}

TEST_F(SimAudio, NonInterleavedTapArrivesAsTwoMonoStreamsAtTheEnd) {
    // The format is chosen before the tap is created. The three inputs are then the microphone,
    // the tap's left channel and its right channel.
    sim.setTapFormat(floatStereoFormat(48000, /*nonInterleaved=*/true));
    const AudioObjectID player =
        sim.addProcess(SimProcessSetup::player(1, "org.example.p", {1000, 0.5f, 0.2f}));
    const Chain chain = makeChain({player}, "headset", 1.0f);
    measure(1);
    ASSERT_EQ(seen.input.size(), 3u);
    EXPECT_EQ(seen.input[1].mNumberChannels, 1u);
    EXPECT_EQ(seen.input[2].mNumberChannels, 1u);
    const auto peakOf = [](const std::vector<float>& v) {
        float p = 0;
        for (float x : v)
            p = std::max(p, std::fabs(x));
        return p;
    };
    // The unequal levels prove the order, left before right. Output is not checked, as copyTap
    // plays nothing from a mono last stream.
    EXPECT_NEAR(peakOf(seen.inputSamples[1]), 0.5f, 0.01f);
    EXPECT_NEAR(peakOf(seen.inputSamples[2]), 0.2f, 0.01f);
    destroy(chain);
}

TEST_F(SimAudio, AggregateOutputFollowsTheDevicesChannelLayout) {
    const AudioObjectID wide =
        sim.addDevice(SimDeviceSetup::output("wide", "Interface").withOutputs({2, 2}).withStereoPair(3, 4));
    const AudioObjectID player = addPlayer(1, 1000, 0.5f);
    TapDescription tap = TapDescription::stereoMixdownOfProcesses({player});
    tap.uuid = "WIDE-TAP";
    tap.muteBehavior = TapMuteBehavior::mutedWhenTapped;
    AudioObjectID tapID = 0;
    ASSERT_EQ(sim.createProcessTap(tap, tapID), kStatusOk);
    AudioObjectID agg = 0;
    ASSERT_EQ(sim.createAggregateDevice(aggregateOn("agg-wide", "wide", "WIDE-TAP"), agg), kStatusOk);
    // The aggregate has to report the stereo pair of the device beneath it, which lies in the
    // second stream.
    EXPECT_EQ((read<std::array<std::uint32_t, 2>>(agg, {kPropertyPreferredChannelsForStereo, kScopeOutput})),
              (std::array<std::uint32_t, 2>{3, 4}));
    std::vector<std::uint32_t> layout;
    IOProcID proc = kNoIOProc;
    ASSERT_EQ(sim.createIOProcID(
                  agg,
                  [&layout](const AudioBufferList& in, AudioBufferList& out) {
                      layout.clear();
                      for (std::uint32_t i = 0; i < out.mNumberBuffers; ++i)
                          layout.push_back(out.mBuffers[i].mNumberChannels);
                      // Device channel 3 is the first channel of the second stream.
                      const auto* src = static_cast<const float*>(in.mBuffers[in.mNumberBuffers - 1].mData);
                      auto* dst = static_cast<float*>(out.mBuffers[1].mData);
                      const std::uint32_t frames = out.mBuffers[1].mDataByteSize / (2 * sizeof(float));
                      for (std::uint32_t f = 0; f < frames; ++f)
                          dst[2 * f] = src[2 * f];
                  },
                  proc),
              kStatusOk);
    ASSERT_EQ(sim.deviceStart(agg, proc), kStatusOk);
    sim.resetOutputPeaks(wide);
    ASSERT_TRUE(sim.runCycles(4));
    EXPECT_EQ(layout, (std::vector<std::uint32_t>{2, 2}));
    EXPECT_NEAR(toDb(sim.outputPeak(wide, 3)), toDb(0.5), 0.05);
    for (std::uint32_t ch : {1u, 2u, 4u})
        EXPECT_EQ(sim.outputPeak(wide, ch), 0.0f) << "channel " << ch;
    EXPECT_EQ(peak(speakers), 0.0f) << "the running aggregate reads the tap, so the player is silenced";
}

TEST_F(SimAudio, AggregateRunsAtItsMastersRate) {
    const AudioObjectID slow = sim.addDevice(SimDeviceSetup::output("slow", "Slow").withRate(44100));
    const AudioObjectID player = addPlayer(1, 1000, 0.5f);
    const Chain chain = makeChain({player}, "slow", 1.0f);
    EXPECT_EQ(read<double>(chain.aggregate, globalAddress(kPropertyNominalSampleRate)), 44100.0);
    measure(1);
    // 44100 frames a second over a 10 ms cycle are 441 frames, 3528 bytes in stereo.
    EXPECT_EQ(seen.outputBytes, 441u * 2 * sizeof(float));

    // Changing the device's rate while the aggregate runs must carry over to it, and the next
    // cycle then has 960 frames.
    sim.setNominalRate(slow, 96000);
    EXPECT_EQ(read<double>(chain.aggregate, globalAddress(kPropertyNominalSampleRate)), 96000.0);
    measure(1);
    EXPECT_EQ(seen.outputBytes, 960u * 2 * sizeof(float));
    destroy(chain);
}

} // namespace
} // namespace halvora::sim::testing
