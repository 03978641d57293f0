#include "platform/pipewire/TapRouterParts.h"

#include "platform/pipewire/GraphIndex.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace halvora::pw {

using namespace tap_router;

namespace {

constexpr int kReleaseRoundTripMs = 1000;
// How long a released tap waits for a successor (the same app on another device).
constexpr auto kHandoverGrace = std::chrono::milliseconds(250);

// How long a removed aggregate's links wait for its tap sink to go. Taken down from here while
// the sink still plays into the mixer, they break the sound of the mixer's other aggregates for
// a cycle or two; going with the sink they do not.
constexpr auto kParkedLinksLimit = kHandoverGrace + std::chrono::milliseconds(750);

} // namespace

TapRouter::TapRouter(Graph& graph)
    : m_graph(graph) {}

TapRouter::~TapRouter() {
    while (!m_aggregates.empty())
        removeAggregate(m_aggregates.begin()->first);
    while (!m_taps.empty())
        removeTap(m_taps.begin()->first);
    finishReleases();
}

void TapRouter::addTap(std::uint32_t tap, const std::string& sinkName, const std::string& description,
                       std::set<std::int32_t> pids) {
    auto entry = std::make_unique<Tap>();
    entry->sinkName = sinkName;
    entry->description = description;
    entry->pids = std::move(pids);
    // Streams of these processes in a tap being replaced move straight into this one and keep
    // their own earlier targets for the day they are released.
    const GraphSnapshot& graph = m_graph.mirror();
    for (auto& retiring : m_retiring) {
        for (auto it = retiring.tap->routes.begin(); it != retiring.tap->routes.end();) {
            auto node = graph.nodes.find(it->first);
            bool mine = node != graph.nodes.end() && entry->pids.count(streamPid(graph, node->second)) != 0;
            if (!mine || !it->second.applied || it->second.movedAway) {
                ++it;
                continue;
            }
            Route route = std::move(it->second);
            route.applied = route.confirmed = false;
            route.inherited = true;
            entry->routes[it->first] = std::move(route);
            it = retiring.tap->routes.erase(it);
        }
    }
    m_taps[tap] = std::move(entry);
    tapChanged(tap);
}

void TapRouter::tapChanged(std::uint32_t tap) {
    m_tapsChanged = true;
    for (auto& [id, aggregate] : m_aggregates)
        if (aggregate->tap == tap) aggregate->dirty = true;
}

void TapRouter::setTapPids(std::uint32_t tap, std::set<std::int32_t> pids) {
    auto it = m_taps.find(tap);
    if (it == m_taps.end()) return;
    it->second->pids = std::move(pids);
    it->second->dirty = true;
    m_tapsChanged = true;
}

void TapRouter::removeTap(std::uint32_t tap) {
    auto it = m_taps.find(tap);
    if (it == m_taps.end()) return;
    // Kept for a moment: a tap that replaces it (another device) takes its streams over directly,
    // so they never play unprocessed on their own sink in between.
    m_retiring.push_back({std::move(it->second), std::chrono::steady_clock::now() + kHandoverGrace});
    m_taps.erase(it);
    tapChanged(tap);
    m_graph.scheduleChangeIn(static_cast<int>(kHandoverGrace.count()) + kRetireSlackMs);
}

void TapRouter::retire(std::shared_ptr<Tap> entry) {
    // A stream a live tap routes now is that tap's to place; putting it back here would undo it.
    for (const auto& [nodeId, route] : entry->routes)
        if (!routedByLiveTap(nodeId)) restoreRoute(nodeId, route);
    // The metadata writes must reach the daemon before the sink (and perhaps our connection) goes.
    // A connection that goes first takes the sink's proxy with it, and runs this before it does.
    m_graph.afterRoundTrip([entry] {
        if (entry->sink != nullptr) pw_proxy_destroy(entry->sink);
        entry->sink = nullptr;
    });
}

void TapRouter::retireDue(bool all) {
    // Taken out first: retiring one waits for the server, and the loop thread reconciles (and so
    // retires, or drops everything on a lost connection) in the meantime.
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Tap>> due;
    for (auto it = m_retiring.begin(); it != m_retiring.end();) {
        if (!all && it->until > now) {
            ++it;
            continue;
        }
        due.push_back(std::move(it->tap));
        it = m_retiring.erase(it);
    }
    // The graph's delayed notification serves other waits too and may have come for one of them.
    if (!m_retiring.empty()) {
        const auto next = std::min_element(m_retiring.begin(), m_retiring.end(),
                                           [](const auto& a, const auto& b) { return a.until < b.until; });
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next->until - now);
        m_graph.scheduleChangeIn(static_cast<int>(wait.count()) + kRetireSlackMs);
    }
    for (auto& entry : due)
        retire(std::move(entry));
    // Targets naming their sinks are no longer ours from now on.
    if (!due.empty()) m_tapsChanged = true;
}

