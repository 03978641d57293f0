// libFuzzer entry point for the settings decoder; built by fuzz/run with clang.
#include "SettingsFuzzCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto problems = halvora::settings::fuzzing::checkSettingsInput(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (!problems.empty()) {
        for (const auto& problem : problems)
            std::fprintf(stderr, "settings decode: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
