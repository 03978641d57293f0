#pragma once

// The vocabulary of the audio hardware layer: object IDs, statuses, four-character property
// selectors and scopes, the stream format record and the layout of the stream-usage property.
// Every backend (simulated, PipeWire, a future macOS pass-through) speaks exactly this.

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvora::hal {

using AudioObjectID = std::uint32_t;
/// Signed 32-bit status of every hardware call; 0 is success, anything else means "no value".
using OSStatus = std::int32_t;
using PropertySelector = std::uint32_t;
using PropertyScope = std::uint32_t;
using PropertyElement = std::uint32_t;

/// Object 0 never exists; the system object holds the hardware-wide properties.
inline constexpr AudioObjectID kUnknownObject = 0;
inline constexpr AudioObjectID kSystemObject = 1;

/// Big-endian packing of a four-character code, so "lpcm" is 0x6C70636D = 1819304813.
constexpr std::uint32_t fourCC(const char (&code)[5]) noexcept {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

/// The four characters of a code, for logs ("dOut"); non-printable bytes become '?'.
inline std::string fourCCString(std::uint32_t code) {
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>((code >> (24 - 8 * i)) & 0xFFu);
        if (c >= 0x20 && c < 0x7F) text[static_cast<std::size_t>(i)] = c;
    }
    return text;
}

// Statuses. Values are the platform's own, so a pass-through backend can return its results as
// they are and a log line reads the same on every platform.
inline constexpr OSStatus kStatusOk = 0;
inline constexpr OSStatus kStatusParamError = -50;
inline constexpr OSStatus kStatusNotRunning = static_cast<OSStatus>(fourCC("stop"));
inline constexpr OSStatus kStatusUnspecified = static_cast<OSStatus>(fourCC("what"));
inline constexpr OSStatus kStatusUnknownProperty = static_cast<OSStatus>(fourCC("who?"));
inline constexpr OSStatus kStatusBadPropertySize = static_cast<OSStatus>(fourCC("!siz"));
inline constexpr OSStatus kStatusIllegalOperation = static_cast<OSStatus>(fourCC("nope"));
inline constexpr OSStatus kStatusBadObject = static_cast<OSStatus>(fourCC("!obj"));
inline constexpr OSStatus kStatusBadDevice = static_cast<OSStatus>(fourCC("!dev"));
inline constexpr OSStatus kStatusBadStream = static_cast<OSStatus>(fourCC("!str"));
inline constexpr OSStatus kStatusUnsupportedOperation = static_cast<OSStatus>(fourCC("unop"));

// Scopes and the one element the system uses.
inline constexpr PropertyScope kScopeGlobal = fourCC("glob");
inline constexpr PropertyScope kScopeOutput = fourCC("outp");
inline constexpr PropertyScope kScopeInput = fourCC("inpt");
inline constexpr PropertyElement kElementMain = 0;

// Wildcards, accepted by listeners only: a listener on a wildcard address hears every matching
// change.
inline constexpr PropertySelector kPropertyWildcard = fourCC("****");
inline constexpr PropertyScope kScopeWildcard = fourCC("****");
inline constexpr PropertyElement kElementWildcard = 0xFFFFFFFFu;

// Property selectors. The comment gives the object, scope and data of each.
/// System object, glob: array of device object IDs (uint32).
inline constexpr PropertySelector kPropertyDevices = fourCC("dev#");
/// System object, glob: the default output device ID (uint32); read and written.
inline constexpr PropertySelector kPropertyDefaultOutputDevice = fourCC("dOut");
/// System object, glob: array of audio process object IDs (uint32).
inline constexpr PropertySelector kPropertyProcessObjectList = fourCC("prs#");
/// Device, glob: the persistent unique ID (string).
inline constexpr PropertySelector kPropertyDeviceUID = fourCC("uid ");
/// Any object, glob: display name (string).
inline constexpr PropertySelector kPropertyName = fourCC("lnam");
/// Device, outp or inpt: array of stream object IDs (uint32) of that direction, in channel order.
inline constexpr PropertySelector kPropertyStreams = fourCC("stm#");
/// Device, outp: two uint32, the 1-based device channels that carry stereo left and right.
inline constexpr PropertySelector kPropertyPreferredChannelsForStereo = fourCC("dch2");
/// Device, glob: nominal sample rate (double, Hz).
inline constexpr PropertySelector kPropertyNominalSampleRate = fourCC("nsrt");
/// Device, inpt: which input streams an I/O proc receives; layout below (IOProcStreamUsage).
inline constexpr PropertySelector kPropertyIOProcStreamUsage = fourCC("suse");
/// Process tap, glob: the tap's stream format (AudioStreamBasicDescription).
inline constexpr PropertySelector kPropertyTapFormat = fourCC("tfmt");
/// Process tap, glob: the tap's description; written through AudioHardware::setTapDescription.
inline constexpr PropertySelector kPropertyTapDescription = fourCC("tdsc");
/// Process tap, glob: uint32, how many playback streams of the tapped processes stay on their own
/// device because they asked not to be moved (their sound bypasses the tap).
inline constexpr PropertySelector kPropertyTapUnmovedStreams = fourCC("tunm");
/// Device, outp: the device's own volume as the desktop's volume control shows it (float32 scalar,
/// 0 … 1, the slider's position rather than a linear gain); read and written.
inline constexpr PropertySelector kPropertyVolumeScalar = fourCC("volm");
/// Device, outp: uint32, non-zero while the device itself is muted; read and written.
inline constexpr PropertySelector kPropertyMute = fourCC("mute");
/// Process, glob: operating-system pid (int32).
inline constexpr PropertySelector kPropertyProcessPID = fourCC("ppid");
/// Process, glob: bundle identifier (string).
inline constexpr PropertySelector kPropertyProcessBundleID = fourCC("pbid");
/// Process, glob: uint32, non-zero while the process runs audio output.
inline constexpr PropertySelector kPropertyProcessIsRunningOutput = fourCC("piro");
/// Process, glob: uint32, non-zero while the process runs audio input.
inline constexpr PropertySelector kPropertyProcessIsRunningInput = fourCC("piri");
/// Process, glob: the media title (a track, a page's title) of the playing stream of the process
/// that started playing last among those that carry one (string); no string when none does.
/// Generic stream names ("Playback", "audio stream") are not titles.
inline constexpr PropertySelector kPropertyProcessMediaTitle = fourCC("pmti");
/// Process, glob: uint32, how many of the process's playing streams carry a media title.
inline constexpr PropertySelector kPropertyProcessMediaTitleCount = fourCC("pmt#");
/// Process, glob: uint64, when the stream behind `pmti` started playing, on a counter that only
/// grows and is shared by every process of the layer: the larger value started later. 0 when
/// there is no title.
inline constexpr PropertySelector kPropertyProcessMediaTitleOrder = fourCC("pmto");

/// Process, outp: array of device object IDs (uint32) the process itself chose for its output;
/// empty while it plays wherever the system sends it.
inline constexpr PropertySelector kPropertyProcessDevices = fourCC("pdv#");

/// One property of one object: what to read, write or listen to.
struct PropertyAddress {
    PropertySelector selector = 0;
    PropertyScope scope = kScopeGlobal;
    PropertyElement element = kElementMain;

    friend bool operator==(const PropertyAddress&, const PropertyAddress&) = default;
};

/// True when a listener registered at `listener` hears a change of `changed` (wildcards match
/// anything in their position).
constexpr bool addressMatches(const PropertyAddress& listener, const PropertyAddress& changed) noexcept {
    return (listener.selector == kPropertyWildcard || listener.selector == changed.selector) &&
           (listener.scope == kScopeWildcard || listener.scope == changed.scope) &&
           (listener.element == kElementWildcard || listener.element == changed.element);
}

/// Stream format, field for field the platform's record (40 bytes), read from a tap's `tfmt`.
struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    std::uint32_t mFormatID = 0;
    std::uint32_t mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;

    friend bool operator==(const AudioStreamBasicDescription&, const AudioStreamBasicDescription&) = default;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

inline constexpr std::uint32_t kFormatLinearPCM = fourCC("lpcm");
inline constexpr std::uint32_t kFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kFormatFlagIsBigEndian = 1u << 1;
inline constexpr std::uint32_t kFormatFlagIsSignedInteger = 1u << 2;
inline constexpr std::uint32_t kFormatFlagIsPacked = 1u << 3;
inline constexpr std::uint32_t kFormatFlagIsNonInterleaved = 1u << 5;

/// 32-bit float stereo at `sampleRate`, interleaved unless asked otherwise: the format a tap
/// normally reports.
constexpr AudioStreamBasicDescription floatStereoFormat(double sampleRate,
                                                        bool nonInterleaved = false) noexcept {
    AudioStreamBasicDescription f;
    f.mSampleRate = sampleRate;
    f.mFormatID = kFormatLinearPCM;
    f.mFormatFlags =
        kFormatFlagIsFloat | kFormatFlagIsPacked | (nonInterleaved ? kFormatFlagIsNonInterleaved : 0u);
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 32;
    f.mBytesPerFrame = nonInterleaved ? 4u : 8u;
    f.mBytesPerPacket = f.mBytesPerFrame;
    return f;
}

/// Handle of an I/O proc on a device; 0 is "none". 64 bits wide because the stream-usage record
/// starts with it, as the platform's record starts with a pointer.
using IOProcID = std::uint64_t;
inline constexpr IOProcID kNoIOProc = 0;

/// Byte layout of the `suse` property: the proc ID, the stream count, then one uint32 on/off flag
/// (non-zero = on) per input stream of the device, in stream order. The caller writes the proc ID
/// into the buffer before reading, so the backend knows whose usage is asked for. Read and write
/// with memcpy at these offsets; the smallest valid record (one stream) is 16 bytes.
struct IOProcStreamUsage {
    static constexpr std::size_t kProcIDOffset = 0;
    static constexpr std::size_t kStreamCountOffset = 8;
    static constexpr std::size_t kFlagsOffset = 12;
    static constexpr std::size_t sizeFor(std::uint32_t streams) noexcept {
        return kFlagsOffset + 4u * streams;
    }
};

} // namespace halvora::hal
