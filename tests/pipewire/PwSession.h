#pragma once

// A private PipeWire session for one test, started and stopped through scripts/pw-session, and
// the small tools the tests need on it: pw-cat as the applications, a capture of a sink's
// monitor as the measurement.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace halvora::pwtest {

/// Why a session cannot be had on this machine (binaries missing), or empty when it can.
std::string missingTools();

/// Whether `program` is on the PATH.
bool installed(const std::string& program);

/// A new path, ending in `stem`, in this test program's own scratch folder: made on first use,
/// removed with everything in it when the program ends, so a failed test leaves no files loose in
/// the system's temporary folder.
std::string scratchPath(const std::string& stem);

class Session {
public:
    /// Starts the session and points this process's environment at it. Check ok() afterwards.
    Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    const std::string& dir() const { return m_dir; }
    /// The session runs a pulse server (pipewire-pulse is installed), for Pulse clients.
    bool hasPulseServer() const;
    /// pid of one of the session's programs ("pipewire", "wireplumber").
    std::optional<pid_t> pidOf(const std::string& program) const;
    /// Stops one of the session's programs and starts it again; true once the session is ready.
    bool restart(const std::string& program);

private:
    std::string m_dir;
    bool m_ok = false;
    std::string m_error;
};

/// A child process, killed (SIGTERM, then SIGKILL) and reaped on destruction.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv);
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();

    pid_t pid() const { return m_pid; }
    /// Sends `signal` and waits for the process to end. Returns its wait status.
    int stop(int signal);
    /// Waits up to `timeout` for the process to end by itself; whether it did.
    bool waitExit(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
};

/// How a tone's samples are stored: 32-bit float, or 16-bit integer (what every player reads).
enum class SampleFormat { float32, pcm16 };

/// Writes a stereo WAV of a sine tone (both channels the same).
void writeTone(const std::string& path, double frequency, double amplitude, double seconds, int rate = 48000,
               SampleFormat format = SampleFormat::float32);

/// pw-cat playing `file` in a loop-free run; `properties` is a pw-cat -P object ("{ a = b }").
Child play(const std::string& file, const std::string& properties = "", const std::string& target = "");

struct Measurement {
    double peak = 0; ///< largest absolute sample, over both channels
    double rms = 0;
    std::size_t frames = 0;
};

/// Records the monitors of `sinks` at the same time for `seconds` and measures each, skipping
/// the first `settle` seconds.
std::vector<Measurement> measureSinks(const std::vector<std::string>& sinks, double seconds,
                                      double settle = 0.2);

/// A capture of a sink's monitor (48 kHz stereo float) that runs until stopped.
class Recording {
public:
    explicit Recording(const std::string& sink);
    /// Stops the capture and returns its interleaved samples; empty when nothing was captured.
    std::vector<float> stop();

private:
    std::string m_path;
    std::optional<Child> m_recorder;
};

/// Runs `step` every 20 ms until `done` holds or `timeout` passes. Returns whether it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               const std::function<void()>& step = {});

/// Runs a program to its end and returns its standard output.
std::string capture(const std::vector<std::string>& argv);

/// How the session's WirePlumber remembers the device the user chose for a kind of stream, and
/// places the next such stream there as it appears: 0.4 keeps "KEY:target=NAME" lines in
/// restore-stream and writes the stream's target.node (the device's id); 0.5 keeps "KEY={JSON}"
/// in stream-properties and writes its target.object (the device's serial).
struct StreamMemory {
    bool lines = true; ///< 0.4's form
    std::string file;  ///< in the session's state folder
    /// The file's whole text remembering `target` for streams of `key`.
    std::string text(const std::string& key, const std::string& target) const;
    /// Whether `line` of the file remembers `target` for `key` (0.5 keeps other values beside it).
    bool remembers(const std::string& line, const std::string& key, const std::string& target) const;
    /// The metadata key the session manager places a stream with.
    const char* placementKey() const { return lines ? "target.node" : "target.object"; }
};
StreamMemory streamMemory(const std::string& sessionDir);

} // namespace halvora::pwtest
