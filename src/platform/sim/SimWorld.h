#pragma once

// The simulated system's state and its I/O cycle. Internal to the simulator: everything here is
// guarded by SimAudioSystem's lock.

#include "platform/sim/SimAudioSystem.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvora::sim::detail {

struct Stream {
    AudioObjectID id = 0;
    std::uint32_t channels = 0;
};

struct IOProcEntry {
    hal::IOProcID id = hal::kNoIOProc;
    hal::IOProc proc;
    bool started = false;
    std::vector<std::uint32_t> usage; // one on/off flag per input stream of the device
};

/// Where one input stream of an aggregate comes from.
struct AggregateInput {
    enum class Source { deviceInput, tap };
    Source source = Source::deviceInput;
    AudioObjectID owner = 0;    // the subdevice or the tap
    std::uint32_t channels = 0; // channels in this stream
    std::int32_t tapSide = -1;  // non-interleaved tap: 0 left, 1 right; -1 all channels
    float* data = nullptr;      // kMaxCycleFrames * channels samples
};

/// Where one output stream of an aggregate goes.
struct AggregateOutput {
    AudioObjectID subdevice = 0;
    std::uint32_t channelOffset = 0; // first channel of this stream in the subdevice, 0-based
    std::uint32_t channels = 0;
    float* data = nullptr;
};

struct AggregateState {
    hal::AggregateDescription description;
    AudioObjectID master = 0;
    std::vector<AudioObjectID> subdevices;
    std::vector<AudioObjectID> taps;
    std::vector<AggregateInput> inputs;
    std::vector<AggregateOutput> outputs;
    std::vector<float> inputStorage;
    std::vector<float> outputStorage;
    std::vector<hal::AudioBuffer> inputBuffers;
    std::vector<hal::AudioBuffer> outputBuffers;
    std::vector<IOProcEntry> procs;

    bool running() const noexcept;
    bool readsTap(AudioObjectID tap) const noexcept;
};

struct Device {
    AudioObjectID id = 0;
    std::string uid;
    std::string name;
    std::vector<Stream> outputs;
    std::vector<Stream> inputs;
    std::uint32_t stereoLeft = 1;
    std::uint32_t stereoRight = 2;
    double rate = 48000;
    SimSignal input;
    std::uint32_t outputChannels = 0;
    float volume = 1.0f;
    bool muted = false;

    // What reached the output, cycle by cycle (physical devices only).
    std::vector<float> mix; // outputChannels * kMaxCycleFrames, interleaved
    std::vector<float> peaks;
    std::vector<float> capture; // interleaved; its size is the capacity
    std::size_t capturedFrames = 0;
    std::uint64_t frame = 0;

    std::unique_ptr<AggregateState> aggregate;

    bool isAggregate() const noexcept { return aggregate != nullptr; }
};

struct Process {
    AudioObjectID id = 0;
    SimProcessSetup setup;
    std::uint64_t mediaTitleOrder = 0; // when its title's stream started; 0 without a title
};

struct Tap {
    AudioObjectID id = 0;
    hal::TapDescription description;
    hal::AudioStreamBasicDescription format;
    std::uint32_t unmovedStreams = 0;
};

struct Failure {
    OSStatus status = 0;
    int remaining = 0; // > 0 calls left, SimAudioSystem::kAlways forever, 0 inactive
};

struct PropertyFailure {
    AudioObjectID object = 0;
    hal::PropertySelector selector = 0;
    Failure failure;
};

inline constexpr std::size_t kOperationCount = static_cast<std::size_t>(SimOperation::deviceStop) + 1;

struct World {
    double cyclePeriod = 0.01;
    std::vector<std::unique_ptr<Device>> devices; // physical and aggregate, in creation order
    std::vector<Process> processes;
    std::vector<Tap> taps;
    AudioObjectID defaultOutput = 0;
    AudioObjectID nextObject = hal::kSystemObject + 1;
    hal::IOProcID nextProc = 1;
    std::uint64_t nextMediaTitleOrder = 1;
    std::optional<hal::AudioStreamBasicDescription> tapFormat;
    std::array<Failure, kOperationCount> failures{};
    std::vector<PropertyFailure> propertyFailures;

    Device* device(AudioObjectID id) noexcept;
    const Device* device(AudioObjectID id) const noexcept;
    Device* physicalDevice(AudioObjectID id) noexcept;
    Device* deviceWithUID(const std::string& uid) noexcept;
    Process* process(AudioObjectID id) noexcept;
    const Process* process(AudioObjectID id) const noexcept;
    Tap* tap(AudioObjectID id) noexcept;
    const Tap* tap(AudioObjectID id) const noexcept;
    Tap* tapWithUUID(const std::string& uuid) noexcept;
    bool isStream(AudioObjectID id) const noexcept;
    bool exists(AudioObjectID id) const noexcept;

    /// The physical device a process plays on now (nullptr: nowhere).
    Device* playbackDevice(const Process& process) noexcept;
    /// The first physical device with outputs, for a new default.
    AudioObjectID firstOutputDevice() const noexcept;
    std::uint32_t framesPerCycle(double rate) const noexcept;

    /// Consumes one call's worth of an injected failure; the status to return, if any.
    std::optional<OSStatus> takeFailure(SimOperation operation);
    std::optional<OSStatus> takePropertyFailure(AudioObjectID object, hal::PropertySelector selector);

    /// One I/O cycle of every device. Real-time safe: no allocation, no lock, no wait.
    void runCycle() noexcept;

private:
    bool mutedByTap(AudioObjectID process) const noexcept;
    void renderAggregate(Device& aggregate) noexcept;
    void fillAggregateInputs(Device& aggregate, std::uint32_t frames) noexcept;
};

/// The unit sine of `frequency` from frame `frame` of a stream at `rate` on, one sample per
/// next(). It starts from the exact phase of that frame and rotates a phasor from there, so a
/// cycle costs four multiplications per frame and the phase never drifts from one cycle to the
/// next. A frequency or rate of 0 gives silence.
class SineOscillator {
public:
    SineOscillator(double frequency, std::uint64_t frame, double rate) noexcept;
    float next() noexcept {
        const double value = m_sin;
        const double sin = m_sin * m_stepCos + m_cos * m_stepSin;
        m_cos = m_cos * m_stepCos - m_sin * m_stepSin;
        m_sin = sin;
        return static_cast<float>(value);
    }

private:
    double m_sin = 0;
    double m_cos = 1;
    double m_stepSin = 0;
    double m_stepCos = 1;
};

} // namespace halvora::sim::detail
