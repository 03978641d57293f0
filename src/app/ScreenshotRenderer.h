#pragma once

#include "app/CommandLine.h"

#include <QString>
#include <QTextStream>

#include <optional>

namespace halvora::app {

// The report line of one file: "✅ <path> <w>×<h> pt" or "❌ <path>: <error>".
QString screenshotReportLine(const QString& path, int widthPoints, int heightPoints,
                             const std::optional<QString>& error);

// The three panel files and the page state each shows.
struct ScreenshotPage {
    QString fileName;
    bool showSettings = false;
    QString expandedApp;
    bool operator==(const ScreenshotPage&) const = default;
};
std::vector<ScreenshotPage> screenshotPages(const QString& languageSuffix);

// Renders the panel three times with the demonstration data and writes PNGs at pixel scale 2,
// reporting each file on `out`. Needs a running Qt GUI application on the offscreen platform with
// QT_SCALE_FACTOR=2 (main sets both up before the application starts). Never fails as a whole.
void renderScreenshots(const ScreenshotRequest& request, QTextStream& out);

} // namespace halvora::app
