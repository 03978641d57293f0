#include "platform/pipewire/TapRouter.h"

#include "platform/pipewire/GraphIndex.h"

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace halvora::pw {

namespace {

constexpr std::array<const char*, DeviceMixer::kTapChannels> kTapChannels = {"FL", "FR"};
constexpr int kReleaseRoundTripMs = 1000;
// How long a released tap waits for a successor (the same app on another device).
constexpr auto kHandoverGrace = std::chrono::milliseconds(250);
// Looked at a little after the grace ends, so that the tap is due by then.
constexpr int kRetireSlackMs = 20;
// How long a stream placed by its signature stays without its process joining the tap: the
// time the layer above takes to identify a new process and update the tap, with room to spare.
constexpr auto kAdoptionGrace = std::chrono::milliseconds(3000);
// A session manager moving a stream links it to the new sink and unlinks it from the old one
// within milliseconds; a second link that lasts this long was left behind.
constexpr auto kStrayLinkGrace = std::chrono::milliseconds(1000);

/// The stream's and its client's properties have all arrived: what is derived from them (its
/// signature) holds from now on.
bool propertiesSettled(const GraphSnapshot& graph, const Node& stream) {
    if (stream.infoPending) return false;
    auto clientId = stream.props.find(PW_KEY_CLIENT_ID);
    if (clientId == stream.props.end()) return false;
    const std::string& text = clientId->second;
    std::uint32_t id = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    auto client = graph.clients.find(id);
    return client != graph.clients.end() && !client->second.infoPending;
}

// How long a removed aggregate's links wait for its tap sink to go. Taken down from here while
// the sink still plays into the mixer, they break the sound of the mixer's other aggregates for
// a cycle or two; going with the sink they do not.
constexpr auto kParkedLinksLimit = kHandoverGrace + std::chrono::milliseconds(750);

} // namespace

struct TapRouter::Route {
    std::uint64_t serial = 0;
    std::optional<MetadataValue> previousObject;
    std::optional<MetadataValue> previousNode;
    bool applied = false;   ///< we wrote target.object
    bool confirmed = false; ///< the metadata showed our value since
    bool movedAway = false; ///< someone else re-targeted it after that: follow, don't fight
    /// A target.node written before our target came back was taken for the session manager
    /// placing the new stream (it does so once, as the stream appears).
    bool placementSeen = false;
    std::uint64_t generation = 0;
    /// Taken over from a tap being replaced: previousObject/previousNode are the stream's own.
    bool inherited = false;
    /// GraphSnapshot::targetNodeWrites of the stream when we wrote our target.
    std::uint64_t targetNodeWrites = 0;
};

struct TapRouter::Adoption {
    std::uint64_t serial = 0;
    std::chrono::steady_clock::time_point since;
};

struct TapRouter::Tap {
    std::string sinkName;
    std::string description;
    std::set<std::int32_t> pids;
    pw_proxy* sink = nullptr;
    std::uint64_t sinkGeneration = 0;
    std::map<std::uint32_t, Route> routes;
    std::set<std::uint32_t> unmovable;
    /// streamSignature of every stream its processes played: a new stream that carries one is
    /// placed here before its process is known (adopted).
    std::set<std::string> signatures;
    /// Serials of the streams whose signatures are in `signatures` (each is taken once).
    std::set<std::uint64_t> signedStreams;
    /// Streams placed here by their signature, whose processes the tap does not hold (yet).
    std::map<std::uint32_t, Adoption> adopted;
    /// Changed by a command or a placement since the last reconcile: looked at whatever the
    /// graph says.
    bool dirty = true;
};

struct TapRouter::Retiring {
    std::shared_ptr<Tap> tap;
    std::chrono::steady_clock::time_point until;
};

struct TapRouter::LinkProxy {
    TapRouter* router = nullptr;
    /// The aggregate's flag to raise when the link goes (the aggregate outlives its links).
    bool* ownerDirty = nullptr;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    bool dead = false;

    static void onRemoved(void* data) {
        auto* self = static_cast<LinkProxy*>(data);
        self->dead = true;
        if (self->ownerDirty != nullptr) *self->ownerDirty = true;
        self->router->m_graph.scheduleChange();
    }
    static void onError(void* data, int, int, const char*) { onRemoved(data); }

    void destroy() {
        if (proxy == nullptr) return;
        spa_hook_remove(&listener);
        pw_proxy_destroy(proxy);
        proxy = nullptr;
    }
};

/// A device's mixer and its links to the device.
struct TapRouter::Mix {
    std::string key;
    std::string deviceName;
    std::unique_ptr<DeviceMixer> mixer;
    Links links;
};

struct TapRouter::Aggregate {
    std::uint32_t tap = 0;
    std::string deviceName;
    std::vector<std::string> channels;
    std::shared_ptr<ProcSlot> slot;
    std::shared_ptr<Mix> mix;
    int place = -1; ///< in mix's mixer, once joined
    Links links;    ///< tap sink monitor -> the place's inputs
    /// As Tap::dirty.
    bool dirty = true;
};

/// A removed aggregate's place, withdrawn from the data thread, with its links until they go.
struct TapRouter::Parked {
    std::string sinkName;
    std::shared_ptr<Mix> mix;
    int place = -1;
    Links links;
    std::chrono::steady_clock::time_point until;
};

TapRouter::TapRouter(Graph& graph)
    : m_graph(graph) {}

TapRouter::~TapRouter() {
    while (!m_aggregates.empty())
        removeAggregate(m_aggregates.begin()->first);
    while (!m_taps.empty())
        removeTap(m_taps.begin()->first);
    finishReleases();
}

void TapRouter::addTap(std::uint32_t tap, const std::string& sinkName, const std::string& description,
                       std::set<std::int32_t> pids) {
    auto entry = std::make_unique<Tap>();
    entry->sinkName = sinkName;
    entry->description = description;
    entry->pids = std::move(pids);
    // Streams of these processes in a tap being replaced move straight into this one and keep
    // their own earlier targets for the day they are released.
    const GraphSnapshot& graph = m_graph.mirror();
    for (auto& retiring : m_retiring) {
        for (auto it = retiring.tap->routes.begin(); it != retiring.tap->routes.end();) {
            auto node = graph.nodes.find(it->first);
            bool mine = node != graph.nodes.end() && entry->pids.count(streamPid(graph, node->second)) != 0;
            if (!mine || !it->second.applied || it->second.movedAway) {
                ++it;
                continue;
            }
            Route route = std::move(it->second);
            route.applied = route.confirmed = false;
            route.inherited = true;
            entry->routes[it->first] = std::move(route);
            it = retiring.tap->routes.erase(it);
        }
    }
    m_taps[tap] = std::move(entry);
    tapChanged(tap);
}

void TapRouter::tapChanged(std::uint32_t tap) {
    m_tapsChanged = true;
    for (auto& [id, aggregate] : m_aggregates)
        if (aggregate->tap == tap) aggregate->dirty = true;
}

void TapRouter::setTapPids(std::uint32_t tap, std::set<std::int32_t> pids) {
    auto it = m_taps.find(tap);
    if (it == m_taps.end()) return;
    it->second->pids = std::move(pids);
    it->second->dirty = true;
    m_tapsChanged = true;
}

void TapRouter::removeTap(std::uint32_t tap) {
    auto it = m_taps.find(tap);
    if (it == m_taps.end()) return;
    // Kept for a moment: a tap that replaces it (another device) takes its streams over directly,
    // so they never play unprocessed on their own sink in between.
    m_retiring.push_back({std::move(it->second), std::chrono::steady_clock::now() + kHandoverGrace});
    m_taps.erase(it);
    tapChanged(tap);
    m_graph.scheduleChangeIn(static_cast<int>(kHandoverGrace.count()) + kRetireSlackMs);
}

bool TapRouter::routedByLiveTap(std::uint32_t nodeId) const {
    auto node = m_graph.mirror().nodes.find(nodeId);
    if (node == m_graph.mirror().nodes.end()) return false;
    return std::any_of(m_taps.begin(), m_taps.end(), [&](const auto& tap) {
        auto route = tap.second->routes.find(nodeId);
        return route != tap.second->routes.end() && route->second.serial == node->second.serial;
    });
}

void TapRouter::retire(std::shared_ptr<Tap> entry) {
    // A stream a live tap routes now is that tap's to place; putting it back here would undo it.
    for (const auto& [nodeId, route] : entry->routes)
        if (!routedByLiveTap(nodeId)) restoreRoute(nodeId, route);
    // The metadata writes must reach the daemon before the sink (and perhaps our connection) goes.
    // A connection that goes first takes the sink's proxy with it, and runs this before it does.
    m_graph.afterRoundTrip([entry] {
        if (entry->sink != nullptr) pw_proxy_destroy(entry->sink);
        entry->sink = nullptr;
    });
}

void TapRouter::retireDue(bool all) {
    // Taken out first: retiring one waits for the server, and the loop thread reconciles (and so
    // retires, or drops everything on a lost connection) in the meantime.
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Tap>> due;
    for (auto it = m_retiring.begin(); it != m_retiring.end();) {
        if (!all && it->until > now) {
            ++it;
            continue;
        }
        due.push_back(std::move(it->tap));
        it = m_retiring.erase(it);
    }
    // The graph's delayed notification serves other waits too and may have come for one of them.
    if (!m_retiring.empty()) {
        const auto next = std::min_element(m_retiring.begin(), m_retiring.end(),
                                           [](const auto& a, const auto& b) { return a.until < b.until; });
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next->until - now);
        m_graph.scheduleChangeIn(static_cast<int>(wait.count()) + kRetireSlackMs);
    }
    for (auto& entry : due)
        retire(std::move(entry));
    // Targets naming their sinks are no longer ours from now on.
    if (!due.empty()) m_tapsChanged = true;
}

