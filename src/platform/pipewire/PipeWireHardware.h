#pragma once

#include "audio/hal/AudioHardware.h"
#include "audio/hal/MainQueue.h"
#include "platform/pipewire/AppIdentity.h"
#include "platform/pipewire/Graph.h"
#include "platform/pipewire/TapRouter.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace halvora::pw {

/// The audio hardware layer on PipeWire.
///
/// Objects: the system object; one output device per sink (UID = node.name, name =
/// node.description, one output stream per channel, stereo pair from the channel positions,
/// nominal rate = the graph's rate); one audio process per operating-system process with audio
/// streams (pid, application identifier, running output/input from its streams' states); taps
/// and aggregate devices as built by TapRouter. Object IDs are our own and stay the same for a
/// device (by node name) and a process (by pid and identifier) across daemon restarts.
///
/// Listeners: every graph change is diffed on the main thread against what was last announced;
/// `dev#`, `dOut`, `prs#` on the system object, `piro`/`piri` on a process and `nsrt` on a device
/// are delivered through the MainQueue.
class PipeWireHardware final : public hal::AudioHardware {
public:
    /// Connects to the PipeWire session of this user; null when none is reachable. Once
    /// connected, a lost daemon is reconnected to in the background.
    static std::unique_ptr<PipeWireHardware> connect(hal::MainQueue& queue);

    explicit PipeWireHardware(hal::MainQueue& queue);
    PipeWireHardware(const PipeWireHardware&) = delete;
    PipeWireHardware& operator=(const PipeWireHardware&) = delete;
    ~PipeWireHardware() override;

    /// First connection attempt; true when connected.
    bool start();
    bool isConnected() const;

    hal::OSStatus getPropertyDataSize(hal::AudioObjectID object, const hal::PropertyAddress& address,
                                      std::uint32_t& outDataSize) override;
    hal::OSStatus getPropertyData(hal::AudioObjectID object, const hal::PropertyAddress& address,
                                  std::uint32_t& ioDataSize, void* outData) override;
    hal::OSStatus setPropertyData(hal::AudioObjectID object, const hal::PropertyAddress& address,
                                  std::uint32_t dataSize, const void* data) override;
    hal::OSStatus getPropertyString(hal::AudioObjectID object, const hal::PropertyAddress& address,
                                    std::optional<std::string>& out) override;

    hal::OSStatus addPropertyListener(hal::AudioObjectID object, const hal::PropertyAddress& address,
                                      hal::PropertyListener listener, hal::ListenerToken& outToken) override;
    hal::OSStatus removePropertyListener(hal::ListenerToken token) override;

    hal::OSStatus createProcessTap(const hal::TapDescription& description,
                                   hal::AudioObjectID& outTap) override;
    hal::OSStatus destroyProcessTap(hal::AudioObjectID tap) override;
    hal::OSStatus setTapDescription(hal::AudioObjectID tap, const hal::TapDescription& description) override;
    hal::OSStatus getTapDescription(hal::AudioObjectID tap, hal::TapDescription& out) override;

    hal::OSStatus createAggregateDevice(const hal::AggregateDescription& description,
                                        hal::AudioObjectID& outDevice) override;
    hal::OSStatus destroyAggregateDevice(hal::AudioObjectID device) override;

    hal::OSStatus createIOProcID(hal::AudioObjectID device, hal::IOProc proc,
                                 hal::IOProcID& outProc) override;
    hal::OSStatus destroyIOProcID(hal::AudioObjectID device, hal::IOProcID proc) override;
    hal::OSStatus deviceStart(hal::AudioObjectID device, hal::IOProcID proc) override;
    hal::OSStatus deviceStop(hal::AudioObjectID device, hal::IOProcID proc) override;

    // ---- Linux specifics, for the log, the panel and the tests ----

    /// Timing of an aggregate device's callback.
    std::optional<CallbackStats> callbackStats(hal::AudioObjectID aggregate) const;
    /// Playback streams of a tap's processes that cannot be moved (node.dont-reconnect).
    std::size_t unmovableStreamCount(hal::AudioObjectID tap) const;
    /// The PipeWire node name of a tap's sink.
    std::optional<std::string> tapSinkName(hal::AudioObjectID tap) const;
    /// The processes with audio streams as the graph describes them (for the workspace).
    std::vector<ProcessView> audioProcesses();
    /// Drops the connection and makes it afresh, as the backend does by itself when one of its
    /// filters fails; the tests take this path on demand.
    void reconnect();
    /// The PipeWire loop's heartbeats (Graph::loopBeats). Any thread.
    std::uint64_t loopBeats() const noexcept { return m_graph.loopBeats(); }

private:
    struct DeviceEntry {
        hal::AudioObjectID id = 0;
        Sink sink;
        bool operator==(const DeviceEntry&) const = default;
    };
    struct ProcessEntry {
        hal::AudioObjectID id = 0;
        ProcessView view;
        bool operator==(const ProcessEntry&) const = default;
    };
    /// What the hardware looks like from above, derived from one snapshot.
    struct View {
        bool connected = false;
        std::vector<DeviceEntry> devices;
        std::optional<hal::AudioObjectID> defaultDevice;
        std::vector<ProcessEntry> processes;
        double rate = 48000.0;
    };
    /// What a lost connection showed, kept listed while the next one lists it again: a
    /// reconnect then looks from above like the glitch it is, and applications keep their
    /// rows, taps and recordings.
    struct Held {
        std::vector<DeviceEntry> devices;
        std::optional<hal::AudioObjectID> defaultDevice;
        std::vector<ProcessEntry> processes;
        std::chrono::steady_clock::time_point until;
    };
    struct TapEntry;
    struct AggregateEntry;
    struct ProcEntry;
    struct ListenerEntry;

    void onGraphChanged();
    const View& view();
    View derive(const GraphSnapshot& graph);
    /// Adds to `next` what the connection before showed and the current one does not list yet.
    void addHeld(View& next);
    void deliverChanges();
    hal::AudioObjectID idFor(std::map<std::string, hal::AudioObjectID>& table, const std::string& key);
    hal::OSStatus read(hal::AudioObjectID object, const hal::PropertyAddress& address,
                       std::vector<std::uint8_t>& value, bool& isArray);
    const DeviceEntry* device(hal::AudioObjectID id);
    const ProcessEntry* process(hal::AudioObjectID id);
    bool objectExists(hal::AudioObjectID id);

    hal::MainQueue& m_queue;
    Graph m_graph;
    std::unique_ptr<TapRouter> m_router; // touched with the graph's lock held only
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::atomic<std::uint64_t> m_changes{1};
    std::atomic<bool> m_deliveryPosted{false};

    // Main thread only.
    IdentityResolver m_identities;
    std::uint64_t m_viewVersion = 0;
    View m_view;
    std::uint64_t m_viewConnection = 0;
    std::optional<Held> m_held;
    std::optional<View> m_announced;
    hal::AudioObjectID m_nextId = 100;
    std::map<std::string, hal::AudioObjectID> m_deviceIds;
    std::map<std::string, hal::AudioObjectID> m_processIds;
    std::map<std::string, hal::AudioObjectID> m_streamIds;
    std::map<hal::AudioObjectID, std::unique_ptr<TapEntry>> m_taps;
    std::map<hal::AudioObjectID, std::unique_ptr<AggregateEntry>> m_aggregates;
    std::map<hal::IOProcID, std::unique_ptr<ProcEntry>> m_procs;
    hal::IOProcID m_nextProc = 1;
    std::map<hal::ListenerToken, ListenerEntry> m_listeners;
    hal::ListenerToken m_nextToken = 1;
};

} // namespace halvora::pw
