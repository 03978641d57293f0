/*
 * Keeps a local copy of the PipeWire daemon's nodes, clients, ports, links, card routes and
 * metadata, and reconnects when the daemon goes away. Registry events on the loop thread fill the
 * mirror and its index and bind proxies, whose own events then refine the entries. Changes to
 * graph objects are gathered in two change sets, and a loop event wakes the owner's handler to
 * look at them. Requests go out through the same proxies and come back as events, so the mirror
 * shows what the daemon reported, not what was asked for. Shared state is touched on the loop
 * thread or with the thread loop's lock held; the heartbeat count is atomic and needs neither.
 */
#include "platform/pipewire/Graph.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

namespace halvora::pw {

namespace {

// Used after a failed connect and after a connection that broke soon after it was made, so a
// daemon that keeps failing is tried about twice a second, not in a tight loop.
constexpr int kReconnectIntervalMs = 500;
// A connection that lasted longer than this is retried almost at once when it breaks.
constexpr auto kShortLivedConnection = std::chrono::seconds(1);

// Copies the strings, as the dict belongs to the event being delivered. Items without a key or
// value are skipped, and emplace keeps the first of two items with the same key.
Props toProps(const spa_dict* dict) {
    Props props;
    if (dict == nullptr) return props;
    const spa_dict_item* item;
    spa_dict_for_each(item, dict) {
        if (item->key != nullptr && item->value != nullptr) props.emplace(item->key, item->value);
    }
    return props;
}

// A missing dict, a missing key and an empty value all give the same empty string, so callers
// cannot tell them apart.
std::string dictValue(const spa_dict* dict, const char* key) {
    const char* value = dict != nullptr ? spa_dict_lookup(dict, key) : nullptr;
    return value != nullptr ? value : "";
}

// The whole text must be a decimal number: "42" gives 42, while "42x" and empty text give
// SPA_ID_INVALID, so a missing property never turns into id 0, which is the core's.
std::uint32_t toId(const std::string& text) {
    if (text.empty()) return SPA_ID_INVALID;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    return end != nullptr && *end == '\0' ? static_cast<std::uint32_t>(value) : SPA_ID_INVALID;
}

// 0 stands for no serial, and text without leading digits gives 0 too.
std::uint64_t toSerial(const std::string& text) {
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

NodeState toState(pw_node_state state) {
    switch (state) {
    case PW_NODE_STATE_ERROR:
        return NodeState::error;
    case PW_NODE_STATE_CREATING:
        return NodeState::creating;
    case PW_NODE_STATE_SUSPENDED:
        return NodeState::suspended;
    case PW_NODE_STATE_IDLE:
        return NodeState::idle;
    case PW_NODE_STATE_RUNNING:
        return NodeState::running;
    }
    // Reached only for a value outside the enumerators above; such a node counts as still being
    // created.
    return NodeState::creating;
}

/// A loop timer's value for a delay in milliseconds.
timespec afterMs(int ms) {
    // 1500 ms becomes 1 s and 500000000 ns. A zero timespec would disarm a timer instead of firing
    // it, which is why a retry at once is asked for as 1 ms.
    return timespec{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
}

// pw_init has to run before other libpipewire calls; the once flag lets several Graph objects,
// even on different threads, share one initialisation.
void ensurePipeWireInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

} // namespace

// Holds the libpipewire objects and the static callbacks they call. It writes straight into the
// owning Graph's mirror, index and change sets, so it must not outlive it.
struct Graph::Impl {
    enum class Kind { node, client, device, defaultMetadata, defaultMetadataReread, settingsMetadata };

    // One bound proxy; its hooks must stay at a fixed address while registered.
    struct Binding {
        // Proxy events carry only the Binding as their data pointer, so this is the callbacks' way
        // back to the mirror.
        Impl* impl = nullptr;
        Kind kind = Kind::node;
        std::uint32_t id = 0;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
    };

    explicit Impl(Graph& owner)
        : graph(owner) {}

    Graph& graph;
    pw_thread_loop* threadLoop = nullptr;
    pw_context* context = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_source* reconnectTimer = nullptr;
    spa_source* laterTimer = nullptr;
    /// When laterTimer fires, if it is armed.
    std::optional<std::chrono::steady_clock::time_point> laterDue;
    // Signalled by notify; signals raised before the loop reaches it merge into one call of the
    // change handler.
    spa_source* changeEvent = nullptr;
    spa_source* heartbeatTimer = nullptr;
    // Atomic because loopBeats reads it without the lock.
    std::atomic<std::uint64_t> beats{0};
    // Keyed by global id. Each Binding is held by pointer, so its hook stays put while the map
    // changes.
    std::map<std::uint32_t, std::unique_ptr<Binding>> bindings;
    // SPA_ID_INVALID while no such metadata object is known.
    std::uint32_t defaultMetadataId = SPA_ID_INVALID;
    std::uint32_t settingsMetadataId = SPA_ID_INVALID;
    /// A second binding of the "default" metadata, made to have its keys sent again (see
    /// rereadMetadata), and whether another is wanted once it is done.
    std::unique_ptr<Binding> reread;
    bool rereadAgain = false;
    std::optional<double> clockRate;
    std::optional<double> forcedRate;
    // Highest news from the daemon on this connection: the sequence of the latest answered sync,
    // -1 before the first. roundTrip waits on it.
    int lastDoneSeq = -1;
    /// Work waiting for the daemon to have processed what was sent before it, by sync sequence.
    std::vector<std::pair<int, std::function<void()>>> afterSync;
    std::chrono::steady_clock::time_point connectedAt{};
    // Whether a failed attempt is followed by another. The reconnect timer still makes one attempt
    // after a loss when this is false.
    bool keepTrying = false;
    ChangeHandler changeHandler;
    LossHandler lossHandler;

    // ---- connection ----

    bool connect() {
        // pw_context_connect takes the properties over, also when it fails, so they are not freed
        // here. Call only while there is no core; on failure nothing has been changed yet.
        pw_properties* props = pw_properties_new(PW_KEY_APP_NAME, "Halvora", nullptr);
        pw_core* core = pw_context_connect(context, props, 0);
        if (core == nullptr) return false;
        graph.m_core = core;
        graph.m_broken = false;
        graph.m_connectionNumber += 1;
        // Sync sequences belong to one connection; a number left from the last one could end a
        // roundTrip before its answer came.
        lastDoneSeq = -1;
        connectedAt = std::chrono::steady_clock::now();
        graph.m_mirror.connected = true;
        graph.m_mirror.connection = graph.m_connectionNumber;
        // Static because the listener keeps a pointer to the table, not a copy, for as long as the
        // hook is registered.
        static const pw_core_events coreEvents = {
            .version = PW_VERSION_CORE_EVENTS,
            .info = nullptr,
            .done = &Impl::onCoreDone,
            .ping = nullptr,
            .error = &Impl::onCoreError,
            .remove_id = nullptr,
            .bound_id = nullptr,
            .add_mem = nullptr,
            .remove_mem = nullptr,
        };
        pw_core_add_listener(core, &coreListener, &coreEvents, this);
        // The daemon announces the existing globals to a new registry, so the mirror fills through
        // onGlobal once the loop runs; it is still empty when connect returns.
        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        static const pw_registry_events registryEvents = {
            .version = PW_VERSION_REGISTRY_EVENTS,
            .global = &Impl::onGlobal,
            .global_remove = &Impl::onGlobalRemove,
        };
        pw_registry_add_listener(registry, &registryListener, &registryEvents, this);
        touchEverything();
        notify();
        return true;
    }

    // Undoes connect from the inside out: waiting work, the owner's loss handler, bound proxies,
    // registry, core, then the mirror. Does nothing without a core. `announce` is false only at
    // destruction, when no handler should be woken.
    void disconnect(bool announce) {
        if (graph.m_core == nullptr) return;
        // What waited for the daemon is done now, while the proxies it takes down still exist
        // (a reread is not asked for again on this connection).
        rereadAgain = false;
        runAfterSync(INT_MAX);
        // Called while the core, the proxies and the old mirror are still there, so the owner can
        // let go of what it built on this connection.
        if (lossHandler) lossHandler();
        for (auto& [id, binding] : bindings) {
            // The hook goes first: it is linked into the proxy's listener list and lives in the
            // Binding that clear() frees.
            spa_hook_remove(&binding->listener);
            pw_proxy_destroy(binding->proxy);
        }
        bindings.clear();
        dropReread();
        if (registry != nullptr) {
            spa_hook_remove(&registryListener);
            // A registry is a proxy on the client side, hence the cast.
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            registry = nullptr;
        }
        spa_hook_remove(&coreListener);
        pw_core_disconnect(graph.m_core);
        graph.m_core = nullptr;
        graph.m_broken = false;
        defaultMetadataId = SPA_ID_INVALID;
        settingsMetadataId = SPA_ID_INVALID;
        clockRate.reset();
        forcedRate.reset();
        // The generation must survive the reset so that it only ever rises. If it was 3, it stays
        // 3 while disconnected and becomes 4 with the next "default" metadata, where starting from
        // 0 could repeat a number already seen.
        std::uint64_t generation = graph.m_mirror.metadataGeneration;
        graph.m_mirror = GraphSnapshot{};
        graph.m_index.clear();
        touchEverything();
        graph.m_mirror.metadataGeneration = generation;
        if (announce) notify();
    }

    // One shot, as no interval is given. Arming again replaces the earlier expiry, so at most one
    // attempt is pending.
    void armReconnect(int delayMs) {
        timespec value = afterMs(delayMs);
        pw_loop_update_timer(pw_thread_loop_get_loop(threadLoop), reconnectTimer, &value, nullptr, false);
    }

    // Serves both a broken connection, which is taken down here first, and a plain retry with no
    // core. After a successful connect the timer stays idle until the next loss.
    static void onReconnectTimer(void* data, std::uint64_t) {
        auto* self = static_cast<Impl*>(data);
        if (self->graph.m_broken) self->disconnect(true);
        if (self->graph.m_core == nullptr && !self->connect() && self->keepTrying)
            self->armReconnect(kReconnectIntervalMs);
    }

    static void onLaterTimer(void* data, std::uint64_t) {
        auto* self = static_cast<Impl*>(data);
        // Cleared before the wake-up, so a scheduleChangeIn made by the handler is not measured
        // against a time already past.
        self->laterDue.reset();
        self->notify();
    }

    // Only the core's done events answer our syncs. The sequence is stored first, the queued work
    // runs next, and the signal then wakes a waiting roundTrip, which therefore returns after that
    // work is done.
    static void onCoreDone(void* data, std::uint32_t id, int seq) {
        auto* self = static_cast<Impl*>(data);
        if (id != PW_ID_CORE) return;
        self->lastDoneSeq = seq;
        self->runAfterSync(seq);
        pw_thread_loop_signal(self->threadLoop, false);
    }

    // Runs, in the order queued, the work whose sync is answered: with 5, 7 and 9 waiting and 7
    // done, 5 and 7 run and 9 stays. The functions are moved out before any is called, because
    // they may call afterRoundTrip and append to the list being filtered.
    void runAfterSync(int doneSeq) {
        std::vector<std::function<void()>> due;
        std::erase_if(afterSync, [&](auto& entry) {
            if (entry.first > doneSeq) return false;
            due.push_back(std::move(entry.second));
            return true;
        });
        for (auto& work : due)
            work();
    }

    static void onCoreError(void* data, std::uint32_t id, int, int res, const char*) {
        auto* self = static_cast<Impl*>(data);
        // Errors about a single object, or ones the connection survives, are left alone here.
        if (!isConnectionLoss(id, res)) return;
        // The daemon is gone. Drop the connection outside this callback, then retry: at once,
        // unless this connection failed as soon as it was made (the cause is still there).
        const bool lastedAWhile = std::chrono::steady_clock::now() - self->connectedAt > kShortLivedConnection;
        // A connection 5 s old is retried after 1 ms, one that broke after 300 ms waits 500 ms.
        self->dropConnection(lastedAWhile ? 1 : kReconnectIntervalMs);
    }

    /// Marks the connection broken (a waiting roundTrip returns) and has the reconnect timer
    /// take it down outside the current callback and connect again after `delayMs`.
    void dropConnection(int delayMs) {
        graph.m_broken = true;
        pw_thread_loop_signal(threadLoop, false);
        armReconnect(delayMs);
    }

    // ---- what changed, for the owner's next look ----

    void touch(std::uint32_t node) {
        // The two sets are filled alike but emptied separately by takeChanges and takeViewChanges,
        // so one reader does not take news from the other.
        graph.m_changes.nodes.insert(node);
        graph.m_viewChanges.nodes.insert(node);
    }
    // Marks the client's playback streams as well, since what is known of a stream depends on its
    // client. They come from the index, so call this while the index still lists them.
    void touchClient(std::uint32_t client) {
        graph.m_changes.clients.insert(client);
        graph.m_viewChanges.clients.insert(client);
        for (std::uint32_t stream : graph.m_index.playbackOfClient(client))
            touch(stream);
    }
    // A flag instead of a list, for when single ids no longer describe the change: a new or lost
    // connection, or a replaced metadata object.
    void touchEverything() {
        graph.m_changes.everything = true;
        graph.m_viewChanges.everything = true;
    }
    void touchMetadata(std::uint32_t subject) {
        graph.m_changes.metadata = true;
        graph.m_viewChanges.metadata = true;
        touch(subject);
    }

    // ---- change notification, coalesced into one callback per loop iteration ----

    void notify() { pw_loop_signal_event(pw_thread_loop_get_loop(threadLoop), changeEvent); }

    // Beats stop rising when the loop thread is stuck in a callback or waiting for the lock, which
    // is how a watcher can tell.
    static void onHeartbeat(void* data, std::uint64_t) {
        static_cast<Impl*>(data)->beats.fetch_add(1, std::memory_order_relaxed);
    }

    // Runs on the loop thread with its lock held, so the handler may read the mirror directly but
    // holds up all other events while it runs.
    static void onChangeEvent(void* data, std::uint64_t) {
        auto* self = static_cast<Impl*>(data);
        if (self->changeHandler) self->changeHandler();
    }

    // ---- registry ----

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                         const spa_dict* props) {
        // Each kind handled here follows one pattern: parse the properties, store the object, tell
        // the index, mark the change, and bind where later events are wanted. Kinds that are not
        // followed return early and wake nobody.
        auto* self = static_cast<Impl*>(data);
        GraphSnapshot& mirror = self->graph.m_mirror;
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            Node node;
            node.id = id;
            node.props = toProps(props);
            node.serial = toSerial(node.prop(PW_KEY_OBJECT_SERIAL));
            // The registry announces only some of a node's properties; onNodeInfo brings the full
            // set and clears this.
            node.infoPending = true;
            // Both tests are made before the node is moved into the mirror, as its properties are
            // gone from the local afterwards.
            const bool sink = node.prop(PW_KEY_MEDIA_CLASS) == "Audio/Sink";
            // rfind from position 0 is a prefix test: "Stream/Output/Audio" passes, "Audio/Sink"
            // does not.
            const bool stream = node.prop(PW_KEY_MEDIA_CLASS).rfind("Stream/", 0) == 0;
            mirror.nodes[id] = std::move(node);
            self->graph.m_index.nodeAdded(id);
            self->touch(id);
            self->bind(id, Kind::node, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE);
            // Has to follow bind, because it subscribes through the binding made there.
            if (sink) self->followVolume(id);
            if (stream) self->rereadMetadata();
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
            Client client;
            client.id = id;
            client.props = toProps(props);
            client.serial = toSerial(client.prop(PW_KEY_OBJECT_SERIAL));
            client.infoPending = true;
            mirror.clients[id] = std::move(client);
            self->graph.m_index.clientChanged(id);
            // After the index has the client, because touchClient asks it for the client's
            // streams.
            self->touchClient(id);
            self->bind(id, Kind::client, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0) {
            // A sound card: the volumes of its sinks live in its routes.
            if (dictValue(props, PW_KEY_MEDIA_CLASS) != "Audio/Device") return;
            // Creates an empty route list; onDeviceParam drops routes for a device that has none.
            mirror.routes[id];
            self->bind(id, Kind::device, PW_TYPE_INTERFACE_Device, PW_VERSION_DEVICE);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
            Port port;
            port.id = id;
            // SPA_ID_INVALID when the port names no node.
            port.nodeId = toId(dictValue(props, PW_KEY_NODE_ID));
            port.output = dictValue(props, PW_KEY_PORT_DIRECTION) == "out";
            port.monitor = dictValue(props, PW_KEY_PORT_MONITOR) == "true";
            port.name = dictValue(props, PW_KEY_PORT_NAME);
            port.channel = dictValue(props, PW_KEY_AUDIO_CHANNEL);
            self->touch(port.nodeId);
            mirror.ports[id] = std::move(port);
            self->graph.m_index.portAdded(id);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
            Link link;
            link.id = id;
            link.outputNode = toId(dictValue(props, PW_KEY_LINK_OUTPUT_NODE));
            link.outputPort = toId(dictValue(props, PW_KEY_LINK_OUTPUT_PORT));
            link.inputNode = toId(dictValue(props, PW_KEY_LINK_INPUT_NODE));
            link.inputPort = toId(dictValue(props, PW_KEY_LINK_INPUT_PORT));
            link.clientId = toId(dictValue(props, PW_KEY_CLIENT_ID));
            mirror.links[id] = link;
            self->graph.m_index.linkAdded(id);
            // Both ends are marked, since a link changes what each node is connected to.
            self->touch(link.outputNode);
            self->touch(link.inputNode);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
            std::string name = dictValue(props, PW_KEY_METADATA_NAME);
            if (name == "default") {
                // A new session manager instance: whatever targets we wrote are gone with the old one.
                if (self->defaultMetadataId != SPA_ID_INVALID) self->unbind(self->defaultMetadataId);
                mirror.metadata.clear();
                mirror.metadataGeneration += 1;
                self->touchEverything();
                mirror.hasDefaultMetadata = true;
                mirror.sessionManagerClient = toId(dictValue(props, PW_KEY_CLIENT_ID));
                self->defaultMetadataId = id;
                self->bind(id, Kind::defaultMetadata, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA);
            } else if (name == "settings") {
                self->settingsMetadataId = id;
                self->bind(id, Kind::settingsMetadata, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA);
            } else {
                return;
            }
        } else {
            return;
        }
        self->notify();
    }

    // A removal carries only an id, not a kind, so it is tried against every map. The order
    // matters: changes are marked while the old entries still tell which nodes they concern, then
    // the index drops the id, then the mirror does.
    static void onGlobalRemove(void* data, std::uint32_t id) {
        auto* self = static_cast<Impl*>(data);
        GraphSnapshot& mirror = self->graph.m_mirror;
        GraphIndex& index = self->graph.m_index;
        if (mirror.nodes.count(id) != 0) self->touch(id);
        if (auto port = mirror.ports.find(id); port != mirror.ports.end()) self->touch(port->second.nodeId);
        if (auto link = mirror.links.find(id); link != mirror.links.end()) {
            self->touch(link->second.outputNode);
            self->touch(link->second.inputNode);
        }
        if (mirror.clients.count(id) != 0) self->touchClient(id);
        // Before the erases below, so the index can still look up what the entry was tied to.
        index.nodeRemoving(id);
        index.portRemoving(id);
        index.linkRemoving(id);
        mirror.nodes.erase(id);
        const bool client = mirror.clients.erase(id) != 0;
        mirror.ports.erase(id);
        mirror.links.erase(id);
        // Clients go the other way round: the index is told after the erase, so it finds the
        // client gone.
        if (client) index.clientChanged(id);
        mirror.routes.erase(id);
        // The generation is not raised here but when the next "default" object appears. A reread
        // still running is released by its own round trip.
        if (id == self->defaultMetadataId) {
            self->touchEverything();
            self->defaultMetadataId = SPA_ID_INVALID;
            mirror.hasDefaultMetadata = false;
            mirror.sessionManagerClient = kNoId;
            mirror.metadata.clear();
        }
        // Without the settings object neither rate is known, so the graph rate becomes empty too.
        if (id == self->settingsMetadataId) {
            self->settingsMetadataId = SPA_ID_INVALID;
            self->clockRate.reset();
            self->forcedRate.reset();
            self->updateRate();
        }
        self->unbind(id);
        self->notify();
    }

    // Expects an id without an entry: assigning over one would free its hook while still
    // registered. When the bind fails the object stays in the mirror, only without later events.
    void bind(std::uint32_t id, Kind kind, const char* type, std::uint32_t version) {
        if (auto binding = makeBinding(id, kind, type, version)) bindings[id] = std::move(binding);
    }

    // Binds the global and registers the listener that fits its kind, handing the Binding's
    // address to libpipewire as callback data. Moving the returned unique_ptr does not change that
    // address. Null when the proxy could not be made.
    std::unique_ptr<Binding> makeBinding(std::uint32_t id, Kind kind, const char* type, std::uint32_t version) {
        auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, id, type, version, 0));
        if (proxy == nullptr) return nullptr;
        auto binding = std::make_unique<Binding>();
        binding->impl = this;
        binding->kind = kind;
        binding->id = id;
        binding->proxy = proxy;
        static const pw_node_events nodeEvents = {
            .version = PW_VERSION_NODE_EVENTS, .info = &Impl::onNodeInfo, .param = &Impl::onNodeParam};
        static const pw_client_events clientEvents = {
            .version = PW_VERSION_CLIENT_EVENTS, .info = &Impl::onClientInfo, .permissions = nullptr};
        static const pw_metadata_events metadataEvents = {.version = PW_VERSION_METADATA_EVENTS,
                                                          .property = &Impl::onMetadataProperty};
        static const pw_device_events deviceEvents = {
            .version = PW_VERSION_DEVICE_EVENTS, .info = nullptr, .param = &Impl::onDeviceParam};
        // The three metadata kinds share one listener table; onMetadataProperty tells them apart
        // by `kind`.
        switch (kind) {
        case Kind::node:
            pw_node_add_listener(reinterpret_cast<pw_node*>(proxy), &binding->listener, &nodeEvents,
                                 binding.get());
            break;
        case Kind::client:
            pw_client_add_listener(reinterpret_cast<pw_client*>(proxy), &binding->listener, &clientEvents,
                                   binding.get());
            break;
        case Kind::device: {
            pw_device_add_listener(reinterpret_cast<pw_device*>(proxy), &binding->listener, &deviceEvents,
                                   binding.get());
            // Subscribing sends the current routes now and again on each change, so no separate
            // query is needed.
            std::uint32_t params[] = {SPA_PARAM_Route};
            pw_device_subscribe_params(reinterpret_cast<pw_device*>(proxy), params, 1);
            break;
        }
        case Kind::defaultMetadata:
        case Kind::defaultMetadataReread:
        case Kind::settingsMetadata:
            pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(proxy), &binding->listener,
                                     &metadataEvents, binding.get());
            break;
        }
        return binding;
    }

    /// The daemon sends a client no metadata change about an object newer than the last
    /// registry event that client had read when it last wrote to the daemon (PipeWire 0.3.65
    /// drops it as stale), and none to a client already listening while another client's new
    /// binding is being sent the current keys. So a key set on a new stream at once, as the
    /// session manager does when it places the stream from what it remembers, can be missing
    /// from the mirror for good: seen when the loop thread was slow to read (all on one busy
    /// core), the stream then tapped as if nothing had placed it, and its key's remembered
    /// device erased by our target. A new binding is sent every key as it is now; one is made
    /// after a new stream is seen (one at a time: those seen meanwhile get the next), and it
    /// goes once a round trip after it is answered (the daemon holds back our requests until
    /// the keys are sent, so the round trip ends after them).
    void rereadMetadata() {
        // Nothing is lost by skipping: when the metadata object appears later, its first binding
        // is sent the keys anyway.
        if (defaultMetadataId == SPA_ID_INVALID) return;
        // If three streams appear while one reread runs, they share a single further one.
        if (reread) {
            rereadAgain = true;
            return;
        }
        // Kept out of `bindings`, where the first binding of the same global already holds the id.
        reread = makeBinding(defaultMetadataId, Kind::defaultMetadataReread, PW_TYPE_INTERFACE_Metadata,
                             PW_VERSION_METADATA);
        if (!reread) return;
        // disconnect runs this early if the connection goes first, so the second binding does not
        // outlive it.
        graph.afterRoundTrip([this] {
            dropReread();
            // The flag is cleared before the next reread starts, so streams seen during that one
            // can set it again.
            if (std::exchange(rereadAgain, false) && graph.connected()) rereadMetadata();
        });
    }

    // Can be called with no reread in place, as both the finished round trip and disconnect do it.
    void dropReread() {
        if (!reread) return;
        spa_hook_remove(&reread->listener);
        pw_proxy_destroy(reread->proxy);
        reread.reset();
    }

    // Unknown ids are ignored, so onGlobalRemove can pass every id it gets. The hook is removed
    // before the Binding that contains it is freed.
    void unbind(std::uint32_t id) {
        auto it = bindings.find(id);
        if (it == bindings.end()) return;
        spa_hook_remove(&it->second->listener);
        pw_proxy_destroy(it->second->proxy);
        bindings.erase(it);
    }

    static void onNodeInfo(void* data, const pw_node_info* info) {
        auto* binding = static_cast<Binding*>(data);
        auto& nodes = binding->impl->graph.m_mirror.nodes;
        auto it = nodes.find(binding->id);
        if (it == nodes.end()) return;
        // Only the parts flagged in change_mask are news. When properties are sent they are the
        // whole set, so they replace the old ones, and the index is told again because what it
        // sorts by may have changed.
        if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0) {
            it->second.props = toProps(info->props);
            it->second.serial = toSerial(it->second.prop(PW_KEY_OBJECT_SERIAL));
            binding->impl->graph.m_index.nodeAdded(binding->id);
        }
        binding->impl->touch(binding->id);
        if ((info->change_mask & PW_NODE_CHANGE_MASK_STATE) != 0) it->second.state = toState(info->state);
        it->second.infoPending = false;
        binding->impl->notify();
    }

    /// A sink's volume: its Props param is sent now and again whenever it changes.
    void followVolume(std::uint32_t id) {
        // Without a binding there is no proxy to subscribe on, and the sink simply has no volume
        // in the mirror.
        auto it = bindings.find(id);
        if (it == bindings.end()) return;
        std::uint32_t params[] = {SPA_PARAM_Props};
        pw_node_subscribe_params(reinterpret_cast<pw_node*>(it->second->proxy), params, 1);
    }

    static void onNodeParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t,
                            const spa_pod* param) {
        if (id != SPA_PARAM_Props) return;
        auto* binding = static_cast<Binding*>(data);
        auto& nodes = binding->impl->graph.m_mirror.nodes;
        auto it = nodes.find(binding->id);
        if (it == nodes.end()) return;
        auto volume = parseVolume(param);
        // A param that cannot be parsed keeps the last known volume, and a repeated one wakes
        // nobody. A new volume is not entered in the change sets: the handler is woken but has to
        // compare volumes itself.
        if (!volume || volume == it->second.volume) return;
        it->second.volume = std::move(volume);
        binding->impl->notify();
    }

    static void onDeviceParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t,
                              const spa_pod* param) {
        if (id != SPA_PARAM_Route) return;
        auto* binding = static_cast<Binding*>(data);
        auto& routes = binding->impl->graph.m_mirror.routes;
        auto it = routes.find(binding->id);
        const auto route = parseRoute(param);
        if (it == routes.end() || !route) return;
        // One active route per card device: a newer one of the same device replaces it.
        auto same = std::find_if(it->second.begin(), it->second.end(),
                                 [&](const DeviceRoute& r) { return r.device == route->device; });
        // An unchanged route stops here, so a card that repeats its routes does not wake the
        // handler. As with node volumes, a change is notified without marking anything in the
        // change sets.
        if (same != it->second.end() && *same == *route) return;
        if (same != it->second.end())
            *same = *route;
        else
            it->second.push_back(*route);
        binding->impl->notify();
    }

    static void onClientInfo(void* data, const pw_client_info* info) {
        auto* binding = static_cast<Binding*>(data);
        auto& clients = binding->impl->graph.m_mirror.clients;
        auto it = clients.find(binding->id);
        if (it == clients.end()) return;
        if ((info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) != 0) {
            it->second.props = toProps(info->props);
            // The index is updated first, so that touchClient below marks the streams by the
            // client's new properties.
            binding->impl->graph.m_index.clientChanged(binding->id);
        }
        binding->impl->touchClient(binding->id);
        it->second.infoPending = false;
        binding->impl->notify();
    }

    // Receives the keys of all three metadata kinds. A null key means the subject lost all its
    // keys, a null value means this key was removed, and otherwise the key was set.
    static int onMetadataProperty(void* data, std::uint32_t subject, const char* key, const char* type,
                                  const char* value) {
        auto* binding = static_cast<Binding*>(data);
        Impl* self = binding->impl;
        if (binding->kind == Kind::settingsMetadata) {
            if (subject != 0 || key == nullptr) return 0;
            // A removed key, unreadable text and "0" all give no rate. A "clock.force-rate" of "0"
            // thus means nothing is forced.
            auto parse = [value]() -> std::optional<double> {
                if (value == nullptr) return std::nullopt;
                double rate = std::strtod(value, nullptr);
                return rate > 0 ? std::optional<double>(rate) : std::nullopt;
            };
            if (std::strcmp(key, "clock.rate") == 0) self->clockRate = parse();
            if (std::strcmp(key, "clock.force-rate") == 0) self->forcedRate = parse();
            self->updateRate();
            self->notify();
            return 0;
        }
        // A reread of a metadata object that has gone since tells nothing of the new one.
        if (binding->kind == Kind::defaultMetadataReread && binding->id != self->defaultMetadataId) return 0;
        auto& metadata = self->graph.m_mirror.metadata;
        if (key == nullptr) {
            // Everything about this subject was removed.
            const auto first = metadata.lower_bound({subject, std::string()});
            auto last = first;
            while (last != metadata.end() && last->first.first == subject)
                ++last;
            metadata.erase(first, last);
            // The write count goes with the keys and starts again from 1 at the next write.
            // Removing a single key, below, leaves it as it is.
            self->graph.m_mirror.targetNodeWrites.erase(subject);
        } else if (value == nullptr) {
            metadata.erase({subject, key});
        } else {
            // Both bindings hear a change while a reread lasts, and a reread repeats what the
            // mirror holds: only a value the mirror does not hold yet counts as a write.
            MetadataValue next{type != nullptr ? type : "", value};
            // try_emplace copies `next`, so it is still whole for the comparison. Setting
            // "target.node" to A counts 1, a reread repeating A returns here, and B afterwards
            // counts 2.
            auto [it, inserted] = metadata.try_emplace({subject, key}, next);
            if (!inserted && it->second == next) return 0;
            it->second = std::move(next);
            if (std::strcmp(key, "target.node") == 0) self->graph.m_mirror.targetNodeWrites[subject] += 1;
        }
        self->touchMetadata(subject);
        self->notify();
        return 0;
    }

    // A forced rate wins: 48000 with 44100 forced gives 44100, and with nothing forced 48000.
    // Empty when neither is known.
    void updateRate() { graph.m_mirror.graphRate = forcedRate ? forcedRate : clockRate; }
};

