/*
 * Answers the panel's QML by calling the ui functions and turning their structs and enums into
 * maps, strings, URLs and rectangles. Permission names pass through permissionFromName first, so
 * the page, the header buttons and the permission text agree on how an unknown name is read. Panel
 * stores nothing; the palette, the screens and the resource files are looked up at the time of the
 * call. The image sources built here load only in an engine that prepareEngine has set up.
 */
#include "ui/Panel.h"

#include "ui/AppIcons.h"
#include "ui/PanelLogic.h"
#include "ui/ScreenFit.h"
#include "ui/Symbols.h"

#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QQuickWindow>
#include <QScreen>
#include <QUrlQuery>
#include <QtMath>

namespace halvora::ui {

namespace {
// The same folder as the qrc:/ URLs in pageSource, in the form QFile understands; the two have to
// change together.
constexpr const char* kModuleResourceDir = ":/Halvora/UI/";

QString actionName(HeaderAction action) {
    return action == HeaderAction::togglePage ? QStringLiteral("togglePage") : QStringLiteral("quit");
}
} // namespace

QString Panel::page(const QString& permission, bool showSettings) const {
    return pageName(choosePage(permissionFromName(permission), showSettings));
}

QString Panel::title(bool showSettings) const {
    return headerTitle(showSettings);
}

QVariantList Panel::headerButtons(const QString& permission, bool showSettings) const {
    QVariantList list;
    for (const auto& button : ui::headerButtons(permissionFromName(permission), showSettings))
        list.append(QVariantMap{
            {"symbol", button.symbol}, {"help", button.help}, {"action", actionName(button.action)}});
    return list;
}

QVariantMap Panel::updateButton(const QString& availableVersion) const {
    const auto button = ui::updateButton(
        availableVersion.isEmpty() ? std::nullopt : std::optional<QString>(availableVersion));
    // QML receives an empty object here, which still counts as true, so a page has to test a
    // member such as symbol.
    if (!button) return {};
    return {{"symbol", button->symbol}, {"label", button->label}, {"toolTip", button->toolTip}};
}

QVariantMap Panel::headerButtonLook(bool hovering) const {
    const auto look = ui::headerButtonLook(hovering);
    return {{"symbol", look.symbol == ForegroundLevel::primary ? "primary" : "secondary"},
            {"highlightOpacity", look.highlightOpacity}};
}

bool Panel::transparentBackground(bool glass) const {
    return panelBackground(glass) == PanelBackground::transparent;
}

QVariantMap Panel::cardFill(bool glass) const {
    const auto fill = ui::cardFill(glass);
    return {{"material", fill.kind == CardFillKind::translucentMaterial}, {"opacity", fill.opacity}};
}

QVariantMap Panel::permissionContent(const QString& permission) const {
    const auto content = ui::permissionContent(permissionFromName(permission));
    return {{"symbol", content.symbol},
            {"title", content.title},
            {"explanation", content.explanation},
            {"note", content.note.value_or(QString())},
            {"buttonTitle", content.buttonTitle},
            {"action", content.action == PermissionAction::openSystemSettings ? "openSystemSettings"
                                                                              : "requestPermission"}};
}

bool Panel::isDark(const QString& theme) const {
    return isDarkAppearance(theme, desktopIsDark());
}

// Lightness runs from 0 to 255 and is split in the middle: a #303030 window has 48 and counts as
// dark, #f0f0f0 has 240 and does not.
bool Panel::desktopIsDark() {
    // Qt 6.4 has no colour-scheme query; a dark window colour is what a dark desktop hands us.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

QRect Panel::menuGeometry(QQuickItem* anchor, qreal width, qreal height, bool beside) const {
    // Rounded up so that the content is never cut: a width of 200.2 gets 201 pixels.
    const QSize content(qCeil(width), qCeil(height));
    if (!anchor) return {QPoint(), content};
    const QPointF topLeft = anchor->mapToGlobal(QPointF(0, 0));
    const QRect anchorRect(topLeft.toPoint(), QSize(qRound(anchor->width()), qRound(anchor->height())));
    QScreen* screen = anchor->window() ? anchor->window()->screen() : nullptr;
    // An item outside any window has no screen of its own, so the one under its centre is tried,
    // then the primary one. With no screen at all the menu goes to the anchor's lower left corner
    // without being fitted.
    if (!screen) screen = QGuiApplication::screenAt(anchorRect.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return {anchorRect.bottomLeft(), content};
    return ui::menuGeometry(anchorRect, content, screen->availableGeometry(),
                            beside ? MenuSide::beside : MenuSide::below);
}

// The file is looked up first, so a name without a page gives the placeholder instead of a load
// error.
QUrl Panel::pageSource(const QString& viewName) const {
    const QString file = viewName + QStringLiteral(".qml");
    if (QFile::exists(QLatin1String(kModuleResourceDir) + file))
        return QUrl(QStringLiteral("qrc:/Halvora/UI/") + file);
    return QUrl(QStringLiteral("qrc:/Halvora/UI/PagePlaceholder.qml"));
}

QUrl Panel::appIconSource(const QString& icon) const {
    return ui::appIconSource(icon);
}

// HexArgb keeps the transparency: opaque red is written #ffff0000. The '#' would start a fragment
// in a hand-joined URL, so the colour is added as a query item. Each colour gives a different URL
// and so its own entry in QML's image cache.
QUrl Panel::symbolSource(const QString& symbol, const QColor& colour) const {
    QUrl url(QStringLiteral("image://%1/%2").arg(QLatin1String(SymbolImageProvider::kProviderId), symbol));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("color"), colour.name(QColor::HexArgb));
    url.setQuery(query);
    return url;
}

// Call this before loading QML that uses the module or its images. The engine takes ownership of
// both providers, so they must not be deleted elsewhere or shared with a second engine.
void prepareEngine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QLatin1String(SymbolImageProvider::kProviderId), new SymbolImageProvider);
    engine.addImageProvider(QLatin1String(AppIconProvider::kProviderId), new AppIconProvider);
}

} // namespace halvora::ui
