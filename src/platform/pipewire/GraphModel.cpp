/*
 * Answers questions about a mirrored PipeWire graph: which sinks exist, where a stream should
 * play, which links double it, and which process stands behind it. The functions read the snapshot
 * without changing it and keep no state between calls, so an answer holds only for the graph as it
 * was passed in. To list processes, processKey first accepts or rejects a stream and gives it a
 * number, processes groups the accepted streams by that number, and processOf folds each group
 * into one view, asking ownTargetSink about its playback streams. That order matters, because
 * processOf relies on the checks processKey has made.
 */
#include "platform/pipewire/GraphModel.h"

#include "platform/pipewire/GraphIndex.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

namespace halvora::pw {

namespace {

// Absent and empty both come back as an empty string. Code that must tell them apart, or wants no
// copy, calls findProp instead.
std::string lookup(const Props& props, const std::string& key) {
    const std::string* value = findProp(props, key);
    return value == nullptr ? std::string() : *value;
}

bool propIs(const Props& props, const std::string& key, const char* value) {
    const std::string* held = findProp(props, key);
    return held != nullptr && *held == value;
}

// Searching backwards from position 0 can only match at the very start, so the rest of the text is
// not scanned.
bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The whole text must be a positive decimal number that fits 32 signed bits: "1234" gives 1234,
// while "", "0", "-5", "12a" and an overflowing number give nothing. Client ids are read through
// this too, so a client.id of "0" counts as not given.
std::optional<std::int32_t> parsePid(const std::string& text) {
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

bool isTrue(const std::string& text) {
    return text == "true" || text == "1";
}

// The pointer leads into graph.clients and lasts only as long as that entry. Null covers a stream
// that names no client as well as a client that is not in the mirror yet.
const Client* clientOfStream(const GraphSnapshot& graph, const Node& stream) {
    const std::string* clientId = findProp(stream.props, "client.id");
    if (clientId == nullptr) return nullptr;
    auto id = parsePid(*clientId);
    if (!id) return nullptr;
    auto it = graph.clients.find(static_cast<std::uint32_t>(*id));
    return it == graph.clients.end() ? nullptr : &it->second;
}

} // namespace

const std::string* findProp(const Props& props, const std::string& key) {
    auto it = props.find(key);
    return it == props.end() ? nullptr : &it->second;
}

std::string Node::prop(const std::string& key) const {
    return lookup(props, key);
}

std::string Client::prop(const std::string& key) const {
    return lookup(props, key);
}

// Scans in id order, so the lowest id wins when several nodes share a name.
const Node* GraphSnapshot::nodeByName(const std::string& name) const {
    for (const auto& [id, node] : nodes)
        if (node.prop("node.name") == name) return &node;
    return nullptr;
}

std::optional<std::string> GraphSnapshot::metadataValue(std::uint32_t subject, const std::string& key) const {
    auto it = metadata.find({subject, key});
    if (it == metadata.end()) return std::nullopt;
    return it->second.value;
}

std::vector<std::uint32_t> strayLinksAmong(const GraphSnapshot& graph, const std::vector<const Link*>& fromStream,
                                           std::uint32_t tapSink) {
    std::vector<std::uint32_t> stray;
    // A link that does not say who made it also carries kNoId. Without this exit, an unknown
    // session manager would match such links and they would be reported as its own.
    if (graph.sessionManagerClient == kNoId) return stray;
    bool intoTap = false;
    for (const Link* link : fromStream) {
        if (link->inputNode == tapSink) {
            intoTap = true;
        } else if (link->clientId == graph.sessionManagerClient) {
            stray.push_back(link->id);
        }
    }
    // The link into the tap may come after the others in the list, so candidates are gathered
    // first and dropped here if it never turned up. A stream linked only to a real sink plays
    // once, and that link must stay.
    if (!intoTap) stray.clear();
    return stray;
}

std::vector<std::uint32_t> strayLinks(const GraphSnapshot& graph, std::uint32_t stream, std::uint32_t tapSink) {
    std::vector<const Link*> fromStream;
    for (const auto& [id, link] : graph.links)
        if (link.outputNode == stream) fromStream.push_back(&link);
    return strayLinksAmong(graph, fromStream, tapSink);
}

// Anything but letters, digits and underscores separates tokens, so brackets, commas and spaces
// need no cases of their own: "[ FL FR ]" and "FL,FR" both give FL and FR.
std::vector<std::string> parsePositions(const std::string& text) {
    std::vector<std::string> result;
    std::string token;
    for (char c : text) {
        // std::isalnum is undefined for negative values, which a plain char can hold for bytes
        // above 127; hence the cast.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            token += c;
        } else if (!token.empty()) {
            result.push_back(token);
            token.clear();
        }
    }
    // Text such as "FL,FR" ends without a separator, so the last token is still pending here.
    if (!token.empty()) result.push_back(token);
    return result;
}

std::vector<Sink> sinks(const GraphIndex& index) {
    std::vector<Sink> result;
    for (const auto& [id, node] : index.sinkNodes()) {
        const std::string* name = findProp(node->props, "node.name");
        // The name is the sink's persistent key, so a sink without one cannot be offered.
        if (name == nullptr || name->empty() || startsWith(*name, kTapSinkPrefix)) continue;
        Sink sink;
        sink.nodeId = id;
        sink.name = *name;
        sink.description = node->prop("node.description");
        if (sink.description.empty()) sink.description = node->prop("node.nick");
        if (sink.description.empty()) sink.description = *name;
        sink.positions = parsePositions(node->prop("audio.position"));
        if (sink.positions.empty()) {
            // The playback ports say it too, in their order.
            for (const Port* port : index.inputPorts(id))
                if (!port->channel.empty()) sink.positions.push_back(port->channel);
        }
        result.push_back(std::move(sink));
    }
    return result;
}

std::vector<Sink> sinks(const GraphSnapshot& graph) {
    // The temporary index lives until the call has returned, and the resulting sinks hold copies,
    // so nothing points into it afterwards.
    return sinks(GraphIndex(graph));
}

std::optional<SinkVolume> sinkVolume(const GraphSnapshot& graph, std::uint32_t sinkNode) {
    const auto node = graph.nodes.find(sinkNode);
    if (node == graph.nodes.end()) return std::nullopt;
    // A matching card route settles the answer; the node's own volume is used only when no route
    // is found.
    if (const DeviceRoute* route = routeOfSink(graph.routes, node->second.prop("device.id"),
                                               node->second.prop("card.profile.device")))
        return route->volume;
    return node->second.volume;
}

// For {"name":"speakers"} the key is found at 1, the colon at 7 and the quotes around the value at
// 8 and 17, so the 8 characters from 9 are returned. An empty name counts as absent.
std::optional<std::string> nameFromDefaultValue(const std::string& json) {
    // The value is a small JSON object written by the session manager: {"name":"<node.name>"}.
    // Node names never contain quotes or backslashes, so a scan suffices.
    auto key = json.find("\"name\"");
    if (key == std::string::npos) return std::nullopt;
    auto colon = json.find(':', key + 6);
    if (colon == std::string::npos) return std::nullopt;
    auto open = json.find('"', colon + 1);
    if (open == std::string::npos) return std::nullopt;
    auto close = json.find('"', open + 1);
    if (close == std::string::npos || close == open + 1) return std::nullopt;
    return json.substr(open + 1, close - open - 1);
}

// Writes the form nameFromDefaultValue reads. The name goes in unescaped, so it must hold no
// quotes or backslashes.
std::string defaultValueForName(const std::string& nodeName) {
    return "{\"name\":\"" + nodeName + "\"}";
}

std::optional<std::string> defaultSinkName(const GraphSnapshot& graph) {
    // Defaults for the whole graph are filed under subject 0; entries about one stream carry that
    // stream's node id.
    auto value = graph.metadataValue(0, "default.audio.sink");
    if (!value) return std::nullopt;
    return nameFromDefaultValue(*value);
}

// Zero can mean "not found yet" because channel numbers start at 1. FL, FR gives (1, 2), FR, FL
// gives (2, 1), and FC, LFE, FL, FR gives (3, 4). A single position gives (1, 1) whatever its
// name, and an empty list falls through to (1, 2).
std::pair<std::int64_t, std::int64_t> stereoPair(const std::vector<std::string>& positions) {
    if (positions.size() == 1) return {1, 1};
    std::int64_t left = 0;
    std::int64_t right = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] == "FL" && left == 0) left = static_cast<std::int64_t>(i) + 1;
        if (positions[i] == "FR" && right == 0) right = static_cast<std::int64_t>(i) + 1;
    }
    if (left == 0 || right == 0) return {1, 2};
    return {left, right};
}