// `res` is a negative errno, so -EPIPE matches EPIPE. An error on any other id concerns that
// object and leaves the connection usable.
bool isConnectionLoss(std::uint32_t id, int res) {
    if (id != PW_ID_CORE) return false;
    switch (-res) {
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ECONNREFUSED:
    case ENOTCONN:
    case EPROTO: // the protocol gave up on the socket: a message, or its descriptors, could not be read
        return true;
    default:
        return false;
    }
}

// Only builds the loop, context and sources; the thread does not run and nothing is connected
// until start. That is why sources can be added here without the lock.
Graph::Graph()
    : m_impl(std::make_unique<Impl>(*this)) {
    ensurePipeWireInitialised();
    m_impl->threadLoop = pw_thread_loop_new("halvora-pw", nullptr);
    pw_loop* loop = pw_thread_loop_get_loop(m_impl->threadLoop);
    // The real-time client configuration gives the data thread (our filters' process
    // callbacks) a real-time priority where the system allows it.
    m_impl->context =
        pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    // New timers are disarmed and stay silent until given a time.
    m_impl->reconnectTimer = pw_loop_add_timer(loop, &Impl::onReconnectTimer, m_impl.get());
    m_impl->laterTimer = pw_loop_add_timer(loop, &Impl::onLaterTimer, m_impl.get());
    m_impl->changeEvent = pw_loop_add_event(loop, &Impl::onChangeEvent, m_impl.get());
    m_impl->heartbeatTimer = pw_loop_add_timer(loop, &Impl::onHeartbeat, m_impl.get());
}

