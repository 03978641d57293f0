#pragma once

#include "platform/pipewire/GraphIndex.h"
#include "platform/pipewire/GraphModel.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_loop;
struct pw_properties;
struct pw_proxy;

namespace halvora::pw {

/// One connection to the PipeWire daemon and a mirror of the graph it reports.
///
/// PipeWire runs on a thread loop owned here. Every event updates the mirror on that thread with
/// the loop's lock held; the owner works on it from the change handler, on that thread, and
/// takes the lock with Graph::Lock only to start and to stop. When the daemon goes away the connection is dropped and
/// retried every 500 ms; everything is rebuilt from the new registry.
/// True when an error event of the core means the connection itself is gone. The client side
/// reports a broken socket on the core object with the socket's errno: EPIPE for a hang-up, but
/// ECONNRESET when the daemon died with our messages unread while we were still reading its last
/// ones. Other errors on the core (an unknown object, a refused request) leave it usable.
bool isConnectionLoss(std::uint32_t id, int res);

/// What changed in the mirror since it was last asked (Graph::takeChanges): the nodes touched
/// (announced, removed, their info, a port or link of theirs, a metadata key about them, their
/// client), or everything (a connection made or lost, a session manager come or gone).
struct GraphChanges {
    bool everything = false;
    /// A key of the "default" metadata changed.
    bool metadata = false;
    std::unordered_set<std::uint32_t> nodes;
    /// The clients that appeared, changed their properties or went.
    std::unordered_set<std::uint32_t> clients;

    bool touched(std::uint32_t node) const { return everything || nodes.count(node) != 0; }
};

class Graph {
public:
    /// Called on the loop thread, lock held, after the mirror changed (and once after every
    /// (re)connection or loss). Must not block.
    using ChangeHandler = std::function<void()>;
    /// Called on the loop thread, lock held, before a lost connection's objects are dropped,
    /// so owners of proxies and filters on that connection can forget them.
    using LossHandler = std::function<void()>;

    Graph();
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;
    ~Graph();

    /// Starts the loop and makes the first connection attempt; true when it connected. When it
    /// did not, attempts continue in the background when `keepTrying` is set.
    bool start(bool keepTrying);

    /// How often the loop thread raises loopBeats().
    static constexpr int kHeartbeatMs = 1000;
    /// Counts the loop's heartbeats since start(), one every kHeartbeatMs while the loop thread
    /// iterates: a count that stops moving means the loop is stuck. Any thread.
    std::uint64_t loopBeats() const noexcept;

    /// Holds the loop's lock (recursive for the loop thread's own callers).
    class Lock {
    public:
        explicit Lock(const Graph& graph);
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock();

    private:
        const Graph& m_graph;
    };

    // ---- with the lock held ----

    void setChangeHandler(ChangeHandler handler);
    void setLossHandler(LossHandler handler);
    const GraphSnapshot& mirror() const { return m_mirror; }
    /// The mirror's lookups, kept current with it.
    const GraphIndex& index() const { return m_index; }
    /// What changed since the last call (everything at the first): for the router, which looks
    /// after every change.
    GraphChanges takeChanges();
    /// The same, gathered apart for the view, which is derived less often than the router looks.
    GraphChanges takeViewChanges();
    pw_core* core() const { return m_core; }
    pw_loop* loop() const;
    bool connected() const { return m_core != nullptr && !m_broken; }
    /// Counts the connections made: a proxy of an earlier one is gone (the loop thread can drop
    /// and remake the connection while another thread waits in roundTrip).
    std::uint64_t connectionNumber() const { return m_connectionNumber; }
    /// Writes (or with value nullptr deletes) a key of the "default" metadata. False when there
    /// is no such metadata.
    bool setMetadata(std::uint32_t subject, const char* key, const char* type, const char* value);
    /// Sets a sink's own volume (`channels`, linear gains) and/or mute: on the card's route it
    /// plays through when it belongs to a card (GraphModel's sinkVolume), else through its Props
    /// param. False when the node is not one we follow or the request could not be sent.
    bool setSinkVolume(std::uint32_t nodeId, const std::vector<float>* channels, std::optional<bool> mute);
    /// Creates an object through a factory of the daemon; the object lives as long as the proxy
    /// (object.linger = false). Null on failure.
    pw_proxy* createObject(const char* factory, const char* type, std::uint32_t version,
                           const pw_properties* props);
    /// Asks the daemon to destroy a global object of anyone's (the access rights of a desktop
    /// client allow it). False when the request could not be sent.
    bool destroyObject(std::uint32_t id);
    /// A round trip to the daemon: everything sent before has been processed when it returns
    /// true. Never from the loop thread; never on a broken connection.
    bool roundTrip(int timeoutMs);
    /// Runs `then` on the loop thread once the daemon has processed everything sent before, or
    /// when the connection goes (before its proxies do), or at once when there is none: the
    /// round trip's continuation, for the loop thread, which cannot wait for its own events.
    void afterRoundTrip(std::function<void()> then);
    /// Drops the connection and connects afresh, as after a daemon restart: everything made on
    /// it goes (the loss handler runs) and is made again on the new one.
    void reset();
    /// Asks for a change notification on the loop thread soon (coalesced). Any thread, lock or not.
    void scheduleChange();
    /// Asks for a change notification after `delayMs`. One timer serves every caller: the
    /// earliest request pending wins, so a caller whose time has not come when a notification
    /// arrives asks again.
    void scheduleChangeIn(int delayMs);
    bool isLoopThread() const;

private:
    struct Impl;
    friend struct Impl;
    std::unique_ptr<Impl> m_impl;
    GraphSnapshot m_mirror;
    GraphIndex m_index{m_mirror, false};
    GraphChanges m_changes{.everything = true};
    GraphChanges m_viewChanges{.everything = true};
    pw_core* m_core = nullptr;
    bool m_broken = false;
    std::uint64_t m_connectionNumber = 0;
};

} // namespace halvora::pw
