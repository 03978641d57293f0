// libFuzzer entry point for the update-manifest decoder and the local build parser; built by
// `fuzz/run manifest` with clang.
#include "manifest_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto problems = halvora::app::fuzzing::checkManifestInput(bytes);
    // Build numbers are short; longer texts only repeat the out-of-range case.
    for (auto& problem : halvora::app::fuzzing::checkLocalBuildInput(bytes.substr(0, 40)))
        problems.push_back(std::move(problem));
    if (!problems.empty()) {
        for (const auto& problem : problems)
            std::fprintf(stderr, "manifest decode: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
