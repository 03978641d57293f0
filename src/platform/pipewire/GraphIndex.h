#pragma once

#include "platform/pipewire/GraphModel.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace halvora::pw {

/// The process a stream node belongs to (its client's pid), -1 when unknown.
std::int32_t streamPid(const GraphSnapshot& graph, const Node& node);

/// The lookups the tap router makes many times in one pass over the graph, answered from maps
/// built once per pass: a node by name, a node's port by direction and channel, a process's
/// playback streams, a stream's outgoing links. One pass then costs the size of the graph plus
/// what each tap holds, where scanning the graph for every tap cost their product.
///
/// Holds pointers into `graph`, which must stay unchanged while the index is used.
class GraphIndex {
public:
    explicit GraphIndex(const GraphSnapshot& graph);

    const Node* node(std::uint32_t id) const;
    const Node* nodeByName(const std::string& name) const;
    const Port* port(std::uint32_t node, bool output, bool monitor, const std::string& channel) const;
    /// A node's port by direction and port.name (for nodes with several ports of one channel).
    const Port* portByName(std::uint32_t node, bool output, const std::string& name) const;
    /// Stream/Output/Audio nodes of processes, by pid, in id order.
    const std::vector<const Node*>& playbackStreams(std::int32_t pid) const;
    /// Every playback stream, by pid (-1: its process is not known yet).
    const std::unordered_map<std::int32_t, std::vector<const Node*>>& playbackByPid() const {
        return m_playbackByPid;
    }
    /// As strayLinks(graph, stream, tapSink), from the stream's own links only.
    std::vector<std::uint32_t> strayLinks(std::uint32_t stream, std::uint32_t tapSink) const;

private:
    using PortKey = std::tuple<std::uint32_t, bool, bool, std::string>;

    const GraphSnapshot& m_graph;
    std::unordered_map<std::string, const Node*> m_nodesByName;
    std::map<PortKey, const Port*> m_ports;
    std::map<std::tuple<std::uint32_t, bool, std::string>, const Port*> m_portsByName;
    std::unordered_map<std::int32_t, std::vector<const Node*>> m_playbackByPid;
    std::unordered_map<std::uint32_t, std::vector<const Link*>> m_linksFrom;
};

} // namespace halvora::pw
