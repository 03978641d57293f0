// What one discovery poll costs on the main thread (process list with a warm identity cache,
// device list), and what building and tearing down one application's tap costs, both on the
// simulated audio system. The simulator's own bookkeeping is included; a real layer adds its
// round trips on top.

#include "audio/engine/AppTap.h"
#include "audio/engine/TapParameters.h"
#include "audio/hal/AudioProcesses.h"
#include "audio/hal/MainQueue.h"
#include "audio/hal/OutputDevices.h"
#include "platform/sim/SimAudioSystem.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace halvora;

sim::SimDeviceSetup device(int i) {
    sim::SimDeviceSetup setup;
    setup.uid = "device-" + std::to_string(i);
    setup.name = "Device " + std::to_string(i);
    return setup;
}

sim::SimProcessSetup process(int i, bool titled = false) {
    sim::SimProcessSetup setup;
    setup.pid = 1000 + i;
    setup.bundleID = "org.example.app" + std::to_string(i);
    setup.runningOutput = (i % 2) == 0;
    setup.runningInput = (i % 5) == 0;
    setup.signal = sim::SimSignal::sine(440.0, 0.1f);
    if (titled) setup = setup.withMediaTitle("Track " + std::to_string(i));
    return setup;
}

void BM_AudioProcessesAll(benchmark::State& state) {
    hal::ManualMainQueue queue;
    sim::SimAudioSystem sim(queue);
    sim.addDevice(device(0));
    for (int i = 0; i < state.range(0); ++i)
        sim.addProcess(process(i, state.range(2) != 0));
    queue.drain();
    hal::AudioProcesses processes(sim);
    processes.all(true); // warm the identity cache, as every poll after the first finds it
    for (auto _ : state)
        benchmark::DoNotOptimize(processes.all(state.range(1) != 0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// "titled": every playing process's stream carries a media title, read on every poll.
BENCHMARK(BM_AudioProcessesAll)
    ->ArgNames({"processes", "readMic", "titled"})
    ->ArgsProduct({{8, 64}, {0, 1}, {0, 1}});

void BM_OutputDevicesAll(benchmark::State& state) {
    hal::ManualMainQueue queue;
    sim::SimAudioSystem sim(queue);
    for (int i = 0; i < state.range(0); ++i)
        sim.addDevice(device(i));
    queue.drain();
    for (auto _ : state)
        benchmark::DoNotOptimize(hal::OutputDevices::all(sim));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OutputDevicesAll)->ArgName("devices")->Arg(4)->Arg(32);

void BM_AppTapBuildAndTeardown(benchmark::State& state) {
    hal::ManualMainQueue queue;
    sim::SimAudioSystem sim(queue);
    auto setup = device(0);
    setup.inputStreams = {1}; // a headset: the stream-usage write is part of the cost
    const auto output = sim.addDevice(setup);
    const auto player = sim.addProcess(process(0));
    auto params = std::make_shared<engine::TapParameters>();
    for (auto _ : state) {
        engine::AppTap tap(sim, {player}, setup.uid, output, params, "Player");
        benchmark::DoNotOptimize(tap.aggregateID());
        tap.teardown();
        state.PauseTiming();
        queue.drain(); // the device-list notifications the build queued
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppTapBuildAndTeardown)->Unit(benchmark::kMicrosecond);

} // namespace
