#pragma once

#include "audio/hal/AudioHardware.h"
#include "platform/pipewire/DeviceMixer.h"
#include "platform/pipewire/Graph.h"
#include "platform/pipewire/ResetPacing.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace halvora::pw {

class GraphIndex;

/// The PipeWire construction behind a tap and its aggregate device.
///
/// A tap is a null sink of ours ("com.halvora.tap.<uuid>") that the tapped processes' playback
/// streams are moved to by writing their target.object metadata (the sink's node name, never its
/// serial: a serial makes the session manager store a rule keyed by media role that would catch
/// unrelated applications). An aggregate is a place in the mixer of its device (DeviceMixer: one
/// filter of ours per device, whatever the number of aggregates there): the tap sink's monitor
/// ports are linked to the place's input pair and the mixer's outputs to the chosen sink's
/// playback ports, with passive, non-lingering links, so the device drives the whole chain and
/// nothing is added to the latency. The mixer's process callback runs on the data thread once per
/// graph cycle and hands each aggregate's IOProc the tap's two channels as input and one buffer
/// per device channel as output.
///
/// A tap also takes in, the moment its properties arrive, a new stream of a process it does not
/// hold whose signature (streamSignature) its own processes' streams carried: the layer above
/// identifies a new process only later, and the stream would play unprocessed meanwhile. Such
/// a stream stays when its process joins the tap and goes back after a few seconds if no tap
/// takes the process.
///
/// The router holds the wanted state and reconcile() makes the graph match it after every
/// change; so a restarted daemon or session manager, a stream that comes back, or a second stream
/// of the same process all end up routed again without special cases. Every method runs on the
/// loop thread (or, at start-up and shut-down, with the graph's lock held) and never waits for
/// the daemon: what must follow a round trip is a continuation (Graph::afterRoundTrip).
class TapRouter {
public:
    explicit TapRouter(Graph& graph);
    TapRouter(const TapRouter&) = delete;
    TapRouter& operator=(const TapRouter&) = delete;
    ~TapRouter();

    /// The changes take effect at the next reconcile().
    void addTap(std::uint32_t tap, const std::string& sinkName, const std::string& description,
                std::set<std::int32_t> pids);
    void setTapPids(std::uint32_t tap, std::set<std::int32_t> pids);
    /// Puts the tap's streams back where they were and destroys the sink, a moment later: a tap
    /// added meanwhile for the same processes takes the streams over without their playing on
    /// their own sink in between.
    void removeTap(std::uint32_t tap);
    /// Completes every pending release now (before disconnecting).
    void finishReleases();

    /// `channels` is the device's channel layout; the device's mixer has one output port per
    /// position. The mixer's callback runs the proc installed in `slot` for this aggregate.
    void addAggregate(std::uint32_t aggregate, std::uint32_t tap, const std::string& deviceName,
                      const std::vector<std::string>& channels, std::shared_ptr<ProcSlot> slot);
    /// Withdraws the proc and unlinks the aggregate's place at once; the place is free for
    /// another aggregate once the server has taken the links down, and the mixer goes with the
    /// device's last aggregate.
    void removeAggregate(std::uint32_t aggregate);

    /// The taps in use (not those being released).
    std::vector<std::uint32_t> tapIds() const;
    /// Streams of tapped processes that refuse to be moved (node.dont-reconnect), by tap.
    std::set<std::uint32_t> unmovableStreams(std::uint32_t tap) const;

    void reconcile();
    void connectionLost();

private:
    struct Route;
    struct Adoption;
    struct Tap;
    struct Aggregate;
    struct LinkProxy;
    using Links = std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<LinkProxy>>;
    struct Mix;
    struct Parked;

