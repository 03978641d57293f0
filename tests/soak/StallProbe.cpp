// The controller on the PipeWire backend with nothing else on its main thread but a timer that
// measures its own lateness: how long the main thread was kept from its events. Run by
// scripts/soak/stall inside a private session.
//
//   halvora-soak-stall DIR SECONDS
//
// DIR holds the controller's settings and music folder. Prints one line a second:
//   <unix ms> late_ms=<longest lateness> busy_ms=<most CPU time one turn of the main thread used>
//   loop_ms=<CPU time the PipeWire loop thread used in that second> rows=<rows>
//   taps=<rows with a live tap>
// and at the end "longest_late_ms=<x> longest_busy_ms=<y>". Lateness is what a user feels; busy
// time is the part of it that is the program's own work (on a loaded machine the rest is the
// scheduler's): the CPU time of the longest turn of the event loop (from one time it was about
// to wait to the next), so work spread over many short turns counts as the turns it took, not
// as their sum between two ticks. The loop thread's time is what it spent on events, commands
// and views, which the main thread never waits for but which delays rows and taps. Exits 3 when
// no session is reachable.

#include "audio/controller/AudioController.h"
#include "audio/controller/QtMainQueue.h"
#include "platform/pipewire/PipeWireHardware.h"
#include "platform/pipewire/PipeWireWorkspace.h"
#include "platform/sim/SimPermissionService.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

/// The thread of this process named `name` (its task id), -1 when there is none.
long threadNamed(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return std::stol(task.path().filename().string());
    }
    return -1;
}

/// The CPU time a thread of this process has used (the scheduler's own count, in ns), in ms.
double taskCpuMs(long task) {
    if (task < 0) return 0;
    std::ifstream stat("/proc/self/task/" + std::to_string(task) + "/schedstat");
    double ns = 0;
    stat >> ns;
    return ns / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    using namespace halvora;
    using Clock = std::chrono::steady_clock;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR SECONDS\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const int seconds = std::atoi(argv[2]);
    QCoreApplication app(argc, argv);
    controller::QtMainQueue queue(&app);
    auto hardware = pw::PipeWireHardware::connect(queue);
    if (!hardware) return 3;
    pw::PipeWireWorkspace workspace(*hardware);
    sim::SimPermissionService permission;
    permission.setPreflight(sim::SimPermissionService::kGranted);
    controller::ControllerServices services;
    services.hardware = hardware.get();
    services.mainQueue = &queue;
    services.workspace = &workspace;
    services.permission = &permission;
    services.settingsFile = dir / "settings.json";
    services.musicFolder = dir / "Music";
    services.ownPID = static_cast<std::int32_t>(::getpid());
    services.log = [](controller::LogKind, std::string_view) {};
    auto mixer = std::make_unique<controller::AudioController>(services);
    const long loopThread = threadNamed("halvora-pw");

    constexpr auto kTick = std::chrono::milliseconds(10);
    double secondLongest = 0;
    double longest = 0;
    double secondBusiest = 0;
    double busiest = 0;
    double loopAtSecond = taskCpuMs(loopThread);
    double cpuAtWait = threadCpuMs();
    // A turn ends where the loop is about to wait; the thread uses no CPU while it waits.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&] {
        const double cpu = threadCpuMs();
        secondBusiest = std::max(secondBusiest, cpu - cpuAtWait);
        busiest = std::max(busiest, cpu - cpuAtWait);
        cpuAtWait = cpu;
    });
    auto expected = Clock::now() + kTick;
    auto secondEnds = Clock::now() + std::chrono::seconds(1);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const double late = std::chrono::duration<double, std::milli>(now - expected).count();
        secondLongest = std::max(secondLongest, late);
        longest = std::max(longest, late);
        expected = now + kTick;
        if (now < secondEnds) return;
        const double reportStarts = threadCpuMs();
        std::size_t taps = 0;
        for (const auto& row : mixer->apps())
            taps += mixer->tap(row.bundleID) != nullptr;
        const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        const double loop = taskCpuMs(loopThread);
        std::printf("%lld late_ms=%.1f busy_ms=%.1f loop_ms=%.1f rows=%zu taps=%zu\n",
                    static_cast<long long>(wall.count()), secondLongest, secondBusiest, loop - loopAtSecond,
                    mixer->apps().size(), taps);
        loopAtSecond = loop;
        std::fflush(stdout);
        secondLongest = 0;
        secondBusiest = 0;
        cpuAtWait += threadCpuMs() - reportStarts; // the report itself is not counted
        secondEnds = now + std::chrono::seconds(1);
    });
    tick.start(kTick);
    QTimer::singleShot(std::chrono::seconds(seconds), &app, &QCoreApplication::quit);
    app.exec();
    std::printf("longest_late_ms=%.1f longest_busy_ms=%.1f\n", longest, busiest);
    mixer->shutdown();
    mixer.reset();
    return 0;
}
