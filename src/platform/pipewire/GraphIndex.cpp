/*
 * Keeps lookup tables over a graph snapshot, so that nodes, ports, links and playback streams can
 * be found by name, path, serial, pid or client without scanning it. The tables hold pointers into
 * the snapshot's own entries, and nothing here locks. The added methods read an object that is
 * already in the snapshot, while the removing ones must run while it is still there. For each
 * filed object a record keeps the keys it was filed under, so it can be taken out again even after
 * its properties have changed. A client's pid is copied into the filing of its streams, so
 * clientChanged has to follow every change to a client.
 */
#include "platform/pipewire/GraphIndex.h"

#include <algorithm>
#include <charconv>

namespace halvora::pw {

namespace {

// Gives -1 both when the node names no client and when the client is not in the snapshot, so such
// streams share one pid bucket.
std::int32_t pidOfClient(const GraphSnapshot& graph, std::uint32_t client) {
    if (client == kNoId) return -1;
    auto it = graph.clients.find(client);
    return it == graph.clients.end() ? -1 : clientPid(it->second);
}

/// Objects filed under one key are held by id: the lowest answers, as a scan in id order would.
template <typename Map, typename Key> void unfileFrom(Map& map, const Key& key, std::uint32_t id) {
    // Dropping a key with its last object keeps the rule lowestUnder relies on: a key that is
    // present has at least one object.
    auto filed = map.find(key);
    if (filed == map.end()) return;
    filed->second.erase(id);
    if (filed->second.empty()) map.erase(filed);
}

// Dereferences begin() without a check, which holds only because unfileFrom erases emptied keys.
// Null when nothing is filed under the key.
template <typename Map, typename Key>
auto lowestUnder(const Map& map, const Key& key) -> decltype(map.begin()->second.begin()->second) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.begin()->second;
}

} // namespace

std::uint32_t clientIdOf(const Node& node) {
    const std::string* clientId = findProp(node.props, "client.id");
    if (clientId == nullptr || clientId->empty()) return kNoId;
    std::uint32_t id = 0;
    auto [end, error] = std::from_chars(clientId->data(), clientId->data() + clientId->size(), id);
    // The whole text must be a number that fits 32 bits: "42" gives 42, while "42x" stops early
    // and gives kNoId, as does an overflowing value.
    if (error != std::errc() || end != clientId->data() + clientId->size()) return kNoId;
    return id;
}

std::int32_t streamPid(const GraphSnapshot& graph, const Node& node) {
    return pidOfClient(graph, clientIdOf(node));
}

// With `build` false the index starts empty and its owner reports each object as it comes. Clients
// need no pass of their own, as nodeAdded looks them up in the snapshot.
GraphIndex::GraphIndex(const GraphSnapshot& graph, bool build)
    : m_graph(graph) {
    if (!build) return;
    for (const auto& [id, node] : graph.nodes)
        nodeAdded(id);
    for (const auto& [id, port] : graph.ports)
        portAdded(id);
    for (const auto& [id, link] : graph.links)
        linkAdded(id);
}

void GraphIndex::nodeAdded(std::uint32_t id) {
    // Also makes this the call for a node whose properties changed: the old keys come from
    // m_filed, not from the node, so no entry is left under a former name.
    nodeRemoving(id); // filed again as it is now
    auto it = m_graph.nodes.find(id);
    if (it == m_graph.nodes.end()) return;
    const Node& node = it->second;
    Filed filed;
    if (const std::string* name = findProp(node.props, "node.name")) {
        filed.name = *name;
        m_nodesByName[*name].emplace(id, &node);
    }
    if (const std::string* path = findProp(node.props, "object.path")) {
        filed.path = *path;
        m_nodesByPath[*path].emplace(id, &node);
    }
    filed.serial = node.serial;
    m_nodesBySerial[node.serial].emplace(id, &node);
    const std::string* mediaClass = findProp(node.props, "media.class");
    // rfind from position 0 tests the prefix only, so a sink whose name starts with kTapSinkPrefix
    // stays out of m_sinks but can still be found by name, path and serial.
    filed.sink =
        mediaClass != nullptr && *mediaClass == "Audio/Sink" && filed.name.rfind(kTapSinkPrefix, 0) != 0;
    if (filed.sink) m_sinks.emplace(id, &node);
    filed.stream = mediaClass != nullptr &&
                   (*mediaClass == "Stream/Output/Audio" || *mediaClass == "Stream/Input/Audio");
    if (filed.stream) m_audioStreams.emplace(id, &node);
    if (mediaClass != nullptr && *mediaClass == "Stream/Output/Audio") {
        filed.playback = true;
        filed.client = clientIdOf(node);
        // The pid is remembered because the client may have changed or gone by the time the stream
        // is unfiled.
        filed.pid = pidOfClient(m_graph, filed.client);
        filePlayback(node, filed.pid);
        if (filed.client != kNoId) m_playbackOfClient[filed.client].insert(id);
    }
    m_filed.emplace(id, std::move(filed));
}