void TapRouter::finishReleases() {
    retireDue(true);
    settleParked(true);
    // At shut-down: the sinks go before the connection does.
    if (m_graph.connected() && !m_graph.isLoopThread()) m_graph.roundTrip(kReleaseRoundTripMs);
}

void TapRouter::writeTargetNode(std::uint32_t nodeId, const MetadataValue& value) {
    // The metadata reports no change for a value set again as it was, so the session manager
    // would not hear of it: taken away first, then set.
    m_graph.setMetadata(nodeId, "target.node", nullptr, nullptr);
    m_graph.setMetadata(nodeId, "target.node", value.type.c_str(), value.value.c_str());
}

void TapRouter::restoreRoute(std::uint32_t nodeId, const Route& route) {
    if (!route.applied || route.movedAway) return;
    auto node = m_graph.mirror().nodes.find(nodeId);
    if (node == m_graph.mirror().nodes.end() || node->second.serial != route.serial) return;
    const auto& before = route.previousObject;
    m_graph.setMetadata(nodeId, "target.object", before ? before->type.c_str() : nullptr,
                        before ? before->value.c_str() : nullptr);
    if (route.previousNode) writeTargetNode(nodeId, *route.previousNode);
}

void TapRouter::addAggregate(std::uint32_t aggregate, std::uint32_t tap, const std::string& deviceName,
                             const std::vector<std::string>& channels, std::shared_ptr<ProcSlot> slot) {
    auto entry = std::make_unique<Aggregate>();
    entry->slot = std::move(slot);
    entry->tap = tap;
    entry->deviceName = deviceName;
    entry->channels = channels;
    if (entry->channels.size() > DeviceMixer::kMaxChannels) entry->channels.resize(DeviceMixer::kMaxChannels);
    if (entry->channels.empty()) entry->channels = {"FL", "FR"};
    m_aggregates[aggregate] = std::move(entry);
}

