#pragma once

#include "audio/hal/AudioHardware.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pw_core;
struct pw_filter;
struct spa_io_position;

namespace halvora::pw {

/// Timing of one aggregate's share of its mixer's process callback, in nanoseconds; written on
/// the data thread.
struct CallbackStats {
    std::uint64_t cycles = 0;
    std::uint64_t lastNs = 0;
    std::uint64_t maxNs = 0;
    std::uint64_t totalNs = 0;
    std::uint32_t lastFrames = 0;
    std::uint32_t lastRate = 0;
};

/// What an aggregate's share of the process callback shares with the thread that installs its
/// I/O proc: the proc, a busy flag for withdrawing it, and the callback's timing. Lives as long
/// as the later of the aggregate's mixer place and its owner above, so neither waits for the
/// other to let go.
struct ProcSlot {
    std::atomic<const hal::IOProc*> proc{nullptr};
    std::atomic<bool> busy{false};
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> lastNs{0};
    std::atomic<std::uint64_t> maxNs{0};
    std::atomic<std::uint64_t> totalNs{0};
    std::atomic<std::uint32_t> lastFrames{0};
    std::atomic<std::uint32_t> lastRate{0};

    /// `proc` must outlive its use; nullptr withdraws it: on return it is not running and is
    /// never called again (a running cycle finishes within one callback's time). Any thread.
    void install(const hal::IOProc* proc) noexcept;
    CallbackStats stats() const noexcept;
};

/// True on the data thread while one of our mixers' process callbacks runs (for the tests that
/// prove the callback path never allocates).
bool inProcessCallback() noexcept;

/// One filter node per output device, serving every aggregate that plays there.
///
/// Each aggregate takes a place: a pair of input ports (its tap's FL and FR) that the router
/// links from the tap sink's monitor. The node has one output port per device channel. Once per
/// graph cycle the process callback runs every place's I/O proc in turn and sums what they write
/// into the outputs; so a tap costs the daemon no node of its own, no wake-up and no buffers
/// beyond its two input ports.
///
/// The places the callback serves are a pre-sized table handed over atomically: the loop thread
/// fills the table not in use, swaps it in, and waits for a callback that may still read the old
/// one to finish (one callback's time), so the callback never allocates, locks or waits. Ports
/// are only ever added while the node runs, never removed: libpipewire walks a filter's ports on
/// the data thread without a lock, so a port freed under a running node could be read after it
/// is gone. A place given up (after its links are down) is reused by the next aggregate, and the
/// ports go with the node when the last aggregate on the device does.
///
/// Every method runs on the loop thread (or with the graph's lock held).
class DeviceMixer {
public:
    /// Places per mixer: aggregates on one device beyond this are not heard. Far above what a
    /// desktop plays at once, and above the few hundred clients a flood starts (each place costs
    /// the tables two pointers, its ports only once taken).
    static constexpr std::size_t kMaxPlaces = 1024;
    static constexpr std::size_t kMaxChannels = 8;
    static constexpr std::size_t kTapChannels = 2;

    /// `channels` is the device's channel layout (positions), one output port each.
    DeviceMixer(std::string nodeName, std::string description, std::vector<std::string> channels);
    DeviceMixer(const DeviceMixer&) = delete;
    DeviceMixer& operator=(const DeviceMixer&) = delete;
    ~DeviceMixer();

    /// Creates and connects the node (with the places taken so far); false when it failed.
    bool connect(pw_core* core);
    /// Takes the node off the data thread and destroys it; every place is forgotten.
    void destroy();
    bool connected() const { return m_filter != nullptr; }
    pw_filter* filter() const { return m_filter; }
    /// The node's global id, SPA_ID_INVALID until the server has bound it.
    std::uint32_t nodeId() const;
    const std::vector<std::string>& channels() const { return m_channels; }

    /// Gives an aggregate a place whose callback share runs the proc installed in `slot`: a
    /// free one, else a new port pair. -1 when the mixer is full.
    int join(std::shared_ptr<ProcSlot> slot);
    /// Takes the place off the data thread: on return its proc is never called again here.
    void withdraw(int place);
    /// Frees a withdrawn place for another aggregate, once its links are down.
    void release(int place);
    /// port.name of the place's input for tap channel `channel` (0: FL, 1: FR).
    std::string inputPortName(int place, std::size_t channel) const;
    /// port.name of the output for device channel position `channel`.
    static std::string outputPortName(const std::string& channel);

private:
    struct Place;
    struct Table {
        std::uint32_t count = 0;
        std::array<const Place*, kMaxPlaces> places{};
    };

    static void onProcess(void* data, spa_io_position* position) noexcept;
    void addInputPorts(std::size_t place);
    /// Hands the callback the places that run now; returns once the old table is out of use.
    void publish();

    std::string m_nodeName;
    std::string m_description;
    std::vector<std::string> m_channels;
    pw_filter* m_filter = nullptr;
    struct Listener;
    std::unique_ptr<Listener> m_listener;
    std::vector<std::unique_ptr<Place>> m_places;

    // Shared with the data thread.
    std::array<Table, 2> m_tables{};
    std::atomic<const Table*> m_active{&m_tables[0]};
    std::atomic<bool> m_busy{false};
    std::array<void*, kMaxChannels> m_outputs{};
    std::size_t m_outputCount = 0;
    std::unique_ptr<float[]> m_zeros;
    std::unique_ptr<float[]> m_discard;
    /// One device channel's worth per channel: where every place after the first renders.
    std::unique_ptr<float[]> m_scratch;
};

} // namespace halvora::pw
