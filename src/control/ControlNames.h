#pragma once

// The service's address on the session bus. halvora-ctl includes this header only, so the client
// and the service cannot drift apart.
namespace halvora::control {

inline constexpr const char* kServiceName = "com.halvora.Halvora";
inline constexpr const char* kObjectPath = "/com/halvora/Halvora";
inline constexpr const char* kInterfaceName = "com.halvora.Halvora";

/// D-Bus error names the service replies with. Each carries a message meant to be shown as is.
namespace errors {
inline constexpr const char* kUnknownApp = "com.halvora.Halvora.Error.UnknownApp";
inline constexpr const char* kUnknownDevice = "com.halvora.Halvora.Error.UnknownDevice";
inline constexpr const char* kUnknownPreset = "com.halvora.Halvora.Error.UnknownPreset";
inline constexpr const char* kInvalidArgument = "com.halvora.Halvora.Error.InvalidArgument";
inline constexpr const char* kNotRecording = "com.halvora.Halvora.Error.NotRecording";
/// The controller tried and could not (a recording that did not start, a device switch the
/// audio system refused); the message is the one the panel shows.
inline constexpr const char* kFailed = "com.halvora.Halvora.Error.Failed";
/// The change is in effect but the settings file could not be written (a full disk, a folder in
/// the file's place): it lasts until Halvora quits unless a later save succeeds, and every later
/// change tries again. The message starts with the one the panel shows.
inline constexpr const char* kNotSaved = "com.halvora.Halvora.Error.NotSaved";
} // namespace errors

/// The word in an application's "status" member, in the order the panel decides its status line:
/// the first that holds wins.
namespace status {
inline constexpr const char* kTapError = "tapError";
inline constexpr const char* kOutputMissing = "outputMissing";
inline constexpr const char* kRecording = "recording";
inline constexpr const char* kOnCall = "onCall";
inline constexpr const char* kLowered = "lowered";
inline constexpr const char* kPlaying = "playing";
inline constexpr const char* kIdle = "idle";
} // namespace status

/// The output argument that means "follow the system default output".
inline constexpr const char* kSystemOutput = "system";

} // namespace halvora::control