// Must not run on the loop thread, which it waits for. The connection is taken down under the
// lock, then the thread is stopped, and only then are the sources, the context and finally the
// loop they depend on destroyed.
Graph::~Graph() {
    if (m_impl->threadLoop == nullptr) return;
    pw_thread_loop_lock(m_impl->threadLoop);
    m_impl->keepTrying = false;
    // Keeps an already signalled change event from reaching an owner that is going away. The loss
    // handler stays, so disconnect still calls it.
    m_impl->changeHandler = nullptr;
    m_impl->disconnect(false);
    // Released before the stop, which joins the loop thread; that thread needs the lock to leave
    // its loop.
    pw_thread_loop_unlock(m_impl->threadLoop);
    pw_thread_loop_stop(m_impl->threadLoop);
    pw_loop* loop = pw_thread_loop_get_loop(m_impl->threadLoop);
    pw_loop_destroy_source(loop, m_impl->reconnectTimer);
    pw_loop_destroy_source(loop, m_impl->laterTimer);
    pw_loop_destroy_source(loop, m_impl->changeEvent);
    pw_loop_destroy_source(loop, m_impl->heartbeatTimer);
    if (m_impl->context != nullptr) pw_context_destroy(m_impl->context);
    pw_thread_loop_destroy(m_impl->threadLoop);
}

