// The PipeWire tap on a private session: the process callback's duration, the latency our path
// adds to an application's sound, and the gap when an application moves to another device.
//
// Latency and gap are measured on one recording timeline: a recorder of our own with two inputs,
// linked by hand to the two points compared, so both are captured in the same graph cycles.

#include "../tests/pipewire/PwSession.h"
#include "ProcessCpu.h"

#include "audio/engine/AppTap.h"
#include "audio/engine/TapParameters.h"
#include "audio/hal/AudioProcesses.h"
#include "audio/hal/MainQueue.h"
#include "audio/hal/OutputDevices.h"
#include "platform/pipewire/PipeWireHardware.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <thread>

namespace {

using namespace halvora;
using namespace halvora::pwtest;

// Each benchmark builds a Rig on its own session and publishes its results as counters. All but
// the idle one start players, look each up as an AudioProcess once it plays, and only then build
// an AppTap for it. For latency and gap, recordPair captures two ports into one stereo file and
// readChannel splits it, so a distance between the channels is a distance in frames on one clock.
// The main queue is manual: it advances only where a wait passes a drain callback, so plain sleeps
// leave queued work pending.
constexpr int kRate = 48000;
// Has to stay below the quietest signal searched for: the impulses are written at 0.9, and the
// tone at half volume peaks at 0.25.
constexpr float kThreshold = 0.05f;

// Writes single-sample impulses to both channels, the first at frame 0 and then one every `period`
// frames. With 30 seconds and a period of 9600 that is 1440000 frames holding 150 impulses, 200 ms
// apart. The period must be positive, or the loop would not advance.
void writeImpulses(const std::string& path, double seconds, int period) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> samples(frames * 2, 0.0f);
    for (std::size_t i = 0; i < frames; i += static_cast<std::size_t>(period))
        samples[2 * i] = samples[2 * i + 1] = 0.9f;
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

// Returns one channel, counted from 0, of an interleaved file. A file that cannot be opened gives
// an empty vector, in which impulseDelay finds nothing and returns -1.
std::vector<float> readChannel(const std::string& path, int channel) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    // sf_readf_float counts in frames but writes samples, so the buffer needs frames times
    // channels.
    std::vector<float> all(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, all.data(), info.frames);
    sf_close(file);
    std::vector<float> result;
    for (std::size_t i = static_cast<std::size_t>(channel); i < all.size();
         i += static_cast<std::size_t>(info.channels))
        result.push_back(all[i]);
    return result;
}

/// Everything a measurement needs: a session, the backend, one app.
struct Rig {
    // The order of these members matters. The backend is built on the queue and `processes` on the
    // backend, and destruction runs in reverse, so the session goes last, after everything that
    // uses it.
    Session session;
    hal::ManualMainQueue queue;
    pw::PipeWireHardware hw{queue};
    // Empty until ready() has started the backend. process() dereferences it unchecked, so ready()
    // must have succeeded first.
    std::optional<hal::AudioProcesses> processes;

    // Succeeds only when exactly two output devices are listed within five seconds; the benchmarks
    // address them as "speakers" and "headphones". The drain runs during the wait so that queued
    // backend work can proceed.
    bool ready() {
        if (!session.ok() || !hw.start()) return false;
        processes.emplace(hw);
        return waitUntil([&] { return hal::OutputDevices::all(hw).size() == 2; }, std::chrono::seconds(5),
                         [&] { queue.drain(); });
    }

    // Waits up to five seconds for the pid to be listed as playing, since a freshly started player
    // may not be there yet. On timeout the result is empty, which callers report as a skipped
    // benchmark.
    std::optional<hal::AudioProcess> process(pid_t pid) {
        std::optional<hal::AudioProcess> found;
        waitUntil(
            [&] {
                for (const auto& p : processes->all(false))
                    if (p.pid == pid && p.isPlaying) found = p;
                return found.has_value();
            },
            std::chrono::seconds(5), [&] { queue.drain(); });
        return found;
    }

    // Every call creates its own TapParameters, so volume and equalizer belong to one tap. The
    // caller owns the result, which is null when no current device has this uid.
    std::unique_ptr<engine::AppTap> tap(const hal::AudioProcess& process, const std::string& uid,
                                        float volume = 1.0f, bool equalizer = false) {
        auto params = std::make_shared<engine::TapParameters>();
        engine::TapParameters::Scalars scalars;
        scalars.volume = volume;
        // The cascade costs the same whatever its sections hold: ten sections per channel per frame.
        scalars.eqEnabled = equalizer;
        // Set before the tap is built, so that it starts out with this volume and not with the
        // defaults.
        params->setScalars(scalars);
        for (const auto& d : hal::OutputDevices::all(hw))
            if (d.uid == uid)
                return std::make_unique<engine::AppTap>(hw, std::vector{process.objectID}, d.uid, d.id,
                                                        params, "Bench");
        return nullptr;
    }

