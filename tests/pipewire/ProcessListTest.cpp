// The process list kept current with what changed answers as the processes derived afresh.

#include "platform/pipewire/ProcessList.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace halvora::pw {
namespace {

// Given to both the list and the fresh derivation as the program's own pid. The step "our own
// stream" gives client 14 the same pid, written as the text "1".
constexpr std::int32_t kOwnPid = 1;

/// A mirror with its index, changed as the graph changes it: each change files the object and
/// notes what it touched, as the graph does for its owner.
struct Mirror {
    // The index is built from this graph and members are initialized in declaration order, so the
    // graph has to stay declared before it.
    GraphSnapshot graph;
    GraphIndex index{graph, false};
    // The first update is told that everything changed. The test then swaps in a
    // default-constructed set after each step, so later updates carry what their own step noted.
    GraphChanges changes{.everything = true};

    // Creates the node or overwrites the one with that id, so the same call serves for appearing,
    // being renamed and changing media class. An existing node keeps its infoPending flag.
    void setNode(std::uint32_t id, Props props, NodeState state = NodeState::idle) {
        Node& node = graph.nodes[id];
        node.id = id;
        // Serials are derived from ids so that a step can name one in advance: node 33 gets serial
        // 1033, which a stream asks for before that node exists.
        node.serial = id + 1000;
        node.props = std::move(props);
        node.state = state;
        index.nodeAdded(id);
        changes.nodes.insert(id);
    }
    // The index is not told of a state change, only the change set is. The node must exist, since
    // at() throws otherwise.
    void setState(std::uint32_t id, NodeState state) {
        graph.nodes.at(id).state = state;
        changes.nodes.insert(id);
    }
    void setInfoPending(std::uint32_t id, bool pending) {
        graph.nodes.at(id).infoPending = pending;
        changes.nodes.insert(id);
    }
    void setClient(std::uint32_t id, Props props, bool pending = false) {
        Client& client = graph.clients[id];
        client.id = id;
        client.props = std::move(props);
        client.infoPending = pending;
        // The index is refreshed before touchClient, which asks it for this client's streams.
        index.clientChanged(id);
        touchClient(id);
    }
    // A null value erases the entry. Either way the subject is noted as a changed node, besides
    // the general metadata flag.
    void setMetadata(std::uint32_t subject, const std::string& key, const char* value) {
        if (value != nullptr)
            graph.metadata[{subject, key}] = {"Spa:String", value};
        else
            graph.metadata.erase({subject, key});
        changes.metadata = true;
        changes.nodes.insert(subject);
    }
    // The order matters: what is touched is noted while the object still exists, the index hears
    // of a node before it is erased, and of a client after. An id that is neither leaves the
    // change set alone.
    void remove(std::uint32_t id) {
        if (graph.nodes.count(id) != 0) changes.nodes.insert(id);
        if (graph.clients.count(id) != 0) touchClient(id);
        index.nodeRemoving(id);
        graph.nodes.erase(id);
        if (graph.clients.erase(id) != 0) index.clientChanged(id);
    }
    // Names no single object as changed but marks everything, so the next update is not limited to
    // noted ids. kNoId stands for having no session manager.
    void setSessionManager(std::uint32_t client) {
        graph.sessionManagerClient = client;
        changes.everything = true;
    }

private:
    // A change to a client also counts as a change to the streams the index lists as its playback,
    // because their processes are derived from the client's props.
    void touchClient(std::uint32_t id) {
        changes.clients.insert(id);
        for (std::uint32_t stream : index.playbackOfClient(id))
            changes.nodes.insert(stream);
    }
};

// Props are text while the mirror's ids are numbers: playback("10") belongs to the client made by
// setClient(10, ...).
Props playback(const char* client, Props more = {}) {
    more.emplace("media.class", "Stream/Output/Audio");
    more.emplace("client.id", client);
    return more;
}

Props capture(const char* client, Props more = {}) {
    more.emplace("media.class", "Stream/Input/Audio");
    more.emplace("client.id", client);
    return more;
}

Props sink(const char* name, Props more = {}) {
    more.emplace("media.class", "Audio/Sink");
    more.emplace("node.name", name);
    return more;
}

// Each step changes the graph as the daemon would report it; after each, the list brought up to
// date with that step's changes alone lists what the processes derived afresh list, field by
// field: streams and clients that come, go, move between processes and arrive in either order,
// states, and the own sinks that other nodes decide (a sink that appears or goes under a name, a
// path, an id or a serial a stream asked for).
TEST(ProcessList, KeptCurrentItListsAsTheProcessesDerivedAfresh) {
    struct Step {
        const char* what;
        std::function<void(Mirror&)> change;
        /// The player's (pid 100) own sink after the step, where the step is about it.
        const char* playerSink = nullptr;
        /// The processes derived again (new ones included), where the step says: the others are
        /// what the last update left.
        std::optional<std::set<std::int32_t>> rederived = std::nullopt;
    };
    // The steps run in order on one mirror, so each starts from the graph the earlier ones left.
    // Moving or removing one changes what the later ones test.
    const std::vector<Step> steps = {
        {"a sink and a player",
         [](Mirror& m) {
             m.setNode(30, sink("speakers", {{"object.path", "alsa:pcm:0"}}));
             m.setClient(10, {{"pipewire.sec.pid", "100"}, {"application.process.binary", "player"}});
             m.setNode(50, playback("10", {{"target.object", "headphones"}}), NodeState::running);
         },
         ""},
        {"the sink it asked for appears", [](Mirror& m) { m.setNode(31, sink("headphones")); }, "headphones"},
        {"a lower-numbered node of that name that is no sink",
         [](Mirror& m) {
             // Id 29 is below the sink's 31 and carries the same name. The player is then expected
             // to have no own sink, until 29 is removed and "headphones" counts again.
             m.setNode(29, {{"media.class", "Audio/Source"}, {"node.name", "headphones"}});
         },
         ""},
        {"that node goes", [](Mirror& m) { m.remove(29); }, "headphones"},
        {"the sink it asked for is renamed", [](Mirror& m) { m.setNode(31, sink("headset")); }, ""},
        {"the metadata places it by path",
         [](Mirror& m) { m.setMetadata(50, "target.object", "alsa:pcm:0"); }, "speakers"},
        {"the metadata places it by id (target.node)",
         [](Mirror& m) {
             // The earlier path entry is erased first, so that target.node alone places the
             // stream. Node 32 does not exist until the next step.
             m.setMetadata(50, "target.object", nullptr);
             m.setMetadata(50, "target.node", "32");
         },
         ""},
        {"the node of that id appears", [](Mirror& m) { m.setNode(32, sink("hdmi")); }, "hdmi",
         std::set<std::int32_t>{100}},
        {"a serial in target.object, of a node not there yet",
         [](Mirror& m) {
             m.setMetadata(50, "target.node", nullptr);
             m.setMetadata(50, "target.object", "1033");
         },
         ""},
        {"the node of that serial appears", [](Mirror& m) { m.setNode(33, sink("usb")); }, "usb"},
        {"it goes", [](Mirror& m) { m.remove(33); }, ""},
        {"follow the default", [](Mirror& m) { m.setMetadata(50, "target.object", "-1"); }, ""},
        {"a tap sink of ours where it asked to go",
         [](Mirror& m) {
             m.setNode(34, sink("com.halvora.tap.1"));
             m.setMetadata(50, "target.object", "com.halvora.tap.1");
         },
         ""},
        {"a second stream of the player, idle, on a second connection",
         [](Mirror& m) {
             // Client 11 has the same pid 100 as client 10, so one process now has two
             // connections, with stream 50 on one and 51 on the other.
             m.setClient(11, {{"pipewire.sec.pid", "100"}, {"application.name", "Player"}});
             m.setNode(51, playback("11", {{"application.id", "org.example.Player"}}));
         }},
        {"the first stream stops", [](Mirror& m) { m.setState(50, NodeState::idle); }, nullptr,
         std::set<std::int32_t>{100}},
        {"a stream before its client",
         [](Mirror& m) {
             m.setNode(52, capture("12", {{"application.name", "Recorder"}}), NodeState::running);
         }},
        {"its client, info pending",
         [](Mirror& m) {
             m.setClient(12, {{"pipewire.sec.pid", "200"}}, true);
         }},
        {"its client's info",
         [](Mirror& m) {
             // Same props as in the step before; only the pending flag changes.
             m.setClient(12, {{"pipewire.sec.pid", "200"}});
         }},
        {"a capture's client changes its pid",
         [](Mirror& m) {
             // Pid 200 gives way to 201. Only listed processes are gathered as derived again, so
             // the expected set holds 201 and not the vanished 200.
             m.setClient(12, {{"pipewire.sec.pid", "201"}, {"application.process.binary", "rec"}});
         },
         nullptr, std::set<std::int32_t>{201}},
        {"the second connection moves to another pid",
         [](Mirror& m) {
             // Takes stream 51 away from the player and to pid 201, which client 12 already has,
             // so one step alters two processes.
             m.setClient(11, {{"pipewire.sec.pid", "201"}});
         }},
        {"a client without a pid",
         [](Mirror& m) {
             m.setClient(13, {{"application.process.binary", "beep"}});
             m.setNode(53, playback("13"), NodeState::running);
         }},
        {"a monitor capture",
         [](Mirror& m) {
             m.setNode(54, capture("12", {{"stream.capture.sink", "true"}}), NodeState::running);
         }},
        {"a stream's info goes pending again", [](Mirror& m) { m.setInfoPending(52, true); }},
        {"and arrives", [](Mirror& m) { m.setInfoPending(52, false); }},
        {"a stream becomes a capture", [](Mirror& m) { m.setNode(51, capture("11"), NodeState::running); }},
        {"our own stream",
         [](Mirror& m) {
             m.setClient(14, {{"pipewire.sec.pid", "1"}});
             m.setNode(55, playback("14"), NodeState::running);
         }},
        {"the session manager is a player's client", [](Mirror& m) { m.setSessionManager(13); }},
        {"the session manager goes again", [](Mirror& m) { m.setSessionManager(kNoId); }},
        {"a client goes", [](Mirror& m) { m.remove(12); }},
        {"a stream goes", [](Mirror& m) { m.remove(50); }},
        {"its id is reused by another client's stream", [](Mirror& m) { m.setNode(50, playback("13")); }},
        {"the sinks go",
         [](Mirror& m) {
             for (std::uint32_t id : {30u, 31u, 32u, 34u})
                 m.remove(id);
         }},
    };

    Mirror m;
    ProcessList list(kOwnPid);
    std::map<std::int32_t, std::uint64_t> generations;
    for (const auto& [what, change, playerSink, rederived] : steps) {
        change(m);
        // Moves the noted changes out and leaves a fresh set behind, so nothing is reported to the
        // list twice.
        list.update(m.graph, m.index, std::exchange(m.changes, GraphChanges{}));
        std::vector<ProcessView> kept;
        std::set<std::int32_t> derivedAgain;
        std::map<std::int32_t, std::uint64_t> now;
        list.forEach([&](const ProcessView& view, const Props& props, std::uint64_t generation) {
            kept.push_back(view);
            // The props arrive beside the view; they are copied in so that the comparison of whole
            // views covers them too.
            kept.back().props = props;
            // operator[] yields 0 for a pid the last update did not list, so a new process counts
            // as derived again as long as its generation is not 0.
            if (generations[view.pid] != generation) derivedAgain.insert(view.pid);
            now[view.pid] = generation;
        });
        // Replaced, not merged: a pid that went away is forgotten and counts as new if it returns.
        generations = now;
        if (rederived) {
            EXPECT_EQ(derivedAgain, *rederived) << what << ": the processes derived again";
        }
        const std::vector<ProcessView> fresh = processes(m.graph, kOwnPid);
        EXPECT_EQ(kept.size(), fresh.size()) << what;
        // Bounded by the shorter list, so a size mismatch is reported above without reading past
        // an end. Comparing by position also requires both lists to have the same order.
        for (std::size_t i = 0; i < std::min(kept.size(), fresh.size()); ++i) {
            EXPECT_EQ(kept[i].pid, fresh[i].pid) << what;
            EXPECT_EQ(kept[i].ownSink, fresh[i].ownSink) << what << ": pid " << fresh[i].pid;
            EXPECT_EQ(kept[i], fresh[i]) << what << ": pid " << fresh[i].pid;
        }
        EXPECT_EQ(sinks(m.index), sinks(m.graph)) << what;
        // Null skips this check, while "" demands that the player has no own sink. It tests the
        // fresh result, because two lists that agree would not show that the step set up the
        // intended case. The player is the first process in these steps.
        if (playerSink != nullptr) {
            ASSERT_FALSE(fresh.empty()) << what;
            EXPECT_EQ(fresh[0].ownSink, playerSink) << what << ": the case is the one meant";
        }
    }
}

} // namespace
} // namespace halvora::pw
