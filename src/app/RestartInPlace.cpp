#include "app/RestartInPlace.h"

#include <linux/close_range.h>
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

} // namespace halvora::app
