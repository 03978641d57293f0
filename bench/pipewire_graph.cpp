// What the PipeWire backend does with the graph on every change, on a synthetic graph of 300
// applications, each playing one stream into a tap of ours: the router's lookups for one pass
// over every tap, and the derivation of devices and processes from the mirror, whole and after
// one change.

#include "platform/pipewire/GraphIndex.h"
#include "platform/pipewire/GraphModel.h"
#include "platform/pipewire/ProcessList.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>

namespace {

using namespace halvora::pw;

constexpr std::uint32_t kSessionManager = 30;

struct Synthetic {
    GraphSnapshot graph;
    std::vector<std::string> tapSinks;
    std::vector<std::int32_t> pids;
    std::uint32_t nextId = 100;
};

void addPorts(Synthetic& s, std::uint32_t node, bool output, bool monitor) {
    for (const char* channel : {"FL", "FR"}) {
        Port port;
        port.id = s.nextId++;
        port.nodeId = node;
        port.output = output;
        port.monitor = monitor;
        port.channel = channel;
        port.name = std::string(monitor ? "monitor_" : output ? "output_" : "playback_") + channel;
        s.graph.ports[port.id] = port;
    }
}

std::uint32_t addNode(Synthetic& s, Props props) {
    Node node;
    node.id = s.nextId++;
    node.serial = node.id;
    node.state = NodeState::running;
    node.props = std::move(props);
    s.graph.nodes[node.id] = node;
    return node.id;
}

void link(Synthetic& s, std::uint32_t from, std::uint32_t to, std::uint32_t client) {
    Link l;
    l.id = s.nextId++;
    l.outputNode = from;
    l.inputNode = to;
    l.clientId = client;
    s.graph.links[l.id] = l;
}

// Names as long as real applications give them (reverse-DNS ids, long descriptions).
Synthetic makeGraph(int apps) {
    Synthetic s;
    s.graph.connected = true;
    s.graph.hasDefaultMetadata = true;
    s.graph.sessionManagerClient = kSessionManager;
    const std::uint32_t speakers = addNode(s, {{"media.class", "Audio/Sink"},
                                               {"node.name", "alsa_output.pci-0000_00_1f.3.analog-stereo"},
                                               {"node.description", "Built-in Audio Analog Stereo"},
                                               {"audio.position", "FL,FR"}});
    addPorts(s, speakers, false, false);
    addPorts(s, speakers, true, true);
    s.graph.metadata[{0, "default.audio.sink"}] = {"Spa:String:JSON",
                                                   defaultValueForName("alsa_output.pci-0000_00_1f.3.analog-stereo")};
    for (int i = 0; i < apps; ++i) {
        const std::string n = std::to_string(i);
        const std::int32_t pid = 10000 + i;
        Client client;
        client.id = s.nextId++;
        client.props = {{"pipewire.sec.pid", std::to_string(pid)},
                        {"application.id", "org.example.SyntheticPlayerWithALongName" + n},
                        {"application.name", "Synthetic Player With A Long Name " + n},
                        {"application.process.binary", "synthetic-player-" + n}};
        s.graph.clients[client.id] = client;
        const std::uint32_t stream =
            addNode(s, {{"media.class", "Stream/Output/Audio"},
                        {"node.name", "synthetic-player-" + n},
                        {"client.id", std::to_string(client.id)},
                        {"application.name", "Synthetic Player With A Long Name " + n}});
        addPorts(s, stream, true, false);
        const std::string tapSink = std::string(kTapSinkPrefix) + "00000000-0000-4000-8000-" + n;
        const std::uint32_t sink = addNode(s, {{"media.class", "Audio/Sink"}, {"node.name", tapSink}});
        addPorts(s, sink, false, false);
        addPorts(s, sink, true, true);
        const std::uint32_t filter =
            addNode(s, {{"node.name", std::string(kFilterPrefix) + "00000000-0000-4000-8000-" + n}});
        addPorts(s, filter, false, false);
        addPorts(s, filter, true, false);
        link(s, stream, sink, kSessionManager);
        link(s, sink, filter, 1);
        link(s, filter, speakers, 1);
        s.graph.metadata[{stream, "target.object"}] = {"Spa:String", tapSink};
        s.tapSinks.push_back(tapSink);
        s.pids.push_back(pid);
    }
    return s;
}

const std::string kDevice = "alsa_output.pci-0000_00_1f.3.analog-stereo";

// One tap's lookups in a reconcile pass: its sink, its process's streams and their stray links,
// and the four ports its filter is linked with.
std::size_t tapLookups(const GraphIndex& index, const Synthetic& s, std::size_t tap) {
    std::size_t found = 0;
    const Node* sink = index.nodeByName(s.tapSinks[tap]);
    for (const Node* stream : index.playbackStreams(s.pids[tap]))
        found += index.strayLinks(stream->id, sink->id).size() + 1;
    const Node* out = index.nodeByName(kDevice);
    for (const std::string channel : {"FL", "FR"})
        found += (index.port(sink->id, true, true, channel) != nullptr) +
                 (index.port(out->id, false, false, channel) != nullptr);
    return found;
}

// A whole pass: every tap's lookups, on an index built afresh (as after a reconnect).
void BM_RouterPass(benchmark::State& state) {
    const Synthetic s = makeGraph(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const GraphIndex index(s.graph);
        std::size_t found = 0;
        for (std::size_t i = 0; i < s.tapSinks.size(); ++i)
            found += tapLookups(index, s, i);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_RouterPass)->Arg(300)->Unit(benchmark::kMillisecond);

// A pass after one change (a port of one application's stream comes and goes) on the index the
// graph keeps current: one object filed and forgotten, every tap asked whether the change touched
// it (its sink, its streams), and the touched tap's lookups alone. The whole pass above is what
// a connection made afresh costs.
void BM_RouterPassAfterOneChange(benchmark::State& state) {
    Synthetic s = makeGraph(static_cast<int>(state.range(0)));
    GraphIndex index(s.graph);
    const std::size_t changed = s.tapSinks.size() / 2;
    const std::uint32_t stream = index.playbackStreams(s.pids[changed]).front()->id;
    const std::uint32_t portId = s.nextId++;
    for (auto _ : state) {
        std::unordered_set<std::uint32_t> touched;
        s.graph.ports[portId] = Port{portId, stream, true, false, "output_MONO", "MONO"};
        index.portAdded(portId);
        touched.insert(stream);
        index.portRemoving(portId);
        s.graph.ports.erase(portId);
        std::size_t found = 0;
        for (std::size_t i = 0; i < s.tapSinks.size(); ++i) {
            const Node* sink = index.nodeByName(s.tapSinks[i]);
            bool hit = touched.count(sink->id) != 0;
            for (const Node* played : index.playbackStreams(s.pids[i]))
                hit = hit || touched.count(played->id) != 0;
            if (hit) found += tapLookups(index, s, i);
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_RouterPassAfterOneChange)->Arg(300)->Unit(benchmark::kMillisecond);

// What a reconcile pass adds for placing new streams: the signature of every playback stream
// (each tap learns its processes' signatures, and each stream no tap holds is matched).
void BM_StreamSignatures(benchmark::State& state) {
    const Synthetic s = makeGraph(static_cast<int>(state.range(0)));
    const GraphIndex index(s.graph);
    for (auto _ : state) {
        std::size_t length = 0;
        for (const auto& [pid, streams] : index.playbackByPid())
            for (const Node* stream : streams)
                length += streamSignature(s.graph, *stream).size();
        benchmark::DoNotOptimize(length);
    }
}
BENCHMARK(BM_StreamSignatures)->Arg(300)->Unit(benchmark::kMillisecond);

// Devices and processes derived whole from the mirror and the index the graph keeps current, as
// the view is after a connection is made (or the session manager changes).
void BM_DeriveDevicesAndProcesses(benchmark::State& state) {
    const Synthetic s = makeGraph(static_cast<int>(state.range(0)));
    const GraphIndex index(s.graph);
    for (auto _ : state) {
        auto devices = sinks(index);
        auto procs = processes(s.graph, index, 1);
        benchmark::DoNotOptimize(devices);
        benchmark::DoNotOptimize(procs);
    }
}
BENCHMARK(BM_DeriveDevicesAndProcesses)->Arg(300)->Unit(benchmark::kMillisecond);

// The same after one change (one application's stream starts or stops playing), as the view is
// derived under churn: the devices, and the process list brought up to date.
void BM_DeriveAfterOneChange(benchmark::State& state) {
    Synthetic s = makeGraph(static_cast<int>(state.range(0)));
    const GraphIndex index(s.graph);
    ProcessList list(1);
    list.update(s.graph, index, GraphChanges{.everything = true});
    const std::uint32_t stream = index.playbackStreams(s.pids[s.pids.size() / 2]).front()->id;
    Node& changed = s.graph.nodes.at(stream);
    for (auto _ : state) {
        changed.state = changed.state == NodeState::running ? NodeState::idle : NodeState::running;
        GraphChanges changes;
        changes.nodes.insert(stream);
        auto devices = sinks(index);
        list.update(s.graph, index, changes);
        benchmark::DoNotOptimize(devices);
        benchmark::DoNotOptimize(list.size());
    }
}
BENCHMARK(BM_DeriveAfterOneChange)->Arg(300)->Unit(benchmark::kMillisecond);

} // namespace
