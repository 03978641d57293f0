/*
 * Maintains a bounded cache of application names with least-recently-recorded eviction. Three maps
 * move together: names by identifier, stamps by identifier, and identifiers by stamp, whose first
 * entry is the oldest. Both fromStored() and direct callers insert through record(), which applies
 * the length limits and calls evictOne() when full.
 */
#include "model/settings/KnownAppNames.h"

#include <set>

namespace halvora::settings {

std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // For "aé" (61 C3 A9) and a limit of 2, byte 2 is a continuation byte, so end drops to 1 and
    // "a" remains.
    std::size_t end = maxBytes;
    // Back off over continuation bytes (10xxxxxx) to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

KnownAppNames KnownAppNames::fromStored(const Map& stored, const std::vector<std::string>& keepFirst) {
    KnownAppNames names;
    std::set<std::string_view> first;
    for (const auto& id : keepFirst) {
        // Stopping at the bound keeps record() from evicting names already taken.
        if (names.size() == kMaxEntries) break;
        const auto it = stored.find(id);
        if (it == stored.end() || !first.insert(id).second) continue;
        names.record(it->first, it->second);
    }
    for (const auto& [id, name] : stored) {
        if (names.size() == kMaxEntries) break;
        if (!first.contains(id)) names.record(id, name);
    }
    return names;
}

bool KnownAppNames::record(const std::string& bundleID, std::string_view name,
                           const std::function<bool(const std::string&)>& pinned) {
    if (bundleID.empty() || bundleID.size() > kMaxIDBytes) return false;
    const std::string_view kept = cutAtCharacter(name, kMaxNameBytes);
    const std::uint64_t stamp = ++m_clock;
    if (const auto it = m_stamp.find(bundleID); it != m_stamp.end()) {
        // The old stamp must go before it is overwritten; left behind, it would list the
        // identifier twice and let eviction hit a freshly recorded entry.
        m_byStamp.erase(it->second);
        it->second = stamp;
        m_byStamp.emplace(stamp, bundleID);
        std::string& stored = m_names.at(bundleID);
        // An unchanged name still counts as recent, but returns false because the stored names are
        // the same.
        if (stored == kept) return false;
        stored.assign(kept);
        return true;
    }
    // Evicting before inserting means the new entry can't be its own victim.
    if (m_names.size() >= kMaxEntries) evictOne(pinned);
    m_names.emplace(bundleID, std::string(kept));
    m_stamp.emplace(bundleID, stamp);
    m_byStamp.emplace(stamp, bundleID);
    return true;
}

// Needs a non-empty cache. Walks from the oldest stamp past pinned entries; if all are pinned, the
// oldest goes anyway, so the bound holds.
void KnownAppNames::evictOne(const std::function<bool(const std::string&)>& pinned) {
    auto victim = m_byStamp.begin();
    if (pinned) {
        while (victim != m_byStamp.end() && pinned(victim->second))
            ++victim;
        if (victim == m_byStamp.end()) victim = m_byStamp.begin();
    }
    m_names.erase(victim->second);
    m_stamp.erase(victim->second);
    // Erased last, since the two erasures above read their key from this entry.
    m_byStamp.erase(victim);
}

const std::string* KnownAppNames::find(const std::string& bundleID) const {
    const auto it = m_names.find(bundleID);
    return it == m_names.end() ? nullptr : &it->second;
}

} // namespace halvora::settings
