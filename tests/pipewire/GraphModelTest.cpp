// What the backend derives from the graph's properties: devices, defaults, layouts, processes.

#include "platform/pipewire/GraphModel.h"
#include "platform/pipewire/GraphIndex.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace halvora::pw {
namespace {

// The tests build a graph by hand, as maps of nodes, ports, links, clients and metadata keyed by
// id, and check what the model's functions derive from it, so no daemon is needed. A stream leads
// to its process through its client.id property and that client's properties, which is why most
// graphs hold both. Some questions can also be put to an index over the same graph, and its
// answers are held against a plain scan, against fixed values, or against an index built anew. An
// index reads the graph it was made from, so that graph has to stay alive and be changed in step
// with it.
Node node(std::uint32_t id, Props props, NodeState state = NodeState::idle) {
    Node n;
    n.id = id;
    // The serial differs from the id on purpose: node 31 has serial 1031, so a lookup that mixes
    // up the two finds nothing or the wrong node.
    n.serial = id + 1000;
    n.props = std::move(props);
    n.state = state;
    return n;
}

// Builds a client that counts as complete; a test that needs one whose info is still on its way
// sets infoPending afterwards.
Client client(std::uint32_t id, Props props) {
    Client c;
    c.id = id;
    c.props = std::move(props);
    return c;
}

// The media class alone does not make a device: a sink whose name starts with com.halvora.tap. is
// a tap and stays out of the list.
TEST(GraphModel, SinksAreDevicesButTapsSourcesAndStreamsAreNot) {
    GraphSnapshot g;
    g.nodes[30] = node(30, {{"media.class", "Audio/Sink"},
                            {"node.name", "speakers"},
                            {"node.description", "Speakers"},
                            {"audio.position", "[ FL FR ]"}});
    g.nodes[31] = node(31, {{"media.class", "Audio/Sink"}, {"node.name", "com.halvora.tap.abc"}});
    g.nodes[32] = node(32, {{"media.class", "Audio/Source"}, {"node.name", "mic"}});
    g.nodes[33] = node(33, {{"media.class", "Stream/Output/Audio"}, {"node.name", "app"}});
    g.nodes[34] = node(34, {{"media.class", "Audio/Sink"}, {"node.name", "hdmi"}, {"node.nick", "HDMI"}});
    g.ports[40] = Port{40, 34, false, false, "playback_FL", "FL"};
    g.ports[41] = Port{41, 34, false, false, "playback_FR", "FR"};
    // A monitor port repeats a channel of the sink. Counted with the others it would turn the
    // layout into FL, FR, FL.
    g.ports[42] = Port{42, 34, true, true, "monitor_FL", "FL"};

    auto list = sinks(g);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (Sink{30, "speakers", "Speakers", {"FL", "FR"}}));
    // Without a description or position property: the nick, and the playback ports' channels.
    EXPECT_EQ(list[1], (Sink{34, "hdmi", "HDMI", {"FL", "FR"}}));
}

// A stream (node 50) in our tap (node 60) that the session manager (client 31) also left linked to
// the speakers (node 70) plays twice; links of anyone else, and a stream not yet in the tap, are
// not ours to take down.
TEST(GraphModel, StrayLinksAreTheSessionManagersLinksOfATappedStreamToAnyOtherNode) {
    // The port numbers are only derived from the link's id to keep links apart: link 3 runs from
    // port 503 to port 603. The nodes at both ends and the client that made the link decide the
    // result.
    const auto link = [](std::uint32_t id, std::uint32_t from, std::uint32_t to, std::uint32_t client) {
        return Link{id, from, 500 + id, to, 600 + id, client};
    };
    struct Case {
        const char* what;
        std::vector<Link> links;
        std::uint32_t sessionManager;
        std::vector<std::uint32_t> stray;
    };
    // Each case but the second lacks one condition for a stray link. In the second, links 1 and 2
    // put stream 50 into the tap, and 3 and 4 lead it to node 70 by the same client 31, so 3 and 4
    // are stray. An unknown client, on the link or as the session manager, never counts as a
    // match, since taking down a link of unknown origin could break someone else's routing.
    const Case cases[] = {
        {"only in the tap", {link(1, 50, 60, 31), link(2, 50, 60, 31)}, 31, {}},
        {"in the tap and on the speakers",
         {link(1, 50, 60, 31), link(2, 50, 60, 31), link(3, 50, 70, 31), link(4, 50, 70, 31)},
         31,
         {3, 4}},
        {"on the speakers only (not yet moved in)", {link(3, 50, 70, 31), link(4, 50, 70, 31)}, 31, {}},
        {"a patchbay's extra link", {link(1, 50, 60, 31), link(3, 50, 70, 44)}, 31, {}},
        {"another stream's link", {link(1, 50, 60, 31), link(3, 51, 70, 31)}, 31, {}},
        {"no session manager known", {link(1, 50, 60, 31), link(3, 50, 70, 31)}, kNoId, {}},
        {"the client of a link not said", {link(1, 50, 60, 31), link(3, 50, 70, kNoId)}, 31, {}},
    };
    for (const Case& c : cases) {
        GraphSnapshot g;
        g.sessionManagerClient = c.sessionManager;
        for (const Link& l : c.links)
            g.links[l.id] = l;
        EXPECT_EQ(strayLinks(g, 50, 60), c.stray) << c.what;
        // The same question goes to the scan and to the index, so the two implementations cannot
        // drift apart unnoticed.
        EXPECT_EQ(GraphIndex(g).strayLinks(50, 60), c.stray) << c.what << " (indexed)";
    }
}

