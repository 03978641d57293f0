#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <unistd.h>

namespace halvora::testing {

/// User plus system CPU time of a process ("self" or a pid), in seconds; 0 once it is gone.
inline double cpuSeconds(const std::string& process = "self") {
    std::ifstream stat("/proc/" + process + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name (field 2) is in parentheses and may itself hold ") ".
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace halvora::testing