// Makes the first attempt on the calling thread, before the loop runs, and returns its result. The
// loop is started even if that failed, so with `keepTrying` a false result can still turn into a
// connection later.
bool Graph::start(bool keepTrying) {
    if (m_impl->context == nullptr) return false;
    pw_thread_loop_lock(m_impl->threadLoop);
    m_impl->keepTrying = keepTrying;
    bool ok = m_impl->connect();
    if (!ok && keepTrying) m_impl->armReconnect(kReconnectIntervalMs);
    timespec beat = afterMs(kHeartbeatMs);
    // The same timespec serves as first delay and as interval, which makes this timer repeat.
    pw_loop_update_timer(loop(), m_impl->heartbeatTimer, &beat, &beat, false);
    pw_thread_loop_unlock(m_impl->threadLoop);
    pw_thread_loop_start(m_impl->threadLoop);
    return ok;
}

// Takes no lock, so it answers even when the loop thread is stuck holding it. Relaxed order is
// enough for a bare count that guards no other data.
std::uint64_t Graph::loopBeats() const noexcept {
    return m_impl->beats.load(std::memory_order_relaxed);
}

// While held, the loop thread runs no callbacks, so the mirror stands still. The lock is
// recursive, so taking it inside a handler does not deadlock.
Graph::Lock::Lock(const Graph& graph)
    : m_graph(graph) {
    pw_thread_loop_lock(m_graph.m_impl->threadLoop);
}