std::int32_t clientPid(const Client& client) {
    bool viaPulse = client.prop("client.api") == "pipewire-pulse";
    auto secPid = parsePid(client.prop("pipewire.sec.pid"));
    auto reported = parsePid(client.prop("application.process.id"));
    // Must come before the protocol's pid is considered: for a pulse client that is the server's
    // pid, and using it would merge all applications behind the server into one process.
    if (viaPulse) return reported.value_or(-1);
    if (secPid) return *secPid;
    return reported.value_or(-1);
}

std::string processIdentifier(const Props& props) {
    for (const char* key : {"pipewire.access.portal.app_id", "application.id"}) {
        std::string value = lookup(props, key);
        if (!value.empty()) return value;
    }
    return lookup(props, "application.process.binary");
}

std::optional<std::string> ownTargetSink(const GraphSnapshot& graph, const Node& stream) {
    return ownTargetSink(graph, GraphIndex(graph), stream);
}

// Each candidate has one of three outcomes: it is passed over for the next one, it ends the search
// without a sink, or it gives the answer. Whatever is looked up goes into `lookups` even when
// nothing is found, since a node that appears later under that key can change the answer.
std::optional<std::string> ownTargetSink(const GraphSnapshot& graph, const GraphIndex& index,
                                         const Node& stream, TargetLookups* lookups) {
    // In the session manager's order: the metadata first (where it placed the stream from what
    // it remembers for it, or another mixer moved it), then the stream's own properties;
    // target.object before the older target.node / node.target. Our own tap sinks are passed
    // over: that is where we put the stream, not where it asked to go.
    const auto metadataText = [&](const char* key) -> const std::string* {
        auto it = graph.metadata.find({stream.id, key});
        return it == graph.metadata.end() ? nullptr : &it->second.value;
    };
    struct Candidate {
        const std::string* value;
        bool byId; ///< a number names an object id, else an object serial
    };
    const Candidate candidates[] = {{metadataText("target.object"), false},
                                    {metadataText("target.node"), true},
                                    {findProp(stream.props, "target.object"), false},
                                    {findProp(stream.props, "node.target"), true}};
    for (const auto& [value, byId] : candidates) {
        if (value == nullptr || value->empty()) continue;
        // An explicit wish to follow the default ends the search, so a lower-ranked property
        // cannot override it.
        if (*value == "-1") return std::nullopt;
        std::uint64_t number = 0;
        auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), number);
        // Only text that is a number to its last character counts as one; "12-usb" is looked up as
        // a name or path.
        const bool numeric = error == std::errc() && end == value->data() + value->size();
        const Node* named = nullptr;
        if (numeric && byId) {
            // The range is checked before narrowing: 4294967301 would otherwise wrap to 5 and find
            // an unrelated node.
            if (number <= kNoId) named = index.node(static_cast<std::uint32_t>(number));
            if (lookups != nullptr) lookups->ids.push_back(number);
        } else if (numeric) {
            named = index.nodeBySerial(number);
            if (lookups != nullptr) lookups->serials.push_back(number);
        } else {
            // The first in id order that has it as its name or its path.
            named = index.nodeByName(*value);
            const Node* byPath = index.nodeByPath(*value);
            if (byPath != nullptr && (named == nullptr || byPath->id < named->id)) named = byPath;
            if (lookups != nullptr) lookups->texts.push_back(*value);
        }
        // Recorded before the checks below, because a found node matters even when it is passed
        // over or is no sink: a change to its properties could turn the answer.
        if (named != nullptr && lookups != nullptr) lookups->ids.push_back(named->id);
        if (named == nullptr) continue;
        const std::string* name = findProp(named->props, "node.name");
        if (name != nullptr && startsWith(*name, kTapSinkPrefix)) continue;
        // A target that exists but is no sink ends the search; the remaining candidates are not
        // tried.
        if (!propIs(named->props, "media.class", "Audio/Sink")) return std::nullopt;
        return name != nullptr ? *name : std::string();
    }
    return std::nullopt;
}