void TapRouter::removeAggregate(std::uint32_t aggregate) {
    auto it = m_aggregates.find(aggregate);
    if (it == m_aggregates.end()) return;
    std::unique_ptr<Aggregate> entry = std::move(it->second);
    m_aggregates.erase(it);
    entry->slot->install(nullptr);
    if (entry->mix == nullptr) return;
    // Off the data thread now: the mixer's other aggregates play on undisturbed.
    entry->mix->mixer->withdraw(entry->place);
    auto tap = m_taps.find(entry->tap);
    Parked parked;
    parked.sinkName = tap != m_taps.end() ? tap->second->sinkName : std::string();
    parked.mix = std::move(entry->mix);
    parked.place = entry->place;
    parked.links = std::move(entry->links);
    for (auto& [key, link] : parked.links)
        link->ownerDirty = nullptr; // the aggregate goes now, its links later
    parked.until = std::chrono::steady_clock::now() + kParkedLinksLimit;
    m_parked.push_back(std::move(parked));
    m_graph.scheduleChangeIn(static_cast<int>(kParkedLinksLimit.count()) + kRetireSlackMs);
}

void TapRouter::settleParked(bool all) {
    const auto now = std::chrono::steady_clock::now();
    const GraphIndex* index = nullptr;
    std::optional<GraphIndex> built;
    for (auto it = m_parked.begin(); it != m_parked.end();) {
        Parked& parked = *it;
        const bool linksGone = std::all_of(parked.links.begin(), parked.links.end(),
                                           [](const auto& link) { return link.second->dead; });
        if (!linksGone && !all && now < parked.until) {
            if (index == nullptr) index = &built.emplace(m_graph.mirror());
            // The sink takes its links with it; until then they stay.
            if (index->nodeByName(parked.sinkName) != nullptr) {
                ++it;
                continue;
            }
        }
        for (auto& [key, link] : parked.links)
            link->destroy();
        std::shared_ptr<Mix> mix = std::move(parked.mix);
        const int place = parked.place;
        it = m_parked.erase(it);
        const bool inUse = std::any_of(m_aggregates.begin(), m_aggregates.end(),
                                       [&](const auto& other) { return other.second->mix == mix; }) ||
                           std::any_of(m_parked.begin(), m_parked.end(),
                                       [&](const auto& other) { return other.mix == mix; });
        if (!inUse) {
            if (auto held = m_mixes.find(mix->key); held != m_mixes.end() && held->second == mix)
                m_mixes.erase(held);
            for (auto& [key, link] : mix->links)
                link->destroy();
            mix->links.clear();
        }
        // The server has to take the links down before the place is given to another tap, and
        // before the mixer goes: a filter destroyed while still linked into a running graph leaves
        // the client library holding its peers' wake-up descriptors, about one eventfd for every
        // tap replaced, until the process runs out of them. (A connection lost meanwhile takes the
        // mixer down itself: both are then no-ops.)
        if (linksGone) mix->mixer->release(place);
        if (linksGone && inUse) continue;
        m_graph.afterRoundTrip([mix, place, inUse] {
            mix->mixer->release(place);
            if (!inUse) mix->mixer->destroy();
        });
    }
}

std::vector<std::uint32_t> TapRouter::tapIds() const {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, tap] : m_taps)
        ids.push_back(id);
    return ids;
}

std::set<std::uint32_t> TapRouter::unmovableStreams(std::uint32_t tap) const {
    auto it = m_taps.find(tap);
    return it == m_taps.end() ? std::set<std::uint32_t>() : it->second->unmovable;
}

