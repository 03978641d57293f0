#include "ui/AppIcons.h"

#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>

namespace halvora::ui {

namespace {
constexpr int kDefaultSize = 64;

// Without a desktop theme (a bare session, the screenshot mode) names are still looked up in
// hicolor, in the desktop's icon folders (XDG_DATA_DIRS), and unthemed ones in its pixmaps.
void lookUpInHicolorAtLeast() {
    static const bool prepared = [] {
        if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("hicolor"));
        if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
        QStringList themes = QIcon::themeSearchPaths();
        QStringList unthemed = QIcon::fallbackSearchPaths();
        for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            if (!themes.contains(dir + QStringLiteral("/icons"))) themes.append(dir + QStringLiteral("/icons"));
            if (!unthemed.contains(dir + QStringLiteral("/pixmaps")))
                unthemed.append(dir + QStringLiteral("/pixmaps"));
        }
        QIcon::setThemeSearchPaths(themes);
        QIcon::setFallbackSearchPaths(unthemed);
        return true;
    }();
    (void)prepared;
}

bool iconExists(const QString& icon) {
    if (QFileInfo(icon).isAbsolute()) return QFileInfo::exists(icon);
    lookUpInHicolorAtLeast();
    return QIcon::hasThemeIcon(icon);
}
} // namespace

QUrl appIconSource(const QString& icon) {
    // Decided here rather than by a failing image, so that a missing icon is no error.
    if (icon.isEmpty() || !iconExists(icon)) return {};
    // Percent-encoded, so that a path's slashes stay part of the one id.
    return QUrl(QStringLiteral("image://%1/%2")
                    .arg(QLatin1String(AppIconProvider::kProviderId),
                         QString::fromLatin1(QUrl::toPercentEncoding(icon))));
}

AppIconProvider::AppIconProvider()
    : QQuickImageProvider(QQuickImageProvider::Pixmap) {
    lookUpInHicolorAtLeast();
}

QPixmap AppIconProvider::requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) {
    const QString icon = QUrl::fromPercentEncoding(id.toUtf8());
    const QSize wanted = requestedSize.isValid() && !requestedSize.isEmpty()
                             ? requestedSize
                             : QSize(kDefaultSize, kDefaultSize);
    QIcon found;
    if (QFileInfo(icon).isAbsolute()) {
        if (QFileInfo::exists(icon)) found = QIcon(icon);
    } else {
        found = QIcon::fromTheme(icon);
    }
    QPixmap pixmap = found.isNull() ? QPixmap() : found.pixmap(wanted);
    if (size) *size = pixmap.size();
    return pixmap;
}

} // namespace halvora::ui