void GraphIndex::nodeRemoving(std::uint32_t id) {
    auto it = m_filed.find(id);
    if (it == m_filed.end()) return;
    // A reference into m_filed, so the record itself is erased last. A node that had no name or
    // path has no entry under that key, and unfileFrom then changes nothing.
    const Filed& filed = it->second;
    unfileFrom(m_nodesByName, filed.name, id);
    unfileFrom(m_nodesByPath, filed.path, id);
    unfileFrom(m_nodesBySerial, filed.serial, id);
    if (filed.sink) m_sinks.erase(id);
    if (filed.stream) m_audioStreams.erase(id);
    if (filed.playback) {
        unfilePlayback(id, filed.pid);
        if (auto streams = m_playbackOfClient.find(filed.client); streams != m_playbackOfClient.end()) {
            streams->second.erase(id);
            if (streams->second.empty()) m_playbackOfClient.erase(streams);
        }
    }
    m_filed.erase(it);
}

void GraphIndex::filePlayback(const Node& node, std::int32_t pid) {
    auto& streams = m_playbackByPid[pid];
    // Keeps each pid's list in id order: with 3 and 9 filed, 5 goes in before 9.
    auto at = std::lower_bound(streams.begin(), streams.end(), node.id,
                               [](const Node* a, std::uint32_t id) { return a->id < id; });
    streams.insert(at, &node);
}

// Reads the id through every pointer in the list, so the nodes filed there must still exist in the
// snapshot.
void GraphIndex::unfilePlayback(std::uint32_t id, std::int32_t pid) {
    auto streams = m_playbackByPid.find(pid);
    if (streams == m_playbackByPid.end()) return;
    std::erase_if(streams->second, [id](const Node* node) { return node->id == id; });
    if (streams->second.empty()) m_playbackByPid.erase(streams);
}

// Call once the snapshot holds the client's new state, or no longer holds the client. A stream
// announced before its client sits under -1; when the client appears with pid 1200, the stream
// moves from -1 to 1200.
void GraphIndex::clientChanged(std::uint32_t id) {
    auto streams = m_playbackOfClient.find(id);
    if (streams == m_playbackOfClient.end()) return;
    const std::int32_t pid = pidOfClient(m_graph, id);
    for (std::uint32_t stream : streams->second) {
        auto filed = m_filed.find(stream);
        auto node = m_graph.nodes.find(stream);
        if (filed == m_filed.end() || node == m_graph.nodes.end() || filed->second.pid == pid) continue;
        // Both calls alter only the lists by pid, not the set of streams being walked.
        unfilePlayback(stream, filed->second.pid);
        filePlayback(node->second, pid);
        filed->second.pid = pid;
    }
}

void GraphIndex::portAdded(std::uint32_t id) {
    portRemoving(id);
    auto it = m_graph.ports.find(id);
    if (it == m_graph.ports.end()) return;
    const Port& port = it->second;
    // Both keys are copied into the record, so portRemoving never needs to read the port.
    FiledPort filed{{port.nodeId, port.output, port.monitor, port.channel},
                    {port.nodeId, port.output, port.name}};
    m_ports[filed.key].emplace(id, &port);
    m_portsByName[filed.nameKey].emplace(id, &port);
    m_filedPorts.emplace(id, std::move(filed));
}

void GraphIndex::portRemoving(std::uint32_t id) {
    auto filed = m_filedPorts.find(id);
    if (filed == m_filedPorts.end()) return;
    unfileFrom(m_ports, filed->second.key, id);
    unfileFrom(m_portsByName, filed->second.nameKey, id);
    m_filedPorts.erase(filed);
}