void TapRouter::reconcile() {
    if (!m_graph.connected()) return;
    // A filter in the error state cannot be set up on this connection. Under heavy churn
    // libpipewire 0.3.65 can lose track of the memory the server shares with it; from then on
    // every new filter fails to map its buffers and stays silent until the connection is made
    // again, so that is what a failed filter does.
    if (anyFilterFailed() && resetAllowed()) {
        m_graph.reset();
        return;
    }
    retireDue(false);
    settleParked(false);
    // Only what a change touched is looked at again: a pass costs what changed, not the graph.
    const GraphIndex& index = m_graph.index();
    GraphChanges changes = m_graph.takeChanges();
    changes.everything = changes.everything || std::exchange(m_everything, false);
    const bool tapsChanged = std::exchange(m_tapsChanged, false);
    sweepStaleTargets(index, changes, tapsChanged);
    adoptNewStreams(index, changes, tapsChanged);
    std::set<std::uint32_t> reconciled;
    for (auto& [id, tap] : m_taps) {
        if (!touches(changes, *tap, index)) continue;
        tap->dirty = false;
        reconcileTap(*tap, index);
        reconciled.insert(id);
    }
    removeStrayLinks(index, reconciled);
    for (auto& [id, aggregate] : m_aggregates) {
        if (!touches(changes, *aggregate, index)) continue;
        aggregate->dirty = false;
        reconcileAggregate(*aggregate, index);
    }
    for (auto& [key, mix] : m_mixes)
        reconcileMix(*mix, index);
}

bool TapRouter::touches(const GraphChanges& changes, const Tap& tap, const GraphIndex& index) const {
    if (changes.everything || tap.dirty || tap.sink == nullptr) return true;
    if (changes.nodes.empty()) return false;
    if (const Node* sink = index.nodeByName(tap.sinkName); sink != nullptr && changes.touched(sink->id))
        return true;
    for (const auto& [id, route] : tap.routes)
        if (changes.touched(id)) return true;
    for (const auto& [id, adoption] : tap.adopted)
        if (changes.touched(id)) return true;
    for (std::uint32_t id : tap.unmovable)
        if (changes.touched(id)) return true;
    for (std::int32_t pid : tap.pids)
        for (const Node* stream : index.playbackStreams(pid))
            if (changes.touched(stream->id)) return true;
    return false;
}

bool TapRouter::touches(const GraphChanges& changes, const Aggregate& aggregate,
                        const GraphIndex& index) const {
    if (changes.everything || aggregate.dirty || aggregate.mix == nullptr || aggregate.place < 0) return true;
    const std::uint32_t mixerNode = aggregate.mix->mixer->nodeId();
    // Not linked up yet (the mixer's node, its place's ports or the sink still to come): looked
    // at every time. The links on to the device are the mixer's, looked at in every pass.
    if (mixerNode == SPA_ID_INVALID || aggregate.links.size() < kTapChannels.size()) return true;
    if (changes.nodes.empty()) return false;
    // A link of ours that goes touches the mixer's node, also when the node at its other end went.
    if (changes.touched(mixerNode)) return true;
    auto tap = m_taps.find(aggregate.tap);
    if (tap == m_taps.end()) return false;
    const Node* sink = index.nodeByName(tap->second->sinkName);
    return sink != nullptr && changes.touched(sink->id);
}

