// The controller's costs on the main thread: a poll every 5 s while nothing changes must stay
// far below a millisecond and assign nothing, so an idle program neither burns CPU nor redraws
// the panel.
//
// Measured on the 15-core development machine (RelWithDebInfo, median of 3):
//   idle poll, 300 processes in 60 apps      285 us, 0 assignments (143 us of it the simulated
//                                            layer listing the processes)
//   the same poll when one process appeared  316 us (rows change, the tap updates in place)
//   one volume change with 60 taps           4.9 us
//   call ducking toggled, 61 blocks pushed   14.8 us
//   idle wake-ups with the panel closed      12 per minute (the 5 s poll timer only)
//   every process gone in one notification and back, longest turn (the machine under load from
//   other builds): 100 apps 13.1 ms and 300 apps 132 ms when one poll built or took down every
//   tap; 2.6–3.4 ms and 6.1–8.1 ms at 16 taps a turn (8 and 20 turns each way), most of what
//   is left at 300 the simulated layer's linear lookups

#include "SimulatedMixer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace halvora;

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "controller-bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

using bench::settle;

/// The simulated mixer, counting what the controller publishes.
struct World : bench::SimulatedMixer {
    World(int apps, int perApp)
        : SimulatedMixer(&app(), apps, perApp) {
        // Every NOTIFY signal counts as one assignment of a published property.
        using C = controller::AudioController;
        for (const auto signal : {&C::appsChanged, &C::devicesChanged, &C::defaultDeviceUIDChanged,
                                  &C::permissionChanged, &C::callAppChanged, &C::tapErrorsChanged,
                                  &C::missingOutputChanged, &C::recordingsChanged, &C::lastRecordingChanged,
                                  &C::errorMessageChanged, &C::settingsChanged, &C::launchAtLoginChanged}) {
            QObject::connect(controller.get(), signal, controller.get(), [this] { ++assignments; });
        }
    }

    int assignments = 0;
};

void BM_PollIdle(benchmark::State& state) {
    World world(60, 5);
    if (world.controller->apps().size() != 60) state.SkipWithError("rows missing");
    settle();
    world.assignments = 0;
    for (auto _ : state)
        world.controller->poll();
    state.counters["assignments"] = world.assignments;
    state.counters["processes"] = 300;
}
BENCHMARK(BM_PollIdle)->Unit(benchmark::kMicrosecond);

/// The part of an idle poll that is the audio layer's: listing the 300 processes with their
/// playing and microphone state, for comparison with the whole poll.
void BM_ListProcesses(benchmark::State& state) {
    World world(60, 5);
    hal::AudioProcesses processes(world.hw);
    for (auto _ : state)
        benchmark::DoNotOptimize(processes.all(true));
}
BENCHMARK(BM_ListProcesses)->Unit(benchmark::kMicrosecond);

