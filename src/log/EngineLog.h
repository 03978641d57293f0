#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace halvora::log {

enum class LogLevel { info, error };

/// Receives every line's copy for the platform's system log, on the caller's thread, before the
/// line is queued for the file. Must be callable from any thread.
using SystemLogSink = std::function<void(LogLevel, std::string_view message)>;

/// The default copy: syslog(3) with ident "com.halvora.app"; the category is the "engine: "
/// prefix of the message, since syslog has no categories of its own. The message goes in as an
/// argument of "%s", never as the format.
void syslogSink(LogLevel level, std::string_view message);

/// A sink that drops the copy (tests, tools).
void discardSink(LogLevel level, std::string_view message);

/// "2026-03-14T09:41:07Z": ISO 8601 internet form, UTC, whole seconds.
std::string formatTimestamp(std::chrono::system_clock::time_point time);

/// One line of engine.log: timestamp, " ", a five-character level ("INFO " or "ERROR"), " ", the
/// message unchanged (no escaping: a message with a line break spans two lines), "\n".
std::string formatLogLine(std::chrono::system_clock::time_point time, LogLevel level,
                          std::string_view message);

/// engine.log in a folder, written by one serial writer thread. notice() and error() may be
/// called from any thread except the audio thread (they format on the caller's thread and take a
/// short mutex to queue the line); lines reach the file in the order of the calls. Every file
/// error is ignored: logging never reports, retries or fails.
class EngineLogWriter {
public:
    /// A file larger than this many bytes is moved to engine.old.log before the next line.
    static constexpr std::uintmax_t kRotationThreshold = 256000;

    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit EngineLogWriter(std::filesystem::path folder, SystemLogSink sink = syslogSink,
                             Clock clock = &std::chrono::system_clock::now);
    /// Writes every queued line, then stops the writer thread.
    ~EngineLogWriter();

    EngineLogWriter(const EngineLogWriter&) = delete;
    EngineLogWriter& operator=(const EngineLogWriter&) = delete;

    void notice(std::string_view message);
    void error(std::string_view message);

    /// Blocks until every line queued before the call has been handed to the file system.
    void waitIdle();

    const std::filesystem::path& folder() const { return m_folder; }
    const std::filesystem::path& fileURL() const { return m_file; }
    const std::filesystem::path& oldFileURL() const { return m_oldFile; }

private:
    void write(LogLevel level, std::string_view message);
    void run();
    void appendToFile(const std::string& line);

    std::filesystem::path m_folder;
    std::filesystem::path m_file;
    std::filesystem::path m_oldFile;
    SystemLogSink m_sink;
    Clock m_clock;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::string> m_pending;
    std::uint64_t m_queued = 0;
    std::uint64_t m_written = 0;
    bool m_stopping = false;
    std::thread m_thread; // last: starts after everything it reads is constructed
};

/// The program's one engine log. Until configure() is called it writes to engine.log in
/// configFolder() and copies lines to syslog.
namespace engineLog {

void notice(std::string_view message);
void error(std::string_view message);

/// Replaces the log's folder and system-log copy; lines already queued go to the old place.
void configure(std::filesystem::path folder, SystemLogSink sink = syslogSink);

/// Keeps the folder and replaces only the system-log copy (for example with one that writes to
/// the application's "com.halvora.app.engine" logging category).
void setSystemLogSink(SystemLogSink sink);

/// Waits until every line logged so far is in the file (shutdown, tests).
void waitIdle();

/// The file the log currently writes to.
std::filesystem::path url();

} // namespace engineLog

} // namespace halvora::log
