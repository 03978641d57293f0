#include "model/settings/SettingsData.h"

#include <utility>

namespace halvora::settings {

std::string_view themeName(Theme theme) {
    switch (theme) {
    case Theme::system:
        return "system";
    case Theme::light:
        return "light";
    case Theme::dark:
        return "dark";
    }
    return "system";
}

std::optional<Theme> themeFromName(std::string_view name) {
    for (Theme theme : allThemes) {
        if (themeName(theme) == name) return theme;
    }
    return std::nullopt;
}

namespace {

// The call services as macOS names them (bundle identifiers). Kept on every platform: settings
// files travel between machines, and the names are what the settings page shows for them.
const std::pair<const char*, const char*> kMacCallApps[] = {
    {"us.zoom.xos", "Zoom"},
    {"com.microsoft.teams2", "Microsoft Teams"},
    {"com.microsoft.teams", "Microsoft Teams (classic)"},
    {"com.apple.FaceTime", "FaceTime"},
    {"com.hnc.Discord", "Discord"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"Cisco-Systems.Spark", "Webex"},
    {"com.skype.skype", "Skype"},
    {"net.whatsapp.WhatsApp", "WhatsApp"},
    {"org.whispersystems.signal-desktop", "Signal"},
    {"com.google.Chrome.app.kjgfgldnnfoeklkmfkjfagphfepbbdan", "Google Meet"},
};

// The same services as the Linux backend identifies them: the Flatpak app id of a sandboxed
// install, else the desktop-file id of a packaged one (without ".desktop"), else the binary
// name of one unpacked without a desktop file. Where a package's desktop-file id and binary are
// the same word it is listed once. FaceTime has no Linux client; WhatsApp and Teams are used
// through the community clients that carry them.
const std::pair<const char*, const char*> kLinuxCallApps[] = {
    {"us.zoom.Zoom", "Zoom"},
    {"Zoom", "Zoom"},
    {"zoom", "Zoom"},
    {"com.microsoft.Teams", "Microsoft Teams"},
    {"teams", "Microsoft Teams (classic)"},
    {"com.github.IsmaelMartinez.teams_for_linux", "Teams for Linux"},
    {"teams-for-linux", "Teams for Linux"},
    {"com.discordapp.Discord", "Discord"},
    {"discord", "Discord"},
    {"Discord", "Discord"},
    {"com.slack.Slack", "Slack"},
    {"slack", "Slack"},
    {"CiscoCollabHost", "Webex"},
    {"com.skype.Client", "Skype"},
    {"skypeforlinux", "Skype"},
    {"com.github.eneshecan.WhatsAppForLinux", "WhatsApp for Linux"},
    {"whatsapp-for-linux", "WhatsApp for Linux"},
    {"com.rtosta.zapzap", "ZapZap"},
    {"org.signal.Signal", "Signal"},
    {"signal-desktop", "Signal"},
    // Chrome's installed web app, by its desktop-file id for the default profile.
    {"chrome-kjgfgldnnfoeklkmfkjfagphfepbbdan-Default", "Google Meet"},
};

#if defined(__linux__)
constexpr const auto& kOtherPlatformCallApps = kMacCallApps;
#else
constexpr const auto& kOtherPlatformCallApps = kLinuxCallApps;
#endif

template <typename Visit> void forEachCallApp(Visit visit) {
    for (const auto& [id, name] : kMacCallApps)
        visit(id, name);
#if defined(__linux__)
    for (const auto& [id, name] : kLinuxCallApps)
        visit(id, name);
#endif
}

} // namespace

const std::vector<std::string>& FocusSettings::defaultCallApps() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> ids;
        forEachCallApp([&](const char* id, const char*) { ids.emplace_back(id); });
        return ids;
    }();
    return list;
}

const std::map<std::string, std::string, std::less<>>& FocusSettings::knownNames() {
    static const std::map<std::string, std::string, std::less<>> names = [] {
        std::map<std::string, std::string, std::less<>> known;
        forEachCallApp([&](const char* id, const char* name) { known.emplace(id, name); });
        return known;
    }();
    return names;
}

bool FocusSettings::occursOnThisPlatform(std::string_view bundleID) {
    for (const auto& [id, name] : kOtherPlatformCallApps) {
        if (bundleID == id) return false;
    }
    return true;
}

} // namespace halvora::settings