void TapRouter::adoptNewStreams(const GraphIndex& index, const GraphChanges& changes, bool tapsChanged) {
    const GraphSnapshot& graph = m_graph.mirror();
    const auto now = std::chrono::steady_clock::now();
    std::set<std::int32_t> claimed;
    for (const auto& [id, tap] : m_taps)
        claimed.insert(tap->pids.begin(), tap->pids.end());

    // Settle earlier adoptions: kept as an ordinary route once the tap holds the process, left to
    // the tap that holds it if that is another, put back when no tap takes the process in time.
    std::optional<std::chrono::steady_clock::time_point> nextDue;
    for (auto& [tapId, tap] : m_taps) {
        for (auto it = tap->adopted.begin(); it != tap->adopted.end();) {
            const Node* node = index.node(it->first);
            const bool gone = node == nullptr || node->serial != it->second.serial;
            const std::int32_t pid = gone ? -1 : streamPid(graph, *node);
            if (gone || tap->pids.count(pid) != 0) {
                it = tap->adopted.erase(it);
                tap->dirty = true;
            } else if (claimed.count(pid) != 0) {
                tap->routes.erase(it->first); // that tap writes its own target over ours
                it = tap->adopted.erase(it);
                tap->dirty = true;
            } else if (now - it->second.since >= kAdoptionGrace) {
                tap->dirty = true;
                if (auto route = tap->routes.find(it->first); route != tap->routes.end()) {
                    restoreRoute(it->first, route->second);
                    tap->routes.erase(route);
                }
                m_declined.insert(it->second.serial);
                it = tap->adopted.erase(it);
            } else {
                const auto due = it->second.since + kAdoptionGrace;
                nextDue = std::min(nextDue.value_or(due), due);
                ++it;
            }
        }
    }
    if (nextDue) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*nextDue - now);
        m_graph.scheduleChangeIn(static_cast<int>(wait.count()) + kRetireSlackMs);
    }

    // Place the new streams no tap holds by their process, the moment their properties are known:
    // a process is identified only later, and until then the session manager would play the
    // stream on its own sink, unprocessed.
    // Looked at: the streams a change touched, or all of them when the taps changed (a stream no
    // longer claimed) or everything did.
    const bool all = changes.everything || tapsChanged;
    std::vector<std::pair<std::int32_t, const Node*>> candidates;
    if (all) {
        for (const auto& [pid, streams] : index.playbackByPid())
            for (const Node* stream : streams)
                candidates.emplace_back(pid, stream);
    } else {
        for (std::uint32_t id : changes.nodes) {
            const Node* stream = index.node(id);
            if (stream != nullptr && stream->prop(PW_KEY_MEDIA_CLASS) == "Stream/Output/Audio")
                candidates.emplace_back(streamPid(graph, *stream), stream);
        }
    }
    for (const auto& [pid, stream] : candidates) {
        if (claimed.count(pid) != 0 || stream->infoPending || m_declined.count(stream->serial) != 0 ||
            stream->prop(PW_KEY_NODE_DONT_RECONNECT) == "true")
            continue;
        const bool placed = std::any_of(m_taps.begin(), m_taps.end(), [&](const auto& tap) {
            return tap.second->adopted.count(stream->id) != 0;
        });
        if (placed) continue;
        const std::string& signature = signatureOf(graph, *stream);
        if (signature.empty()) continue;
        for (auto& [tapId, tap] : m_taps) {
            if (tap->signatures.count(signature) == 0) continue;
            tap->adopted[stream->id] = {stream->serial, now};
            tap->dirty = true;
            m_graph.scheduleChangeIn(static_cast<int>(kAdoptionGrace.count()) + kRetireSlackMs);
            break;
        }
    }
    // What is kept per stream goes with the streams: on a full look, or once it has outgrown them.
    const std::size_t bound = 2 * m_graph.mirror().nodes.size() + 64;
    if (!all && m_declined.size() + m_signatures.size() < bound) return;
    std::unordered_set<std::uint64_t> present;
    for (const auto& [pid, streams] : index.playbackByPid())
        for (const Node* stream : streams)
            present.insert(stream->serial);
    std::erase_if(m_declined, [&](std::uint64_t serial) { return present.count(serial) == 0; });
    std::erase_if(m_signatures, [&](const auto& entry) { return present.count(entry.first) == 0; });
}

void TapRouter::removeStrayLinks(const GraphIndex& index, const std::set<std::uint32_t>& reconciled) {
    const auto now = std::chrono::steady_clock::now();
    // The taps just reconciled, and those with a stray link waiting for its grace to end.
    std::set<std::uint32_t> visit = reconciled;
    for (const auto& [link, seen] : m_strayLinksSeen)
        visit.insert(seen.tap);
    std::map<std::uint32_t, StraySeen> seen;
    std::optional<std::chrono::steady_clock::time_point> nextDue;
    for (std::uint32_t tapId : visit) {
        auto entry = m_taps.find(tapId);
        if (entry == m_taps.end()) continue;
        const Tap& tap = *entry->second;
        const Node* sink = index.nodeByName(tap.sinkName);
        if (sink == nullptr) continue;
        for (const auto& [nodeId, route] : tap.routes) {
            // Only streams the session manager has confirmed in our tap: a stream another mixer
            // took, or one still on its way in, is left to it.
            if (!route.confirmed || route.movedAway) continue;
            for (std::uint32_t link : index.strayLinks(nodeId, sink->id)) {
                auto known = m_strayLinksSeen.find(link);
                const auto since = known != m_strayLinksSeen.end() ? known->second.since : now;
                if (now - since >= kStrayLinkGrace) {
                    m_graph.destroyObject(link);
                } else {
                    seen[link] = {since, tapId};
                    nextDue = std::min(nextDue.value_or(since + kStrayLinkGrace), since + kStrayLinkGrace);
                }
            }
        }
    }
    m_strayLinksSeen = std::move(seen);
    if (nextDue) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*nextDue - now);
        m_graph.scheduleChangeIn(static_cast<int>(wait.count()) + kRetireSlackMs);
    }
}

const std::string& TapRouter::signatureOf(const GraphSnapshot& graph, const Node& stream) {
    if (auto known = m_signatures.find(stream.serial); known != m_signatures.end()) return known->second;
    m_lastSignature = streamSignature(graph, stream);
    if (!propertiesSettled(graph, stream)) return m_lastSignature;
    return m_signatures.emplace(stream.serial, m_lastSignature).first->second;
}

bool TapRouter::anyFilterFailed() const {
    const GraphSnapshot& graph = m_graph.mirror();
    return std::any_of(m_mixes.begin(), m_mixes.end(), [&](const auto& entry) {
        if (!entry.second->mixer->connected()) return false;
        auto node = graph.nodes.find(entry.second->mixer->nodeId());
        return node != graph.nodes.end() && node->second.state == NodeState::error;
    });
}

bool TapRouter::resetAllowed() {
    const auto now = ResetPacing::Clock::now();
    if (m_resetPacing.take(now)) return true;
    // Looked at again once the wait is over, even if nothing else changes by then.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_resetPacing.wait(now));
    m_graph.scheduleChangeIn(static_cast<int>(wait.count()) + 1);
    return false;
}

