/*
 * Answers who a process is from caches, with the slow look-up moved to a worker thread. A caller's
 * find() either returns a stored answer or queues the question once; run() takes the questions one
 * by one, releases m_mutex while it looks at the process, stores the answer by key and by (pid,
 * start time), and signals after each batch. keepOnly() trims the queue and the caches together.
 * The resolver has a mutex of its own, shared with resolveNow().
 */
#include "platform/pipewire/IdentityWorker.h"

namespace halvora::pw {

namespace {

// What IdentityResolver reads from a process's properties.
constexpr const char* kIdentityProps[] = {"pipewire.access.portal.app_id", "application.id",
                                          "application.process.binary", "application.name",
                                          "application.icon-name"};

} // namespace

std::optional<std::int32_t> owningAncestor(const ResolvedProcess& resolved) {
    for (const auto& [pid, identity] : resolved.ancestors) {
        // Tested before userApp, so a terminal ends the search even if it counts as a user
        // application itself.
        if (identity.terminal) return std::nullopt;
        if (identity.userApp) return pid;
    }
    return std::nullopt;
}

IdentityWorker::IdentityWorker(std::function<void()> resolved)
    : m_resolved(std::move(resolved))
    , m_thread([this] { run(); }) {}

IdentityWorker::~IdentityWorker() {
    {
        // The flag changes under the mutex so the worker cannot miss it between testing its
        // condition and going to sleep. join() then waits for a resolution under way; questions
        // still queued are dropped.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

std::string IdentityWorker::keyFor(std::int32_t pid, const std::vector<std::uint32_t>& clientIds,
                                   const Props& props) {
    std::string key = std::to_string(pid);
    for (std::uint32_t client : clientIds)
        key += "," + std::to_string(client);
    // An absent property still adds its line break, so a value cannot pass for that of another
    // property. Pid 42 with clients 7 and 9 and just application.name "x" gives
    // "42,7,9\n\n\n\nx\n".
    for (const char* name : kIdentityProps) {
        auto it = props.find(name);
        key += '\n';
        if (it != props.end()) key += it->second;
    }
    return key;
}

std::optional<ResolvedProcess> IdentityWorker::find(const std::string& key, std::int32_t pid, const Props& props) {
    std::lock_guard lock(m_mutex);
    if (auto known = m_known.find(key); known != m_known.end()) return known->second;
    // A key stays in m_asked after its answer too, so repeated calls queue it once until
    // keepOnly() forgets it.
    if (m_asked.insert(key).second) {
        m_requests.push_back({key, pid, props});
        m_wake.notify_one();
    }
    return std::nullopt;
}

void IdentityWorker::keepOnly(const std::set<std::string>& keys) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_known, [&](const auto& entry) { return keys.count(entry.first) == 0; });
    // This also makes run() discard an answer it is working on for a forgotten key.
    std::erase_if(m_asked, [&](const std::string& key) { return keys.count(key) == 0; });
    std::erase_if(m_requests, [&](const Request& request) { return keys.count(request.key) == 0; });
    std::erase_if(m_pidOf, [&](const auto& entry) { return keys.count(entry.first) == 0; });
    // Taken after m_pidOf was trimmed: a process's answer survives as long as one kept key still
    // has its pid.
    std::set<std::int32_t> pids;
    for (const auto& [key, pid] : m_pidOf)
        pids.insert(pid);
    std::erase_if(m_byProcess, [&](const auto& entry) { return pids.count(entry.first.first) == 0; });
}

AppIdentity IdentityWorker::resolveNow(std::int32_t pid, const Props& props) {
    std::lock_guard lock(m_resolverMutex);
    return m_resolver.resolve(pid, props);
}

ResolvedProcess IdentityWorker::resolve(const Request& request) {
    std::lock_guard lock(m_resolverMutex);
    ResolvedProcess result;
    result.identity = m_resolver.resolve(request.pid, request.props);
    std::int32_t pid = request.pid;
    for (int depth = 0; depth < procfs::kMaxAncestors && pid > 0; ++depth) {
        auto parent = procfs::parentPid(pid);
        if (!parent || *parent <= 1) break;
        result.ancestors.emplace_back(*parent, m_resolver.resolve(*parent, {}));
        pid = *parent;
    }
    // Needs the complete ancestor list, hence after the loop.
    if (!result.identity.userApp && !owningAncestor(result)) result.identity.userApp = true;
    return result;
}

void IdentityWorker::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_requests.empty(); });
        if (m_stopping) return;
        bool any = false;
        while (!m_requests.empty() && !m_stopping) {
            Request request = std::move(m_requests.front());
            m_requests.pop_front();
            lock.unlock();
            // A process already resolved under another key (a new connection of it, a stream
            // with other properties) is the same process while its start time is the same.
            // 0: not known (the process is gone, or has no pid of its own).
            const std::uint64_t started = request.pid > 0 ? procfs::startTime(request.pid).value_or(0) : 0;
            std::optional<ResolvedProcess> resolved;
            if (started != 0) {
                lock.lock();
                if (auto known = m_byProcess.find({request.pid, started}); known != m_byProcess.end())
                    resolved = known->second;
                lock.unlock();
            }
            if (!resolved) resolved = resolve(request);
            lock.lock();
            // Forgotten meanwhile (no longer listed): nobody wants the answer.
            if (m_asked.count(request.key) == 0) continue;
            if (started != 0) {
                m_byProcess.emplace(std::pair(request.pid, started), *resolved);
                m_pidOf[request.key] = request.pid;
            }
            m_known[request.key] = std::move(*resolved);
            any = true;
        }
        if (!any) continue;
        // Released for the callback, so that it can call find() or keepOnly() without deadlock.
        lock.unlock();
        m_resolved();
        lock.lock();
    }
}

} // namespace halvora::pw
