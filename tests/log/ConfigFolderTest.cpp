/*
 * Checks which folder configFolder() picks from the environment. The variables come through a
 * reader function, so the process's own environment is left alone. An absolute XDG_CONFIG_HOME
 * wins over .config below HOME, and Halvora is appended to either.
 */
#include "log/ConfigFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace halvora::log {
namespace {

struct FolderCase {
    const char* name;
    std::map<std::string, std::string> environment;
    std::filesystem::path expected;
};

TEST(ConfigFolder, FollowsTheXdgRuleAndAddsHalvora) {
    const std::vector<FolderCase> cases = {
        {"XDG_CONFIG_HOME wins", {{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/ada"}}, "/xdg/Halvora"},
        {"HOME when XDG is unset", {{"HOME", "/home/ada"}}, "/home/ada/.config/Halvora"},
        {"empty XDG ignored", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/ada"}}, "/home/ada/.config/Halvora"},
        {"relative XDG ignored",
         {{"XDG_CONFIG_HOME", "rel/dir"}, {"HOME", "/home/ada"}},
         "/home/ada/.config/Halvora"},
    };
    for (const auto& c : cases) {
        // Returns nothing for an unset variable but an empty string for an empty one, so the two
        // cases stay distinct.
        const auto reader = [&](const char* name) -> std::optional<std::string> {
            auto it = c.environment.find(name);
            if (it == c.environment.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(configFolder(reader), c.expected) << c.name;
    }
}

TEST(ConfigFolder, WithoutEnvironmentFallsBackToAnAbsoluteOrWorkingFolder) {
    const auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    const auto folder = configFolder(none);
    // Only the last two names are checked, because the folder above them depends on the machine.
    EXPECT_EQ(folder.filename(), "Halvora");
    EXPECT_EQ(folder.parent_path().filename(), ".config");
}

} // namespace
} // namespace halvora::log
