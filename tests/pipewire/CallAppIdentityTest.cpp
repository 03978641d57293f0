// Call ducking out of the box on Linux: a call service's stream, as a Flatpak, a distribution
// package or an unpacked download presents it, resolves to an identifier that the default
// call-app list already holds, under the service's name.

#include "model/settings/SettingsData.h"
#include "platform/pipewire/AppIdentity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace halvora::pw {
namespace {

namespace fs = std::filesystem;

// One way an application can be installed, as its stream would show it. With an empty desktopID no
// desktop file is written and exec goes unused.
struct CallAppCase {
    const char* label;
    Props props;
    /// A desktop file of the install, "" for none: its id and its Exec line.
    std::string desktopID;
    std::string exec;
    /// The service's name, or "" for an application that is no call app.
    std::string service;
};

class CallAppIdentity : public ::testing::TestWithParam<CallAppCase> {
protected:
    // Every case gets a tree of its own, so neither the host's applications nor the desktop file
    // of another case can supply an identity. The variables are set before the test body creates
    // its resolver.
    void SetUp() override {
        char pattern[] = "/tmp/halvora-callapp.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        fs::create_directories(m_dir / "home/applications");
        fs::create_directories(m_dir / "system/applications");
        setenv("XDG_DATA_HOME", (m_dir / "home").c_str(), 1);
        setenv("XDG_DATA_DIRS", (m_dir / "system").c_str(), 1);
        setenv("LANG", "C", 1);
    }

    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
};

TEST_P(CallAppIdentity, ResolvesToADefaultCallAppUnderTheServicesName) {
    const CallAppCase& c = GetParam();
    // The entry is named "Packaged" on purpose: the service's name cannot come from the desktop
    // file and has to be found through knownNames(). The stream is a temporary, so the file is
    // flushed and closed by the end of this statement, before the resolver looks for it.
    if (!c.desktopID.empty())
        std::ofstream(m_dir / "system/applications" / (c.desktopID + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Packaged\nExec=" << c.exec << "\n";
    // pid 0: everything known comes from the stream's properties and the desktop files.
    const AppIdentity identity = IdentityResolver().resolve(0, c.props);
    const auto& defaults = settings::FocusSettings::defaultCallApps();
    const bool listed = std::find(defaults.begin(), defaults.end(), identity.identifier) != defaults.end();
    // For the counter-examples it is enough that the identifier is not listed; they have no
    // service name to look up.
    if (c.service.empty()) {
        EXPECT_FALSE(listed) << identity.identifier;
        return;
    }
    EXPECT_TRUE(listed) << identity.identifier << " is not in the default call-app list";
    const auto& names = settings::FocusSettings::knownNames();
    const auto name = names.find(identity.identifier);
    ASSERT_NE(name, names.end()) << identity.identifier << " has no name";
    // A part of the name is enough, so that several clients of one service can carry longer names
    // of their own and still match, as both Teams clients do with "Teams".
    EXPECT_NE(name->second.find(c.service), std::string::npos) << name->second;
}

// The sandbox id outranks the binary, so for these cases the application id itself must be in the
// default list.
Props flatpak(const char* appID, const char* binary) {
    return {{"pipewire.access.portal.app_id", appID}, {"application.process.binary", binary}};
}

// What this resolves to depends on the desktop file. With an entry whose Exec runs the binary, the
// identifier is the entry's id; without one it is the binary's name. Discord shows why the list
// needs both spellings: the package gives "discord", the unpacked download "Discord".
Props binary(const char* name) {
    return {{"application.process.binary", name}};
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. A new call app needs one case for each form it is installed in, since each can
// resolve to a different identifier.
INSTANTIATE_TEST_SUITE_P(
    Installs, CallAppIdentity,
    ::testing::Values(
        CallAppCase{"ZoomFlatpak", flatpak("us.zoom.Zoom", "zoom"), "", "", "Zoom"},
        CallAppCase{"ZoomPackage", binary("zoom"), "Zoom", "/usr/bin/zoom %U", "Zoom"},
        CallAppCase{"ZoomUnpacked", binary("zoom"), "", "", "Zoom"},
        CallAppCase{"TeamsFlatpak", flatpak("com.microsoft.Teams", "teams"), "", "", "Teams"},
        CallAppCase{"TeamsPackage", binary("teams"), "teams", "teams %U", "Teams"},
        CallAppCase{"TeamsForLinuxFlatpak",
                    flatpak("com.github.IsmaelMartinez.teams_for_linux", "teams-for-linux"), "", "", "Teams"},
        CallAppCase{"TeamsForLinuxPackage", binary("teams-for-linux"), "teams-for-linux",
                    "/opt/teams-for-linux/teams-for-linux %U", "Teams"},
        CallAppCase{"DiscordFlatpak", flatpak("com.discordapp.Discord", "Discord"), "", "", "Discord"},
        CallAppCase{"DiscordPackage", binary("Discord"), "discord", "/usr/share/discord/Discord", "Discord"},
        CallAppCase{"DiscordUnpacked", binary("Discord"), "", "", "Discord"},
        CallAppCase{"SlackFlatpak", flatpak("com.slack.Slack", "slack"), "", "", "Slack"},
        CallAppCase{"SlackPackage", binary("slack"), "slack", "/usr/bin/slack %U", "Slack"},
        CallAppCase{"WebexPackage", binary("CiscoCollabHost"), "", "", "Webex"},
        CallAppCase{"SkypeFlatpak", flatpak("com.skype.Client", "skypeforlinux"), "", "", "Skype"},
        CallAppCase{"SkypePackage", binary("skypeforlinux"), "skypeforlinux", "/usr/bin/skypeforlinux %U",
                    "Skype"},
        CallAppCase{"WhatsAppForLinuxFlatpak",
                    flatpak("com.github.eneshecan.WhatsAppForLinux", "whatsapp-for-linux"), "", "",
                    "WhatsApp"},
        CallAppCase{"WhatsAppForLinuxUnpacked", binary("whatsapp-for-linux"), "", "", "WhatsApp"},
        CallAppCase{"ZapZapFlatpak", flatpak("com.rtosta.zapzap", "zapzap"), "", "", "ZapZap"},
        CallAppCase{"SignalFlatpak", flatpak("org.signal.Signal", "signal-desktop"), "", "", "Signal"},
        CallAppCase{"SignalPackage", binary("signal-desktop"), "signal-desktop",
                    "/opt/Signal/signal-desktop --no-sandbox %U", "Signal"},
        // Not call apps: a music player, packaged and sandboxed, and a browser's own process.
        CallAppCase{"MusicPlayerPackage", binary("rhythmbox"), "org.gnome.Rhythmbox3", "rhythmbox", ""},
        CallAppCase{"MusicPlayerFlatpak", flatpak("org.gnome.Rhythmbox3", "rhythmbox"), "", "", ""},
        CallAppCase{"Browser", binary("chrome"), "google-chrome", "/usr/bin/google-chrome-stable %U", ""}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace halvora::pw
