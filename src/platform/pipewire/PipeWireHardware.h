#pragma once

#include "audio/hal/AudioHardware.h"
#include "audio/hal/MainQueue.h"
#include "platform/pipewire/AppIdentity.h"
#include "platform/pipewire/Graph.h"
#include "platform/pipewire/IdentityWorker.h"
#include "platform/pipewire/MediaTitles.h"
#include "platform/pipewire/ProcessList.h"
#include "platform/pipewire/TapRouter.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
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
/// Threads: the PipeWire loop thread owns the mirror and the router. After a change it derives
/// an immutable view (devices, processes with their identities, tap status) and publishes it, a
/// few times a second at most; every read on the main thread is answered from the latest view
/// published, and no main-thread call takes the loop's lock outside start-up and shut-down.
/// Creating, changing and destroying taps and aggregates, the default device and a reconnect are
/// commands queued to the loop thread; a view carries the sequence number of the last command it
/// reflects. Starting and stopping an I/O proc goes straight to the filter's ProcSlot.
///
/// Listeners: each view published is diffed on the main thread against the last one announced;
/// `dev#`, `dOut`, `prs#` on the system object, `piro`/`piri`/`pmti` on a process, `nsrt` and
/// `volm`/`mute` on a device and `tunm` on a tap are delivered through the MainQueue.
class PipeWireHardware final : public hal::AudioHardware {
public:
    /// Connects to the PipeWire session of this user; null when none is reachable. Once
    /// connected, a lost daemon is reconnected to in the background.
    static std::unique_ptr<PipeWireHardware> connect(hal::MainQueue& queue);

    explicit PipeWireHardware(hal::MainQueue& queue);
    PipeWireHardware(const PipeWireHardware&) = delete;
    PipeWireHardware& operator=(const PipeWireHardware&) = delete;
    ~PipeWireHardware() override;

    /// First connection attempt; true when connected. Once connected, it waits (a second at
    /// most) for the server to have listed what it holds, so that the first view already has
    /// the devices, the default and the streams that play.
    bool start();
    /// As the latest view says.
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
    /// The processes with audio streams as the graph describes them, with their identities and
    /// ancestors (for the workspace), each handed to `visit` in the order listed.
    void forEachAudioProcess(const std::function<void(const ProcessView&, const ResolvedProcess&)>& visit);
    /// The identity and ancestors of a listed process, by pid.
    std::optional<ResolvedProcess> resolvedProcess(std::int32_t pid);
    /// The identity of a process the graph may not list, resolved now by the resolver the
    /// listed ones are resolved by.
    AppIdentity resolveIdentity(std::int32_t pid, const Props& props) { return m_identities.resolveNow(pid, props); }
    /// Drops the connection and makes it afresh, as the backend does by itself when one of its
    /// filters fails; the tests take this path on demand.
    void reconnect();
    /// The PipeWire loop's heartbeats (Graph::loopBeats). Any thread.
    std::uint64_t loopBeats() const noexcept { return m_graph.loopBeats(); }
    /// The sequence number of the last command queued to the loop thread (0: none yet).
    std::uint64_t lastCommand() const noexcept { return m_lastCommand; }
    /// The sequence number of the last command the latest view reflects.
    std::uint64_t viewedCommand();
    /// Holds the loop's lock until the object goes: for the tests that prove the main thread
    /// never waits for it. Any thread but the loop's.
    std::unique_ptr<Graph::Lock> holdLoop() const { return std::make_unique<Graph::Lock>(m_graph); }

private:
    struct DeviceEntry {
        hal::AudioObjectID id = 0;
        Sink sink;
        bool operator==(const DeviceEntry&) const = default;
    };
    struct ProcessEntry {
        hal::AudioObjectID id = 0;
        ProcessView view;
        ResolvedProcess resolved;
        ProcessMediaTitle media;
        bool operator==(const ProcessEntry&) const = default;
    };
    /// What the loop thread knows of a tap, for the main thread.
    struct TapStatus {
        std::uint32_t unmovableStreams = 0;
        bool operator==(const TapStatus&) const = default;
    };
    /// What the hardware looks like from above, derived on the loop thread and never changed
    /// once published.
    struct View {
        bool connected = false;
        std::uint64_t connection = 0;
        std::vector<DeviceEntry> devices;
        std::optional<hal::AudioObjectID> defaultDevice;
        /// Without their properties (ProcessView::props): resolved, they are not needed above.
        std::vector<ProcessEntry> processes;
        double rate = 48000.0;
        std::map<hal::AudioObjectID, TapStatus> taps;
        /// The devices' own volumes, of those that have one.
        std::map<hal::AudioObjectID, SinkVolume> volumes;
        /// The last command applied when it was derived.
        std::uint64_t command = 0;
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
    struct Command {
        std::uint64_t sequence = 0;
        std::function<void()> apply; ///< loop thread
    };
    struct TapEntry;
    struct AggregateEntry;
    struct ProcEntry;
    struct ListenerEntry;

