#pragma once

#include "platform/pipewire/Graph.h"
#include "platform/pipewire/GraphIndex.h"
#include "platform/pipewire/GraphModel.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

namespace halvora::pw {

/// The processes of the graph, as `processes(graph, ownPid)` lists them, kept current with what
/// changed: after a change only the processes it touched are derived again, so one stream that
/// comes, goes or changes costs about one process's derivation, not the whole graph's.
///
/// A process is derived again when one of its streams or clients changed (or a stream or client
/// moved into or out of it), and when a node changed that its own sink was looked up by (see
/// TargetLookups). Loop thread only, as the mirror it follows.
class ProcessList {
public:
    explicit ProcessList(std::int32_t ownPid)
        : m_ownPid(ownPid) {}

    /// Brings the list up to date with `graph` (and its `index`), given what changed since the
    /// last update; the first update derives everything.
    void update(const GraphSnapshot& graph, const GraphIndex& index, const GraphChanges& changes);
    /// Each process listed, in the order `processes` lists them: its view without its properties,
    /// the properties apart (so that the view is copied without them), and the number of its
    /// derivation: the same number, the same process as the last time it was seen.
    void forEach(const std::function<void(const ProcessView&, const Props&, std::uint64_t)>& visit) const;
    std::size_t size() const { return m_processes.size(); }

private:
    struct Listed {
        ProcessView view; ///< its props moved to `props`
        Props props;
        std::uint64_t generation = 0;
        std::set<std::uint32_t> streams;
        TargetLookups lookups;
    };

    void rebuild(const GraphSnapshot& graph, const GraphIndex& index);
    /// Files stream `id` as it is now (or forgets it); the processes it left or joined are dirty.
    void refile(const GraphSnapshot& graph, const GraphIndex& index, std::uint32_t id);
    /// The processes whose own sink was looked up by something node `id` now has or had.
    void dirtyWatchersOf(const GraphIndex& index, std::uint32_t id);
    void derive(const GraphSnapshot& graph, const GraphIndex& index, std::int64_t key);
    void watch(std::int64_t key, const TargetLookups& lookups);
    void unwatch(std::int64_t key, const TargetLookups& lookups);

    std::int32_t m_ownPid;
    bool m_built = false;
    std::uint64_t m_nextGeneration = 1;
    std::map<std::int64_t, Listed> m_processes;
    std::set<std::int64_t> m_dirty;
    /// The process each listed stream is listed under.
    std::unordered_map<std::uint32_t, std::int64_t> m_keyOfStream;
    /// Every audio stream by the client it names, listed or not (its client may come later).
    std::unordered_map<std::uint32_t, std::uint32_t> m_clientOfStream;
    std::unordered_map<std::uint32_t, std::set<std::uint32_t>> m_streamsOfClient;
    /// Who looked up what for an own sink: processes by name or path, by id, by serial.
    std::unordered_map<std::string, std::multiset<std::int64_t>> m_watchedTexts;
    std::unordered_map<std::uint64_t, std::multiset<std::int64_t>> m_watchedIds;
    std::unordered_map<std::uint64_t, std::multiset<std::int64_t>> m_watchedSerials;
};

} // namespace halvora::pw
