#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace halvora::log {

/// Reads one environment variable; absent when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

/// The process environment, through getenv.
std::optional<std::string> processEnvironment(const char* name);

/// The folder that holds everything Halvora writes for itself: settings.json, engine.log and the
/// preferences file. It is "Halvora" in the user's configuration directory: $XDG_CONFIG_HOME
/// when that is an absolute path (the XDG rule: relative values are ignored), otherwise
/// $HOME/.config, otherwise the home directory from the password database. Pure: touches nothing
/// on disk.
std::filesystem::path configFolder(const EnvironmentReader& environment = processEnvironment);

} // namespace halvora::log
