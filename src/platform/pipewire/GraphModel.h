#pragma once

#include "platform/pipewire/SinkVolume.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvora::pw {

/// The properties of one PipeWire object, as received.
using Props = std::map<std::string, std::string>;

/// A property's value where it is set, without copying it; null when it is not.
const std::string* findProp(const Props& props, const std::string& key);

class GraphIndex;

/// Node-name prefix of our per-application tap sinks; never offered as a device.
inline constexpr const char* kTapSinkPrefix = "com.halvora.tap.";
/// Node-name prefix of our filters.
inline constexpr const char* kFilterPrefix = "com.halvora.filter.";
/// An object id that names nothing (PipeWire's SPA_ID_INVALID).
inline constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

enum class NodeState { error, creating, suspended, idle, running };

struct Node {
    std::uint32_t id = 0;
    std::uint64_t serial = 0;
    Props props;
    NodeState state = NodeState::creating;
    /// Announced by the registry, whose announcement carries only a few properties, and its own
    /// info (application.id among the rest) not yet arrived.
    bool infoPending = false;
    /// A sink's own volume, from its Props param (absent until it arrives, and for other nodes).
    std::optional<SinkVolume> volume;

    std::string prop(const std::string& key) const;
    bool operator==(const Node&) const = default;
};

struct Client {
    std::uint32_t id = 0;
    std::uint64_t serial = 0;
    Props props;
    /// As for Node: the process id and the application's properties come with the info.
    bool infoPending = false;

    std::string prop(const std::string& key) const;
    bool operator==(const Client&) const = default;
};

struct Port {
    std::uint32_t id = 0;
    std::uint32_t nodeId = 0;
    bool output = false;
    bool monitor = false;
    std::string name;    ///< port.name, e.g. "playback_FL", "monitor_FL"
    std::string channel; ///< audio.channel, e.g. "FL"
    bool operator==(const Port&) const = default;
};

struct Link {
    std::uint32_t id = 0;
    std::uint32_t outputNode = 0;
    std::uint32_t outputPort = 0;
    std::uint32_t inputNode = 0;
    std::uint32_t inputPort = 0;
    /// The client that asked for the link (client.id), kNoId when not said.
    std::uint32_t clientId = kNoId;
    bool operator==(const Link&) const = default;
};

struct MetadataValue {
    std::string type;
    std::string value;
    bool operator==(const MetadataValue&) const = default;
};

/// What the backend knows of the graph: the mirror the loop thread keeps, from which it derives
/// the view it publishes.
struct GraphSnapshot {
    bool connected = false;
    /// Which connection this is (Graph::connectionNumber): a new one lists everything afresh.
    std::uint64_t connection = 0;
    /// Increments every time a new "default" metadata object appears (a session manager start).
    std::uint64_t metadataGeneration = 0;
    /// The session manager's "default" metadata exists (it goes with the session manager).
    bool hasDefaultMetadata = false;
    /// The session manager's client: the one that made the "default" metadata.
    std::uint32_t sessionManagerClient = kNoId;
    /// The graph's clock: "settings" metadata clock.force-rate when set, else clock.rate.
    std::optional<double> graphRate;
    std::map<std::uint32_t, Node> nodes;
    std::map<std::uint32_t, Client> clients;
    std::map<std::uint32_t, Port> ports;
    std::map<std::uint32_t, Link> links;
    /// The "default" metadata: (subject, key) → value.
    std::map<std::pair<std::uint32_t, std::string>, MetadataValue> metadata;
    /// The active routes of the sound cards (Audio/Device objects), by device id.
    std::map<std::uint32_t, std::vector<DeviceRoute>> routes;
    /// How often a target.node was set per subject: a session manager may act on such a write
    /// and clear it again before anyone looks, but the count remains.
    std::map<std::uint32_t, std::uint64_t> targetNodeWrites;

    const Node* nodeByName(const std::string& name) const;
    std::optional<std::string> metadataValue(std::uint32_t subject, const std::string& key) const;
};

// ---- derived views (pure; unit tested without a sound server) ----

/// The links the session manager made from `stream` to any node but `tapSink`, while the stream
/// is also linked into `tapSink`: the stream plays twice, processed and not. WirePlumber 0.4.13
/// leaves such a link when a stream is moved while its link to the previous sink is still being
/// made (seen when the tap sink comes back right after the stream fell back to the default). Links
/// made by anyone else (a patchbay, the user) are not listed.
std::vector<std::uint32_t> strayLinks(const GraphSnapshot& graph, std::uint32_t stream, std::uint32_t tapSink);
/// As strayLinks, given the links out of the stream.
std::vector<std::uint32_t> strayLinksAmong(const GraphSnapshot& graph, const std::vector<const Link*>& fromStream,
                                           std::uint32_t tapSink);

/// A sink that can be offered as an output device.
struct Sink {
    std::uint32_t nodeId = 0;
    std::string name;                   ///< node.name: the persistent UID
    std::string description;            ///< node.description (node.nick, node.name as fall-backs)
    std::vector<std::string> positions; ///< channel positions in port order
    bool operator==(const Sink&) const = default;
};

/// Sinks in the graph's order (by global id), our own tap sinks excluded.
std::vector<Sink> sinks(const GraphIndex& index);
/// As above, on an index built for the call.
std::vector<Sink> sinks(const GraphSnapshot& graph);

/// Where a sink's own volume lives: the card's route it plays through, else the sink's Props.
/// Absent when neither has arrived (or the node is no sink of ours to follow).
std::optional<SinkVolume> sinkVolume(const GraphSnapshot& graph, std::uint32_t sinkNode);

