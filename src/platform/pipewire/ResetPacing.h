#pragma once

#include <chrono>

namespace halvora::pw {

/// How often a failing filter may make the backend connect afresh: at once the first time, then
/// after a wait that doubles while failures follow each other (up to five minutes), and at once
/// again after ten quiet minutes. A filter that cannot work at all then costs the other
/// applications a brief interruption now and then, not a stream of them.
class ResetPacing {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration kFirstWait = std::chrono::seconds(2);
    static constexpr Clock::duration kLongestWait = std::chrono::minutes(5);
    static constexpr Clock::duration kQuietSpell = std::chrono::minutes(10);

    /// Whether a reset may happen at `now`; when it may, it is counted as done.
    bool take(Clock::time_point now);
    /// How long from `now` until the next reset may happen (zero when it may now).
    Clock::duration wait(Clock::time_point now) const;

private:
    bool m_used = false;
    Clock::time_point m_next{};
    Clock::duration m_delay = kFirstWait;
};

} // namespace halvora::pw
