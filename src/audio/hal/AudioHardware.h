#pragma once

#include "audio/hal/AudioBufferList.h"
#include "audio/hal/HardwareTypes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvora::hal {

/// What the tapped processes hear of themselves while a tap exists.
enum class TapMuteBehavior : std::int32_t {
    unmuted = 0,         ///< the processes keep playing on their own device too
    muted = 1,           ///< silenced on their device for as long as the tap exists
    mutedWhenTapped = 2, ///< silenced on their device while the tap is being read
};

/// A process tap: which processes it captures and how.
struct TapDescription {
    /// Audio process object IDs (the `prs#` list's values) whose output is captured.
    std::vector<AudioObjectID> processes;
    /// Identity of the tap, standard upper-case UUID text ("6F1C...-..."). An aggregate device
    /// refers to the tap by this text.
    std::string uuid;
    std::string name;
    /// Private taps are visible to this program only.
    bool isPrivate = false;
    TapMuteBehavior muteBehavior = TapMuteBehavior::unmuted;
    /// The processes' output mixed down to one stereo stream (the only form the system uses).
    bool stereoMixdown = true;

    /// A stereo mixdown of `processes`; the caller sets uuid, name, privacy and mute behaviour.
    static TapDescription stereoMixdownOfProcesses(std::vector<AudioObjectID> processes) {
        TapDescription d;
        d.processes = std::move(processes);
        d.stereoMixdown = true;
        return d;
    }

    friend bool operator==(const TapDescription&, const TapDescription&) = default;
};

/// One tap inside an aggregate device: the tap's UUID text and whether the device compensates
/// for clock drift between the tap and the real device.
struct AggregateTap {
    std::string uid;
    bool drift = false;

    friend bool operator==(const AggregateTap&, const AggregateTap&) = default;
};

/// An aggregate device, as the dictionary a device is created from. Each field is one key; the
/// key texts are below for backends that pass a dictionary on.
struct AggregateDescription {
    std::string name;                    ///< "name"
    std::string uid;                     ///< "uid"
    std::string master;                  ///< "master": UID of the clock device
    bool isPrivate = false;              ///< "private"
    bool stacked = false;                ///< "stacked"
    bool tapAutoStart = false;           ///< "tapautostart"
    std::vector<std::string> subdevices; ///< "subdevices": each entry {"uid": text}
    std::vector<AggregateTap> taps;      ///< "taps": each entry {"uid": text, "drift": bool}

    friend bool operator==(const AggregateDescription&, const AggregateDescription&) = default;
};

namespace aggregate_key {
inline constexpr const char* kName = "name";
inline constexpr const char* kUID = "uid";
inline constexpr const char* kMaster = "master";
inline constexpr const char* kPrivate = "private";
inline constexpr const char* kStacked = "stacked";
inline constexpr const char* kTapAutoStart = "tapautostart";
inline constexpr const char* kSubdevices = "subdevices";
inline constexpr const char* kTaps = "taps";
inline constexpr const char* kDrift = "drift";
} // namespace aggregate_key

/// One I/O cycle of a device: `input` holds the device's input streams (an aggregate's own
/// devices' inputs first, its taps' streams last; a stream switched off through `suse` arrives
/// with mData == nullptr), `output` one buffer per output stream, zeroed before the call, to be
/// filled. Runs on the device's real-time thread: it must not allocate, lock (try-lock aside),
/// log or wait.
using IOProc = std::function<void(const AudioBufferList& input, AudioBufferList& output)>;

/// Called on the main thread after a property of `object` changed.
using PropertyListener = std::function<void(AudioObjectID object, const PropertyAddress& address)>;

/// Handle of a registered property listener; 0 is "none".
using ListenerToken = std::uint64_t;
inline constexpr ListenerToken kNoListener = 0;

/// The audio hardware layer: audio objects with numeric IDs and four-character properties,
/// property listeners, process taps, aggregate devices and I/O procs.
///
/// Threads: every method is called from the main thread. A backend takes a MainQueue at
/// construction and delivers property listeners only through it; a listener removed on the main
/// thread is never called afterwards, even when its notification was already queued. IOProcs run
/// on the backend's real-time thread; once deviceStop or destroyIOProcID has returned, the proc
/// is not running and is never called again, so its captures may be released.
///
/// Failures: every call returns a status; on a non-zero status the out-parameters are untouched.
/// Malformed requests (unknown object, unknown property, a buffer too small for the value, a null
/// buffer) are statuses, never crashes.
class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    // Properties. Element is always kElementMain. A read of an array property into a smaller
    // buffer delivers the whole elements that fit and sets ioDataSize to the bytes delivered; a
    // fixed-size value into a smaller buffer is kStatusBadPropertySize.

    virtual OSStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                         std::uint32_t& outDataSize) = 0;
    /// `ioDataSize`: in, the capacity of `outData` in bytes; out, the bytes written. For `suse`
    /// the buffer must hold the proc ID (at offset 0) on entry.
    virtual OSStatus getPropertyData(AudioObjectID object, const PropertyAddress& address,
                                     std::uint32_t& ioDataSize, void* outData) = 0;
    virtual OSStatus setPropertyData(AudioObjectID object, const PropertyAddress& address,
                                     std::uint32_t dataSize, const void* data) = 0;
    /// String properties (`uid `, `lnam`, `pbid`). A successful read may still yield no string
    /// (`out` is then empty), as the platform may answer with a null string.
    virtual OSStatus getPropertyString(AudioObjectID object, const PropertyAddress& address,
                                       std::optional<std::string>& out) = 0;

    // Listeners.

    virtual OSStatus addPropertyListener(AudioObjectID object, const PropertyAddress& address,
                                         PropertyListener listener, ListenerToken& outToken) = 0;
    virtual OSStatus removePropertyListener(ListenerToken token) = 0;

    // Process taps.

    virtual OSStatus createProcessTap(const TapDescription& description, AudioObjectID& outTap) = 0;
    virtual OSStatus destroyProcessTap(AudioObjectID tap) = 0;
    /// Writes a new description to a live tap (`tdsc`); the tap captures the new process list
    /// from the next cycle on.
    virtual OSStatus setTapDescription(AudioObjectID tap, const TapDescription& description) = 0;
    virtual OSStatus getTapDescription(AudioObjectID tap, TapDescription& out) = 0;

    // Aggregate devices.

    virtual OSStatus createAggregateDevice(const AggregateDescription& description,
                                           AudioObjectID& outDevice) = 0;
    virtual OSStatus destroyAggregateDevice(AudioObjectID device) = 0;

    // I/O procs.

    virtual OSStatus createIOProcID(AudioObjectID device, IOProc proc, IOProcID& outProc) = 0;
    virtual OSStatus destroyIOProcID(AudioObjectID device, IOProcID proc) = 0;
    virtual OSStatus deviceStart(AudioObjectID device, IOProcID proc) = 0;
    virtual OSStatus deviceStop(AudioObjectID device, IOProcID proc) = 0;
};

} // namespace halvora::hal