void BM_PollOneProcessAppeared(benchmark::State& state) {
    World world(60, 5);
    settle();
    for (auto _ : state) {
        state.PauseTiming();
        sim::SimProcessSetup request;
        request.pid = 1000; // joins the first application
        request.bundleID = world.bundleIDs.front();
        request.runningOutput = true;
        const auto process = world.hw.addProcess(request);
        state.ResumeTiming();
        world.controller->poll(); // the new process: rows change, the tap is updated in place
        state.PauseTiming();
        world.hw.removeProcess(process);
        world.controller->poll();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PollOneProcessAppeared)->Unit(benchmark::kMicrosecond);

void BM_SettingsChangedOneVolume(benchmark::State& state) {
    World world(60, 1);
    settle();
    const std::string target = world.bundleIDs[30];
    bool up = false;
    for (auto _ : state) {
        up = !up;
        const float volume = up ? 0.5f : 0.75f;
        world.controller->updateAppSettings(target,
                                            [volume](settings::AppAudioSettings& s) { s.volume = volume; });
    }
    state.counters["taps"] = 60;
}
BENCHMARK(BM_SettingsChangedOneVolume)->Unit(benchmark::kMicrosecond);

/// Call ducking switched on and off while a call application uses the microphone: every one of
/// the 60 blocks is pushed each time.
void BM_CallDuckingToggled(benchmark::State& state) {
    World world(60, 1);
    sim::SimProcessSetup call;
    call.pid = 5000;
    call.bundleID = "us.zoom.xos";
    call.runningOutput = true;
    call.runningInput = true;
    world.workspace.addApplication(sim::SimWorkspace::userApp(5000, "us.zoom.xos", "Zoom"));
    world.hw.addProcess(call);
    world.controller->poll();
    settle();
    if (!world.controller->callApp()) state.SkipWithError("no call");
    bool on = true;
    for (auto _ : state) {
        on = !on;
        world.controller->setFocusEnabled(on);
    }
    state.counters["taps"] = 61;
}
BENCHMARK(BM_CallDuckingToggled)->Unit(benchmark::kMicrosecond);

/// Runs the event loop a turn at a time (what was queued before each) until `done` holds;
/// the longest turn in microseconds and the number of turns.
std::pair<double, int> turnsUntil(const std::function<bool()>& done) {
    double longest = 0;
    int turns = 0;
    while (!done() && turns < 1000) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::sendPostedEvents();
        longest = std::max(longest, double(turn.nsecsElapsed()) / 1e3);
        ++turns;
    }
    return {longest, turns};
}

/// Every application's process vanishes in one notification and comes back (a sound server's
/// restart): the longest single turn of the main thread while rows and taps follow (the time
/// reported), and the turns it took each way.
void BM_AllAppsVanishAndReturn(benchmark::State& state) {
    const int apps = static_cast<int>(state.range(0));
    World world(apps, 1);
    const auto allTapped = [&] {
        if (world.controller->apps().size() != std::size_t(apps)) return false;
        return std::all_of(world.bundleIDs.begin(), world.bundleIDs.end(), [&](const auto& b) {
            const auto tap = world.controller->tap(b);
            return tap && !tap->processIDs().empty();
        });
    };
    if (!allTapped()) state.SkipWithError("taps missing");
    double leavingTurns = 0;
    double comingTurns = 0;
    for (auto _ : state) {
        for (const auto process : world.processes)
            world.hw.removeProcess(process);
        const auto [leaving, down] =
            turnsUntil([&] { return world.controller->apps().empty() && world.hw.processTaps().empty(); });
        world.processes.clear();
        for (int a = 0; a < apps; ++a) {
            sim::SimProcessSetup request;
            request.pid = 1000 + a;
            request.bundleID = world.bundleIDs[std::size_t(a)];
            request.runningOutput = true;
            world.processes.push_back(world.hw.addProcess(request));
        }
        const auto [coming, up] = turnsUntil(allTapped);
        state.SetIterationTime(std::max(leaving, coming) / 1e6);
        leavingTurns = down;
        comingTurns = up;
    }
    state.counters["turns_leaving"] = leavingTurns;
    state.counters["turns_coming"] = comingTurns;
}
BENCHMARK(BM_AllAppsVanishAndReturn)->Arg(100)->Arg(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

/// Timer wake-ups of an idle controller with the panel closed, counted over real time.
void BM_IdleWakeupsPerMinute(benchmark::State& state) {
    World world(10, 2);
    // Let the one-off work of start-up (the save of the newly seen names) pass first.
    QElapsedTimer startup;
    startup.start();
    while (startup.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    struct TimerCounter : QObject {
        int timers = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Timer) ++timers;
            return false;
        }
    } counter;
    app().installEventFilter(&counter);
    const int seconds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < seconds * 1000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    app().removeEventFilter(&counter);
    state.counters["wakeups_per_minute"] = counter.timers * 60.0 / seconds;
    state.counters["polls"] = double(world.controller->pollCount());
}
BENCHMARK(BM_IdleWakeupsPerMinute)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
