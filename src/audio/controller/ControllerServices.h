#pragma once

#include "audio/controller/DesktopServices.h"
#include "audio/engine/Recording.h"
#include "audio/hal/AudioHardware.h"
#include "audio/hal/MainQueue.h"
#include "audio/hal/PermissionService.h"
#include "audio/hal/Workspace.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvora::controller {

/// How a controller's engine log lines leave it.
enum class LogKind { notice, error };
using LogFunction = std::function<void(LogKind, std::string_view message)>;

/// The program's engine log (engine.log next to the settings file, plus the system log).
LogFunction engineLogFunction();

/// Intervals of the controller's timers. The defaults are the product's; tests keep them.
struct ControllerTiming {
    std::chrono::milliseconds pollInterval{5000};
    /// Delay between the last settings change and the file write.
    std::chrono::milliseconds saveDelay{500};
    /// Grace period between withdrawing a recording from its renderer and closing its file.
    std::chrono::milliseconds recordingCloseDelay{500};
    /// How often running recordings are asked whether the disk refused a write.
    std::chrono::milliseconds recordingWatchInterval{500};
    /// Taps one turn of the event loop builds or takes down at most. A build allocates the
    /// renderer and a teardown queues the layer's commands, a fraction of a millisecond each, so
    /// hundreds of applications changing at once (a sound server's restart) would otherwise hold
    /// the main thread for tens of milliseconds; the rest follows in the next turns.
    std::size_t tapChangesPerTurn = 16;
};

/// Everything the controller needs from the platform, handed in so that tests run it on the
/// simulated audio system with temporary folders. The objects must outlive the controller.
struct ControllerServices {
    hal::AudioHardware* hardware = nullptr;
    /// The queue through which the backend delivers listeners; permission answers come back
    /// through it too.
    hal::MainQueue* mainQueue = nullptr;
    hal::Workspace* workspace = nullptr;
    hal::PermissionService* permission = nullptr;
    LoginItem* loginItem = nullptr;
    FolderChooser* folderChooser = nullptr;
    FileReveal* fileReveal = nullptr;

    /// The settings file (settings.json).
    std::filesystem::path settingsFile;
    /// The user's music folder; recordings go into "Halvora Recordings" inside it by default.
    std::filesystem::path musicFolder;
    /// The program's short version string, "?" in the start-up line when absent.
    std::optional<std::string> shortVersion;
    /// The program's own process and bundle identifier, never given a row.
    std::int32_t ownPID = 0;
    std::string ownBundleID = "com.halvora.app";

    LogFunction log;
    ControllerTiming timing;
    /// Local time for recording file names; the system clock when empty.
    std::function<std::chrono::system_clock::time_point()> now;
    /// Given to every recording: a slow disk for tests. Empty in the product.
    engine::RecordingHooks recordingHooks;
};

} // namespace halvora::controller
