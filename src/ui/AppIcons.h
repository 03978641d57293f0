#pragma once

#include <QQuickImageProvider>
#include <QString>
#include <QUrl>

namespace halvora::ui {

// Applications name their icons as the desktop does: a name in the icon theme ("firefox-esr",
// from a desktop entry or a stream's application.icon-name) or, less often, a file's path.
// The image URL of an application's icon, or an empty URL when it names none or the icon is
// nowhere to be found (the view then shows its generic glyph).
QUrl appIconSource(const QString& icon);

// Serves "image://appicon/<name or percent-encoded path>": a path is loaded as it is, a name is
// looked up in the desktop's icon theme and then in hicolor, the theme every desktop falls back
// to.
class AppIconProvider : public QQuickImageProvider {
public:
    static constexpr const char* kProviderId = "appicon";
    AppIconProvider();
    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace halvora::ui
