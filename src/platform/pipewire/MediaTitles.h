#pragma once

#include "platform/pipewire/GraphModel.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halvora::pw {

/// What a playing stream says it plays: its `media.name`, unless that is one of the names
/// clients give every stream ("Playback", "audio stream", "ALSA Playback", ...) or merely the
/// application's own name. Empty when it says nothing.
std::string mediaTitleOf(const Node& stream);

/// What one process plays, as the hardware layer's `pmti`, `pmt#` and `pmto` report it.
struct ProcessMediaTitle {
    std::string title;       ///< of its titled playing stream that started last; "" for none
    std::uint32_t count = 0; ///< its titled playing streams
    std::uint64_t order = 0; ///< when the stream behind `title` started (larger: later)
    bool operator==(const ProcessMediaTitle&) const = default;
};

/// Remembers when each titled stream started playing, so that of several the latest is told.
/// Loop thread only.
class PlayingTitles {
public:
    /// Takes note of the streams of `graph` that play now with a title; forgets the others.
    void update(const GraphSnapshot& graph);
    /// The title of the playback streams `nodes` (a process's).
    ProcessMediaTitle of(const std::vector<std::uint32_t>& nodes) const;

private:
    struct Started {
        std::uint64_t serial = 0;
        std::string title;
        std::uint64_t order = 0;
    };
    std::map<std::uint32_t, Started> m_started; // by node id
    std::uint64_t m_next = 1;
};

} // namespace halvora::pw
