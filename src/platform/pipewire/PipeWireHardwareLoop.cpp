// The loop thread's half of PipeWireHardware: commands applied, the graph reconciled, the view
// derived and published.

#include "platform/pipewire/PipeWireHardware.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>

namespace halvora::pw {

using namespace halvora::hal;

namespace {

constexpr double kFallbackRate = 48000.0;
// Long enough for a daemon restart and for a player to connect to the new daemon.
constexpr auto kReconnectHold = std::chrono::milliseconds(3000);
// Under churn a view is published at most this often: each costs the main thread one diff, and
// a few a second keep the panel current.
constexpr auto kPublishInterval = std::chrono::milliseconds(250);
// How long a view waits for the identities of processes new to it: a process that replaces
// another (an application restarted) then arrives in the view that lets the old one go.
constexpr auto kIdentityWait = std::chrono::milliseconds(200);

} // namespace

void PipeWireHardware::onGraphChanged() {
    runCommands();
    m_router->reconcile();
    publishWhenDue();
}

void PipeWireHardware::runCommands() {
    std::vector<Command> batch;
    {
        std::lock_guard lock(m_commandsMutex);
        batch.swap(m_commands);
    }
    for (Command& command : batch) {
        command.apply();
        m_appliedCommand = command.sequence;
    }
}

void PipeWireHardware::publishWhenDue() {
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextPublish) {
        // Asked again whichever notification comes first: the timer serves other waits too.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_nextPublish - now);
        m_graph.scheduleChangeIn(static_cast<int>(wait.count()));
        return;
    }
    auto next = derive();
    if (m_unresolved == 0) {
        m_unresolvedSince.reset();
    } else {
        if (!m_unresolvedSince) m_unresolvedSince = now;
        if (now - *m_unresolvedSince < kIdentityWait) {
            // The worker's answers wake the loop; this is for answers that never come.
            m_graph.scheduleChangeIn(static_cast<int>(kIdentityWait.count()));
            return;
        }
    }
    m_nextPublish = now + kPublishInterval;
    {
        std::lock_guard lock(m_publishedMutex);
        m_published = std::move(next);
    }
    if (m_deliveryPosted.exchange(true)) return;
    std::weak_ptr<bool> alive = m_alive;
    m_queue.post([this, alive] {
        if (alive.expired()) return;
        m_deliveryPosted.store(false);
        deliverChanges();
    });
}

AudioObjectID PipeWireHardware::idFor(std::map<std::string, AudioObjectID>& table, const std::string& key) {
    auto [it, inserted] = table.try_emplace(key, 0);
    if (inserted) it->second = m_nextId++;
    return it->second;
}