    /// Records `first` into the left and `second` into the right channel of one file.
    std::string recordPair(const std::string& first, const std::string& second, double seconds) {
        // The pid keeps concurrent runs apart, but every call within one process reuses the name.
        // A caller must read the file before it records again.
        std::string path = "/tmp/halvora-bench-" + std::to_string(getpid()) + ".wav";
        // Target 0 keeps the recorder from being linked automatically, so its inputs carry only
        // what the pw-link calls below connect.
        Child recorder({"pw-cat", "-r", "--target", "0", "-P", "{ node.name = halvora-bench-recorder }",
                        "--format", "f32", "--rate", "48000", "--channels", "2", path});
        // Links can be made only to ports that exist. After three seconds the wait gives up and
        // the linking is tried anyway.
        waitUntil(
            [] {
                return capture({"pw-link", "-i"}).find("halvora-bench-recorder:input_FR") !=
                       std::string::npos;
            },
            std::chrono::seconds(3));
        capture({"pw-link", first, "halvora-bench-recorder:input_FL"});
        capture({"pw-link", second, "halvora-bench-recorder:input_FR"});
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // SIGINT lets pw-cat leave its loop and close the WAV properly, so the header holds the
        // length readChannel depends on.
        recorder.stop(SIGINT);
        return path;
    }
};

/// Median offset in frames from each impulse of `a` to the next impulse of `b`.
double impulseDelay(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<double> delays;
    for (std::size_t i = 1; i < a.size(); ++i) {
        // Only a rising edge counts: the sample is loud and the one before it was not. An impulse
        // smeared over several samples is thus measured once.
        if (std::fabs(a[i]) < kThreshold || std::fabs(a[i - 1]) >= kThreshold) continue;
        // The search starts at the same frame, so a delay of 0 is possible, and ends after 250 ms
        // (12000 frames). Delays are unambiguous only below the impulse spacing: with 9600 frames
        // between impulses, a true delay of 10000 could be matched to the previous impulse and
        // read as 400.
        for (std::size_t j = i; j < b.size() && j < i + kRate / 4; ++j)
            if (std::fabs(b[j]) >= kThreshold) {
                delays.push_back(static_cast<double>(j - i));
                break;
            }
    }
    // Real delays are never negative, so -1 can only mean that no impulse found a match.
    if (delays.empty()) return -1;
    std::sort(delays.begin(), delays.end());
    // With an even count this is the upper of the two middle values: 256, 256, 300, 5000 gives
    // 300, and the outlier has no weight.
    return delays[delays.size() / 2];
}

