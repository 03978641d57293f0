/*
 * Passes parameters between threads under one mutex: the setters and getters wait for it, while
 * tryRead gives up at once if it is taken.
 */
#include "audio/engine/TapParameters.h"

#include <algorithm>

namespace halvora::engine {

void TapParameters::setEQ(std::span<const dsp::BiquadCoefficients> sections)
{
    std::lock_guard guard(m_lock);
    const auto count = std::min(sections.size(), m_sections.size());
    std::copy_n(sections.begin(), count, m_sections.begin());
    ++m_values.eqVersion;
}

void TapParameters::setScalars(const Scalars& scalars)
{
    std::lock_guard guard(m_lock);
    // Field by field, because assigning a whole Values would reset eqVersion and recorder.
    m_values.volume = scalars.volume;
    m_values.muted = scalars.muted;
    m_values.duck = scalars.duck;
    m_values.eqEnabled = scalars.eqEnabled;
    m_values.preamp = scalars.preamp;
    m_values.balance = scalars.balance;
    m_values.leveler = scalars.leveler;
}

std::uint64_t TapParameters::setRecorder(RecordingSink* recorder)
{
    std::lock_guard guard(m_lock);
    m_values.recorder = recorder;
    // Relaxed is enough, as tryRead counts under this same lock: if this returns 7, the read that
    // makes it 8 already copied the new pointer.
    return m_reads.load(std::memory_order_relaxed);
}

TapParameters::Values TapParameters::values() const
{
    std::lock_guard guard(m_lock);
    return m_values;
}

dsp::EQSections TapParameters::sections() const
{
    std::lock_guard guard(m_lock);
    return m_sections;
}

bool TapParameters::tryRead(Values& local, dsp::EQSections& sections) const noexcept
{
    if (!m_lock.try_lock()) return false;
    // Compare before the next line overwrites local.eqVersion, or new sections would never be
    // copied.
    if (m_values.eqVersion != local.eqVersion) sections = m_sections;
    local = m_values;
    m_reads.fetch_add(1, std::memory_order_release);
    m_lock.unlock();
    return true;
}

} // namespace halvora::engine
