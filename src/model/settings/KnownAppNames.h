#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::settings {

/// Display names of the applications seen so far, by bundle identifier: what the settings page
/// shows for a call application that is not running. A cache beside the settings, not one of
/// them: every stream that ever played adds to it, so it is bounded in entries and in the length
/// of what it keeps, and the entry recorded least recently goes first.
///
/// It is stored in the settings file under "knownAppNames", as it always was, so one atomic write
/// keeps the names and the settings that name them together, and files of earlier versions load
/// with their names. GUI thread only.
class KnownAppNames {
public:
    /// Far above the applications one desktop plays sound from, far below what a flood of
    /// hostile streams could add.
    static constexpr std::size_t kMaxEntries = 512;
    /// Reverse-domain identifiers and desktop-file names stay well below this; a longer one is
    /// not a name worth remembering (cutting it would make it another identifier).
    static constexpr std::size_t kMaxIDBytes = 255;
    /// Longer names are cut at a character boundary; the panel elides far earlier.
    static constexpr std::size_t kMaxNameBytes = 128;

    using Map = std::map<std::string, std::string>;

    KnownAppNames() = default;

    /// The names of a settings file. Entries for `keepFirst` (the call applications, the
    /// applications with settings) are taken before the others; beyond the bound the rest, in
    /// identifier order, are dropped. Over-long identifiers are dropped, over-long names cut.
    static KnownAppNames fromStored(const Map& stored, const std::vector<std::string>& keepFirst);

    /// Records that `bundleID` is called `name` and makes it the most recent entry. When the
    /// cache is full the least recent entry goes, except those `pinned` says to keep (unless
    /// every entry is pinned). True when what is stored changed.
    bool record(const std::string& bundleID, std::string_view name,
                const std::function<bool(const std::string&)>& pinned = {});

    /// The stored name, or nullptr.
    const std::string* find(const std::string& bundleID) const;
    const Map& entries() const { return m_names; }
    std::size_t size() const { return m_names.size(); }

    friend bool operator==(const KnownAppNames& a, const KnownAppNames& b) { return a.m_names == b.m_names; }

private:
    void evictOne(const std::function<bool(const std::string&)>& pinned);

    Map m_names;
    std::map<std::string, std::uint64_t, std::less<>> m_stamp; // identifier → when last recorded
    std::map<std::uint64_t, std::string> m_byStamp;            // oldest first
    std::uint64_t m_clock = 0;
};

/// `text` cut to at most `maxBytes` bytes without splitting a UTF-8 sequence.
std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes);

} // namespace halvora::settings
