#pragma once

#include <QColor>
#include <QImage>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

#include <optional>

namespace halvora::ui {

// The panel names its icons with the system symbol names ("gearshape", "power", ...); the artwork
// is Phosphor's (MIT, vendored under resources/icons/phosphor with its licence).
// The resource path of a symbol's SVG, absent for a name the table does not know.
std::optional<QString> symbolResource(const QString& symbol);

// Renders a symbol's SVG in one colour: Phosphor paints with "currentColor", which is replaced by the
// requested colour before rendering, so an icon takes the text colour of its place in the panel.
// An unknown symbol renders as a transparent image of the requested size.
QImage renderSymbol(const QString& symbol, const QColor& colour, QSize pixelSize);

// Serves "image://symbol/<name>?color=<#aarrggbb>" to QML.
class SymbolImageProvider : public QQuickImageProvider {
public:
    static constexpr const char* kProviderId = "symbol";
    SymbolImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace halvora::ui