void TapRouter::sweepStaleTargets(const GraphIndex& index, const GraphChanges& changes, bool tapsChanged) {
    // A Halvora that was killed could not take its targets back; its sinks went with it, so the
    // session manager already plays those streams on their default again. Remove the dangling
    // keys so nothing of ours stays behind.
    const GraphSnapshot& graph = m_graph.mirror();
    if (!graph.hasDefaultMetadata) return;
    // A key goes stale when it is written, when the sink it names goes (a node removed), or when
    // the sink stops being ours: all keys are looked at then, else those of the nodes touched.
    const bool removal = std::any_of(changes.nodes.begin(), changes.nodes.end(),
                                     [&](std::uint32_t id) { return id != 0 && index.node(id) == nullptr; });
    const bool all = changes.everything || tapsChanged || removal;
    if (!all && !changes.metadata) return;
    std::set<std::string_view> sinksOfOurs;
    for (const auto& [id, tap] : m_taps)
        sinksOfOurs.insert(tap->sinkName);
    for (const auto& retiring : m_retiring)
        sinksOfOurs.insert(retiring.tap->sinkName);
    std::vector<std::uint32_t> stale;
    const auto look = [&](std::uint32_t subject, const MetadataValue& value) {
        if (value.value.rfind(kTapSinkPrefix, 0) != 0) return;
        bool ours = sinksOfOurs.count(value.value) != 0;
        // A stream still naming a replaced tap's sink is being moved into its new tap: that
        // write may not have come back from the session manager yet, and clearing the old name
        // now would land after it and read as another mixer taking the stream away.
        if (!ours && index.nodeByName(value.value) == nullptr && !routedByLiveTap(subject))
            stale.push_back(subject);
    };
    if (all) {
        for (const auto& [key, value] : graph.metadata)
            if (key.second == "target.object") look(key.first, value);
    } else {
        for (std::uint32_t subject : changes.nodes)
            if (auto it = graph.metadata.find({subject, "target.object"}); it != graph.metadata.end())
                look(subject, it->second);
    }
    for (std::uint32_t subject : stale) {
        m_graph.setMetadata(subject, "target.object", nullptr, nullptr);
        // Written again after the delete, as in reconcileTap, for the session manager to remember.
        if (auto node = graph.metadata.find({subject, "target.node"}); node != graph.metadata.end())
            writeTargetNode(subject, node->second);
    }
}

