#include "model/settings/SettingsData.h"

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

const std::vector<std::string>& FocusSettings::defaultCallApps() {
    static const std::vector<std::string> list = {
        "us.zoom.xos",
        "com.microsoft.teams2",
        "com.microsoft.teams",
        "com.apple.FaceTime",
        "com.hnc.Discord",
        "com.tinyspeck.slackmacgap",
        "Cisco-Systems.Spark",
        "com.skype.skype",
        "net.whatsapp.WhatsApp",
        "org.whispersystems.signal-desktop",
        "com.google.Chrome.app.kjgfgldnnfoeklkmfkjfagphfepbbdan",
    };
    return list;
}

const std::map<std::string, std::string, std::less<>>& FocusSettings::knownNames() {
    static const std::map<std::string, std::string, std::less<>> names = {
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
    return names;
}

} // namespace halvora::settings
