#include "app/RestartInPlace.h"

#include <cstring>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace halvora::app {

RestartInPlace::RestartInPlace(std::string executable, std::vector<std::string> arguments)
    : m_executable(std::move(executable))
    , m_arguments(std::move(arguments)) {
    for (auto& argument : m_arguments) m_argv.push_back(argument.data());
    m_argv.push_back(nullptr);
}

void RestartInPlace::now() const noexcept {
    // Marked rather than closed: should exec fail, the caller still has its descriptors.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(m_executable.c_str(), m_argv.data());
}

void nameProcessAfter(const char* argv0) noexcept {
    if (argv0 == nullptr || *argv0 == '\0') return;
    const char* slash = std::strrchr(argv0, '/');
    const char* name = slash != nullptr ? slash + 1 : argv0;
    // The kernel keeps the first 15 bytes.
    if (*name != '\0') ::prctl(PR_SET_NAME, name, 0, 0, 0);
}

} // namespace halvora::app