void TapRouter::reconcileTap(Tap& tap, const GraphIndex& index) {
    const GraphSnapshot& graph = m_graph.mirror();
    const std::uint64_t generation = graph.metadataGeneration;
    auto writesOf = [&graph](std::uint32_t subject) {
        auto it = graph.targetNodeWrites.find(subject);
        return it == graph.targetNodeWrites.end() ? std::uint64_t{0} : it->second;
    };

    // A new session manager forgot our targets, and a sink it did not create may not come back up
    // under it: start the sink afresh.
    if (tap.sink != nullptr && tap.sinkGeneration != generation) {
        pw_proxy_destroy(tap.sink);
        tap.sink = nullptr;
    }
    if (tap.sink == nullptr) {
        // The session manager's restore-stream remembers the volume of every Audio/* node that
        // has no device routes, by node name, for good (WirePlumber 0.4.13 restore-stream.lua):
        // four lines for every tap sink ever made. A tap sink's volume is nothing to remember
        // (it never reaches our filter), so it says it has a route and is left out; the
        // state.restore-* flags say the same to the versions that read them from the node.
        pw_properties* props = pw_properties_new(
            "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, tap.sinkName.c_str(),
            PW_KEY_NODE_DESCRIPTION, tap.description.c_str(), PW_KEY_MEDIA_CLASS, "Audio/Sink",
            "audio.position", "FL,FR", "monitor.channel-volumes", "false", PW_KEY_NODE_VIRTUAL, "true",
            PW_KEY_OBJECT_LINGER, "false", PW_KEY_PRIORITY_SESSION, "1", PW_KEY_PRIORITY_DRIVER, "1",
            "device.routes", "1", "state.restore-props", "false", "state.restore-target", "false", nullptr);
        tap.sink = m_graph.createObject("adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, props);
        pw_properties_free(props);
        tap.sinkGeneration = generation;
        for (auto& [nodeId, route] : tap.routes)
            route.applied = route.confirmed = false;
    }
    if (index.nodeByName(tap.sinkName) == nullptr) return; // targets are written once it exists
    // Without a session manager nobody would act on a target, and its absence is not another
    // mixer moving our streams away.
    if (!graph.hasDefaultMetadata) return;

    // Forget routes of streams that have gone (ids are reused: check the serial).
    for (auto it = tap.routes.begin(); it != tap.routes.end();) {
        auto node = graph.nodes.find(it->first);
        bool gone = node == graph.nodes.end() || node->second.serial != it->second.serial;
        it = gone ? tap.routes.erase(it) : std::next(it);
    }
    tap.unmovable.clear();

    std::vector<const Node*> streams;
    std::set<std::uint64_t> signedNow;
    for (std::int32_t pid : tap.pids) {
        const auto& ofPid = index.playbackStreams(pid);
        streams.insert(streams.end(), ofPid.begin(), ofPid.end());
        for (const Node* stream : ofPid) {
            const bool known = tap.signedStreams.count(stream->serial) != 0;
            if (known || propertiesSettled(graph, *stream)) signedNow.insert(stream->serial);
            if (known) continue;
            if (std::string signature = streamSignature(graph, *stream); !signature.empty())
                tap.signatures.insert(std::move(signature));
        }
    }
    tap.signedStreams = std::move(signedNow);
    for (const auto& [id, adoption] : tap.adopted)
        if (const Node* stream = index.node(id)) streams.push_back(stream);
    for (const Node* stream : streams) {
        const std::uint32_t id = stream->id;
        const Node& node = *stream;
        if (node.prop(PW_KEY_NODE_DONT_RECONNECT) == "true") {
            // Not moved when already linked, and destroyed if the tap it sits in goes away.
            tap.unmovable.insert(id);
            continue;
        }
        Route& route = tap.routes[id];
        route.serial = node.serial;
        auto current = graph.metadata.find({id, "target.object"});
        bool ours = current != graph.metadata.end() && current->second.value == tap.sinkName;
        if (route.applied) {
            if (route.generation != generation) {
                route.applied = route.confirmed = false;
            } else if (writesOf(id) > route.targetNodeWrites && !route.confirmed && !route.placementSeen &&
                       (ours || current == graph.metadata.end())) {
                // Before our target came back: the session manager placing the new stream from
                // what it remembers of it (restore-stream) as it appeared. Ours wins over it, it
                // is where the stream goes back to, and it is written again in case our target
                // landed after it (see below). It writes target.node alone, and once; a mixer
                // moving the stream in that instant writes target.object too (the pulse server
                // does), or writes again, and is followed as below.
                route.placementSeen = true;
                route.targetNodeWrites = writesOf(id);
                auto remembered = graph.metadata.find({id, "target.node"});
                if (remembered != graph.metadata.end()) {
                    if (!route.inherited) route.previousNode = remembered->second;
                    writeTargetNode(id, remembered->second);
                    route.targetNodeWrites += 1;
                }
                continue;
            } else if (writesOf(id) > route.targetNodeWrites) {
                // Another mixer chose a node for it since (the only target.node we write is the
                // one that was there): step aside so that its choice takes effect. A
                // target.object it wrote with it is its own and stays.
                route.movedAway = true;
                route.applied = false;
                if (ours) m_graph.setMetadata(id, "target.object", nullptr, nullptr);
                continue;
            } else if (ours) {
                route.confirmed = true;
                continue;
            } else if (route.confirmed) {
                route.movedAway = true; // another mixer moved it: follow
                route.applied = false;
                continue;
            } else {
                continue; // our write is on its way
            }
        }
        if (route.movedAway) continue;
        if (!ours && !route.inherited) {
            route.previousObject.reset();
            if (current != graph.metadata.end()) route.previousObject = current->second;
        }
        auto targetNode = graph.metadata.find({id, "target.node"});
        if (!route.inherited) route.previousNode.reset();
        if (targetNode != graph.metadata.end() && !route.inherited) route.previousNode = targetNode->second;
        m_graph.setMetadata(id, "target.object", "Spa:String", tap.sinkName.c_str());
        route.targetNodeWrites = writesOf(id);
        // WirePlumber's restore-stream stores, for the stream's key (its media role, else its
        // application), what a target write resolves to, reading target.object as a serial: our
        // sink's name resolves to nothing and erases the device the user once chose for that key
        // (a serial would store our sink, and route unrelated streams of that role into it). So
        // the stream's target.node, where the session manager placed it from that memory or a
        // mixer put it, stays under ours (target.object wins) and is written again after ours,
        // to be what the key remembers, also when the stream ends inside the tap.
        if (targetNode != graph.metadata.end()) {
            writeTargetNode(id, targetNode->second);
            route.targetNodeWrites += 1;
        }
        route.applied = true;
        route.confirmed = ours;
        route.generation = generation;
    }
}

void TapRouter::ensureLink(Links& links, std::set<std::pair<std::uint32_t, std::uint32_t>>& wanted,
                           const Port& from, const Port& to, bool* ownerDirty) {
    auto key = std::make_pair(from.id, to.id);
    wanted.insert(key);
    auto it = links.find(key);
    if (it != links.end() && !it->second->dead) return;
    if (it != links.end()) {
        it->second->destroy();
        links.erase(it);
    }
    // Passive: our links alone never keep a device running or pin the graph's rate. Not
    // lingering: they go with our connection, so a killed Halvora leaves nothing behind.
    pw_properties* props = pw_properties_new(
        PW_KEY_LINK_OUTPUT_NODE, std::to_string(from.nodeId).c_str(), PW_KEY_LINK_OUTPUT_PORT,
        std::to_string(from.id).c_str(), PW_KEY_LINK_INPUT_NODE, std::to_string(to.nodeId).c_str(),
        PW_KEY_LINK_INPUT_PORT, std::to_string(to.id).c_str(), PW_KEY_OBJECT_LINGER, "false",
        PW_KEY_LINK_PASSIVE, "true", nullptr);
    pw_proxy* proxy = m_graph.createObject("link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, props);
    pw_properties_free(props);
    if (proxy == nullptr) return;
    auto link = std::make_unique<LinkProxy>();
    link->router = this;
    link->ownerDirty = ownerDirty;
    link->proxy = proxy;
    static const pw_proxy_events events = {.version = PW_VERSION_PROXY_EVENTS,
                                           .destroy = nullptr,
                                           .bound = nullptr,
                                           .removed = &LinkProxy::onRemoved,
                                           .done = nullptr,
                                           .error = &LinkProxy::onError};
    pw_proxy_add_listener(proxy, &link->listener, &events, link.get());
    links[key] = std::move(link);
}

namespace {

/// Takes down the links not wanted any more.
template <typename Links>
void dropUnwanted(Links& links, const std::set<std::pair<std::uint32_t, std::uint32_t>>& wanted) {
    for (auto it = links.begin(); it != links.end();) {
        if (wanted.count(it->first) != 0) {
            ++it;
            continue;
        }
        it->second->destroy();
        it = links.erase(it);
    }
}

} // namespace

std::shared_ptr<TapRouter::Mix> TapRouter::mixFor(const Aggregate& aggregate) {
    std::string key = aggregate.deviceName;
    for (const std::string& channel : aggregate.channels)
        key += "," + channel;
    auto& mix = m_mixes[key];
    if (mix == nullptr) {
        mix = std::make_shared<Mix>();
        mix->key = key;
        mix->deviceName = aggregate.deviceName;
        mix->mixer = std::make_unique<DeviceMixer>(kFilterPrefix + aggregate.deviceName,
                                                   "Halvora on " + aggregate.deviceName, aggregate.channels);
    }
    return mix;
}

void TapRouter::reconcileAggregate(Aggregate& aggregate, const GraphIndex& index) {
    if (aggregate.mix == nullptr) aggregate.mix = mixFor(aggregate);
    DeviceMixer& mixer = *aggregate.mix->mixer;
    if (!mixer.connect(m_graph.core())) return;
    if (aggregate.place < 0) aggregate.place = mixer.join(aggregate.slot);
    if (aggregate.place < 0) return; // the mixer is full

    const std::uint32_t mixerNode = mixer.nodeId();
    std::set<std::pair<std::uint32_t, std::uint32_t>> wanted;
    auto tap = m_taps.find(aggregate.tap);
    const Node* sink = tap != m_taps.end() ? index.nodeByName(tap->second->sinkName) : nullptr;
    if (mixerNode != SPA_ID_INVALID && sink != nullptr) {
        for (std::size_t i = 0; i < kTapChannels.size(); ++i) {
            const Port* from = index.port(sink->id, true, true, kTapChannels[i]);
            const Port* to = index.portByName(mixerNode, false, mixer.inputPortName(aggregate.place, i));
            if (from != nullptr && to != nullptr)
                ensureLink(aggregate.links, wanted, *from, *to, &aggregate.dirty);
        }
    }
    dropUnwanted(aggregate.links, wanted);
}

void TapRouter::reconcileMix(Mix& mix, const GraphIndex& index) {
    const DeviceMixer& mixer = *mix.mixer;
    const std::uint32_t mixerNode = mixer.nodeId();
    std::set<std::pair<std::uint32_t, std::uint32_t>> wanted;
    const Node* device = index.nodeByName(mix.deviceName);
    if (mixerNode != SPA_ID_INVALID && device != nullptr) {
        for (const std::string& channel : mixer.channels()) {
            const Port* from = index.portByName(mixerNode, true, DeviceMixer::outputPortName(channel));
            const Port* to = index.port(device->id, false, false, channel);
            if (from != nullptr && to != nullptr) ensureLink(mix.links, wanted, *from, *to, nullptr);
        }
    }
    dropUnwanted(mix.links, wanted);
}

void TapRouter::connectionLost() {
    // Called before the connection's proxies go; everything is recreated on the next connection.
    m_everything = true;
    for (auto& [id, aggregate] : m_aggregates) {
        for (auto& [key, link] : aggregate->links)
            link->destroy();
        aggregate->links.clear();
        aggregate->mix.reset();
        aggregate->place = -1;
    }
    for (auto& parked : m_parked) {
        for (auto& [key, link] : parked.links)
            link->destroy();
        parked.mix->mixer->destroy();
    }
    m_parked.clear();
    for (auto& [key, mix] : m_mixes) {
        for (auto& [linkKey, link] : mix->links)
            link->destroy();
        mix->links.clear();
        mix->mixer->destroy();
    }
    m_mixes.clear();
    for (auto& [id, tap] : m_taps) {
        if (tap->sink != nullptr) pw_proxy_destroy(tap->sink);
        tap->sink = nullptr;
        tap->routes.clear();
    }
    for (auto& retiring : m_retiring)
        if (retiring.tap->sink != nullptr) pw_proxy_destroy(retiring.tap->sink);
    m_retiring.clear();
}

} // namespace halvora::pw
