/*
 * Turns symbol names into coloured icon images for QML. An image request is split into a name and
 * an optional colour, the name is looked up in a constant table that leads to an SVG among the Qt
 * resources, and the SVG's text is recoloured before it is drawn. An unknown name, an unreadable
 * resource or a broken SVG ends in a transparent image, not in an error. No state is kept between
 * calls.
 */
#include "ui/Symbols.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QUrlQuery>

#include <array>
#include <utility>

namespace halvora::ui {

namespace {
// Both strings are literals, so the table can be built at compile time. Two symbols may share a
// file, as "hifispeaker" and "hifispeaker.2" do.
struct SymbolFile {
    const char* symbol;
    const char* file;
};

// Weight follows the symbol: ".fill" names take Phosphor's filled style, the small close cross its
// bold one, everything else the regular outline.
constexpr std::array kSymbols{
    SymbolFile{"arrow.counterclockwise", "arrow-counter-clockwise.svg"},
    SymbolFile{"arrow.down.and.line.horizontal.and.arrow.up", "arrows-in-line-vertical.svg"},
    SymbolFile{"arrow.down.circle.fill", "arrow-circle-down-fill.svg"},
    SymbolFile{"arrow.left.and.right", "arrows-left-right.svg"},
    SymbolFile{"checkmark", "check.svg"},
    SymbolFile{"chevron.backward", "caret-left.svg"},
    SymbolFile{"chevron.down", "caret-down.svg"},
    SymbolFile{"circle.lefthalf.filled", "circle-half-fill.svg"},
    SymbolFile{"exclamationmark.triangle.fill", "warning-fill.svg"},
    SymbolFile{"folder", "folder.svg"},
    SymbolFile{"gearshape", "gear-six.svg"},
    SymbolFile{"hifispeaker", "speaker-hifi.svg"},
    SymbolFile{"hifispeaker.2", "speaker-hifi.svg"},
    SymbolFile{"info.circle", "info.svg"},
    SymbolFile{"minus.circle.fill", "minus-circle-fill.svg"},
    SymbolFile{"phone", "phone.svg"},
    SymbolFile{"phone.fill", "phone-fill.svg"},
    SymbolFile{"plus", "plus.svg"},
    SymbolFile{"power", "power.svg"},
    SymbolFile{"record.circle", "record.svg"},
    SymbolFile{"record.circle.fill", "record-fill.svg"},
    SymbolFile{"shield.lefthalf.filled", "shield-check.svg"},
    SymbolFile{"slider.vertical.3", "sliders-horizontal.svg"},
    SymbolFile{"speaker.slash", "speaker-slash.svg"},
    SymbolFile{"speaker.slash.fill", "speaker-slash-fill.svg"},
    SymbolFile{"speaker.wave.2", "speaker-high.svg"},
    SymbolFile{"speaker.wave.2.fill", "speaker-high-fill.svg"},
    SymbolFile{"trash", "trash.svg"},
    SymbolFile{"waveform", "waveform.svg"},
    SymbolFile{"waveform.badge.mic", "microphone.svg"},
    SymbolFile{"xmark", "x-bold.svg"},
};
} // namespace

// A linear search with an exact, case-sensitive match: "Phone" finds nothing. The path is built
// without checking that the resource exists; renderSymbol() finds that out when it opens the file.
std::optional<QString> symbolResource(const QString& symbol) {
    for (const auto& entry : kSymbols) {
        if (symbol == QLatin1String(entry.symbol))
            return QStringLiteral(":/halvora/icons/phosphor/") + QLatin1String(entry.file);
    }
    return std::nullopt;
}

QImage renderSymbol(const QString& symbol, const QColor& colour, QSize pixelSize) {
    // QML asks with an invalid size when the image sets no source size. That, or a zero width or
    // height, would give a null image with nothing to paint on, so 32 by 32 is used.
    if (!pixelSize.isValid() || pixelSize.isEmpty()) pixelSize = QSize(32, 32);
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels. Clearing them here, before the lookup, is what lets
    // every early return below hand out a blank image.
    image.fill(Qt::transparent);
    const auto resource = symbolResource(symbol);
    if (!resource) return image;
    QFile file(*resource);
    if (!file.open(QIODevice::ReadOnly)) return image;
    QByteArray svg = file.readAll();
    // The SVG carries its own colour as "currentColor"; the alpha goes in as an opacity because an
    // SVG colour value has none.
    svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return image;
    QPainter painter(&image);
    // For #80ff0000 the SVG is painted in #ff0000 at an opacity of 128/255, about a half.
    painter.setOpacity(colour.alphaF());
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixelSize)));
    return image;
}

SymbolImageProvider::SymbolImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    // The id "power?color=%23ff0000" splits into the symbol "power" and the query
    // "color=%23ff0000"; full decoding then turns %23 back into the "#" that QColor needs. Black
    // stays in use when the colour is absent or unreadable.
    const qsizetype query = id.indexOf(QLatin1Char('?'));
    const QString symbol = query < 0 ? id : id.left(query);
    QColor colour(Qt::black);
    if (query >= 0) {
        const QUrlQuery items(id.mid(query + 1));
        const QColor requested(items.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded));
        if (requested.isValid()) colour = requested;
    }
    QImage image = renderSymbol(symbol, colour, requestedSize);
    // Reports the size really rendered, which is 32 by 32 when the request gave no usable one.
    if (size) *size = image.size();
    return image;
}

} // namespace halvora::ui
