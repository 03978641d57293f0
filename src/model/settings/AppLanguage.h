#pragma once

#include "log/ConfigFolder.h"

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace halvora::settings {

/// Starts a new instance of the program and ends this one; the application supplies the real
/// one (a detached process and a queued quit), tests a recording double.
struct Relauncher {
    /// Starts a second instance even though this one runs, and calls `done` once the attempt is
    /// over, whether it succeeded or not.
    std::function<void(std::function<void()> done)> openNewInstance;
    /// Schedules the normal termination of this instance on the main thread.
    std::function<void()> terminate;
};

/// The interface language the user chose. It lives in the program's own preferences file, not
/// in the settings file, under "AppleLanguages" as a one-element list of the code; "system" is
/// stored as the key's absence. The translation is chosen at start-up, so a change applies after
/// relaunch().
class AppLanguage {
public:
    /// The codes the language picker offers, in its order.
    static constexpr std::array<std::string_view, 3> supportedCodes{"system", "en", "pl"};

    /// "preferences.json" in configFolder().
    static std::filesystem::path
    defaultPreferencesURL(const log::EnvironmentReader& environment = log::processEnvironment);

    explicit AppLanguage(Relauncher relauncher,
                         std::filesystem::path preferencesFile = defaultPreferencesURL());

    /// The stored code when it is supported; "system" for no value, an unreadable file, a value
    /// that is not a list of strings, an empty list or an unsupported first element.
    std::string current() const;

    /// Stores the choice, keeping every other preference in the file. The code is not checked
    /// against supportedCodes: the picker offers only those. The error is informational; the
    /// previous file stays whole when writing fails.
    std::error_code set(std::string_view code);

    /// Opens a new instance and, when that attempt is over (successful or not), ends this one.
    void relaunch();

    const std::filesystem::path& preferencesFile() const { return m_file; }

private:
    Relauncher m_relauncher;
    std::filesystem::path m_file;
};

} // namespace halvora::settings
