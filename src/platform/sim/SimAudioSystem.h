#pragma once

#include "audio/hal/AudioHardware.h"
#include "audio/hal/MainQueue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvora::sim {

using hal::AudioObjectID;
using hal::OSStatus;

namespace detail {
struct World;
}

/// What a simulated process plays, or what a simulated device's inputs capture: a sine of
/// `frequency` Hz with a separate amplitude per stereo side. Amplitude 0 is silence.
struct SimSignal {
    double frequency = 0;
    float left = 0;
    float right = 0;

    static SimSignal sine(double frequency, float amplitude) { return {frequency, amplitude, amplitude}; }
    static SimSignal silence() { return {}; }

    friend bool operator==(const SimSignal&, const SimSignal&) = default;
};

/// A physical device to add to the simulated system. Start from output() or microphone() and
/// adjust with the with...() calls.
struct SimDeviceSetup {
    std::string uid;
    std::string name;
    /// Channels of each output stream, in order; device channels are numbered from 1 across
    /// the streams. Empty: an input-only device (a microphone).
    std::vector<std::uint32_t> outputStreams{2};
    /// Channels of each input stream, e.g. {1} for a headset microphone.
    std::vector<std::uint32_t> inputStreams;
    /// The `dch2` answer; (0, 0) and other odd pairs are reported as given.
    std::uint32_t stereoLeft = 1;
    std::uint32_t stereoRight = 2;
    double nominalRate = 48000;
    /// What every input channel captures (its left amplitude).
    SimSignal input;

    /// One stereo output stream, no inputs, 48 kHz, pair (1, 2).
    static SimDeviceSetup output(std::string uid, std::string name) {
        SimDeviceSetup s;
        s.uid = std::move(uid);
        s.name = std::move(name);
        return s;
    }
    /// One mono input stream and no outputs.
    static SimDeviceSetup microphone(std::string uid, std::string name) {
        return output(std::move(uid), std::move(name)).withOutputs({}).withInputs({1});
    }
    SimDeviceSetup withOutputs(std::vector<std::uint32_t> channels) const {
        SimDeviceSetup s = *this;
        s.outputStreams = std::move(channels);
        return s;
    }
    SimDeviceSetup withInputs(std::vector<std::uint32_t> channels) const {
        SimDeviceSetup s = *this;
        s.inputStreams = std::move(channels);
        return s;
    }
    SimDeviceSetup withStereoPair(std::uint32_t left, std::uint32_t right) const {
        SimDeviceSetup s = *this;
        s.stereoLeft = left;
        s.stereoRight = right;
        return s;
    }
    SimDeviceSetup withRate(double rate) const {
        SimDeviceSetup s = *this;
        s.nominalRate = rate;
        return s;
    }
    SimDeviceSetup withInput(SimSignal signal) const {
        SimDeviceSetup s = *this;
        s.input = signal;
        return s;
    }
};

/// An audio process to add to the simulated system. Start from player() and adjust.
struct SimProcessSetup {
    std::int32_t pid = -1;
    /// Absent: the `pbid` read succeeds but yields no string.
    std::optional<std::string> bundleID;
    bool runningOutput = false;
    bool runningInput = false;
    SimSignal signal;
    /// The device the process plays on; absent: whatever the default output is at the time.
    std::optional<AudioObjectID> device;

    /// A process that is running output and plays `signal` on the default output.
    static SimProcessSetup player(std::int32_t pid, std::optional<std::string> bundleID, SimSignal signal) {
        SimProcessSetup s;
        s.pid = pid;
        s.bundleID = std::move(bundleID);
        s.runningOutput = true;
        s.signal = signal;
        return s;
    }
    SimProcessSetup onDevice(std::optional<AudioObjectID> id) const {
        SimProcessSetup s = *this;
        s.device = id;
        return s;
    }
    SimProcessSetup playing(bool running) const {
        SimProcessSetup s = *this;
        s.runningOutput = running;
        return s;
    }
    SimProcessSetup recording(bool running) const {
        SimProcessSetup s = *this;
        s.runningInput = running;
        return s;
    }
};

/// The operations of the hardware interface, each of which can be told to fail.
enum class SimOperation {
    getPropertyDataSize,
    getPropertyData,
    setPropertyData,
    getPropertyString,
    addPropertyListener,
    removePropertyListener,
    createProcessTap,
    destroyProcessTap,
    setTapDescription,
    getTapDescription,
    createAggregateDevice,
    destroyAggregateDevice,
    createIOProcID,
    destroyIOProcID,
    deviceStart,
    deviceStop,
};

