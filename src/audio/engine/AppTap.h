#pragma once

#include "audio/engine/Renderer.h"
#include "audio/engine/TapParameters.h"
#include "audio/hal/AudioHardware.h"
#include "audio/hal/HardwareTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvora::engine {

/// Routes one application's sound through the system: a process tap over the application's
/// audio processes (a stereo mixdown that silences their own output while it is read), a private
/// aggregate device holding the tap and the chosen output device, and an I/O proc on that device
/// that runs the application's Renderer.
///
/// Construction yields a running tap or throws TapError after undoing everything it had created.
/// The output device, rate and stereo pair are fixed for the tap's life: another device or rate
/// means a new AppTap. Construction, update() and teardown() run on the main thread; the I/O proc
/// runs on the device's real-time thread and touches only the renderer.
class AppTap {
public:
    /// Throws TapError: "Create process tap", "Unsupported tap format", "Create aggregate
    /// device", "Create IOProc", "Start device". `hw` must outlive the tap.
    AppTap(hal::AudioHardware& hw, std::vector<hal::AudioObjectID> processIDs, std::string outputUID,
           hal::AudioObjectID outputID, std::shared_ptr<TapParameters> params, const std::string& name);
    AppTap(const AppTap&) = delete;
    AppTap& operator=(const AppTap&) = delete;
    ~AppTap();

    /// Replaces the tapped processes on the live tap. False when the layer refuses; the previous
    /// list then stays, in this object and in the description.
    bool update(std::vector<hal::AudioObjectID> processIDs);

    /// Stops the device, destroys the I/O proc, the aggregate and the tap, in that order, then
    /// releases the renderer. Safe to call more than once; also run on destruction.
    void teardown() noexcept;

    /// Process object IDs currently in the tap.
    const std::vector<hal::AudioObjectID>& processIDs() const noexcept { return m_processIDs; }
    const std::string& outputUID() const noexcept { return m_outputUID; }
    hal::AudioObjectID outputID() const noexcept { return m_outputID; }
    /// Rate the tap runs at, Hz.
    double sampleRate() const noexcept { return m_sampleRate; }
    /// How many of the output device's own input streams (a headset microphone) were switched off
    /// for the I/O proc.
    std::int64_t disabledInputs() const noexcept { return m_disabledInputs; }
    const hal::TapDescription& description() const noexcept { return m_description; }
    /// Playback streams of the tapped processes that stay on their own device because they asked
    /// not to be moved, read from the layer now; 0 when the layer cannot say.
    std::uint32_t unmovedStreams() const;
    /// 0 when none.
    hal::AudioObjectID tapID() const noexcept { return m_tapID; }
    /// 0 when none.
    hal::AudioObjectID aggregateID() const noexcept { return m_aggregateID; }
    std::optional<hal::IOProcID> procID() const noexcept { return m_procID; }
    /// The renderer the I/O proc runs; null after teardown().
    const Renderer* renderer() const noexcept { return m_renderer.get(); }

private:
    [[noreturn]] void fail(const char* step, hal::OSStatus status);
    void disableDeviceInputs(std::int64_t count);

    hal::AudioHardware& m_hw;
    std::vector<hal::AudioObjectID> m_processIDs;
    std::string m_outputUID;
    hal::AudioObjectID m_outputID = hal::kUnknownObject;
    double m_sampleRate = 0;
    std::int64_t m_disabledInputs = 0;
    hal::TapDescription m_description;
    hal::AudioObjectID m_tapID = hal::kUnknownObject;
    hal::AudioObjectID m_aggregateID = hal::kUnknownObject;
    std::optional<hal::IOProcID> m_procID;
    // Shared with the I/O proc, so that the renderer outlives any cycle the backend might still
    // run if it failed to stop or destroy the proc.
    std::shared_ptr<Renderer> m_renderer;
};

} // namespace halvora::engine