// The four fields keep fixed places, each closed by a separator, so the same word in different
// fields gives different signatures. With only the binary "paplay" known, the result is two
// separators, "paplay", and two more. Without the `any` flag, a stream that says nothing would
// return four bare separators and match every other silent stream.
std::string streamSignature(const GraphSnapshot& graph, const Node& stream) {
    const Client* client = nullptr;
    if (auto clientId = parsePid(stream.prop("client.id"))) {
        auto it = graph.clients.find(static_cast<std::uint32_t>(*clientId));
        if (it != graph.clients.end()) client = &it->second;
    }
    std::string signature;
    bool any = false;
    for (const char* key :
         {"pipewire.access.portal.app_id", "application.id", "application.process.binary", "application.name"}) {
        // The stream's own word first: a pulse client's stream carries what the application
        // said, its client the pulse server's connection.
        std::string value = stream.prop(key);
        if (value.empty() && client != nullptr) value = client->prop(key);
        any = any || !value.empty();
        signature += value;
        signature += '\x1f';
    }
    return any ? signature : std::string();
}

bool isSoundServerClient(const GraphSnapshot& graph, const Client& client) {
    if (client.id == graph.sessionManagerClient) return true;
    // Tested before the binary names, so a client of the pulse server counts as an application
    // even if its reported binary is one of those below. The session manager has already been
    // recognised by its id.
    if (client.prop("client.api") == "pipewire-pulse") return false;
    const std::string binary = client.prop("application.process.binary");
    for (const char* program : {"pipewire", "pipewire-pulse", "wireplumber", "pipewire-media-session"})
        if (binary == program) return true;
    return false;
}

