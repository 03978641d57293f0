#pragma once

#include "audio/hal/HardwareTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halvora::controller {

/// One row of the mixer: an application that has played sound since its processes appeared.
struct AppEntry {
    std::string bundleID;
    /// The application's localized name, or the bundle identifier when it has none.
    std::string name;
    /// Icon name as the workspace reports it (a themed icon name or a file path); may be empty.
    std::string icon;
    /// At least one of its audio processes produces output.
    bool isPlaying = false;
    /// At least one of its audio processes takes input (read only while call ducking is on).
    bool isUsingMic = false;
    /// The audio objects of all its processes, ascending.
    std::vector<hal::AudioObjectID> processIDs;
    /// What it plays: the media title of its stream that started playing last among those that
    /// carry one; empty when none does. Shown only, never stored.
    std::string mediaTitle;
    /// How many more of its playing streams carry a title.
    std::uint32_t moreMediaTitles = 0;
    /// The output device (UID) the application chose for itself, as its first process that chose
    /// one says; empty while it plays wherever the system sends it. It is where its sound goes
    /// while the user has chosen no device for it here.
    std::string ownOutputUID;

    /// The icon is left out: a row whose icon arrives late is still the same row, and a
    /// comparison that ignores it keeps an idle poll from redrawing the panel.
    friend bool operator==(const AppEntry& a, const AppEntry& b) {
        return a.bundleID == b.bundleID && a.name == b.name && a.isPlaying == b.isPlaying &&
               a.isUsingMic == b.isUsingMic && a.processIDs == b.processIDs && a.mediaTitle == b.mediaTitle &&
               a.moreMediaTitles == b.moreMediaTitles && a.ownOutputUID == b.ownOutputUID;
    }
};

} // namespace halvora::controller
