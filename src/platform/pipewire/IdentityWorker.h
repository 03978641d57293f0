#pragma once

#include "platform/pipewire/AppIdentity.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace halvora::pw {

/// A process as the user knows it, and where it comes from.
struct ResolvedProcess {
    AppIdentity identity;
    /// The processes it descends from, nearest first, up to init (not included), each with its
    /// identity as a process without streams has it.
    std::vector<std::pair<std::int32_t, AppIdentity>> ancestors;
    bool operator==(const ResolvedProcess&) const = default;
};

/// The nearest of the process's ancestors that is a user application, as its pid. Absent when
/// there is none, or when a terminal emulator comes first: what a user starts in a terminal is
/// their own program, not the terminal's helper.
std::optional<std::int32_t> owningAncestor(const ResolvedProcess& resolved);

/// The one place identities are resolved (IdentityResolver: /proc and desktop entries), on a
/// thread of its own and once per process: the loop thread asks and gets an answer only once it
/// is known, so neither it nor the main thread ever reads /proc for a process it lists.
///
/// Every process with streams is an application to the user: a helper belongs to its owning
/// ancestor, and one that has none (a player started from a terminal or a script, an AppImage)
/// is an application of its own, under the identifier and name the resolver found for it.
///
/// A process is asked for by a key its caller makes from what identifies it in the graph (its
/// pid, its clients, the properties the identity depends on), which needs no look at /proc. It
/// is resolved once per (pid, start time from /proc/<pid>/stat): a new key of the same process
/// (another connection of it, a stream with other properties) gets the first answer, while a
/// reused pid is another process and resolved afresh. What a process says of itself on its
/// first streams decides who it is.
class IdentityWorker {
public:
    /// `resolved` runs on the worker after new answers came in (to have them picked up).
    explicit IdentityWorker(std::function<void()> resolved);
    IdentityWorker(const IdentityWorker&) = delete;
    IdentityWorker& operator=(const IdentityWorker&) = delete;
    ~IdentityWorker();

    /// The answer for `key` if known; otherwise it is asked for and nothing is returned. Any thread.
    std::optional<ResolvedProcess> find(const std::string& key, std::int32_t pid, const Props& props);
    /// Forgets the answers and questions whose key is not in `keys` (what is no longer listed),
    /// so memory follows what is listed. Any thread.
    void keepOnly(const std::set<std::string>& keys);
    /// Resolves now, on the calling thread, with the same resolver (for a process nobody lists,
    /// asked for rarely); waits for a resolution under way. Any thread.
    AppIdentity resolveNow(std::int32_t pid, const Props& props);

    /// The key of a process with streams: its pid, its clients and the properties its identity
    /// depends on.
    static std::string keyFor(std::int32_t pid, const std::vector<std::uint32_t>& clientIds, const Props& props);

private:
    struct Request {
        std::string key;
        std::int32_t pid = -1;
        Props props;
    };
    void run();
    ResolvedProcess resolve(const Request& request);

    std::function<void()> m_resolved;
    std::mutex m_mutex; // guards what follows, never held while resolving
    std::condition_variable m_wake;
    std::deque<Request> m_requests;
    std::set<std::string> m_asked;
    std::map<std::string, ResolvedProcess> m_known;
    /// The answers by (pid, start time), and the pid of each key answered so.
    std::map<std::pair<std::int32_t, std::uint64_t>, ResolvedProcess> m_byProcess;
    std::map<std::string, std::int32_t> m_pidOf;
    bool m_stopping = false;
    std::mutex m_resolverMutex; // the resolver's desktop index is not for two threads at once
    IdentityResolver m_resolver;
    std::thread m_thread; // last: starts once everything above exists
};

} // namespace halvora::pw