/// A complete audio system in-process, behind the hardware interface: devices with streams,
/// processes that play a signal on their device, process taps that capture and (by their mute
/// behaviour) silence their processes, aggregate devices whose I/O procs get real buffer lists,
/// and a meter and recorder on every physical device's output.
///
/// Time advances in I/O cycles. Each cycle every device renders cyclePeriod seconds of sound at
/// its own nominal rate (480 frames at 48 kHz with the default 10 ms). Cycles run either on the
/// calling thread (runCycles, deterministic) or on the simulator's real-time thread
/// (startRealtime), which paces them by the steady clock. An aggregate device runs at its
/// master's rate; its output is mixed into its subdevices' outputs frame for frame.
///
/// Threads: the hardware interface and the world-editing calls are made from the main thread;
/// listeners are delivered through the MainQueue. The real-time thread allocates nothing and
/// takes the system's lock only by try-lock, so an I/O proc never runs concurrently with a call
/// that changes the system, and once destroyIOProcID/deviceStop return the proc is not running.
/// Procs run under that lock: a proc must not call back into the system.
///
/// Kept as given but without effect on the sound: an aggregate's "stacked" and "tapautostart"
/// keys and a tap entry's "drift" (one clock drives everything here, and a tap delivers whenever
/// an aggregate that holds it runs).
class SimAudioSystem final : public hal::AudioHardware {
public:
    /// Matches any object in failProperty().
    static constexpr AudioObjectID kAnyObject = 0;
    /// Matches every aggregate device (whose IDs are not known in advance) in failProperty().
    static constexpr AudioObjectID kAnyAggregate = 0xFFFFFFFFu;
    /// A failure that stays until clearFailures().
    static constexpr int kAlways = -1;
    /// Largest cycle any device renders, in frames.
    static constexpr std::uint32_t kMaxCycleFrames = 8192;

    struct Config {
        /// Seconds of sound per I/O cycle.
        double cyclePeriod = 0.01;
    };

    explicit SimAudioSystem(hal::MainQueue& mainQueue);
    SimAudioSystem(hal::MainQueue& mainQueue, Config config);
    SimAudioSystem(const SimAudioSystem&) = delete;
    SimAudioSystem& operator=(const SimAudioSystem&) = delete;
    ~SimAudioSystem() override;

    // The hardware interface.
    OSStatus getPropertyDataSize(AudioObjectID object, const hal::PropertyAddress& address,
                                 std::uint32_t& outDataSize) override;
    OSStatus getPropertyData(AudioObjectID object, const hal::PropertyAddress& address,
                             std::uint32_t& ioDataSize, void* outData) override;
    OSStatus setPropertyData(AudioObjectID object, const hal::PropertyAddress& address,
                             std::uint32_t dataSize, const void* data) override;
    OSStatus getPropertyString(AudioObjectID object, const hal::PropertyAddress& address,
                               std::optional<std::string>& out) override;
    OSStatus addPropertyListener(AudioObjectID object, const hal::PropertyAddress& address,
                                 hal::PropertyListener listener, hal::ListenerToken& outToken) override;
    OSStatus removePropertyListener(hal::ListenerToken token) override;
    OSStatus createProcessTap(const hal::TapDescription& description, AudioObjectID& outTap) override;
    OSStatus destroyProcessTap(AudioObjectID tap) override;
    OSStatus setTapDescription(AudioObjectID tap, const hal::TapDescription& description) override;
    OSStatus getTapDescription(AudioObjectID tap, hal::TapDescription& out) override;
    OSStatus createAggregateDevice(const hal::AggregateDescription& description,
                                   AudioObjectID& outDevice) override;
    OSStatus destroyAggregateDevice(AudioObjectID device) override;
    OSStatus createIOProcID(AudioObjectID device, hal::IOProc proc, hal::IOProcID& outProc) override;
    OSStatus destroyIOProcID(AudioObjectID device, hal::IOProcID proc) override;
    OSStatus deviceStart(AudioObjectID device, hal::IOProcID proc) override;
    OSStatus deviceStop(AudioObjectID device, hal::IOProcID proc) override;

    // Building and changing the world. Every change notifies the listeners of what changed.

