// Cost of one I/O cycle of the simulated audio system: the time the simulator's real-time thread
// spends per 10 ms cycle (480 frames at 48 kHz) before the procs' own work, as the system grows.
#include "audio/hal/MainQueue.h"
#include "platform/sim/SimAudioSystem.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

using namespace halvora;
using namespace halvora::hal;

void copyTap(const AudioBufferList& in, AudioBufferList& out) {
    const AudioBuffer& tap = in.mBuffers[in.mNumberBuffers - 1];
    if (tap.mData == nullptr || out.mNumberBuffers == 0) return;
    const auto* src = static_cast<const float*>(tap.mData);
    auto* dst = static_cast<float*>(out.mBuffers[0].mData);
    const std::uint32_t n = std::min(tap.mDataByteSize, out.mBuffers[0].mDataByteSize) / sizeof(float);
    for (std::uint32_t i = 0; i < n; ++i)
        dst[i] = src[i];
}

/// range(0): playing processes; range(1): how many of them are tapped, each into its own
/// aggregate on the headphones.
void BM_SimCycle(benchmark::State& state) {
    ManualMainQueue queue;
    sim::SimAudioSystem system(queue);
    system.addDevice(sim::SimDeviceSetup::output("speakers", "Speakers"));
    system.addDevice(sim::SimDeviceSetup::output("headphones", "Headphones").withInputs({1}));
    const auto processes = state.range(0);
    const auto tapped = state.range(1);
    for (std::int64_t i = 0; i < processes; ++i) {
        const AudioObjectID p = system.addProcess(sim::SimProcessSetup::player(
            static_cast<std::int32_t>(1000 + i), "org.example.p" + std::to_string(i),
            sim::SimSignal::sine(200.0 + 10.0 * static_cast<double>(i), 0.05f)));
        if (i >= tapped) continue;
        TapDescription d = TapDescription::stereoMixdownOfProcesses({p});
        d.uuid = "BENCH-" + std::to_string(i);
        d.muteBehavior = TapMuteBehavior::mutedWhenTapped;
        AudioObjectID tap = 0;
        AudioObjectID agg = 0;
        IOProcID proc = kNoIOProc;
        AggregateDescription a;
        a.uid = "com.halvora.tap.BENCH-" + std::to_string(i);
        a.master = "headphones";
        a.isPrivate = true;
        a.subdevices = {"headphones"};
        a.taps = {{d.uuid, true}};
        if (system.createProcessTap(d, tap) != kStatusOk ||
            system.createAggregateDevice(a, agg) != kStatusOk ||
            system.createIOProcID(agg, copyTap, proc) != kStatusOk ||
            system.deviceStart(agg, proc) != kStatusOk) {
            state.SkipWithError("could not build the system");
            return;
        }
    }
    for (auto _ : state)
        system.runCycles(1);
}
BENCHMARK(BM_SimCycle)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({8, 0})
    ->Args({8, 8})
    ->Args({32, 16})
    ->Unit(benchmark::kMicrosecond);

} // namespace
