/*
 * Keeps the earliest time of the next reset and the wait to put after it; resets taken as soon as
 * allowed are 2, 4, then 8 seconds apart.
 */
#include "platform/pipewire/ResetPacing.h"

#include <algorithm>

namespace halvora::pw {

bool ResetPacing::take(Clock::time_point now) {
    if (m_used && now < m_next) return false;
    // Quiet time counts from the end of the last wait, not from the last reset.
    if (m_used && now - m_next > kQuietSpell) m_delay = kFirstWait;
    m_used = true;
    m_next = now + m_delay;
    m_delay = std::min(m_delay * 2, kLongestWait);
    return true;
}

ResetPacing::Clock::duration ResetPacing::wait(Clock::time_point now) const {
    return m_used && now < m_next ? m_next - now : Clock::duration::zero();
}

} // namespace halvora::pw
