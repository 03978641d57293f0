#include "platform/pipewire/TapRouterParts.h"

#include "platform/pipewire/GraphIndex.h"
#include "platform/pipewire/TapSink.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>
#include <unordered_set>

namespace halvora::pw {

using namespace tap_router;

namespace {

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

/// The device a target.object value names, by serial or by name; null for anything else (our
/// own sinks, a node that went).
const Node* deviceNamedBy(const GraphIndex& index, const std::optional<MetadataValue>& target) {
    if (!target || target->value.empty()) return nullptr;
    const std::string& text = target->value;
    std::uint64_t serial = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), serial);
    const Node* node = error == std::errc() && end == text.data() + text.size() ? index.nodeBySerial(serial)
                                                                              : index.nodeByName(text);
    return node != nullptr && index.sinkNodes().count(node->id) != 0 ? node : nullptr;
}

} // namespace

bool TapRouter::routedByLiveTap(std::uint32_t nodeId) const {
    auto node = m_graph.mirror().nodes.find(nodeId);
    if (node == m_graph.mirror().nodes.end()) return false;
    return std::any_of(m_taps.begin(), m_taps.end(), [&](const auto& tap) {
        auto route = tap.second->routes.find(nodeId);
        return route != tap.second->routes.end() && route->second.serial == node->second.serial;
    });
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
    // Ours goes first: the session manager remembers the target written last, the stream's own.
    if (route.addedNode) m_graph.setMetadata(nodeId, "target.node", nullptr, nullptr);
    const auto& before = route.previousObject;
    m_graph.setMetadata(nodeId, "target.object", before ? before->type.c_str() : nullptr,
                        before ? before->value.c_str() : nullptr);
    if (route.previousNode) writeTargetNode(nodeId, *route.previousNode);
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
        pw_properties* props = tapSinkProperties(tap.sinkName, tap.description);
        tap.sink = m_graph.createObject("adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, props);
        pw_properties_free(props);
        tap.sinkGeneration = generation;
        for (auto& [nodeId, route] : tap.routes)
            route.applied = route.confirmed = false;
    }
    // Targets are written once the session manager has taken the sink up: it gives the sink its
    // ports (the monitor ones among them) as it does. Before that, WirePlumber takes a target
    // naming the sink for one that is missing and plays an already placed stream on the default
    // device until it knows the sink: unprocessed, on a device the user did not choose.
    const Node* sinkNode = index.nodeByName(tap.sinkName);
    if (sinkNode == nullptr) return;
    for (const char* channel : kTapChannels)
        if (index.port(sinkNode->id, true, true, channel) == nullptr) return;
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
                route.addedNode.reset();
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
        const bool ownNode = targetNode != graph.metadata.end() && route.addedNode == targetNode->second;
        if (!route.inherited && !ownNode) {
            route.previousNode.reset();
            route.addedNode.reset();
            if (targetNode != graph.metadata.end()) route.previousNode = targetNode->second;
        }
        m_graph.setMetadata(id, "target.object", "Spa:String", tap.sinkName.c_str());
        route.targetNodeWrites = writesOf(id);
        // WirePlumber stores, for the stream's key (its media role, else its application), what
        // a target write resolves to, reading target.object as a serial: our sink's name resolves
        // to nothing and erases the device the user once chose for that key (a serial would store
        // our sink, and route unrelated streams of that role into it). So the stream's
        // target.node, where the session manager placed it from that memory or a mixer put it,
        // stays under ours (target.object wins) and is written again after ours, to be what the
        // key remembers, also when the stream ends inside the tap. WirePlumber 0.5 places a
        // stream from that memory with a target.object (a serial) and no target.node, and so may
        // a mixer: the device it names is then written as the target.node, ours to take away.
        if (targetNode != graph.metadata.end()) {
            writeTargetNode(id, targetNode->second);
            route.targetNodeWrites += 1;
        } else if (const Node* placed = deviceNamedBy(index, route.previousObject)) {
            const MetadataValue value{"Spa:Id", std::to_string(placed->id)};
            writeTargetNode(id, value);
            route.targetNodeWrites += 1;
            route.addedNode = value;
        }
        route.applied = true;
        route.confirmed = ours;
        route.generation = generation;
    }
}

} // namespace halvora::pw
