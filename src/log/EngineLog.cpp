/*
 * Writes log lines to a file from a background thread, so callers do not wait for the disk. A
 * message goes to the sink on the caller's thread, is formatted and queued under m_mutex, and
 * run() takes lines out one by one for appendToFile(). The counters m_queued and m_written let
 * waitIdle() tell when earlier lines are done. The engineLog functions share one writer, created
 * on first use and replaceable through configure().
 */
#include "log/EngineLog.h"

#include "log/ConfigFolder.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <utility>

namespace halvora::log {

void syslogSink(LogLevel level, std::string_view message) {
    // A local static is initialized once even with several threads calling. openlog() may keep the
    // pointer to the name, which is fine for a string literal.
    static const bool opened = [] {
        openlog("com.halvora.app", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    const int priority = level == LogLevel::error ? LOG_ERR : LOG_NOTICE;
    // A string_view need not end in a null byte, so the length is passed along with the data.
    syslog(priority, "engine: %.*s", static_cast<int>(message.size()), message.data());
}

void discardSink(LogLevel, std::string_view) {}

// Gives UTC in whole seconds, such as "1970-01-01T00:00:00Z" for the epoch. gmtime_r() fills a
// local struct, so threads logging at once do not share a buffer.
std::string formatTimestamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

std::string formatLogLine(std::chrono::system_clock::time_point time, LogLevel level,
                          std::string_view message) {
    std::string line = formatTimestamp(time);
    // Both labels are seven characters wide, which keeps the messages aligned.
    line += level == LogLevel::error ? " ERROR " : " INFO  ";
    line += message;
    line += '\n';
    return line;
}

// The thread enters run() as soon as it is constructed, so m_thread must be declared after all
// members that run() uses.
EngineLogWriter::EngineLogWriter(std::filesystem::path folder, SystemLogSink sink, Clock clock)
    : m_folder(std::move(folder))
    , m_file(m_folder / "engine.log")
    , m_oldFile(m_folder / "engine.old.log")
    , m_sink(std::move(sink))
    , m_clock(std::move(clock))
    , m_thread([this] { run(); }) {}

// The flag is set under the mutex so that the worker cannot miss it between testing its condition
// and going to sleep. join() returns after the remaining queue has been handled.
EngineLogWriter::~EngineLogWriter() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void EngineLogWriter::notice(std::string_view message) {
    if (m_sink) m_sink(LogLevel::info, message);
    write(LogLevel::info, message);
}

void EngineLogWriter::error(std::string_view message) {
    if (m_sink) m_sink(LogLevel::error, message);
    write(LogLevel::error, message);
}

// The time is taken on the caller's thread, so a line carries the moment of logging even if it is
// written much later.
void EngineLogWriter::write(LogLevel level, std::string_view message) {
    std::string line = formatLogLine(m_clock(), level, message);
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(line));
        ++m_queued;
    }
    m_wake.notify_one();
}

void EngineLogWriter::waitIdle() {
    std::unique_lock lock(m_mutex);
    // Waits for the lines queued so far and not for later ones, so steady logging cannot hold the
    // caller forever. With 7 queued and 5 written, it returns once 7 are written, even if an
    // eighth has arrived.
    const std::uint64_t target = m_queued;
    m_idle.wait(lock, [&] { return m_written >= target; });
}

void EngineLogWriter::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_pending.empty(); });
        if (m_pending.empty()) return; // stopping, and everything is written
        std::string line = std::move(m_pending.front());
        m_pending.pop_front();
        // The lock is released during file access so that callers can keep queueing.
        lock.unlock();
        appendToFile(line);
        lock.lock();
        // Counts lines handled, including those that could not be stored; otherwise waitIdle()
        // would hang on a full disk.
        ++m_written;
        m_idle.notify_all();
    }
}

void EngineLogWriter::appendToFile(const std::string& line) {
    std::error_code ignored;
    // Done for each line, so logging resumes if the folder is removed while running. A failure
    // shows up when open() fails.
    std::filesystem::create_directories(m_folder, ignored);

    // The size check runs before each line, so the line that crosses the limit still lands in
    // this file and the next one starts a fresh file.
    struct stat status {};
    if (::stat(m_file.c_str(), &status) == 0 &&
        static_cast<std::uintmax_t>(status.st_size) > kRotationThreshold) {
        // rename(2) replaces an older engine.old.log in one step, so no separate delete.
        ::rename(m_file.c_str(), m_oldFile.c_str());
    }

    // The log names the applications the user runs and the devices they use: the user's alone.
    const int fd = ::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // The line is dropped; logging must not stop the program.
    if (fd < 0) return;
    const char* data = line.data();
    std::size_t remaining = line.size();
    while (remaining > 0) {
        // write() may accept just part of the data, so the loop advances and sends the rest. An
        // interrupted call is repeated, while other errors give up on the line.
        const ssize_t written = ::write(fd, data, remaining);
        if (written < 0) {
            if (errno == EINTR) continue;
            break;
        }
        data += written;
        remaining -= static_cast<std::size_t>(written);
    }
    ::close(fd);
}

namespace engineLog {
namespace {

struct Shared {
    std::mutex mutex;
    std::shared_ptr<EngineLogWriter> writer;
};

Shared& shared() {
    static Shared instance;
    return instance;
}

// Returns a shared pointer, so a writer in use stays alive when configure() replaces it meanwhile.
std::shared_ptr<EngineLogWriter> writer() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    if (!s.writer) s.writer = std::make_shared<EngineLogWriter>(configFolder());
    return s.writer;
}

} // namespace

void notice(std::string_view message) {
    writer()->notice(message);
}

void error(std::string_view message) {
    writer()->error(message);
}

void configure(std::filesystem::path folder, SystemLogSink sink) {
    // Built before taking the lock, so other threads are not held up while the new writer starts
    // its thread.
    auto replacement = std::make_shared<EngineLogWriter>(std::move(folder), std::move(sink));
    std::shared_ptr<EngineLogWriter> previous;
    {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        previous = std::exchange(s.writer, std::move(replacement));
    }
    // The previous writer drains its queue when its last user lets go of it, outside the lock.
}

void setSystemLogSink(SystemLogSink sink) {
    // Starts a new writer on the same folder instead of changing the sink under threads that may
    // be calling it.
    configure(writer()->folder(), std::move(sink));
}

void waitIdle() {
    writer()->waitIdle();
}

std::filesystem::path url() {
    return writer()->fileURL();
}

} // namespace engineLog

} // namespace halvora::log
