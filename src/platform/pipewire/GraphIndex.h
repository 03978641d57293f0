#pragma once

#include "platform/pipewire/GraphModel.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace halvora::pw {

/// The process a stream node belongs to (its client's pid), -1 when unknown.
std::int32_t streamPid(const GraphSnapshot& graph, const Node& node);
/// The client a node says it belongs to (client.id), kNoId when it says none.
std::uint32_t clientIdOf(const Node& node);

/// The lookups the tap router makes many times in one pass over the graph: a node by name, a
/// node's port by direction and channel, a process's playback streams, a stream's outgoing links;
/// and those the view is derived with: sinks, audio streams, a node by path or serial, a node's
/// input ports.
///
/// The mirror's owner keeps it current one object at a time as the daemon reports changes (the
/// calls below), so a pass costs what the taps hold, not the size of the graph: rebuilt for
/// every pass, the index alone cost about a millisecond for 300 applications. Where the same
/// name or port key is held by several objects, the lowest id answers, as a scan in id order
/// would find.
///
/// Holds pointers into `graph`: each object is filed after it was put into the mirror (or its
/// properties replaced) and forgotten before it is erased (or its properties replaced).
class GraphIndex {
public:
    /// With `build`, files everything `graph` holds now.
    explicit GraphIndex(const GraphSnapshot& graph, bool build = true);
    GraphIndex(const GraphIndex&) = delete;
    GraphIndex& operator=(const GraphIndex&) = delete;

    void nodeAdded(std::uint32_t id);
    void nodeRemoving(std::uint32_t id);
    void portAdded(std::uint32_t id);
    void portRemoving(std::uint32_t id);
    void linkAdded(std::uint32_t id);
    void linkRemoving(std::uint32_t id);
    /// A client appeared, changed its properties (its pid) or went: its streams are filed anew.
    void clientChanged(std::uint32_t id);
    /// The mirror was emptied.
    void clear();

    const Node* node(std::uint32_t id) const;
    const Node* nodeByName(const std::string& name) const;
    const Node* nodeByPath(const std::string& path) const;
    const Node* nodeBySerial(std::uint64_t serial) const;
    /// The Audio/Sink nodes but our own tap sinks (hundreds under a client flood), by id.
    const std::map<std::uint32_t, const Node*>& sinkNodes() const { return m_sinks; }
    /// The Stream/Output/Audio and Stream/Input/Audio nodes, by id.
    const std::map<std::uint32_t, const Node*>& audioStreams() const { return m_audioStreams; }
    /// A node's input ports, by id (looked up rarely: from the port keys, not filed apart).
    std::vector<const Port*> inputPorts(std::uint32_t node) const;
    const Port* port(std::uint32_t node, bool output, bool monitor, const std::string& channel) const;
    /// A node's port by direction and port.name (for nodes with several ports of one channel).
    const Port* portByName(std::uint32_t node, bool output, const std::string& name) const;
    /// Stream/Output/Audio nodes of processes, by pid, in id order.
    const std::vector<const Node*>& playbackStreams(std::int32_t pid) const;
    /// Every playback stream, by pid (-1: its process is not known yet).
    const std::unordered_map<std::int32_t, std::vector<const Node*>>& playbackByPid() const {
        return m_playbackByPid;
    }
    /// The playback streams filed under a client.
    const std::set<std::uint32_t>& playbackOfClient(std::uint32_t client) const;
    /// As strayLinks(graph, stream, tapSink), from the stream's own links only.
    std::vector<std::uint32_t> strayLinks(std::uint32_t stream, std::uint32_t tapSink) const;

private:
    using PortKey = std::tuple<std::uint32_t, bool, bool, std::string>;
    using PortNameKey = std::tuple<std::uint32_t, bool, std::string>;
    /// The two keys a port was filed under.
    struct FiledPort {
        PortKey key;
        PortNameKey nameKey;
    };
    /// What a node was filed under, so that it is taken out of exactly that.
    struct Filed {
        std::string name;
        std::string path;
        std::uint64_t serial = 0;
        bool sink = false;
        bool stream = false;
        bool playback = false;
        std::int32_t pid = -1;
        std::uint32_t client = kNoId;
    };

    void filePlayback(const Node& node, std::int32_t pid);
    void unfilePlayback(std::uint32_t id, std::int32_t pid);

    const GraphSnapshot& m_graph;
    std::unordered_map<std::uint32_t, Filed> m_filed;
    std::unordered_map<std::string, std::map<std::uint32_t, const Node*>> m_nodesByName;
    std::unordered_map<std::string, std::map<std::uint32_t, const Node*>> m_nodesByPath;
    std::unordered_map<std::uint64_t, std::map<std::uint32_t, const Node*>> m_nodesBySerial;
    std::map<std::uint32_t, const Node*> m_sinks;
    std::map<std::uint32_t, const Node*> m_audioStreams;
    std::map<PortKey, std::map<std::uint32_t, const Port*>> m_ports;
    std::map<PortNameKey, std::map<std::uint32_t, const Port*>> m_portsByName;
    std::unordered_map<std::uint32_t, FiledPort> m_filedPorts;
    std::unordered_map<std::int32_t, std::vector<const Node*>> m_playbackByPid;
    std::unordered_map<std::uint32_t, std::set<std::uint32_t>> m_playbackOfClient;
    std::unordered_map<std::uint32_t, std::vector<const Link*>> m_linksFrom;
    std::unordered_map<std::uint32_t, std::uint32_t> m_linkSources;
};

} // namespace halvora::pw
