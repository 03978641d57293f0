#include "platform/pipewire/GraphIndex.h"

#include <charconv>

namespace halvora::pw {

namespace {

const std::string* findProp(const Props& props, const char* key) {
    auto it = props.find(key);
    return it == props.end() ? nullptr : &it->second;
}

} // namespace

std::int32_t streamPid(const GraphSnapshot& graph, const Node& node) {
    const std::string* clientId = findProp(node.props, "client.id");
    if (clientId == nullptr || clientId->empty()) return -1;
    std::uint32_t id = 0;
    auto [end, error] = std::from_chars(clientId->data(), clientId->data() + clientId->size(), id);
    if (error != std::errc() || end != clientId->data() + clientId->size()) return -1;
    auto it = graph.clients.find(id);
    return it == graph.clients.end() ? -1 : clientPid(it->second);
}

GraphIndex::GraphIndex(const GraphSnapshot& graph)
    : m_graph(graph) {
    m_nodesByName.reserve(graph.nodes.size());
    for (const auto& [id, node] : graph.nodes) {
        if (const std::string* name = findProp(node.props, "node.name"))
            m_nodesByName.try_emplace(*name, &node); // the lowest id wins, as a scan in id order finds
        const std::string* mediaClass = findProp(node.props, "media.class");
        if (mediaClass != nullptr && *mediaClass == "Stream/Output/Audio")
            m_playbackByPid[streamPid(graph, node)].push_back(&node);
    }
    for (const auto& [id, port] : graph.ports) {
        m_ports.try_emplace(PortKey{port.nodeId, port.output, port.monitor, port.channel}, &port);
        m_portsByName.try_emplace({port.nodeId, port.output, port.name}, &port);
    }
    for (const auto& [id, link] : graph.links)
        m_linksFrom[link.outputNode].push_back(&link);
}

const Node* GraphIndex::node(std::uint32_t id) const {
    auto it = m_graph.nodes.find(id);
    return it == m_graph.nodes.end() ? nullptr : &it->second;
}

const Node* GraphIndex::nodeByName(const std::string& name) const {
    auto it = m_nodesByName.find(name);
    return it == m_nodesByName.end() ? nullptr : it->second;
}

const Port* GraphIndex::port(std::uint32_t node, bool output, bool monitor, const std::string& channel) const {
    auto it = m_ports.find(PortKey{node, output, monitor, channel});
    return it == m_ports.end() ? nullptr : it->second;
}

const Port* GraphIndex::portByName(std::uint32_t node, bool output, const std::string& name) const {
    auto it = m_portsByName.find({node, output, name});
    return it == m_portsByName.end() ? nullptr : it->second;
}

const std::vector<const Node*>& GraphIndex::playbackStreams(std::int32_t pid) const {
    static const std::vector<const Node*> none;
    auto it = m_playbackByPid.find(pid);
    return it == m_playbackByPid.end() ? none : it->second;
}

std::vector<std::uint32_t> GraphIndex::strayLinks(std::uint32_t stream, std::uint32_t tapSink) const {
    auto it = m_linksFrom.find(stream);
    if (it == m_linksFrom.end()) return {};
    return strayLinksAmong(m_graph, it->second, tapSink);
}

} // namespace halvora::pw