void GraphIndex::linkAdded(std::uint32_t id) {
    linkRemoving(id);
    auto it = m_graph.links.find(id);
    if (it == m_graph.links.end()) return;
    auto& links = m_linksFrom[it->second.outputNode];
    auto at = std::lower_bound(links.begin(), links.end(), id,
                               [](const Link* a, std::uint32_t linkId) { return a->id < linkId; });
    links.insert(at, &it->second);
    // Remembers the node the link was filed under, which is how linkRemoving finds the right list
    // from the link's id alone.
    m_linkSources.emplace(id, it->second.outputNode);
}

void GraphIndex::linkRemoving(std::uint32_t id) {
    auto source = m_linkSources.find(id);
    if (source == m_linkSources.end()) return;
    if (auto links = m_linksFrom.find(source->second); links != m_linksFrom.end()) {
        // Compares ids through the stored pointers, so the link must leave the index before it
        // leaves the snapshot.
        std::erase_if(links->second, [id](const Link* link) { return link->id == id; });
        if (links->second.empty()) m_linksFrom.erase(links);
    }
    m_linkSources.erase(source);
}

// Follows none of the stored pointers, so it does not matter whether the snapshot has been emptied
// yet.
void GraphIndex::clear() {
    m_filed.clear();
    m_nodesByName.clear();
    m_nodesByPath.clear();
    m_nodesBySerial.clear();
    m_sinks.clear();
    m_audioStreams.clear();
    m_ports.clear();
    m_portsByName.clear();
    m_filedPorts.clear();
    m_playbackByPid.clear();
    m_playbackOfClient.clear();
    m_linksFrom.clear();
    m_linkSources.clear();
}

const Node* GraphIndex::node(std::uint32_t id) const {
    auto it = m_graph.nodes.find(id);
    return it == m_graph.nodes.end() ? nullptr : &it->second;
}

const Node* GraphIndex::nodeByName(const std::string& name) const {
    return lowestUnder(m_nodesByName, name);
}

const Node* GraphIndex::nodeByPath(const std::string& path) const {
    return lowestUnder(m_nodesByPath, path);
}

const Node* GraphIndex::nodeBySerial(std::uint64_t serial) const {
    return lowestUnder(m_nodesBySerial, serial);
}

std::vector<const Port*> GraphIndex::inputPorts(std::uint32_t node) const {
    // The keys sort by node, then direction: a node's input ports are one run of them.
    std::vector<const Port*> result;
    // Starts at the least key an input port of this node can have; the walk ends at the node's
    // first output port or at the next node.
    for (auto it = m_ports.lower_bound(PortKey{node, false, false, std::string()});
         it != m_ports.end() && std::get<0>(it->first) == node && !std::get<1>(it->first); ++it)
        for (const auto& [id, port] : it->second)
            result.push_back(port);
    // The run is ordered by monitor flag and channel, so it is sorted again by id.
    std::sort(result.begin(), result.end(), [](const Port* a, const Port* b) { return a->id < b->id; });
    return result;
}

const Port* GraphIndex::port(std::uint32_t node, bool output, bool monitor,
                             const std::string& channel) const {
    return lowestUnder(m_ports, PortKey{node, output, monitor, channel});
}

const Port* GraphIndex::portByName(std::uint32_t node, bool output, const std::string& name) const {
    return lowestUnder(m_portsByName, PortNameKey{node, output, name});
}

// The reference is into the index: a list is erased when its last stream goes, so copy it before
// anything that may change the index. An unknown pid gets a shared empty list.
const std::vector<const Node*>& GraphIndex::playbackStreams(std::int32_t pid) const {
    static const std::vector<const Node*> none;
    auto it = m_playbackByPid.find(pid);
    return it == m_playbackByPid.end() ? none : it->second;
}

const std::set<std::uint32_t>& GraphIndex::playbackOfClient(std::uint32_t client) const {
    static const std::set<std::uint32_t> none;
    auto it = m_playbackOfClient.find(client);
    return it == m_playbackOfClient.end() ? none : it->second;
}

// Narrows the question to the links leaving `stream`, in id order; strayLinksAmong picks from
// those.
std::vector<std::uint32_t> GraphIndex::strayLinks(std::uint32_t stream, std::uint32_t tapSink) const {
    auto it = m_linksFrom.find(stream);
    if (it == m_linksFrom.end()) return {};
    return strayLinksAmong(m_graph, it->second, tapSink);
}

} // namespace halvora::pw