Graph::Lock::~Lock() {
    pw_thread_loop_unlock(m_graph.m_impl->threadLoop);
}

// Takes no lock although the loop thread reads the handler: set it before start or while holding
// Lock.
void Graph::setChangeHandler(ChangeHandler handler) {
    m_impl->changeHandler = std::move(handler);
}

// The same rule holds as for the change handler. It is called at every disconnect of a live
// connection, including the one in the destructor.
void Graph::setLossHandler(LossHandler handler) {
    m_impl->lossHandler = std::move(handler);
}

pw_loop* Graph::loop() const {
    return pw_thread_loop_get_loop(m_impl->threadLoop);
}

// Writes through the "default" metadata binding; a null value removes the key. True means only
// that the request was sent: the mirror changes when the daemon reports the key back.
bool Graph::setMetadata(std::uint32_t subject, const char* key, const char* type, const char* value) {
    if (!connected()) return false;
    auto it = m_impl->bindings.find(m_impl->defaultMetadataId);
    if (it == m_impl->bindings.end()) return false;
    auto* metadata = reinterpret_cast<pw_metadata*>(it->second->proxy);
    return pw_metadata_set_property(metadata, subject, key, type, value) >= 0;
}

// Sets the volume on the card's route when the sink has one, else on the node itself. True means
// the request was sent; the new volume reaches the mirror through onDeviceParam or onNodeParam.
bool Graph::setSinkVolume(std::uint32_t nodeId, const std::vector<float>* channels,
                          std::optional<bool> mute) {
    if (!connected()) return false;
    auto it = m_impl->bindings.find(nodeId);
    const auto node = m_mirror.nodes.find(nodeId);
    // The kind is checked because the proxy is cast to a node below, while `bindings` holds
    // clients, devices and metadata too.
    if (it == m_impl->bindings.end() || it->second->kind != Impl::Kind::node || node == m_mirror.nodes.end())
        return false;
    // Stays negative, and so reports failure, if no param gets built and sent.
    int result = -1;
    // A card's sink is set on its route, as the session manager's mixer and the pulse server do:
    // the card then applies it (in hardware where it can) and the session manager keeps it.
    const std::string deviceId = node->second.prop(PW_KEY_DEVICE_ID);
    if (const DeviceRoute* route =
            routeOfSink(m_mirror.routes, deviceId, node->second.prop("card.profile.device"))) {
        auto device =
            m_impl->bindings.find(static_cast<std::uint32_t>(std::strtoul(deviceId.c_str(), nullptr, 10)));
        // The route is known but its card cannot be reached: this fails instead of falling back to
        // the node's own volume.
        if (device == m_impl->bindings.end() || device->second->kind != Impl::Kind::device) return false;
        withRouteVolume(*route, channels, mute, [&](const spa_pod* pod) {
            result = pw_device_set_param(reinterpret_cast<pw_device*>(device->second->proxy), SPA_PARAM_Route,
                                         0, pod);
        });
        return result >= 0;
    }
    withVolumeProps(channels, mute, [&](const spa_pod* pod) {
        result = pw_node_set_param(reinterpret_cast<pw_node*>(it->second->proxy), SPA_PARAM_Props, 0, pod);
    });
    return result >= 0;
}

