/*
 * Checks the parts of the shell that give plain values and need no window: credits, report lines,
 * the list of pictures and their demonstration data. The expected results are written out in full,
 * so a changed character, file name or page order fails. The last two tests meet in
 * screenshotExpandedApp(): the page list names that application for the equalizer picture, and the
 * demonstration data must contain it with settings worth showing.
 */
#include "app/AboutPanel.h"
#include "app/DemoData.h"
#include "app/MakerSite.h"
#include "app/ScreenshotRenderer.h"

#include <gtest/gtest.h>

using namespace halvora::app;

namespace {

TEST(AboutPanel, CreditsLinkTheSiteWithoutItsScheme) {
    const QString sentence = "Free per-app volume, output routing, equalizer and recording for Linux.\n\n";
    // With no site the link text is empty and the address is a default QUrl, while the sentence
    // stays the same.
    EXPECT_EQ(aboutCredits(std::nullopt), (AboutCredits{sentence, "", QUrl()}));
    // The address gains a trailing slash, but the link text drops both scheme and slash. A port,
    // as in the next case, stays in both.
    EXPECT_EQ(aboutCredits(validatedSite("https://halvora.example")),
              (AboutCredits{sentence, "halvora.example", QUrl("https://halvora.example/")}));
    EXPECT_EQ(aboutCredits(validatedSite("https://halvora.example:8443/")),
              (AboutCredits{sentence, "halvora.example:8443", QUrl("https://halvora.example:8443/")}));
}

TEST(ScreenshotRenderer, ReportLinesNameTheFileAndItsSizeOrError) {
    struct Case {
        QString path;
        int w, h;
        std::optional<QString> error;
        QString expected;
    };
    // The optional error picks the form of the line. The failed case still passes 380 and 500, yet
    // its expected line has no size.
    const Case cases[] = {
        {"/tmp/s/panel.png", 380, 412, std::nullopt, "✅ /tmp/s/panel.png 380×412 pt"},
        {"/tmp/s/eq-pl.png", 380, 980, std::nullopt, "✅ /tmp/s/eq-pl.png 380×980 pt"},
        {"/ro/settings.png", 380, 500, QString("Permission denied"), "❌ /ro/settings.png: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(screenshotReportLine(c.path, c.w, c.h, c.error), c.expected);
    }
}

TEST(ScreenshotRenderer, ThreePagesInOrderWithTheSuffixInEachName) {
    for (const QString& suffix : {QString(), QStringLiteral("-pl")}) {
        SCOPED_TRACE(suffix.toStdString());
        // Vector equality also checks the order. With "-pl" the names become panel-pl.png,
        // eq-pl.png and settings-pl.png; only the last has the flag set.
        const std::vector<ScreenshotPage> expected = {
            {"panel" + suffix + ".png", false, ""},
            {"eq" + suffix + ".png", false, screenshotExpandedApp()},
            {"settings" + suffix + ".png", true, ""},
        };
        EXPECT_EQ(screenshotPages(suffix), expected);
    }
}

TEST(ScreenshotRenderer, DemonstrationDataLooksLikeThisDesktop) {
    const auto demo = screenshotDemoData(true);
    QStringList shown;
    for (const auto& app : demo.apps)
        shown << QString::fromStdString(app.bundleID) << QString::fromStdString(app.name);
    for (const auto& device : demo.devices)
        shown << QString::fromStdString(device.name);
    // One joined string lets a single search cover identifiers, application names and device
    // names. The search is case-sensitive and matches inside words too.
    const QString all = shown.join(' ');
#if defined(__linux__)
    for (const char* foreign : {"com.apple", "Mac", "HomePod", "AirPods", "Safari", "FaceTime"})
        EXPECT_FALSE(all.contains(foreign)) << foreign;
    EXPECT_TRUE(all.contains("Firefox"));
#endif
    // The picture with the equalizer open shows a listed application with the Rock preset.
    const std::string expanded = screenshotExpandedApp().toStdString();
    EXPECT_TRUE(std::any_of(demo.apps.begin(), demo.apps.end(), [&](const auto& a) { return a.bundleID == expanded; }));
    // Stops the test here if the entry is missing, because at() below would throw.
    ASSERT_TRUE(demo.settings.apps.count(expanded));
    EXPECT_EQ(demo.settings.apps.at(expanded).eqPresetName, std::optional<std::string>("Rock"));
    // and, above the equalizer, its balance off centre and the leveller on.
    EXPECT_NE(demo.settings.apps.at(expanded).balance, 0.0f);
    EXPECT_TRUE(demo.settings.apps.at(expanded).leveler);
    EXPECT_EQ(demo.levels.size(), 2u);
    EXPECT_EQ(demo.settings.appearance.theme, halvora::settings::Theme::dark);
}

} // namespace