// The router's lookups: by name the first node in id order, ports told apart by direction, monitor
// and channel, and a process's playback streams only (not its captures, not another client's).
TEST(GraphModel, TheIndexAnswersAsAScanOfTheGraphWould) {
    // The graph holds the awkward cases: two sinks with one name, a capture stream (51) beside the
    // playback streams of the same client, and a stream (54) whose client id "9x" is not a number.
    GraphSnapshot g;
    g.clients[5] = client(5, {{"pipewire.sec.pid", "700"}});
    g.clients[6] = client(6, {{"pipewire.sec.pid", "800"}});
    g.nodes[30] = node(30, {{"media.class", "Audio/Sink"}, {"node.name", "speakers"}});
    g.nodes[31] = node(31, {{"media.class", "Audio/Sink"}, {"node.name", "speakers"}});
    g.nodes[50] = node(50, {{"media.class", "Stream/Output/Audio"}, {"client.id", "5"}});
    g.nodes[51] = node(51, {{"media.class", "Stream/Input/Audio"}, {"client.id", "5"}});
    g.nodes[52] = node(52, {{"media.class", "Stream/Output/Audio"}, {"client.id", "6"}});
    g.nodes[53] = node(53, {{"media.class", "Stream/Output/Audio"}, {"client.id", "5"}});
    g.nodes[54] = node(54, {{"media.class", "Stream/Output/Audio"}, {"client.id", "9x"}});
    g.ports[40] = Port{40, 30, false, false, "playback_FL", "FL"};
    g.ports[41] = Port{41, 30, true, true, "monitor_FL", "FL"};
    g.ports[42] = Port{42, 30, false, false, "playback_FR", "FR"};

    const GraphIndex index(g);
    // Checked first, because the next line reads through the pointer.
    ASSERT_NE(index.nodeByName("speakers"), nullptr);
    EXPECT_EQ(index.nodeByName("speakers")->id, g.nodeByName("speakers")->id);
    EXPECT_EQ(index.nodeByName("hdmi"), nullptr);
    struct PortCase {
        bool output, monitor;
        const char* channel;
        std::uint32_t port; // 0: none
    };
    // The last two cases ask for a port that nearly exists: an FL output that is no monitor, and a
    // monitor for FR. Neither may fall back to a similar port.
    for (const PortCase& c :
         {PortCase{false, false, "FL", 40}, PortCase{true, true, "FL", 41}, PortCase{false, false, "FR", 42},
          PortCase{true, false, "FL", 0}, PortCase{true, true, "FR", 0}}) {
        const Port* port = index.port(30, c.output, c.monitor, c.channel);
        EXPECT_EQ(port != nullptr ? port->id : 0u, c.port) << c.output << c.monitor << c.channel;
    }
    // Keeps the order in which the index returns the streams, so the comparisons below check the
    // id order as well as the members.
    const auto ids = [&](std::int32_t pid) {
        std::vector<std::uint32_t> result;
        for (const Node* n : index.playbackStreams(pid))
            result.push_back(n->id);
        return result;
    };
    // Stream 51 belongs to the same process but records, so it is left out, and 52 is another
    // client's.
    EXPECT_EQ(ids(700), (std::vector<std::uint32_t>{50, 53}));
    EXPECT_EQ(ids(800), (std::vector<std::uint32_t>{52}));
    // A stream whose client cannot be found is kept under process id -1 rather than dropped.
    EXPECT_EQ(ids(-1), (std::vector<std::uint32_t>{54}));
    EXPECT_TRUE(ids(900).empty());
}