std::shared_ptr<const PipeWireHardware::View> PipeWireHardware::derive() {
    const GraphSnapshot& graph = m_graph.mirror();
    const GraphIndex& index = m_graph.index();
    auto next = std::make_shared<View>();
    next->connected = graph.connected;
    next->connection = graph.connection;
    next->rate = graph.graphRate.value_or(kFallbackRate);
    for (Sink& sink : sinks(index)) {
        AudioObjectID id = idFor(m_deviceIds, sink.name);
        next->devices.push_back({id, std::move(sink)});
    }
    for (const auto& entry : next->devices) {
        if (auto volume = sinkVolume(graph, entry.sink.nodeId)) next->volumes[entry.id] = std::move(*volume);
    }
    if (auto name = defaultSinkName(graph)) {
        for (const auto& entry : next->devices)
            if (entry.sink.name == *name) next->defaultDevice = entry.id;
    }
    std::map<std::int32_t, const ResolvedProcess*> before;
    for (const auto& entry : m_derived->processes)
        before.emplace(entry.view.pid, &entry.resolved);
    std::set<std::string> keys;
    m_unresolved = 0;
    m_titles.update(graph);
    m_processList.update(graph, index, m_graph.takeViewChanges());
    std::unordered_map<std::uint64_t, Unchanged> unchanged;
    m_processList.forEach([&](const ProcessView& listed, const Props& props, std::uint64_t generation) {
        // Not derived again since the last view, and answered then: its entry is as it was (the
        // resolver's answer for a key never changes), but for what it plays.
        if (auto same = m_unchanged.find(generation); same != m_unchanged.end()) {
            const auto& previous = m_derived->processes;
            auto entry = std::lower_bound(previous.begin(), previous.end(), same->second.id,
                                          [](const ProcessEntry& e, AudioObjectID id) { return e.id < id; });
            if (entry != previous.end() && entry->id == same->second.id) {
                keys.insert(same->second.identityKey);
                next->processes.push_back(*entry);
                next->processes.back().media = m_titles.of(listed.playbackNodes);
                unchanged.insert(m_unchanged.extract(same));
                return;
            }
        }
        std::string key = IdentityWorker::keyFor(listed.pid, listed.clientIds, props);
        keys.insert(key);
        std::optional<ResolvedProcess> resolved = m_identities.find(key, listed.pid, props);
        const bool answered = resolved.has_value();
        // Asked again (a new client, a changed property): the last answer stands meanwhile. A
        // process never seen is listed once its identity is known, a moment later.
        if (!resolved) {
            auto earlier = before.find(listed.pid);
            if (earlier == before.end()) {
                m_unresolved += 1;
                return;
            }
            resolved = *earlier->second;
        }
        // Resolved: the properties have said what they had to, and the view carried to the main
        // thread (and freed there) goes without them.
        ProcessView process = listed;
        process.identifier = resolved->identity.identifier;
        process.name = resolved->identity.name;
        process.iconName = resolved->identity.icon;
        AudioObjectID id = idFor(m_processIds, std::to_string(process.pid) + "\n" + process.identifier);
        ProcessMediaTitle media = m_titles.of(process.playbackNodes);
        next->processes.push_back({id, std::move(process), std::move(*resolved), std::move(media)});
        if (answered) unchanged.emplace(generation, Unchanged{std::move(key), id});
    });
    m_unchanged = std::move(unchanged);
    m_identities.keepOnly(keys);
    // Lost or made afresh since the last look: the new connection lists everything again over
    // the next moments, and what it has not listed yet is still there.
    if (m_derivedConnected && (!graph.connected || graph.connection != m_derivedConnection)) {
        m_held = Held{m_derived->devices, m_derived->defaultDevice, m_derived->processes,
                      std::chrono::steady_clock::now() + kReconnectHold};
        m_graph.scheduleChangeIn(static_cast<int>(kReconnectHold.count()) + 10); // to let go of it
    }
    addHeld(*next);
    // A list is read as its size and then its data, and it can grow in between; the reader
    // keeps what fits. In the order of their ids (first seen, first listed) only newcomers
    // fall off the end then, as with the system's own lists; in pid or graph order a newcomer
    // could push a long-lived process or device out of that read.
    const auto byId = [](const auto& a, const auto& b) { return a.id < b.id; };
    std::sort(next->devices.begin(), next->devices.end(), byId);
    std::sort(next->processes.begin(), next->processes.end(), byId);
    // The numbers of processes that ended (their pid neither listed nor held) go with them, so
    // the table follows what is listed however many processes come and go.
    std::set<std::int32_t> listedPids;
    for (const auto& entry : next->processes)
        listedPids.insert(entry.view.pid);
    std::erase_if(m_processIds, [&](const auto& entry) {
        // The key is "<pid>\n<identifier>".
        std::int32_t pid = 0;
        std::from_chars(entry.first.data(), entry.first.data() + entry.first.size(), pid);
        return listedPids.count(pid) == 0;
    });
    for (AudioObjectID tap : m_router->tapIds())
        next->taps[tap] = TapStatus{static_cast<std::uint32_t>(m_router->unmovableStreams(tap).size())};
    next->command = m_appliedCommand;
    m_derivedConnected = graph.connected;
    m_derivedConnection = graph.connection;
    m_derived = next;
    return next;
}

void PipeWireHardware::addHeld(View& next) {
    if (!m_held) return;
    if (std::chrono::steady_clock::now() >= m_held->until) {
        m_held.reset();
        return;
    }
    const auto listed = [](const auto& entries, AudioObjectID id) {
        return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
    };
    std::erase_if(m_held->devices, [&](const DeviceEntry& d) { return listed(next.devices, d.id); });
    std::erase_if(m_held->processes, [&](const ProcessEntry& p) { return listed(next.processes, p.id); });
    const bool defaultKnown = next.defaultDevice.has_value();
    next.devices.insert(next.devices.end(), m_held->devices.begin(), m_held->devices.end());
    next.processes.insert(next.processes.end(), m_held->processes.begin(), m_held->processes.end());
    if (!defaultKnown) next.defaultDevice = m_held->defaultDevice;
    if (m_held->devices.empty() && m_held->processes.empty() && (defaultKnown || !m_held->defaultDevice))
        m_held.reset();
}

} // namespace halvora::pw