// `props` must not be null and stays the caller's to free. The proxy is not entered in `bindings`,
// so its owner has to look after it, at the latest in the loss handler.
pw_proxy* Graph::createObject(const char* factory, const char* type, std::uint32_t version,
                              const pw_properties* props) {
    if (!connected()) return nullptr;
    return static_cast<pw_proxy*>(pw_core_create_object(m_core, factory, type, version, &props->dict, 0));
}

// Only asks the daemon; the object leaves the mirror when its removal is announced.
bool Graph::destroyObject(std::uint32_t id) {
    if (!connected() || m_impl->registry == nullptr) return false;
    return pw_registry_destroy(m_impl->registry, id) >= 0;
}

// Call with the lock held: the wait releases it so the loop thread can take in the answer. On the
// loop thread it would wait for itself, so it refuses there. False on timeout or when the
// connection breaks.
bool Graph::roundTrip(int timeoutMs) {
    if (!connected() || isLoopThread()) return false;
    int seq = pw_core_sync(m_core, PW_ID_CORE, 0);
    if (seq < 0) return false;
    timespec deadline{};
    // An absolute time, so being woken by other signals does not lengthen the total wait.
    pw_thread_loop_get_time(m_impl->threadLoop, &deadline, std::int64_t{timeoutMs} * SPA_NSEC_PER_MSEC);
    // The daemon answers syncs in order, so a later sequence also proves this one done.
    while (m_impl->lastDoneSeq < seq) {
        if (m_broken) return false;
        // Wakes on every signal (done, error); the deadline keeps a lost reply from hanging us.
        if (pw_thread_loop_timed_wait_full(m_impl->threadLoop, &deadline) != 0)
            return m_impl->lastDoneSeq >= seq;
    }
    return true;
}

