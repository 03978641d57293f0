#include "app/AboutPanel.h"
#include "app/MakerSite.h"
#include "app/ScreenshotRenderer.h"

#include <gtest/gtest.h>

using namespace halvora::app;

namespace {

TEST(AboutPanel, CreditsLinkTheSiteWithoutItsScheme) {
    const QString sentence = "Free per-app volume, output routing, equalizer and recording for macOS.\n\n";
    EXPECT_EQ(aboutCredits(std::nullopt), (AboutCredits{sentence, "", QUrl()}));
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
        const std::vector<ScreenshotPage> expected = {
            {"panel" + suffix + ".png", false, ""},
            {"eq" + suffix + ".png", false, "com.apple.Music"},
            {"settings" + suffix + ".png", true, ""},
        };
        EXPECT_EQ(screenshotPages(suffix), expected);
    }
}

} // namespace
