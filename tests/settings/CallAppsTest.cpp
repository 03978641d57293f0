// The default call-app list: the macOS identifiers of the eleven call services stay first and in
// their order on every platform (settings files travel between machines), and nothing is listed
// twice (every entry's name: SettingsJsonTest). That a Linux install of each service
// resolves to a listed identifier is checked with the identity rules (tests/pipewire).

#include "model/settings/SettingsData.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace halvora::settings {
namespace {

const std::vector<std::string> kMacServices = {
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

TEST(DefaultCallApps, KeepTheMacIdentifiersFirstAndRepeatNone) {
    const auto& defaults = FocusSettings::defaultCallApps();
    ASSERT_GE(defaults.size(), kMacServices.size());
    EXPECT_EQ(std::vector<std::string>(defaults.begin(), defaults.begin() + kMacServices.size()),
              kMacServices);
    EXPECT_EQ(std::set<std::string>(defaults.begin(), defaults.end()).size(), defaults.size())
        << "a duplicate";
    // A fresh record (a first start, or "Reset List") holds the platform's list.
    EXPECT_EQ(FocusSettings{}.callApps, defaults);
}

} // namespace
} // namespace halvora::settings
