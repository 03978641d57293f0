#pragma once

#include <string>
#include <vector>

namespace halvora::app {

/// Starts the program afresh in the same process, for when part of it is stuck beyond repair.
///
/// Everything exec needs is prepared at construction, while the program is healthy; now() only
/// marks the descriptors and calls exec. The process keeps its id
/// (a session or a supervisor that watches it sees the same program) and its environment; every
/// descriptor above standard error is closed by the exec, since the stuck image's sockets and
/// files (some opened without close-on-exec by libraries) mean nothing to the new one.
class RestartInPlace {
public:
    /// The program is `executable` (Linux: "/proc/self/exe", the running binary even if the file
    /// on disk was replaced), run again with `arguments` (argv, its name first).
    RestartInPlace(std::string executable, std::vector<std::string> arguments);

    /// Replaces the process image; returns only when exec fails, with errno set.
    void now() const noexcept;

private:
    std::string m_executable;
    std::vector<std::string> m_arguments;
    std::vector<char*> m_argv;
};

/// Names the process after `argv0`'s last part in /proc/PID/comm (what ps and top show). A
/// restart through "/proc/self/exe" would otherwise be called "exe". Call first in main(),
/// before any thread starts: threads take the name they are born with.
void nameProcessAfter(const char* argv0) noexcept;

} // namespace halvora::app
