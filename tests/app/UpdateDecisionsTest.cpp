#include "app/MakerSite.h"
#include "app/UpdateManifest.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace halvora::app;

namespace {

struct ManifestCase {
    const char* body;
    std::optional<RemoteVersion> expected;
};

TEST(UpdateManifest, DecodesVersionAndBuildAndRefusesEverythingElse) {
    const ManifestCase cases[] = {
        {R"({"version":"2.1","build":42})", RemoteVersion{"2.1", 42}},
        {R"({"build":42,"version":"2.1","channel":"beta"})", RemoteVersion{"2.1", 42}},
        {R"({"version":"","build":0})", RemoteVersion{"", 0}},
        {R"({"version":"3","build":-5})", RemoteVersion{"3", -5}},
        {R"({"version":"9","build":9223372036854775807})",
         RemoteVersion{"9", std::numeric_limits<std::int64_t>::max()}},
        {R"({"version":"9","build":9007199254740993})",
         RemoteVersion{"9", 9007199254740993}}, // exact past 2^53
        {R"({"version":"9","build":9223372036854775808})", std::nullopt},
        {R"({"version":"2.1"})", std::nullopt},
        {R"({"build":42})", std::nullopt},
        {R"({"version":2.1,"build":42})", std::nullopt},
        {R"({"version":"2.1","build":"42"})", std::nullopt},
        {R"({"version":"2.1","build":42.5})", std::nullopt},
        {R"({"version":"2.1","build":null})", std::nullopt},
        {R"([{"version":"2.1","build":42}])", std::nullopt},
        {R"({"version":"2.1","build":42)", std::nullopt},
        {"", std::nullopt},
        {"<html>not found</html>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(parseManifest(QByteArrayView(c.body)), c.expected);
    }
}

TEST(UpdateManifest, LocalBuildIsASignedDecimalIntegerOrZero) {
    const std::pair<std::optional<std::string_view>, std::int64_t> cases[] = {
        {"41", 41},
        {"+41", 41},
        {"-41", -41},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", 0},
        {"1.2.3", 0},
        {" 41", 0},
        {"41 ", 0},
        {"4 1", 0},
        {"+-4", 0},
        {"--4", 0},
        {"+", 0},
        {"", 0},
        {"0x2a", 0},
        {std::nullopt, 0},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text ? std::string(*text) : std::string("<missing>"));
        EXPECT_EQ(parseLocalBuild(text), expected);
    }
}

TEST(UpdateManifest, AlertTextsFollowTheOutcome) {
    struct Case {
        bool ok;
        std::optional<RemoteVersion> available;
        QString shortVersion;
        UpdateAlert expected;
    };
    const Case cases[] = {
        {true,
         RemoteVersion{"2.1", 42},
         "2.0",
         {"Halvora 2.1 is available",
          "You have version 2.0. Download the new package and install it over this one with your package manager (for example sudo apt install ./halvora_*.deb); your settings are kept.",
          {"Download", "Later"},
          true}},
        {false,
         RemoteVersion{"2.1", 42},
         "",
         {"Halvora 2.1 is available",
          "You have version . Download the new package and install it over this one with your package manager (for example sudo apt install ./halvora_*.deb); your settings are kept.",
          {"Download", "Later"},
          true}},
        {true, std::nullopt, "2.0", {"Halvora is up to date", "You have the latest version.", {}, false}},
        {false,
         std::nullopt,
         "2.0",
         {"Could not check for updates", "Check your internet connection and try again.", {}, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.title.toStdString());
        EXPECT_EQ(updateAlertFor(c.ok, c.available, c.shortVersion), c.expected);
    }
}

TEST(MakerSite, OnlyHttpsHomePagesAreAccepted) {
    struct Case {
        const char* address;
        LoopbackHttp loopback;
        const char* expected; // nullptr: refused
    };
    const Case cases[] = {
        {"https://halvora.example", LoopbackHttp::refused, "https://halvora.example/"},
        {"https://halvora.example/", LoopbackHttp::refused, "https://halvora.example/"},
        {"  https://halvora.example:8443  ", LoopbackHttp::refused, "https://halvora.example:8443/"},
        {"HTTPS://Halvora.Example", LoopbackHttp::refused, "https://halvora.example/"},
        {"", LoopbackHttp::refused, nullptr},
        {"halvora.example", LoopbackHttp::refused, nullptr},
        {"http://halvora.example", LoopbackHttp::refused, nullptr},
        {"http://halvora.example", LoopbackHttp::allowed, nullptr},
        {"http://127.0.0.1:8080", LoopbackHttp::refused, nullptr},
        {"http://127.0.0.1:8080", LoopbackHttp::allowed, "http://127.0.0.1:8080/"},
        {"http://[::1]:8080/", LoopbackHttp::allowed, "http://[::1]:8080/"},
        {"http://localhost:8080", LoopbackHttp::allowed, "http://localhost:8080/"},
        {"http://10.0.0.1", LoopbackHttp::allowed, nullptr},
        {"ftp://halvora.example", LoopbackHttp::allowed, nullptr},
        {"file:///etc/passwd", LoopbackHttp::allowed, nullptr},
        {"https://user:secret@halvora.example", LoopbackHttp::refused, nullptr},
        {"https://halvora.example/updates", LoopbackHttp::refused, nullptr},
        {"https://halvora.example/?next=evil", LoopbackHttp::refused, nullptr},
        {"https://halvora.example/#x", LoopbackHttp::refused, nullptr},
        {"https://", LoopbackHttp::refused, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto site = validatedSite(QString::fromUtf8(c.address), c.loopback);
        if (c.expected) {
            ASSERT_TRUE(site.has_value());
            EXPECT_EQ(site->toString(), QString::fromUtf8(c.expected));
        } else {
            EXPECT_FALSE(site.has_value()) << site->toString().toStdString();
        }
    }
}

TEST(MakerSite, EndpointsAndDisplayTextDeriveFromTheHomePage) {
    const QUrl home = *validatedSite("https://halvora.example:8443");
    EXPECT_EQ(manifestUrl(home).toString(), "https://halvora.example:8443/version.json");
    EXPECT_EQ(downloadUrl(home).toString(), "https://halvora.example:8443/download.php");
    EXPECT_EQ(siteDisplayText(home), "halvora.example:8443");
    EXPECT_EQ(siteDisplayText(*validatedSite("https://halvora.example")), "halvora.example");
}

TEST(MakerSite, TheEnvironmentOverridesThePreference) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    qunsetenv(kSiteEnvironmentVariable);
    EXPECT_EQ(configuredSiteAddress(), "") << "the default must be empty";

    QSettings().setValue(kSitePreferenceKey, "https://from-preference.example");
    EXPECT_EQ(configuredSiteAddress(), "https://from-preference.example");

    qputenv(kSiteEnvironmentVariable, "https://from-env.example");
    EXPECT_EQ(configuredSiteAddress(), "https://from-env.example");
    // Set but empty turns the checks off even where the preference names a site.
    qputenv(kSiteEnvironmentVariable, "");
    EXPECT_EQ(configuredSiteAddress(), "");
    qunsetenv(kSiteEnvironmentVariable);
    QSettings().remove(kSitePreferenceKey);
}

} // namespace
