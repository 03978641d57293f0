// Replays the update-manifest fuzzer's corpus through the same checks the fuzzer makes, and shows
// that those checks notice what they are meant to.

#include "manifest_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace halvora::app::fuzzing {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ManifestCorpus, EveryInputDecodesConsistentlyOrIsRefused) {
    const std::filesystem::path corpus = HALVORA_MANIFEST_CORPUS;
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    bool sawManifest = false;
    bool sawRefusal = false;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = readFile(entry.path());
        for (const auto& problem : checkManifestInput(bytes))
            ADD_FAILURE() << entry.path().filename() << ": " << problem;
        for (const auto& problem : checkLocalBuildInput(std::string_view(bytes).substr(0, 40)))
            ADD_FAILURE() << entry.path().filename() << " as a local build: " << problem;
        (manifestDecodes(bytes) ? sawManifest : sawRefusal) = true;
    }
    // A corpus of one kind only would leave either the round trip or the refusal path untried.
    EXPECT_TRUE(sawManifest);
    EXPECT_TRUE(sawRefusal);
}

TEST(ManifestCorpus, LocalBuildParserAgreesWithTheSpelledNumberAtTheEdges) {
    // The parser is right on all of these; the check must agree (no false alarms) and the cases
    // cover each branch of the spelled-number comparison.
    for (const char* text : {"41", "+41", "-41", "0041", "-0", "9223372036854775807", "-9223372036854775808",
                             "9223372036854775808", "1.2.3", " 41", "", "+-1"})
        EXPECT_TRUE(checkLocalBuildInput(text).empty()) << text;
}

} // namespace
} // namespace halvora::app::fuzzing
