/*
 * Keeps a table of processes in step with the graph by marking first and deriving after. update()
 * files changed streams under their processes, which only collects keys in m_dirty, and then
 * derives each dirty key once. derive() records the names, ids and serials its result was looked
 * up by, and these watches let a later node change find the processes it affects. The stream maps,
 * the watch maps and m_processes describe one state, so refile() and derive() undo an old entry
 * before they write a new one.
 */
#include "platform/pipewire/ProcessList.h"

#include <vector>

namespace halvora::pw {

namespace {

bool isAudioStream(const Node& node) {
    const std::string* mediaClass = findProp(node.props, "media.class");
    return mediaClass != nullptr &&
           (*mediaClass == "Stream/Output/Audio" || *mediaClass == "Stream/Input/Audio");
}

// Takes out one entry by iterator, since erasing by value would drop its equals too: a process
// that watches one text twice still has a watch after the first call. Keys left without watchers
// go, so the map does not grow with names long gone.
template <typename Map, typename Key> void eraseOne(Map& map, const Key& key, std::int64_t process) {
    auto it = map.find(key);
    if (it == map.end()) return;
    if (auto one = it->second.find(process); one != it->second.end()) it->second.erase(one);
    if (it->second.empty()) map.erase(it);
}

template <typename Map, typename Key>
void collect(const Map& map, const Key& key, std::set<std::int64_t>& into) {
    auto it = map.find(key);
    if (it != map.end()) into.insert(it->second.begin(), it->second.end());
}

} // namespace

void ProcessList::update(const GraphSnapshot& graph, const GraphIndex& index, const GraphChanges& changes) {
    if (changes.everything || !m_built) {
        rebuild(graph, index);
        return;
    }
    // Watchers first: a node that went is looked up by its id alone, before its streams refile.
    for (std::uint32_t id : changes.nodes)
        dirtyWatchersOf(index, id);
    for (std::uint32_t id : changes.nodes)
        refile(graph, index, id);
    for (std::uint32_t client : changes.clients) {
        auto streams = m_streamsOfClient.find(client);
        if (streams == m_streamsOfClient.end()) continue;
        // Refiled streams may leave this client's set: walk a copy.
        const std::vector<std::uint32_t> ids(streams->second.begin(), streams->second.end());
        for (std::uint32_t id : ids)
            refile(graph, index, id);
    }
    // The set is emptied before the walk and holds a key once, so a process with three changed
    // streams is derived a single time.
    for (std::int64_t key : std::exchange(m_dirty, {}))
        derive(graph, index, key);
}

void ProcessList::forEach(
    const std::function<void(const ProcessView&, const Props&, std::uint64_t)>& visit) const {
    for (const auto& [key, listed] : m_processes)
        visit(listed.view, listed.props, listed.generation);
}

// Starts from empty maps but leaves m_nextGeneration running, so a process derived again here does
// not get a number a reader has seen before.
void ProcessList::rebuild(const GraphSnapshot& graph, const GraphIndex& index) {
    m_processes.clear();
    m_dirty.clear();
    m_keyOfStream.clear();
    m_clientOfStream.clear();
    m_streamsOfClient.clear();
    m_watchedTexts.clear();
    m_watchedIds.clear();
    m_watchedSerials.clear();
    for (const auto& [id, stream] : index.audioStreams())
        refile(graph, index, id);
    for (std::int64_t key : std::exchange(m_dirty, {}))
        derive(graph, index, key);
    m_built = true;
}

void ProcessList::refile(const GraphSnapshot& graph, const GraphIndex& index, std::uint32_t id) {
    if (auto listed = m_keyOfStream.find(id); listed != m_keyOfStream.end()) {
        // Marked even if the stream lands under the same process again, as its properties may have
        // changed. The process stays in the table, perhaps with no streams, until derive() removes
        // it.
        m_dirty.insert(listed->second);
        if (auto process = m_processes.find(listed->second); process != m_processes.end())
            process->second.streams.erase(id);
        m_keyOfStream.erase(listed);
    }
    if (auto client = m_clientOfStream.find(id); client != m_clientOfStream.end()) {
        if (auto streams = m_streamsOfClient.find(client->second); streams != m_streamsOfClient.end()) {
            streams->second.erase(id);
            if (streams->second.empty()) m_streamsOfClient.erase(streams);
        }
        m_clientOfStream.erase(client);
    }
    const Node* node = index.node(id);
    // A node that is gone or no longer an audio stream stays forgotten: the steps above have
    // already taken it out.
    if (node == nullptr || !isAudioStream(*node)) return;
    // Filed by client before the process is known, so a stream without a key is tried again when
    // its client changes.
    if (const std::uint32_t client = clientIdOf(*node); client != kNoId) {
        m_clientOfStream.emplace(id, client);
        m_streamsOfClient[client].insert(id);
    }
    const auto key = processKey(graph, *node, m_ownPid);
    if (!key) return;
    m_keyOfStream.emplace(id, *key);
    m_processes[*key].streams.insert(id);
    m_dirty.insert(*key);
}

void ProcessList::dirtyWatchersOf(const GraphIndex& index, std::uint32_t id) {
    collect(m_watchedIds, std::uint64_t{id}, m_dirty);
    const Node* node = index.node(id);
    if (node == nullptr) return;
    collect(m_watchedSerials, node->serial, m_dirty);
    for (const char* key : {"node.name", "object.path"})
        if (const std::string* text = findProp(node->props, key)) collect(m_watchedTexts, *text, m_dirty);
}

void ProcessList::derive(const GraphSnapshot& graph, const GraphIndex& index, std::int64_t key) {
    auto it = m_processes.find(key);
    if (it == m_processes.end()) return;
    Listed& listed = it->second;
    // Needs the lookups of the last derivation, the ones watch() was given, so it comes before
    // they are cleared. Both early exits below can then erase the process without leaving a watch
    // behind.
    unwatch(key, listed.lookups);
    listed.lookups.clear();
    if (listed.streams.empty()) {
        m_processes.erase(it);
        return;
    }
    std::vector<const Node*> streams;
    streams.reserve(listed.streams.size());
    for (std::uint32_t id : listed.streams) {
        // Refiled at every change of it or its client; checked again all the same, as a stream
        // filed wrongly would otherwise take the loop thread down with it.
        const Node* stream = index.node(id);
        if (stream != nullptr && processKey(graph, *stream, m_ownPid) == key) streams.push_back(stream);
    }
    if (streams.empty()) {
        m_processes.erase(it);
        return;
    }
    listed.view = processOf(graph, index, streams, &listed.lookups);
    listed.props = std::move(listed.view.props);
    listed.view.props.clear();
    // Counts derivations, not differences: the number moves on even when view and props come out
    // as before.
    listed.generation = m_nextGeneration++;
    watch(key, listed.lookups);
}

void ProcessList::watch(std::int64_t key, const TargetLookups& lookups) {
    for (const std::string& text : lookups.texts)
        m_watchedTexts[text].insert(key);
    for (std::uint64_t id : lookups.ids)
        m_watchedIds[id].insert(key);
    for (std::uint64_t serial : lookups.serials)
        m_watchedSerials[serial].insert(key);
}

void ProcessList::unwatch(std::int64_t key, const TargetLookups& lookups) {
    for (const std::string& text : lookups.texts)
        eraseOne(m_watchedTexts, text, key);
    for (std::uint64_t id : lookups.ids)
        eraseOne(m_watchedIds, id, key);
    for (std::uint64_t serial : lookups.serials)
        eraseOne(m_watchedSerials, serial, key);
}

} // namespace halvora::pw