// The form of roundTrip that does not block, usable on the loop thread. Without a connection, or
// if the sync cannot be sent, `then` runs before this returns; otherwise it runs from onCoreDone,
// or from disconnect if the connection ends first. It is therefore not proof that the daemon
// answered.
void Graph::afterRoundTrip(std::function<void()> then) {
    const int seq = connected() ? pw_core_sync(m_core, PW_ID_CORE, 0) : -1;
    if (seq < 0) {
        then();
        return;
    }
    m_impl->afterSync.emplace_back(seq, std::move(then));
}

// Takes the same path as a lost daemon: the reconnect timer takes the connection down and makes a
// new one about 1 ms later, so the old mirror is still there on return.
void Graph::reset() {
    if (!connected()) return;
    m_impl->dropConnection(1);
}

// Hands over what has gathered and leaves an empty set, so each change is seen once by this
// reader.
GraphChanges Graph::takeChanges() {
    return std::exchange(m_changes, GraphChanges{});
}

GraphChanges Graph::takeViewChanges() {
    return std::exchange(m_viewChanges, GraphChanges{});
}

// The handler runs later on the loop thread, not inside this call, and several calls before then
// can lead to one run.
void Graph::scheduleChange() {
    m_impl->notify();
}

// Keeps only the earliest wake-up. With one due in 50 ms, a request for 200 ms is dropped and one
// for 20 ms replaces it. A handler woken before its time must therefore ask again for what is
// still to come.
void Graph::scheduleChangeIn(int delayMs) {
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    if (m_impl->laterDue && *m_impl->laterDue <= due) return;
    m_impl->laterDue = due;
    timespec value = afterMs(delayMs);
    pw_loop_update_timer(loop(), m_impl->laterTimer, &value, nullptr, false);
}

// roundTrip relies on this to avoid waiting on the thread that would deliver its answer.
bool Graph::isLoopThread() const {
    return pw_thread_loop_in_thread(m_impl->threadLoop);
}

} // namespace halvora::pw