    /// Start-up: waits for the first listing of the connected server, without the loop lock.
    void awaitFirstListing();

    // ---- loop thread ----
    void onGraphChanged();
    void runCommands();
    void publishWhenDue();
    std::shared_ptr<const View> derive();
    /// Adds to `next` what the connection before showed and the current one does not list yet.
    void addHeld(View& next);
    hal::AudioObjectID idFor(std::map<std::string, hal::AudioObjectID>& table, const std::string& key);

    // ---- main thread ----
    /// Queues work for the loop thread and wakes it; returns the command's sequence number.
    std::uint64_t command(std::function<void()> apply);
    const View& view();
    void deliverChanges();
    hal::OSStatus read(hal::AudioObjectID object, const hal::PropertyAddress& address,
                       std::vector<std::uint8_t>& value, bool& isArray);
    const DeviceEntry* device(hal::AudioObjectID id);
    const ProcessEntry* process(hal::AudioObjectID id);
    /// Writes a device's own volume (`scalar`) or mute; the outcome comes back as `volm`/`mute`.
    hal::OSStatus setDeviceVolume(const DeviceEntry& device, const hal::PropertyAddress& address,
                                  std::uint32_t dataSize, const void* data);
    bool objectExists(hal::AudioObjectID id);

    hal::MainQueue& m_queue;
    Graph m_graph;
    std::unique_ptr<TapRouter> m_router; // loop thread (start-up and shut-down: with the lock)
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::atomic<bool> m_deliveryPosted{false};
    /// Shared by objects of both threads: taps and aggregates are numbered on the main thread,
    /// devices and processes on the loop thread.
    std::atomic<hal::AudioObjectID> m_nextId{100};

    // Handed over between the threads, each under its own small lock (never the loop's).
    mutable std::mutex m_commandsMutex;
    std::vector<Command> m_commands;
    mutable std::mutex m_publishedMutex;
    std::shared_ptr<const View> m_published = std::make_shared<View>();

    /// Asked by the loop thread; wakes it when answers come in.
    IdentityWorker m_identities{[this] { m_graph.scheduleChange(); }};

    // Loop thread only.
    std::map<std::string, hal::AudioObjectID> m_deviceIds;
    std::map<std::string, hal::AudioObjectID> m_processIds;
    std::optional<Held> m_held;
    PlayingTitles m_titles;
    ProcessList m_processList;
    /// A process of the last view (by its derivation's number, ProcessList) whose identity was
    /// answered: the key it was asked by and its object id.
    struct Unchanged {
        std::string identityKey;
        hal::AudioObjectID id = 0;
    };
    std::unordered_map<std::uint64_t, Unchanged> m_unchanged;
    bool m_derivedConnected = false;
    std::uint64_t m_derivedConnection = 0;
    std::shared_ptr<const View> m_derived = std::make_shared<View>();
    std::uint64_t m_appliedCommand = 0;
    std::chrono::steady_clock::time_point m_nextPublish{};
    /// Processes the last derivation left out while their identities are resolved, and since when.
    std::size_t m_unresolved = 0;
    std::optional<std::chrono::steady_clock::time_point> m_unresolvedSince;

    // Main thread only.
    std::uint64_t m_lastCommand = 0;
    std::shared_ptr<const View> m_view = std::make_shared<View>();
    std::shared_ptr<const View> m_announced;
    std::map<std::string, hal::AudioObjectID> m_streamIds;
    std::map<hal::AudioObjectID, std::unique_ptr<TapEntry>> m_taps;
    std::map<hal::AudioObjectID, std::unique_ptr<AggregateEntry>> m_aggregates;
    std::map<hal::IOProcID, std::unique_ptr<ProcEntry>> m_procs;
    hal::IOProcID m_nextProc = 1;
    std::map<hal::ListenerToken, ListenerEntry> m_listeners;
    hal::ListenerToken m_nextToken = 1;
};

} // namespace halvora::pw