void TapRouter::finishReleases() {
    retireDue(true);
    settleParked(true);
    // At shut-down: the sinks go before the connection does.
    if (m_graph.connected() && !m_graph.isLoopThread()) m_graph.roundTrip(kReleaseRoundTripMs);
}

void TapRouter::addAggregate(std::uint32_t aggregate, std::uint32_t tap, const std::string& deviceName,
                             const std::vector<std::string>& channels, std::shared_ptr<ProcSlot> slot) {
    auto entry = std::make_unique<Aggregate>();
    entry->slot = std::move(slot);
    entry->tap = tap;
    entry->deviceName = deviceName;
    entry->channels = channels;
    if (entry->channels.size() > DeviceMixer::kMaxChannels) entry->channels.resize(DeviceMixer::kMaxChannels);
    if (entry->channels.empty()) entry->channels = {"FL", "FR"};
    m_aggregates[aggregate] = std::move(entry);
}

void TapRouter::removeAggregate(std::uint32_t aggregate) {
    auto it = m_aggregates.find(aggregate);
    if (it == m_aggregates.end()) return;
    std::unique_ptr<Aggregate> entry = std::move(it->second);
    m_aggregates.erase(it);
    entry->slot->install(nullptr);
    if (entry->mix == nullptr) return;
    // Off the data thread now: the mixer's other aggregates play on undisturbed.
    entry->mix->mixer->withdraw(entry->place);
    auto tap = m_taps.find(entry->tap);
    Parked parked;
    parked.sinkName = tap != m_taps.end() ? tap->second->sinkName : std::string();
    parked.mix = std::move(entry->mix);
    parked.place = entry->place;
    parked.links = std::move(entry->links);
    for (auto& [key, link] : parked.links)
        link->ownerDirty = nullptr; // the aggregate goes now, its links later
    parked.until = std::chrono::steady_clock::now() + kParkedLinksLimit;
    m_parked.push_back(std::move(parked));
    m_graph.scheduleChangeIn(static_cast<int>(kParkedLinksLimit.count()) + kRetireSlackMs);
}

void TapRouter::settleParked(bool all) {
    const auto now = std::chrono::steady_clock::now();
    const GraphIndex* index = nullptr;
    std::optional<GraphIndex> built;
    for (auto it = m_parked.begin(); it != m_parked.end();) {
        Parked& parked = *it;
        const bool linksGone = std::all_of(parked.links.begin(), parked.links.end(),
                                           [](const auto& link) { return link.second->dead; });
        if (!linksGone && !all && now < parked.until) {
            if (index == nullptr) index = &built.emplace(m_graph.mirror());
            // The sink takes its links with it; until then they stay.
            if (index->nodeByName(parked.sinkName) != nullptr) {
                ++it;
                continue;
            }
        }
        for (auto& [key, link] : parked.links)
            link->destroy();
        std::shared_ptr<Mix> mix = std::move(parked.mix);
        const int place = parked.place;
        it = m_parked.erase(it);
        const bool inUse = std::any_of(m_aggregates.begin(), m_aggregates.end(),
                                       [&](const auto& other) { return other.second->mix == mix; }) ||
                           std::any_of(m_parked.begin(), m_parked.end(),
                                       [&](const auto& other) { return other.mix == mix; });
        if (!inUse) {
            if (auto held = m_mixes.find(mix->key); held != m_mixes.end() && held->second == mix)
                m_mixes.erase(held);
            for (auto& [key, link] : mix->links)
                link->destroy();
            mix->links.clear();
        }
        // The server has to take the links down before the place is given to another tap, and
        // before the mixer goes: a filter destroyed while still linked into a running graph leaves
        // the client library holding its peers' wake-up descriptors, about one eventfd for every
        // tap replaced, until the process runs out of them. (A connection lost meanwhile takes the
        // mixer down itself: both are then no-ops.)
        if (linksGone) mix->mixer->release(place);
        if (linksGone && inUse) continue;
        m_graph.afterRoundTrip([mix, place, inUse] {
            mix->mixer->release(place);
            if (!inUse) mix->mixer->destroy();
        });
    }
}

std::vector<std::uint32_t> TapRouter::tapIds() const {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, tap] : m_taps)
        ids.push_back(id);
    return ids;
}

std::set<std::uint32_t> TapRouter::unmovableStreams(std::uint32_t tap) const {
    auto it = m_taps.find(tap);
    return it == m_taps.end() ? std::set<std::uint32_t>() : it->second->unmovable;
}