    /// Adds a physical device; the first device with outputs becomes the default output.
    AudioObjectID addDevice(SimDeviceSetup setup);
    /// Removes a physical device. When it was the default output, the first remaining device
    /// with outputs takes over.
    void removeDevice(AudioObjectID device);
    void setDefaultOutputDevice(AudioObjectID device);
    void setStereoPair(AudioObjectID device, std::uint32_t left, std::uint32_t right);
    void setNominalRate(AudioObjectID device, double rate);
    void setDeviceInput(AudioObjectID device, SimSignal input);

    AudioObjectID addProcess(SimProcessSetup setup);
    void removeProcess(AudioObjectID process);
    /// `process` ends as the next process tap is created, before the tap looks at it: an
    /// application that quits between the poll that listed it and the building of its tap.
    void endProcessDuringNextTap(AudioObjectID process);
    void setProcessRunningOutput(AudioObjectID process, bool running);
    void setProcessRunningInput(AudioObjectID process, bool running);
    void setProcessSignal(AudioObjectID process, SimSignal signal);
    void setProcessDevice(AudioObjectID process, std::optional<AudioObjectID> device);

    /// The format taps created from now on report in `tfmt` (e.g. 16-bit integer PCM). Absent:
    /// 32-bit float stereo at the rate of the device the tap's first process plays on.
    void setTapFormat(std::optional<hal::AudioStreamBasicDescription> format);
    /// What `tunm` of `tap` reports: its processes' streams that stay on their own device (0 until
    /// set). Ignored for an unknown tap.
    void setTapUnmovedStreams(AudioObjectID tap, std::uint32_t count);

    // Failures.

    /// The next `times` calls of `operation` (or all, kAlways) return `status` and do nothing.
    void failOperation(SimOperation operation, OSStatus status, int times = kAlways);
    /// Reads (size, data, string) of `selector` on `object` (or kAnyObject / kAnyAggregate)
    /// return `status`.
    void failProperty(AudioObjectID object, hal::PropertySelector selector, OSStatus status,
                      int times = kAlways);
    void clearFailures();

    // Time.

    /// Runs `cycles` I/O cycles on the calling thread. Refused (false) while the real-time
    /// thread runs.
    bool runCycles(std::size_t cycles);
    /// Starts the simulator's real-time thread; false when it already runs.
    bool startRealtime();
    void stopRealtime();
    bool realtimeRunning() const noexcept;
    std::uint64_t cyclesRun() const noexcept;
    /// Frames one cycle renders on `device` (0 for an unknown device).
    std::uint32_t cycleFrames(AudioObjectID device) const;

    // What happened. Channels are 1-based device channels.

    /// Largest absolute sample on `channel` of `device` since the last reset (0 when unknown).
    float outputPeak(AudioObjectID device, std::uint32_t channel) const;
    void resetOutputPeaks(AudioObjectID device);
    /// Starts recording up to `maxFrames` frames of what reaches `device`'s output (all its
    /// channels, interleaved), discarding an earlier capture.
    void captureOutput(AudioObjectID device, std::size_t maxFrames);
    std::vector<float> capturedOutput(AudioObjectID device) const;
    std::uint32_t outputChannelCount(AudioObjectID device) const;

    std::optional<AudioObjectID> deviceWithUID(const std::string& uid) const;
    AudioObjectID defaultOutputDevice() const;
    std::vector<AudioObjectID> processTaps() const;
    std::vector<AudioObjectID> aggregateDevices() const;
    std::optional<hal::AggregateDescription> aggregateDescription(AudioObjectID device) const;
    std::size_t ioProcCount() const;
    std::size_t startedIOProcCount() const;
    std::size_t listenerCount() const;
    /// The `suse` flags of `proc` on `device` (empty when unknown).
    std::vector<std::uint32_t> streamUsage(AudioObjectID device, hal::IOProcID proc) const;

private:
    struct Listeners;
    struct Change {
        AudioObjectID object;
        hal::PropertyAddress address;
    };

    void realtimeLoop();
    /// Queues the listeners of each change onto the main queue. Called without m_mutex held.
    void deliver(const std::vector<Change>& changes);

    hal::MainQueue& m_mainQueue;
    const Config m_config;
    std::unique_ptr<detail::World> m_world; // guarded by m_mutex
    std::vector<AudioObjectID> m_endDuringNextTap; // main thread
    std::shared_ptr<Listeners> m_listeners; // shared with queued deliveries
    mutable std::mutex m_mutex;
    std::atomic<bool> m_realtimeRunning{false};
    std::atomic<std::uint64_t> m_cycles{0};
    std::thread m_realtimeThread;
};

} // namespace halvora::sim
