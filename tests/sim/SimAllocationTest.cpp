// This test binary counts every heap allocation made while I/O cycles run. Kept apart from the
// other tests: the counting replacement of operator new is process-wide.
#include "AllocationCounter.h"
#include "SimFixture.h"

#include <cstring>
#include <functional>

namespace halvora::sim::testing {
namespace {

using SimCycleAllocations = SimFixture;

/// Copies the last input stream's first channel to every output sample: touches every buffer
/// and allocates nothing.
void passThrough(const AudioBufferList& in, AudioBufferList& out) {
    // The tap's streams come after the device's own inputs, so the last buffer belongs to the tap
    // even when a microphone precedes it.
    const AudioBuffer& tap = in.mBuffers[in.mNumberBuffers - 1];
    const auto* src = static_cast<const float*>(tap.mData);
    for (std::uint32_t b = 0; b < out.mNumberBuffers; ++b) {
        auto* dst = static_cast<float*>(out.mBuffers[b].mData);
        const std::uint32_t n = out.mBuffers[b].mDataByteSize / sizeof(float);
        // The null test comes before the modulo in the body, which would divide by zero for a
        // stream without data. The modulo lets a short source fill a longer output: 480 mono
        // samples are read twice to fill 960 interleaved ones.
        for (std::uint32_t i = 0; i < n && src != nullptr; ++i)
            dst[i] = src[i % (tap.mDataByteSize / sizeof(float))];
    }
}

TEST_F(SimCycleAllocations, CyclesAllocateNothingWhateverTheSystemLooksLike) {
    struct Case {
        const char* what;
        std::function<void(SimCycleAllocations&)> build;
    };
    int serial = 0;
    // Builds a complete running tap on the given device. The shared serial keeps names distinct
    // across cases: the first call adds player 100 and tap ALLOC-1, the second player 101 and
    // ALLOC-2.
    const auto chain = [&serial](SimCycleAllocations& f, const std::string& deviceUID, bool nonInterleaved,
                                 bool firstInputOff) {
        const AudioObjectID player = f.addPlayer(100 + serial, 1000, 0.3f);
        // Set on each call, before the tap is created, so that no case inherits the format of the
        // one before it.
        f.sim.setTapFormat(nonInterleaved ? std::optional(floatStereoFormat(48000, true)) : std::nullopt);
        TapDescription d = TapDescription::stereoMixdownOfProcesses({player});
        d.uuid = "ALLOC-" + std::to_string(++serial);
        d.muteBehavior = TapMuteBehavior::mutedWhenTapped;
        AudioObjectID tap = 0;
        ASSERT_EQ(f.sim.createProcessTap(d, tap), kStatusOk);
        AudioObjectID agg = 0;
        ASSERT_EQ(f.sim.createAggregateDevice(aggregateOn("agg-" + d.uuid, deviceUID, d.uuid), agg),
                  kStatusOk);
        IOProcID proc = kNoIOProc;
        ASSERT_EQ(f.sim.createIOProcID(agg, passThrough, proc), kStatusOk);
        if (firstInputOff) {
            // The record names the proc, so it can only be written once the proc exists. The zero
            // fill leaves the first flag, the microphone's, off; only the second flag, 4 bytes
            // further on, is set for the tap.
            std::vector<unsigned char> record(IOProcStreamUsage::sizeFor(2), 0);
            std::memcpy(record.data(), &proc, sizeof proc);
            const std::uint32_t count = 2;
            const std::uint32_t on = 1;
            std::memcpy(record.data() + IOProcStreamUsage::kStreamCountOffset, &count, 4);
            std::memcpy(record.data() + IOProcStreamUsage::kFlagsOffset + 4, &on, 4);
            ASSERT_EQ(f.sim.setPropertyData(agg, {kPropertyIOProcStreamUsage, kScopeInput, kElementMain},
                                            static_cast<std::uint32_t>(record.size()), record.data()),
                      kStatusOk);
        }
        ASSERT_EQ(f.sim.deviceStart(agg, proc), kStatusOk);
    };
    const Case cases[] = {
        {"processes only",
         [](SimCycleAllocations& f) {
             f.addPlayer(1, 440, 0.2f);
             f.addPlayer(2, 880, 0.2f, f.headphones);
         }},
        {"a tap on the headphones", [&](SimCycleAllocations& f) { chain(f, "headphones", false, false); }},
        {"a headset with its microphone switched off",
         [&](SimCycleAllocations& f) { chain(f, "headset", false, true); }},
        {"a non-interleaved tap", [&](SimCycleAllocations& f) { chain(f, "headset", true, false); }},
        {"capturing the output", [](SimCycleAllocations& f) { f.sim.captureOutput(f.speakers, 100000); }},
    };
    // Nothing is torn down between cases, so each one runs on top of all that the earlier ones
    // built.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.build(*this);
        // One cycle runs before the count is taken, which keeps first-cycle preparation out of the
        // measurement.
        ASSERT_TRUE(sim.runCycles(1));
        const long before = halvora::testsupport::processAllocations();
        // The result is kept and asserted only after the second count is read, so the assertion's
        // own work cannot fall inside the measured span.
        const bool ran = sim.runCycles(50);
        const long during = halvora::testsupport::processAllocations() - before;
        ASSERT_TRUE(ran);
        EXPECT_EQ(during, 0);
    }
    // The counter works: the cases above did allocate while the system was being built.
    EXPECT_GT(halvora::testsupport::processAllocations(), 0);
}

} // namespace
} // namespace halvora::sim::testing