    struct Retiring;
    void retire(std::shared_ptr<Tap> tap);
    /// Whether a tap in use (not one being released) holds a route for this stream.
    bool routedByLiveTap(std::uint32_t nodeId) const;
    void retireDue(bool all);
    /// Takes down the links of removed aggregates once their sinks have gone (or at once when
    /// `all`, or when they outlast kParkedLinksLimit), frees their places, and lets a mixer no
    /// aggregate uses go.
    void settleParked(bool all);
    void sweepStaleTargets(const GraphIndex& index, const GraphChanges& changes, bool tapsChanged);
    /// Places a new stream that no tap holds by its process into the tap whose processes' streams
    /// carried the same signature, and settles such placements once the processes are known.
    void adoptNewStreams(const GraphIndex& index, const GraphChanges& changes, bool tapsChanged);
    /// streamSignature of a playback stream, taken once per stream when its properties have
    /// all arrived (a pass would otherwise build one string for every stream in the graph).
    const std::string& signatureOf(const GraphSnapshot& graph, const Node& stream);
    /// Whether a mixer of ours is in the error state (its node says so).
    bool anyFilterFailed() const;
    /// Whether a connection reset may happen now; when not, asks to be asked again when it may.
    bool resetAllowed();
    void reconcileTap(Tap& tap, const GraphIndex& index);
    /// Takes down the session manager's stray links of the streams our taps hold (strayLinks)
    /// once they have lasted kStrayLinkGrace: a move under way has both links for a moment.
    void removeStrayLinks(const GraphIndex& index, const std::set<std::uint32_t>& reconciled);
    /// Whether a change (or a command) touched what the tap's or the aggregate's reconcile reads.
    bool touches(const GraphChanges& changes, const Tap& tap, const GraphIndex& index) const;
    bool touches(const GraphChanges& changes, const Aggregate& aggregate, const GraphIndex& index) const;
    /// The taps' processes or the taps themselves changed (or their aggregates must look again).
    void tapChanged(std::uint32_t tap);
    /// The device's mixer for this aggregate, made when it is the first there.
    std::shared_ptr<Mix> mixFor(const Aggregate& aggregate);
    void reconcileAggregate(Aggregate& aggregate, const GraphIndex& index);
    void reconcileMix(Mix& mix, const GraphIndex& index);
    void restoreRoute(std::uint32_t nodeId, const Route& route);
    /// Sets a stream's target.node so that the session manager hears of it, also when it is
    /// the value it already has.
    void writeTargetNode(std::uint32_t nodeId, const MetadataValue& value);
    /// Makes the link from `from` to `to` unless it stands; `ownerDirty` (or nothing) is raised
    /// when the link goes.
    void ensureLink(Links& links, std::set<std::pair<std::uint32_t, std::uint32_t>>& wanted, const Port& from,
                    const Port& to, bool* ownerDirty);

    Graph& m_graph;
    std::map<std::uint32_t, std::unique_ptr<Tap>> m_taps;
    std::vector<Retiring> m_retiring;
    std::map<std::uint32_t, std::unique_ptr<Aggregate>> m_aggregates;
    /// The mixers in use, by device name and channel layout.
    std::map<std::string, std::shared_ptr<Mix>> m_mixes;
    std::vector<Parked> m_parked;
    ResetPacing m_resetPacing;
    /// Serials of streams once adopted that no tap took in time: left where they are.
    std::set<std::uint64_t> m_declined;
    /// signatureOf's answers, by stream serial, while the stream is in the graph.
    std::unordered_map<std::uint64_t, std::string> m_signatures;
    /// signatureOf's answer for a stream whose properties are still arriving.
    std::string m_lastSignature;
    struct StraySeen {
        std::chrono::steady_clock::time_point since;
        std::uint32_t tap = 0;
    };
    /// Stray links seen, by link id, with when they were first seen and the tap of their stream.
    std::map<std::uint32_t, StraySeen> m_strayLinksSeen;
    /// A lost connection: everything is looked at on the next pass.
    bool m_everything = true;
    /// Taps added, removed, retired or given other processes since the last pass.
    bool m_tapsChanged = true;
};

} // namespace halvora::pw