void TapRouter::reconcile() {
    if (!m_graph.connected()) return;
    // A filter in the error state cannot be set up on this connection. Under heavy churn
    // libpipewire 0.3.65 can lose track of the memory the server shares with it; from then on
    // every new filter fails to map its buffers and stays silent until the connection is made
    // again, so that is what a failed filter does.
    if (anyFilterFailed() && resetAllowed()) {
        m_graph.reset();
        return;
    }
    retireDue(false);
    settleParked(false);
    // Only what a change touched is looked at again: a pass costs what changed, not the graph.
    const GraphIndex& index = m_graph.index();
    GraphChanges changes = m_graph.takeChanges();
    changes.everything = changes.everything || std::exchange(m_everything, false);
    const bool tapsChanged = std::exchange(m_tapsChanged, false);
    sweepStaleTargets(index, changes, tapsChanged);
    adoptNewStreams(index, changes, tapsChanged);
    std::set<std::uint32_t> reconciled;
    for (auto& [id, tap] : m_taps) {
        if (!touches(changes, *tap, index)) continue;
        tap->dirty = false;
        reconcileTap(*tap, index);
        reconciled.insert(id);
    }
    removeStrayLinks(index, reconciled);
    for (auto& [id, aggregate] : m_aggregates) {
        if (!touches(changes, *aggregate, index)) continue;
        aggregate->dirty = false;
        reconcileAggregate(*aggregate, index);
    }
    for (auto& [key, mix] : m_mixes)
        reconcileMix(*mix, index);
}

bool TapRouter::touches(const GraphChanges& changes, const Tap& tap, const GraphIndex& index) const {
    if (changes.everything || tap.dirty || tap.sink == nullptr) return true;
    if (changes.nodes.empty()) return false;
    if (const Node* sink = index.nodeByName(tap.sinkName); sink != nullptr && changes.touched(sink->id))
        return true;
    for (const auto& [id, route] : tap.routes)
        if (changes.touched(id)) return true;
    for (const auto& [id, adoption] : tap.adopted)
        if (changes.touched(id)) return true;
    for (std::uint32_t id : tap.unmovable)
        if (changes.touched(id)) return true;
    for (std::int32_t pid : tap.pids)
        for (const Node* stream : index.playbackStreams(pid))
            if (changes.touched(stream->id)) return true;
    return false;
}

bool TapRouter::touches(const GraphChanges& changes, const Aggregate& aggregate,
                        const GraphIndex& index) const {
    if (changes.everything || aggregate.dirty || aggregate.mix == nullptr || aggregate.place < 0) return true;
    const std::uint32_t mixerNode = aggregate.mix->mixer->nodeId();
    // Not linked up yet (the mixer's node, its place's ports or the sink still to come): looked
    // at every time. The links on to the device are the mixer's, looked at in every pass.
    if (mixerNode == SPA_ID_INVALID || aggregate.links.size() < kTapChannels.size()) return true;
    if (changes.nodes.empty()) return false;
    // A link of ours that goes touches the mixer's node, also when the node at its other end went.
    if (changes.touched(mixerNode)) return true;
    auto tap = m_taps.find(aggregate.tap);
    if (tap == m_taps.end()) return false;
    const Node* sink = index.nodeByName(tap->second->sinkName);
    return sink != nullptr && changes.touched(sink->id);
}

bool TapRouter::anyFilterFailed() const {
    const GraphSnapshot& graph = m_graph.mirror();
    return std::any_of(m_mixes.begin(), m_mixes.end(), [&](const auto& entry) {
        if (!entry.second->mixer->connected()) return false;
        auto node = graph.nodes.find(entry.second->mixer->nodeId());
        return node != graph.nodes.end() && node->second.state == NodeState::error;
    });
}

bool TapRouter::resetAllowed() {
    const auto now = ResetPacing::Clock::now();
    if (m_resetPacing.take(now)) return true;
    // Looked at again once the wait is over, even if nothing else changes by then.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_resetPacing.wait(now));
    m_graph.scheduleChangeIn(static_cast<int>(wait.count()) + 1);
    return false;
}

void TapRouter::connectionLost() {
    // Called before the connection's proxies go; everything is recreated on the next connection.
    m_everything = true;
    for (auto& [id, aggregate] : m_aggregates) {
        for (auto& [key, link] : aggregate->links)
            link->destroy();
        aggregate->links.clear();
        aggregate->mix.reset();
        aggregate->place = -1;
    }
    for (auto& parked : m_parked) {
        for (auto& [key, link] : parked.links)
            link->destroy();
        parked.mix->mixer->destroy();
    }
    m_parked.clear();
    for (auto& [key, mix] : m_mixes) {
        for (auto& [linkKey, link] : mix->links)
            link->destroy();
        mix->links.clear();
        mix->mixer->destroy();
    }
    m_mixes.clear();
    for (auto& [id, tap] : m_taps) {
        if (tap->sink != nullptr) pw_proxy_destroy(tap->sink);
        tap->sink = nullptr;
        tap->routes.clear();
    }
    for (auto& retiring : m_retiring)
        if (retiring.tap->sink != nullptr) pw_proxy_destroy(retiring.tap->sink);
    m_retiring.clear();
}

} // namespace halvora::pw