// The index the mirror's owner keeps current, object by object, as the daemon reports changes:
// after every step it answers as one built afresh from the mirror would (names held twice, a
// stream seen before its client, a client whose pid changes or that goes, properties replaced,
// ids reused, objects removed).
TEST(GraphModel, AnIndexKeptCurrentAnswersAsOneBuiltAfresh) {
    using Step = std::function<void(GraphSnapshot&, GraphIndex&)>;
    // The mirror is written first and the index told afterwards, because the index gets only the
    // id and has to look the node up. Used on an id that is taken, this replaces the node without
    // a removal, and the index must then forget what it had filed under the old properties.
    const auto addNode = [](std::uint32_t id, Props props) {
        return [id, props](GraphSnapshot& g, GraphIndex& index) {
            g.nodes[id] = node(id, props);
            index.nodeAdded(id);
        };
    };
    // The same call serves for a new client and for a changed one. Either way the index has to
    // file that client's streams under the new process id, including streams that arrived before
    // it.
    const auto setClient = [](std::uint32_t id, const char* pid) {
        return [id, pid](GraphSnapshot& g, GraphIndex& index) {
            g.clients[id] = client(id, {{"pipewire.sec.pid", pid}});
            index.clientChanged(id);
        };
    };
    // Nodes, ports and links are announced before they are erased, while the index can still read
    // what it filed them under. A client is the other way round: it is reported after the erase,
    // so the index finds it missing. The id may belong to any kind of object, so a removal call
    // for a kind that has no such id must do nothing.
    const auto removeObject = [](std::uint32_t id) {
        return [id](GraphSnapshot& g, GraphIndex& index) {
            index.nodeRemoving(id);
            index.portRemoving(id);
            index.linkRemoving(id);
            g.nodes.erase(id);
            g.ports.erase(id);
            g.links.erase(id);
            if (g.clients.erase(id) != 0) index.clientChanged(id);
        };
    };
    const auto addPort = [](Port port) {
        return [port](GraphSnapshot& g, GraphIndex& index) {
            g.ports[port.id] = port;
            index.portAdded(port.id);
        };
    };
    const auto addLink = [](std::uint32_t id, std::uint32_t from, std::uint32_t to, std::uint32_t client) {
        return [=](GraphSnapshot& g, GraphIndex& index) {
            g.links[id] = Link{id, from, 0, to, 0, client};
            index.linkAdded(id);
        };
    };
    const Props playback5 = {{"media.class", "Stream/Output/Audio"}, {"client.id", "5"}, {"node.name", "a"}};
    // The steps build on each other and their order matters. Stream 50 comes before client 5, so
    // it starts without a process, moves to 700 when the client arrives and to 701 when the client
    // changes. Sink 30 comes after 31 and takes over the shared name as the lower id, and its
    // removal must give the name back to 31.
    const std::vector<std::pair<const char*, Step>> steps = {
        {"a sink", addNode(31, {{"media.class", "Audio/Sink"}, {"node.name", "speakers"}})},
        {"a second sink of that name, lower id",
         addNode(30, {{"media.class", "Audio/Sink"}, {"node.name", "speakers"}})},
        {"a tap sink", addNode(32, {{"media.class", "Audio/Sink"}, {"node.name", "com.halvora.tap.x"}})},
        {"a stream before its client", addNode(50, playback5)},
        {"its client", setClient(5, "700")},
        {"a second stream of it", addNode(53, playback5)},
        {"another client's stream",
         addNode(52, {{"media.class", "Stream/Output/Audio"}, {"client.id", "6"}})},
        {"the other client", setClient(6, "800")},
        {"the client's pid changes", setClient(5, "701")},
        {"a stream's properties replaced: now a capture",
         addNode(53, {{"media.class", "Stream/Input/Audio"}, {"client.id", "5"}, {"node.name", "b"}})},
        {"ports",
         [&](GraphSnapshot& g, GraphIndex& index) {
             // Sink 30 gets a playback and a monitor port for the same channel, and the tap has a
             // monitor port only, so its list of input ports stays empty.
             for (const Port& p : {Port{40, 30, false, false, "playback_FL", "FL"},
                                   Port{41, 30, true, true, "monitor_FL", "FL"},
                                   Port{43, 32, true, true, "monitor_FL", "FL"}})
                 addPort(p)(g, index);
         }},
        {"links into the tap and beside it",
         [&](GraphSnapshot& g, GraphIndex& index) {
             // Stream 50 is now in tap 32 and also on sink 30, which makes link 61 stray until a
             // later step removes it. Stream 52 is on the sink alone, so its link 62 is not stray.
             addLink(60, 50, 32, 31)(g, index);
             addLink(61, 50, 30, 31)(g, index);
             addLink(62, 52, 30, 31)(g, index);
         }},
        {"a link goes", removeObject(61)},
        {"a port goes", removeObject(40)},
        {"the lower sink goes", removeObject(30)},
        {"its id is reused by a stream", addNode(30, playback5)},
        {"a client goes", removeObject(6)},
        {"a stream goes", removeObject(50)},
    };

    GraphSnapshot g;
    g.sessionManagerClient = 31;
    // Made on the empty mirror and then fed only by the calls in the steps. It goes on reading g,
    // so the steps must change this very object.
    GraphIndex kept(g, false);
    for (const auto& [what, step] : steps) {
        step(g, kept);
        // Built again after each step, so a difference is reported at the step that caused it and
        // not at the end.
        const GraphIndex fresh(g);
        // The names cover one that two sinks hold, the tap, the name a stream has before and after
        // its properties are replaced, and one that is never in the graph. An absent node compares
        // as 0 on both sides.
        for (const char* name : {"speakers", "com.halvora.tap.x", "a", "b", "none"}) {
            const Node* a = kept.nodeByName(name);
            const Node* b = fresh.nodeByName(name);
            EXPECT_EQ(a != nullptr ? a->id : 0u, b != nullptr ? b->id : 0u)
                << what << ": node named " << name;
        }
        // The same flag is passed for output and monitor, which asks for the playback port and the
        // monitor port in turn.
        for (std::uint32_t n : {30u, 32u})
            for (bool output : {false, true}) {
                const Port* a = kept.port(n, output, output, "FL");
                const Port* b = fresh.port(n, output, output, "FL");
                EXPECT_EQ(a != nullptr ? a->id : 0u, b != nullptr ? b->id : 0u) << what << ": port of " << n;
                for (const char* name : {"playback_FL", "monitor_FL"}) {
                    const Port* c = kept.portByName(n, output, name);
                    const Port* d = fresh.portByName(n, output, name);
                    EXPECT_EQ(c != nullptr ? c->id : 0u, d != nullptr ? d->id : 0u)
                        << what << ": port " << name << " of " << n;
                }
            }
        const auto ids = [](const std::vector<const Node*>& streams) {
            std::vector<std::uint32_t> result;
            for (const Node* n : streams)
                result.push_back(n->id);
            return result;
        };
        // Process id 700 is still asked for after the client has moved to 701, and 800 after its
        // client has gone, so a stream left under its old process id shows up. The streams of a
        // missing client belong under -1.
        for (std::int32_t pid : {-1, 700, 701, 800})
            EXPECT_EQ(ids(kept.playbackStreams(pid)), ids(fresh.playbackStreams(pid)))
                << what << ": pid " << pid;
        // The number of groups is compared too: a group left empty by its last stream would answer
        // like a missing one above, but it is counted here.
        EXPECT_EQ(kept.playbackByPid().size(), fresh.playbackByPid().size()) << what;
        // Only the ids are compared, since both indexes read the same mirror and an equal id means
        // the same object.
        const auto keys = [](const auto& filed) {
            std::vector<std::uint32_t> result;
            for (const auto& entry : filed)
                result.push_back(entry.first);
            return result;
        };
        EXPECT_EQ(keys(kept.sinkNodes()), keys(fresh.sinkNodes())) << what << ": sinks";
        EXPECT_EQ(keys(kept.audioStreams()), keys(fresh.audioStreams())) << what << ": streams";
        const auto portIds = [](const std::vector<const Port*>& ports) {
            std::vector<std::uint32_t> result;
            for (const Port* port : ports)
                result.push_back(port->id);
            return result;
        };
        for (std::uint32_t n : {30u, 32u})
            EXPECT_EQ(portIds(kept.inputPorts(n)), portIds(fresh.inputPorts(n))) << what << ": input ports of " << n;
        // Serials follow from ids in these graphs, so 1030 first means the lower sink, then
        // nothing once it is removed, and then the stream that reuses id 30.
        for (std::uint64_t serial : {1030u, 1050u, 1053u}) {
            const Node* a = kept.nodeBySerial(serial);
            const Node* b = fresh.nodeBySerial(serial);
            EXPECT_EQ(a != nullptr ? a->id : 0u, b != nullptr ? b->id : 0u) << what << ": serial " << serial;
        }
        // Id 30 is asked for both as a stream and as a sink because it is one after the other in
        // the steps, and links filed for its first use must not count for the second.
        for (std::uint32_t stream : {30u, 50u, 52u})
            for (std::uint32_t sink : {30u, 32u})
                EXPECT_EQ(kept.strayLinks(stream, sink), fresh.strayLinks(stream, sink))
                    << what << ": links of " << stream;
    }
    // Cleared while the mirror still holds its objects, and only then is the mirror emptied, so
    // the index never refers to objects that are gone.
    kept.clear();
    g = GraphSnapshot{};
    EXPECT_EQ(kept.nodeByName("speakers"), nullptr) << "cleared";
    EXPECT_TRUE(kept.playbackByPid().empty()) << "cleared";
}

