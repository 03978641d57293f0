#pragma once

#include "audio/hal/AudioHardware.h"
#include "audio/hal/HardwareTypes.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace halvora::hal {

/// One audio process as the layer reports it.
struct AudioProcess {
    /// The layer's process object ID; what a tap is given.
    AudioObjectID objectID = kUnknownObject;
    /// Operating-system process ID; -1 when it could not be read.
    std::int32_t pid = -1;
    /// Bundle identifier as the layer reports it; empty when it could not be read.
    std::string bundleID;
    /// Currently running audio output.
    bool isPlaying = false;
    /// Currently running audio input; only read when asked for, false otherwise.
    bool isUsingMic = false;
    /// The media title of its playing stream that started last among those that carry one;
    /// empty when none does (only read while the process plays).
    std::string mediaTitle;
    /// How many of its playing streams carry a media title.
    std::uint32_t mediaTitleCount = 0;
    /// When the stream behind `mediaTitle` started, comparable across the layer's processes.
    std::uint64_t mediaTitleOrder = 0;
    /// The output device the process chose for itself (`pdv#`, output scope, the first listed);
    /// kUnknownObject while it plays wherever the system sends it.
    AudioObjectID ownOutputDevice = kUnknownObject;

    friend bool operator==(const AudioProcess&, const AudioProcess&) = default;
};

/// Lists the layer's audio processes. A process object's pid and bundle identifier never change,
/// so they are read once per object and then taken from the identity cache; the playing and
/// recording flags and the media title are read on every call.
///
/// Owned by the controller, one per hardware layer (object IDs mean nothing across layers).
/// Main thread only.
class AudioProcesses {
public:
    struct Identity {
        std::int32_t pid = -1;
        std::string bundleID;

        friend bool operator==(const Identity&, const Identity&) = default;
    };

    explicit AudioProcesses(AudioHardware& hw)
        : m_hw(hw) {}

    /// The processes in the layer's order. `readMic` false skips the input query and reports
    /// every `isUsingMic` false.
    std::vector<AudioProcess> all(bool readMic);

    /// Object ID → identity. Entries of vanished objects stay until the cache holds more entries
    /// than the current list has objects; then only the listed objects are kept.
    const std::unordered_map<AudioObjectID, Identity>& identity() const noexcept { return m_identity; }

private:
    const Identity& identityOf(AudioObjectID object);
    void readMediaTitle(AudioObjectID object, AudioProcess& process);

    AudioHardware& m_hw;
    std::unordered_map<AudioObjectID, Identity> m_identity;
};

} // namespace halvora::hal