// processOf keeps such streams from setting the recording flag, though their properties and client
// still go into the view.
bool isMonitorCapture(const Node& node) {
    return isTrue(node.prop("stream.capture.sink")) || node.prop("stream.monitor") == "true";
}

std::optional<std::int64_t> processKey(const GraphSnapshot& graph, const Node& stream, std::int32_t ownPid) {
    const std::string* mediaClass = findProp(stream.props, "media.class");
    if (mediaClass == nullptr ||
        (*mediaClass != "Stream/Output/Audio" && *mediaClass != "Stream/Input/Audio"))
        return std::nullopt;
    if (const std::string* name = findProp(stream.props, "node.name");
        name != nullptr && startsWith(*name, "com.halvora."))
        return std::nullopt;
    // Identified from the registry's few properties alone, the stream would be taken for its
    // bare binary (no application.id, no process id yet), and the application it belongs to
    // would be decided wrongly and remembered so. Its info brings a change.
    if (stream.infoPending) return std::nullopt;
    const Client* client = clientOfStream(graph, stream);
    if (client == nullptr || client->infoPending)
        return std::nullopt; // not announced yet; the next change brings it
    if (isSoundServerClient(graph, *client)) return std::nullopt;
    const std::int32_t pid = clientPid(*client);
    // Without the test for a positive pid, an `ownPid` of -1 would match every client whose pid is
    // unknown.
    if (pid > 0 && pid == ownPid) return std::nullopt;
    // Clients without a pid get a negative key of their own, so they are neither merged with each
    // other nor confused with a pid: client 57 becomes -58 and client 0 becomes -1. Widening to 64
    // bits first leaves room for the full range of ids.
    return pid > 0 ? pid : -static_cast<std::int64_t>(client->id) - 1;
}

// Each stream must have passed processKey on this same graph. That guarantees the client exists,
// which is why the pointer is dereferenced below without a check.
ProcessView processOf(const GraphSnapshot& graph, const GraphIndex& index,
                      const std::vector<const Node*>& streams, TargetLookups* lookups) {
    ProcessView view;
    Props props;
    for (const Node* stream : streams) {
        const Client& client = *clientOfStream(graph, *stream);
        view.pid = clientPid(client);
        // A client's properties come first (its later streams add none of them again); the
        // streams' application.* properties overlay them, the later stream's winning.
        if (std::find(view.clientIds.begin(), view.clientIds.end(), client.id) == view.clientIds.end()) {
            view.clientIds.push_back(client.id);
            // insert leaves keys that are already present alone, so an earlier client's value, or
            // one laid over it by an earlier stream, survives a later client.
            for (const auto& entry : client.props)
                props.insert(entry);
        }
        for (const auto& entry : stream->props)
            if (startsWith(entry.first, "application.")) props.insert_or_assign(entry.first, entry.second);
        const bool running = stream->state == NodeState::running;
        if (propIs(stream->props, "media.class", "Stream/Output/Audio")) {
            view.playbackNodes.push_back(stream->id);
            // Streams are asked in turn until one names a sink. The lookups of those that named
            // none are kept as well, since a different answer from any of them would change the
            // result.
            if (view.ownSink.empty())
                view.ownSink = ownTargetSink(graph, index, *stream, lookups).value_or("");
            view.playing = view.playing || running;
        } else if (!isMonitorCapture(*stream)) {
            view.recording = view.recording || running;
        }
    }
    view.identifier = processIdentifier(props);
    view.binary = lookup(props, "application.process.binary");
    view.name = lookup(props, "application.name");
    view.iconName = lookup(props, "application.icon-name");
    // Moved only after the fields above have been read from it.
    view.props = std::move(props);
    return view;
}

std::vector<ProcessView> processes(const GraphSnapshot& graph, const GraphIndex& index, std::int32_t ownPid) {
    // The ordered map sets the order of the result: clients without a pid come first through their
    // negative keys, then processes by rising pid. Within a key the streams stay in id order,
    // which decides whose application.* values win in processOf.
    std::map<std::int64_t, std::vector<const Node*>> byKey;
    for (const auto& [id, stream] : index.audioStreams())
        if (auto key = processKey(graph, *stream, ownPid)) byKey[*key].push_back(stream);
    std::vector<ProcessView> result;
    result.reserve(byKey.size());
    for (const auto& [key, streams] : byKey)
        result.push_back(processOf(graph, index, streams));
    return result;
}

std::vector<ProcessView> processes(const GraphSnapshot& graph, std::int32_t ownPid) {
    return processes(graph, GraphIndex(graph), ownPid);
}

} // namespace halvora::pw