TEST(GraphModel, StereoPairComesFromTheChannelPositions) {
    struct Case {
        std::vector<std::string> positions;
        std::pair<std::int64_t, std::int64_t> pair;
    };
    // The pair gives the places of FL and FR in the list, counted from 1: in FC, LFE, FL, FR they
    // are third and fourth, hence 3 and 4. A single mono channel serves as both sides. Where no
    // left and right are named, or nothing is known, the first two channels are taken.
    const Case cases[] = {
        {{"FL", "FR"}, {1, 2}}, {{"FR", "FL"}, {2, 1}},     {{"FC", "LFE", "FL", "FR"}, {3, 4}},
        {{"MONO"}, {1, 1}},     {{"AUX0", "AUX1"}, {1, 2}}, {{}, {1, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stereoPair(c.positions), c.pair) << ::testing::PrintToString(c.positions);
}

// Brackets, blanks and commas only separate the names, alone or mixed, and an empty text gives an
// empty list instead of one empty name.
TEST(GraphModel, PositionListsParseInEitherWriting) {
    EXPECT_EQ(parsePositions("[ FL FR ]"), (std::vector<std::string>{"FL", "FR"}));
    EXPECT_EQ(parsePositions("FL,FR,LFE"), (std::vector<std::string>{"FL", "FR", "LFE"}));
    EXPECT_EQ(parsePositions("[ AUX0, AUX1 ]"), (std::vector<std::string>{"AUX0", "AUX1"}));
    EXPECT_TRUE(parsePositions("").empty());
}

TEST(GraphModel, DefaultValuesNameANode) {
    EXPECT_EQ(nameFromDefaultValue("{\"name\":\"speakers\"}"), "speakers");
    EXPECT_EQ(nameFromDefaultValue("{ \"name\": \"alsa_output.pci-0000_00_1f.3\" }"),
              "alsa_output.pci-0000_00_1f.3");
    // An empty name counts as no name, so callers never have to look for a node called "". A bare
    // word is refused as well, because the value has to be an object with a name in it.
    EXPECT_EQ(nameFromDefaultValue("{\"name\":\"\"}"), std::nullopt);
    EXPECT_EQ(nameFromDefaultValue("speakers"), std::nullopt);
    // What the backend writes as a default it must also be able to read back.
    EXPECT_EQ(nameFromDefaultValue(defaultValueForName("headphones")), "headphones");

    GraphSnapshot g;
    EXPECT_EQ(defaultSinkName(g), std::nullopt);
    // Metadata is keyed by subject and key, and subject 0 stands for the session as a whole. Both
    // keys are set to different sinks here so that the answer shows which one was read.
    g.metadata[{0, "default.audio.sink"}] = {"Spa:String:JSON", "{\"name\":\"speakers\"}"};
    g.metadata[{0, "default.configured.audio.sink"}] = {"Spa:String:JSON", "{\"name\":\"headphones\"}"};
    // The effective default is the session manager's, not the user's wish.
    EXPECT_EQ(defaultSinkName(g), "speakers");
}

TEST(GraphModel, AStreamsOwnTargetNamesASinkByNameSerialOrId) {
    // The targets to be found, and two that must not be: a tap sink and a source, which exist
    // under the names asked for but are no answer.
    GraphSnapshot g;
    g.nodes[30] = node(30, {{"media.class", "Audio/Sink"}, {"node.name", "speakers"}});
    g.nodes[31] = node(31, {{"media.class", "Audio/Sink"},
                            {"node.name", "headphones"},
                            {"object.path", "alsa:pcm:1:front:1:playback"}});
    g.nodes[32] = node(32, {{"media.class", "Audio/Sink"}, {"node.name", "com.halvora.tap.music"}});
    g.nodes[33] = node(33, {{"media.class", "Audio/Source"}, {"node.name", "microphone"}});
    struct Case {
        const char* label;
        Props props;
        std::optional<std::string> sink;
    };
    // With serials at id plus 1000, "1031" in target.object finds node 31, while "31" there finds
    // nothing, as no node has that serial; node.target does take the id. A target.object of "-1"
    // settles the matter as no target, so the node.target beside it is not read.
    const std::vector<Case> cases = {
        {"nothing asked", {}, std::nullopt},
        {"target.object by name", {{"target.object", "headphones"}}, "headphones"},
        {"target.object by serial", {{"target.object", "1031"}}, "headphones"},
        {"target.object by path", {{"target.object", "alsa:pcm:1:front:1:playback"}}, "headphones"},
        {"node.target by id", {{"node.target", "31"}}, "headphones"},
        {"node.target by name", {{"node.target", "speakers"}}, "speakers"},
        {"target.object wins", {{"target.object", "speakers"}, {"node.target", "31"}}, "speakers"},
        {"no target", {{"target.object", "-1"}, {"node.target", "31"}}, std::nullopt},
        {"a serial is not an id", {{"target.object", "31"}}, std::nullopt},
        {"gone", {{"target.object", "usb-headset"}}, std::nullopt},
        {"not a sink", {{"target.object", "microphone"}}, std::nullopt},
        {"our own tap sink", {{"target.object", "com.halvora.tap.music"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        Props props = c.props;
        props["media.class"] = "Stream/Output/Audio";
        // The stream is passed in without being added to the graph: its own properties come from
        // the argument, and the graph supplies the sinks and the metadata.
        EXPECT_EQ(ownTargetSink(g, node(50, props)), c.sink) << c.label;
    }

    // The metadata, as the session manager and other mixers write it, comes first; ours is not a
    // choice of the stream's.
    struct MetadataCase {
        const char* label;
        std::map<std::string, std::string> metadata;
        std::optional<std::string> sink;
    };
    // The stream asks for the speakers in its own properties, so each case shows what the metadata
    // does to that wish. A target naming our tap is passed over: with target.node 31 beside it the
    // headphones win, and alone it leaves the stream's own speakers. A "-1" is an answer in itself
    // and does not fall back to them.
    const std::vector<MetadataCase> written = {
        {"remembered for it", {{"target.node", "31"}}, "headphones"},
        {"moved by a mixer", {{"target.object", "1030"}}, "speakers"},
        {"under our tap", {{"target.object", "com.halvora.tap.music"}, {"target.node", "31"}}, "headphones"},
        {"ours alone", {{"target.object", "com.halvora.tap.music"}}, "speakers"},
        {"follow the default", {{"target.node", "-1"}}, std::nullopt},
    };
    for (const auto& c : written) {
        // Each case works on its own copy, so entries written for one do not carry over into the
        // next.
        GraphSnapshot withMetadata = g;
        for (const auto& [key, value] : c.metadata)
            withMetadata.metadata[{50, key}] = MetadataValue{"", value};
        const Node stream = node(50, {{"media.class", "Stream/Output/Audio"}, {"target.object", "speakers"}});
        EXPECT_EQ(ownTargetSink(withMetadata, stream), c.sink) << c.label;
    }
}

TEST(GraphModel, StreamsOfOneProgramShareASignatureFromProcessToProcess) {
    GraphSnapshot g;
    // Two runs of one native program (its client says who it is), two beeps of one pulse client
    // (the stream says it; the client is the pulse server's connection), and others.
    g.clients[10] = client(10, {{"application.process.binary", "pw-play"},
                                {"application.name", "pw-play"},
                                {"application.process.id", "100"}});
    g.clients[11] = client(11, {{"application.process.binary", "pw-play"},
                                {"application.name", "pw-play"},
                                {"application.process.id", "101"}});
    // Both pulse connections carry the server's binary, so a signature taken from the client alone
    // would be the same for every pulse application.
    g.clients[12] =
        client(12, {{"client.api", "pipewire-pulse"}, {"application.process.binary", "pipewire-pulse"}});
    g.clients[13] =
        client(13, {{"client.api", "pipewire-pulse"}, {"application.process.binary", "pipewire-pulse"}});
    const Props stream = {{"media.class", "Stream/Output/Audio"}};
    // The extra properties are merged in last, and merge takes over only keys that are not there
    // yet, so they cannot replace the media class or the client id.
    auto withClient = [&](std::uint32_t id, const char* clientId, Props more = {}) {
        Props props = stream;
        props["client.id"] = clientId;
        props.merge(more);
        return node(id, props);
    };
    const Props paplay = {{"application.process.binary", "paplay"}, {"application.name", "paplay"}};
    const auto first = streamSignature(g, withClient(50, "10"));
    // Checked first, because two empty signatures would be equal too and the next comparison would
    // prove nothing.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(streamSignature(g, withClient(51, "11")), first) << "the same program, another process";
    EXPECT_EQ(streamSignature(g, withClient(52, "12", paplay)),
              streamSignature(g, withClient(53, "13", paplay)))
        << "two beeps of one pulse client";
    EXPECT_NE(streamSignature(g, withClient(52, "12", paplay)), first);
    // The stream's own name goes before that of its client: client 11 alone would give the same
    // signature as the first stream.
    EXPECT_NE(streamSignature(g, withClient(54, "11", {{"application.name", "Other"}})), first)
        << "a stream that names another application";
    EXPECT_NE(streamSignature(g, withClient(55, "11", {{"application.id", "org.example.Tone"}})), first);
    // Without a client or a name of its own a stream gets the empty signature, which therefore
    // means unknown and not a program that such streams share.
    EXPECT_EQ(streamSignature(g, node(56, stream)), "") << "a stream that says nothing of itself";
}

TEST(GraphModel, ClientPidIsTheRealProcess) {
    struct Case {
        const char* label;
        Props props;
        std::int32_t pid;
    };
    // For a native client the id in pipewire.sec.pid wins over the reported one, which can be a
    // number from inside a namespace, such as 7 for process 4242. Behind the pulse server it is
    // the server's own id (900), so only the reported one counts, and without it the answer is -1
    // rather than 900. "12x" gives -1 too, not 12: the whole text has to be a number.
    const Case cases[] = {
        {"native", {{"pipewire.sec.pid", "4242"}, {"application.process.id", "4242"}}, 4242},
        {"native in a namespace", {{"pipewire.sec.pid", "4242"}, {"application.process.id", "7"}}, 4242},
        {"pulse",
         {{"client.api", "pipewire-pulse"}, {"pipewire.sec.pid", "900"}, {"application.process.id", "5151"}},
         5151},
        {"pulse without a pid", {{"client.api", "pipewire-pulse"}, {"pipewire.sec.pid", "900"}}, -1},
        {"reported only", {{"application.process.id", "77"}}, 77},
        {"garbage", {{"pipewire.sec.pid", "12x"}}, -1},
        {"nothing", {}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clientPid(client(1, c.props)), c.pid) << c.label;
}

TEST(GraphModel, IdentifierPrefersTheSandboxIdThenTheAppsOwnThenTheBinary) {
    struct Case {
        Props props;
        std::string identifier;
    };
    // Each case drops the strongest property of the one before, so the next in rank has to step
    // in, down to the empty identifier when nothing is known.
    const Case cases[] = {
        {{{"pipewire.access.portal.app_id", "org.mozilla.firefox"},
          {"application.id", "firefox"},
          {"application.process.binary", "firefox-bin"}},
         "org.mozilla.firefox"},
        {{{"application.id", "org.gnome.Rhythmbox3"}, {"application.process.binary", "rhythmbox"}},
         "org.gnome.Rhythmbox3"},
        {{{"application.process.binary", "mpv"}}, "mpv"},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(processIdentifier(c.props), c.identifier) << ::testing::PrintToString(c.props);
}

TEST(GraphModel, ProcessesGroupStreamsByPidAndReadTheirStates) {
    GraphSnapshot g;
    // Player (pid 100) with a playing and an idle stream, on two connections.
    g.clients[10] = client(10, {{"pipewire.sec.pid", "100"}, {"application.process.binary", "player"}});
    // The second connection has the same process id, so its stream must join the first entry and
    // not make a second one.
    g.clients[11] = client(11, {{"pipewire.sec.pid", "100"}, {"application.process.binary", "player"}});
    g.nodes[50] = node(50, {{"media.class", "Stream/Output/Audio"}, {"client.id", "10"}}, NodeState::running);
    g.nodes[51] = node(51, {{"media.class", "Stream/Output/Audio"}, {"client.id", "11"}}, NodeState::idle);
    // A pulse client (pid 200 via the pulse server) recording from a microphone.
    g.clients[12] = client(
        12,
        {{"client.api", "pipewire-pulse"}, {"pipewire.sec.pid", "900"}, {"application.process.id", "200"}});
    // The application's id and name stand on the stream here, not on its client, and still have to
    // reach the process entry.
    g.nodes[52] = node(52,
                       {{"media.class", "Stream/Input/Audio"},
                        {"client.id", "12"},
                        {"application.id", "org.example.Call"},
                        {"application.name", "Call"}},
                       NodeState::running);
    // A meter (pid 300) capturing a sink's monitor, and our own process (pid 1).
    g.clients[13] = client(13, {{"pipewire.sec.pid", "300"}, {"application.process.binary", "meter"}});
    // It records like the pulse client above, but stream.capture.sink says it takes a sink's
    // output, so the process is listed without counting as recording.
    g.nodes[53] = node(
        53, {{"media.class", "Stream/Input/Audio"}, {"client.id", "13"}, {"stream.capture.sink", "true"}},
        NodeState::running);
    g.clients[14] = client(14, {{"pipewire.sec.pid", "1"}});
    g.nodes[54] = node(54, {{"media.class", "Stream/Output/Audio"}, {"client.id", "14"}}, NodeState::running);
    // A client without streams is no audio process.
    g.clients[15] = client(15, {{"pipewire.sec.pid", "400"}});

    // The second argument is our own process id: client 14 has pid 1, so its running stream is
    // left out. Five clients thus give three entries, in the order of their process ids.
    auto list = processes(g, 1);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].pid, 100);
    EXPECT_EQ(list[0].identifier, "player");
    EXPECT_TRUE(list[0].playing);
    EXPECT_FALSE(list[0].recording);
    EXPECT_EQ(list[0].playbackNodes, (std::vector<std::uint32_t>{50, 51}));
    EXPECT_EQ(list[0].clientIds, (std::vector<std::uint32_t>{10, 11}));
    EXPECT_EQ(list[1].pid, 200);
    EXPECT_EQ(list[1].identifier, "org.example.Call");
    EXPECT_EQ(list[1].name, "Call");
    EXPECT_FALSE(list[1].playing);
    EXPECT_TRUE(list[1].recording);
    EXPECT_EQ(list[2].pid, 300);
    EXPECT_FALSE(list[2].recording) << "a monitor capture does not use the microphone";

    // When the player's running stream pauses, the process no longer plays.
    g.nodes[50].state = NodeState::idle;
    EXPECT_FALSE(processes(g, 1)[0].playing);
}

TEST(GraphModel, StreamsWaitForTheirOwnAndTheirClientsInfo) {
    // The registry announces a client and its stream with a few properties only; application.id
    // and the process id arrive with each object's info. Until both have, the stream is no
    // process yet: identified early, it would be taken for its bare binary.
    struct Case {
        const char* what;
        bool clientPending;
        bool nodePending;
        std::size_t processes;
    };
    // All four combinations are tried, because each of the two waits must be enough by itself to
    // hold the stream back.
    for (const Case& c :
         {Case{"both announced", false, false, 1}, Case{"client info pending", true, false, 0},
          Case{"node info pending", false, true, 0}, Case{"both pending", true, true, 0}}) {
        GraphSnapshot g;
        g.clients[10] = client(10, {{"pipewire.sec.pid", "100"}, {"application.process.binary", "pw-cat"}});
        g.clients[10].infoPending = c.clientPending;
        g.nodes[50] = node(50,
                           {{"media.class", "Stream/Output/Audio"},
                            {"client.id", "10"},
                            {"application.id", "org.example.Player"}},
                           NodeState::running);
        g.nodes[50].infoPending = c.nodePending;
        // The stream's state is running in every case, so only the pending info can keep the
        // process out of the list.
        auto list = processes(g, 1);
        ASSERT_EQ(list.size(), c.processes) << c.what;
        if (!list.empty()) {
            // The client's binary is pw-cat. The identifier has to come from the stream's
            // application.id, which is what the waiting is for.
            EXPECT_EQ(list[0].identifier, "org.example.Player") << c.what;
        }
    }
}

TEST(GraphModel, TheSoundServicesOwnStreamsAreNoApplications) {
    // A loopback or an echo canceller inside the daemon, the pulse server or the session
    // manager plays and records too; the user's applications are the clients they serve.
    struct Case {
        const char* what;
        Props client;
        bool sessionManager;
        bool listed;
    };
    // A service is known either by its binary or, as in the fourth case, by being the client
    // recorded as the session manager, even if it names no binary. The pulse application shares
    // the security pid 51 with the server's own module, so that number must not decide: its own
    // binary and process id make it an application.
    const Case cases[] = {
        {"the daemon",
         {{"pipewire.sec.pid", "50"}, {"application.process.binary", "pipewire"}},
         false,
         false},
        {"the pulse server's own module",
         {{"pipewire.sec.pid", "51"}, {"application.process.binary", "pipewire-pulse"}},
         false,
         false},
        {"the session manager by binary",
         {{"pipewire.sec.pid", "52"}, {"application.process.binary", "wireplumber"}},
         false,
         false},
        {"the session manager by its metadata", {{"pipewire.sec.pid", "53"}}, true, false},
        {"an application behind the pulse server",
         {{"client.api", "pipewire-pulse"},
          {"pipewire.sec.pid", "51"},
          {"application.process.id", "200"},
          {"application.process.binary", "paplay"}},
         false,
         true},
        {"a native application",
         {{"pipewire.sec.pid", "300"}, {"application.process.binary", "pw-play"}},
         false,
         true},
    };
    for (const Case& c : cases) {
        GraphSnapshot g;
        g.clients[10] = client(10, c.client);
        // Set only where the case asks for it; otherwise the session manager stays unknown and the
        // client is judged by its properties alone.
        if (c.sessionManager) g.sessionManagerClient = 10;
        g.nodes[50] =
            node(50, {{"media.class", "Stream/Output/Audio"}, {"client.id", "10"}}, NodeState::running);
        EXPECT_EQ(processes(g, 1).size(), c.listed ? 1u : 0u) << c.what;
    }
}

} // namespace
} // namespace halvora::pw