void BM_TapCallback(benchmark::State& state) {
    Rig rig;
    if (!rig.ready()) return state.SkipWithError("no private PipeWire session");
    std::string file = "/tmp/halvora-bench-tone.wav";
    writeTone(file, 1000, 0.5, 30);
    Child app = play(file);
    auto process = rig.process(app.pid());
    if (!process) return state.SkipWithError("the app never played");
    auto tap = rig.tap(*process, "speakers");
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::seconds(2));
    // The figures come from the backend's own counters, copied while the tap is still alive; this
    // thread only sleeps meanwhile.
    auto stats = *rig.hw.callbackStats(tap->aggregateID());
    state.counters["cycles"] = static_cast<double>(stats.cycles);
    state.counters["frames"] = stats.lastFrames;
    // Nanoseconds over all cycles, then to microseconds: 1880000 ns in 94 cycles is a mean of 20
    // us.
    state.counters["mean_us"] =
        static_cast<double>(stats.totalNs) / static_cast<double>(stats.cycles) / 1000.0;
    state.counters["max_us"] = static_cast<double>(stats.maxNs) / 1000.0;
}
// The body waits a fixed time, so one iteration is enough, and real time is used because a
// sleeping thread consumes hardly any CPU time.
BENCHMARK(BM_TapCallback)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both recordings start from the same application port, so whatever delay the two paths share
// cancels in the subtraction.
void BM_AddedLatency(benchmark::State& state) {
    Rig rig;
    if (!rig.ready()) return state.SkipWithError("no private PipeWire session");
    std::string file = "/tmp/halvora-bench-impulses.wav";
    writeImpulses(file, 30, kRate / 5);
    // The fixed node name is what lets pw-link address the port as halvora-bench-app:output_FL.
    Child app = play(file, "{ node.name = halvora-bench-app }");
    auto process = rig.process(app.pid());
    if (!process) return state.SkipWithError("the app never played");
    double direct = 0;
    double tapped = 0;
    for (auto _ : state) {
        // The app's own output against what reaches the sink, directly and through the tap.
        auto path = rig.recordPair("halvora-bench-app:output_FL", "speakers:monitor_FL", 1.5);
        // Has to be evaluated before the second recordPair, which overwrites the same file.
        direct = impulseDelay(readChannel(path, 0), readChannel(path, 1));
        auto tap = rig.tap(*process, "headphones");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        path = rig.recordPair("halvora-bench-app:output_FL", "headphones:monitor_FL", 1.5);
        tapped = impulseDelay(readChannel(path, 0), readChannel(path, 1));
        std::remove(path.c_str());
    }
    state.counters["direct_frames"] = direct;
    state.counters["tapped_frames"] = tapped;
    // For example, 1024 frames direct and 2048 tapped give 1024 * 1000 / 48000, about 21.3 ms.
    state.counters["added_ms"] = (tapped - direct) * 1000.0 / kRate;
}
BENCHMARK(BM_AddedLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeviceChangeGap(benchmark::State& state) {
    Rig rig;
    if (!rig.ready()) return state.SkipWithError("no private PipeWire session");
    std::string file = "/tmp/halvora-bench-tone.wav";
    writeTone(file, 1000, 0.5, 30);
    Child app = play(file);
    auto process = rig.process(app.pid());
    if (!process) return state.SkipWithError("the app never played");
    // At half volume the processed tone peaks at 0.25; a sample near 0.5 is the app unprocessed.
    auto tap = rig.tap(*process, "headphones", 0.5f);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double gapMs = -1;
    double leakMs = 0;
    for (auto _ : state) {
        std::string path;
        // Recording blocks its thread, while this one must swap the taps and keep draining the
        // queue. `path` is written by that thread and may be read only after the join.
        std::thread recording(
            [&] { path = rig.recordPair("headphones:monitor_FL", "speakers:monitor_FL", 2.0); });
        // Leaves time for the recorder to be linked and to catch the tone on the old device before
        // the switch.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        // As the controller does it: a new device means a new tap.
        tap.reset();
        // The reset above ends the old tap first. Assignment alone would build the new tap while
        // the old one still existed.
        tap = rig.tap(*process, "speakers", 0.5f);
        // The predicate is never true, so this is a sleep of fixed length that keeps the queue
        // moving.
        waitUntil([] { return false; }, std::chrono::milliseconds(1500), [&] { rig.queue.drain(); });
        recording.join();
        auto before = readChannel(path, 0);
        auto after = readChannel(path, 1);
        std::remove(path.c_str());
        // Silence between the tone's last sample on the old device and its first on the new one.
        std::size_t last = 0, first = 0;
        for (std::size_t i = 0; i < before.size(); ++i)
            if (std::fabs(before[i]) >= kThreshold) last = i;
        for (std::size_t i = 0; i < after.size(); ++i)
            if (std::fabs(after[i]) >= kThreshold) {
                first = i;
                break;
            }
        // With the last loud frame at 40000 and the first at 42400, the gap is 2400 frames or 50
        // ms. If the two overlap, or the new device stayed silent and `first` is still 0, the
        // result remains -1.
        if (first > last) gapMs = static_cast<double>(first - last) * 1000.0 / kRate;
        for (float v : after)
            if (std::fabs(v) > 0.3f) leakMs += 1000.0 / kRate;
    }
    state.counters["gap_ms"] = gapMs;
    state.counters["unprocessed_ms"] = leakMs;
}
BENCHMARK(BM_DeviceChangeGap)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Takes "self" or a pid as text. The kernel gives VmRSS in kB, so "VmRSS: 51200 kB" becomes 50;
// stod skips the blanks and stops at the unit. Without a readable file or such a line the result
// is 0.
double residentMB(const std::string& process = "self") {
    std::ifstream status("/proc/" + process + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void BM_EightTapsWithEqualizer(benchmark::State& state) {
    Rig rig;
    if (!rig.ready()) return state.SkipWithError("no private PipeWire session");
    std::string file = "/tmp/halvora-bench-tone.wav";
    writeTone(file, 1000, 0.5, 60);
    std::vector<Child> apps;
    // Declared after the players and the rig, so the taps are destroyed before either.
    std::vector<std::unique_ptr<engine::AppTap>> taps;
    for (int i = 0; i < 8; ++i)
        apps.push_back(play(file));
    for (auto& app : apps) {
        auto process = rig.process(app.pid());
        if (!process) return state.SkipWithError("an app never played");
        taps.push_back(rig.tap(*process, "speakers", 0.5f, true));
    }
    // Keeps the cost of setting up the taps out of the CPU reading that follows.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpuBefore = halvora::testing::cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        waitUntil([] { return false; }, std::chrono::seconds(20), [&] { rig.queue.drain(); });
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // CPU seconds over wall seconds: 1.2 s of CPU in 20 s is 6 percent of one core. Several busy
    // threads can push it above 100.
    state.counters["cpu_percent"] = 100.0 * (halvora::testing::cpuSeconds() - cpuBefore) / wall;
    state.counters["rss_mb"] = residentMB();
}
BENCHMARK(BM_EightTapsWithEqualizer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline for the other figures: connected and draining, but with no players and no taps.
void BM_IdleConnected(benchmark::State& state) {
    Rig rig;
    if (!rig.ready()) return state.SkipWithError("no private PipeWire session");
    const double cpuBefore = halvora::testing::cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        waitUntil([] { return false; }, std::chrono::seconds(10), [&] { rig.queue.drain(); });
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["cpu_percent"] = 100.0 * (halvora::testing::cpuSeconds() - cpuBefore) / wall;
    state.counters["rss_mb"] = residentMB();
}
BENCHMARK(BM_IdleConnected)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The whole system's cost of tapping: `streams` players on the speakers, measured first on their
/// own and then with every one tapped (equalizer on), in the same session. per_stream_percent is
/// this process plus the daemon above the untapped run, per stream, in percent of one core;
/// the memory counters are what the taps added to each process, per tap.
void BM_TappedStreams(benchmark::State& state) {
    const auto streams = static_cast<int>(state.range(0));
    constexpr int kSeconds = 15;
    Rig rig;
    if (!rig.ready()) return state.SkipWithError("no private PipeWire session");
    const auto daemonPid = rig.session.pidOf("pipewire");
    if (!daemonPid) return state.SkipWithError("no daemon pid");
    const std::string daemon = std::to_string(*daemonPid);
    const std::string file = rig.session.dir() + "/tone.wav";
    // 90 seconds of tone, because the players must outlast two measurements of about 17 seconds
    // each plus the setup of every stream and tap.
    writeTone(file, 1000, 0.05, 4 * kSeconds + 30);
    std::vector<Child> apps;
    for (int i = 0; i < streams; ++i)
        apps.push_back(play(file));
    std::vector<hal::AudioProcess> playing;
    for (auto& app : apps) {
        auto process = rig.process(app.pid());
        if (!process) return state.SkipWithError("an app never played");
        playing.push_back(*process);
    }
    // CPU of this process and of the daemon over kSeconds, in percent of one core.
    const auto measure = [&] {
        // Lets the start of players or taps settle, so that only steady running is measured.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double selfBefore = halvora::testing::cpuSeconds(), daemonBefore = halvora::testing::cpuSeconds(daemon);
        const auto start = std::chrono::steady_clock::now();
        waitUntil([] { return false; }, std::chrono::seconds(kSeconds), [&] { rig.queue.drain(); });
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // This process comes first and the daemon second; both callers unpack the pair in that
        // order.
        return std::pair{100.0 * (halvora::testing::cpuSeconds() - selfBefore) / wall,
                         100.0 * (halvora::testing::cpuSeconds(daemon) - daemonBefore) / wall};
    };
    // Read with the players already running but before any tap exists, so the players' own memory
    // is not charged to the taps.
    const double selfMB = residentMB(), daemonMB = residentMB(daemon);
    // Must finish before the first tap is created, as it is the reference both differences are
    // taken from.
    const auto [selfAlone, daemonAlone] = measure();
    std::vector<std::unique_ptr<engine::AppTap>> taps;
    for (const auto& process : playing)
        taps.push_back(rig.tap(process, "speakers", 0.5f, true));
    for (auto _ : state) {
        const auto [selfTapped, daemonTapped] = measure();
        state.counters["daemon_alone_percent"] = daemonAlone;
        state.counters["daemon_tapped_percent"] = daemonTapped;
        state.counters["mixer_percent"] = selfTapped - selfAlone;
        // If this process goes from 1 to 9 percent and the daemon from 10 to 34 with 32 streams,
        // the result is (8 + 24) / 32 = 1 percent.
        state.counters["per_stream_percent"] =
            (selfTapped - selfAlone + daemonTapped - daemonAlone) / streams;
    }
    // Read while `taps` is still in scope. Growth of 16 MB over 32 taps gives 512 KB per tap.
    state.counters["mixer_kb_per_tap"] = 1024.0 * (residentMB() - selfMB) / streams;
    state.counters["daemon_kb_per_tap"] = 1024.0 * (residentMB(daemon) - daemonMB) / streams;
}
BENCHMARK(BM_TappedStreams)->Arg(32)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