/// The node name held by a "default.*" metadata value: {"name":"speakers"} → speakers. Absent
/// for anything that is not such an object.
std::optional<std::string> nameFromDefaultValue(const std::string& json);
/// The JSON value that names `nodeName` in the defaults metadata.
std::string defaultValueForName(const std::string& nodeName);

/// The sink WirePlumber currently plays to by default, as a node name.
std::optional<std::string> defaultSinkName(const GraphSnapshot& graph);

/// 1-based channel numbers of the front-left/front-right pair of a channel layout; (1, 2) when
/// either is missing; the same number twice for a mono layout.
std::pair<std::int64_t, std::int64_t> stereoPair(const std::vector<std::string>& positions);

/// Parses an audio.position list as written in node properties: "[ FL FR ]", "FL,FR".
std::vector<std::string> parsePositions(const std::string& text);

/// One operating-system process that has audio streams in the graph.
struct ProcessView {
    std::int32_t pid = -1;
    std::string identifier; ///< the application identifier (see processIdentifier)
    std::string binary;     ///< application.process.binary, may be empty
    std::string name;       ///< application.name, may be empty
    std::string iconName;   ///< application.icon-name, may be empty
    bool playing = false;   ///< one of its playback streams is running
    bool recording = false; ///< one of its capture streams (not a monitor capture) is running
    std::vector<std::uint32_t> playbackNodes; ///< ids of its Stream/Output/Audio nodes
    std::vector<std::uint32_t> clientIds;
    /// The sink its playback streams asked for themselves (ownTargetSink of the first that asks),
    /// empty when they play wherever the session manager sends them.
    std::string ownSink;
    /// Its clients' properties overlaid by its streams' application.* properties.
    Props props;
    bool operator==(const ProcessView&) const = default;
};

/// The real pid of a client: the pid the protocol saw for native clients; for clients of the
/// pulse server (which all share that server's pid) the pid the application reported.
std::int32_t clientPid(const Client& client);

/// The identifier that stands in for a bundle identifier: the sandbox (portal) app id, else the
/// application's own application.id, else the binary name. `props` are the client's properties
/// overlaid by its stream's (a pulse client copies application.* onto the stream).
std::string processIdentifier(const Props& props);

/// The sink (node.name) a playback stream is meant to play on, other than ours: what the
/// "default" metadata names for it (the session manager placing it from what it remembers of
/// the application, another mixer moving it), else what it asked for with its own properties
/// (`pw-play --target`, a pulse client's chosen device). `target.object` holds a node name or
/// an object serial, `target.node`/`node.target` a node name or an object id. Absent when none
/// names a sink of the graph, and for "-1" (follow the default); our own tap sinks are passed
/// over.
std::optional<std::string> ownTargetSink(const GraphSnapshot& graph, const Node& stream);

/// What an answer of ownTargetSink was looked up by: the texts (node names or object paths), the
/// object ids and serials it asked for, and the ids of the nodes it found. The answer stands until
/// a node is added or changed that has one of those names, paths, ids or serials, or a node it
/// found changes or goes (and the stream itself changes).
struct TargetLookups {
    std::vector<std::string> texts;
    std::vector<std::uint64_t> ids;
    std::vector<std::uint64_t> serials;
    void clear() {
        texts.clear();
        ids.clear();
        serials.clear();
    }
};

/// As above, with the index's lookups; what it looked at is added to `lookups` when given.
std::optional<std::string> ownTargetSink(const GraphSnapshot& graph, const GraphIndex& index,
                                         const Node& stream, TargetLookups* lookups = nullptr);

/// What a playback stream says of the program it comes from, from its own and its client's
/// properties: the sandbox app id, application.id, the binary and application.name. Streams of
/// one program carry the same signature from process to process (each `paplay` of a beep, each
/// new instance of a player), so a new stream can be placed by it the moment it appears, before
/// the process it comes from has been identified. Empty when the stream says none of these.
std::string streamSignature(const GraphSnapshot& graph, const Node& stream);

/// The client is part of the sound service itself: the session manager, or a program of the
/// server (pipewire, its pulse server, WirePlumber) making streams of its own, such as a
/// loopback or an echo canceller. Clients of the pulse server are the applications behind it.
bool isSoundServerClient(const GraphSnapshot& graph, const Client& client);

/// Processes with at least one audio stream, ordered by pid; `ownPid`'s streams and those of the
/// sound service's own clients are left out.
std::vector<ProcessView> processes(const GraphSnapshot& graph, const GraphIndex& index, std::int32_t ownPid);
/// As above, on an index built for the call.
std::vector<ProcessView> processes(const GraphSnapshot& graph, std::int32_t ownPid);

/// Which process an audio stream is listed under by `processes`: its pid, or for a client without
/// a usable pid a number of the client's own (negative). Absent for a stream that is not listed:
/// no audio stream, one of ours, one not fully announced yet (its info or its client's), one of
/// the sound service's own clients or of `ownPid`.
std::optional<std::int64_t> processKey(const GraphSnapshot& graph, const Node& stream, std::int32_t ownPid);

/// The process whose listed streams are `streams` (all under one processKey, in id order); the
/// lookups of its ownSink are added to `lookups` when given.
ProcessView processOf(const GraphSnapshot& graph, const GraphIndex& index,
                      const std::vector<const Node*>& streams, TargetLookups* lookups = nullptr);

/// The stream is a capture of a sink's monitor (a meter, a recorder of what plays), not a
/// microphone user.
bool isMonitorCapture(const Node& node);

} // namespace halvora::pw
