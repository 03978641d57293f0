/*
 * Samples peaks on a timer and turns them into meter levels that rise at once and fall gradually.
 * The timer runs only after start() and while meters are enabled; stop() and pause() halt it and
 * empty the levels. Each tick pulls from the provider, and all changes to the levels pass through
 * assignLevels(), which emits the signal.
 */
#include "audio/controller/LevelStore.h"

#include <algorithm>
#include <cmath>

namespace halvora::controller {

LevelStore::LevelStore(QObject* parent)
    : QObject(parent) {
    m_timer.setInterval(kTickIntervalMs);
    // The timer is a member: it cannot outlive the store, so its firing never reaches a dead one.
    connect(&m_timer, &QTimer::timeout, this, &LevelStore::tick);
}

QVariantMap LevelStore::levelsForQml() const {
    QVariantMap out;
    for (const auto& [bundleID, level] : m_levels)
        out.insert(QString::fromStdString(bundleID), level);
    return out;
}

float LevelStore::level(const QString& bundleID) const {
    const auto it = m_levels.find(bundleID.toStdString());
    return it == m_levels.end() ? 0.0f : it->second;
}

void LevelStore::start() {
    m_wanted = true;
    if (m_enabled && !m_timer.isActive()) {
        m_timer.start();
        Q_EMIT runningChanged();
    }
}

void LevelStore::stop() {
    m_wanted = false;
    pause();
}

void LevelStore::pause() {
    if (m_timer.isActive()) {
        m_timer.stop();
        Q_EMIT runningChanged();
    }
    assignLevels({});
}

float LevelStore::levelForPeak(float peak) {
    const float db = 20.0f * std::log10(std::max(peak, kPeakFloor));
    // A peak of 0.1 is −20 dB, giving (−20 + 60) / 60 ≈ 0.67; a peak of 0 is floored to −120 dB
    // and clamps to 0.
    return std::max(std::min((db + kRangeDB) / kRangeDB, 1.0f), 0.0f);
}

void LevelStore::tick() {
    if (!m_provider) return;
    const Levels peaks = m_provider();
    // Built from the provider's entries alone, so an application it no longer reports vanishes at
    // once instead of decaying.
    Levels next;
    for (const auto& [bundleID, peak] : peaks) {
        const auto previous = m_levels.find(bundleID);
        const float decayed = previous == m_levels.end() ? 0.0f : kDecayPerTick * previous->second;
        next.emplace_hint(next.end(), bundleID, std::max(levelForPeak(peak), decayed));
    }
    assignLevels(std::move(next));
}

void LevelStore::setLevels(Levels levels) {
    assignLevels(std::move(levels));
}

void LevelStore::assignLevels(Levels levels) {
    m_levels = std::move(levels);
    Q_EMIT levelsChanged();
}

} // namespace halvora::controller
