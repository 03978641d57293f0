#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRect>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace halvora::ui {

// The panel frame's decisions (PanelLogic) in the shapes QML reads: plain strings, lists and maps.
class Panel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Whether the desktop's own colour scheme is dark, for the "system" theme.
    Q_PROPERTY(bool desktopIsDark READ desktopIsDark CONSTANT)

public:
    using QObject::QObject;

    // "permission", "settings" or "mixer".
    Q_INVOKABLE QString page(const QString& permission, bool showSettings) const;
    Q_INVOKABLE QString title(bool showSettings) const;
    // Maps with symbol, help and action ("togglePage" or "quit"), left to right.
    Q_INVOKABLE QVariantList headerButtons(const QString& permission, bool showSettings) const;
    // {symbol, label, toolTip}, or an empty map while no update is known (empty version).
    Q_INVOKABLE QVariantMap updateButton(const QString& availableVersion) const;
    // {symbol: "primary"|"secondary", highlightOpacity}.
    Q_INVOKABLE QVariantMap headerButtonLook(bool hovering) const;
    Q_INVOKABLE bool transparentBackground(bool glass) const;
    // {material: bool, opacity}.
    Q_INVOKABLE QVariantMap cardFill(bool glass) const;
    // {symbol, title, explanation, note ("" when none), buttonTitle, action}.
    Q_INVOKABLE QVariantMap permissionContent(const QString& permission) const;
    Q_INVOKABLE bool isDark(const QString& theme) const;
    // The page view of that name when the module has it, else the placeholder page.
    Q_INVOKABLE QUrl pageSource(const QString& viewName) const;
    // The image source of an application's icon (a theme name or a path), empty for none.
    Q_INVOKABLE QUrl appIconSource(const QString& icon) const;
    // The image source of a symbol in a colour.
    Q_INVOKABLE QUrl symbolSource(const QString& symbol, const QColor& colour) const;

    // Where a menu of that content size goes when opened from `anchor`: below it (or above where
    // the screen has more room), or beside it for a submenu; in global coordinates, on the screen
    // of the anchor's window.
    Q_INVOKABLE QRect menuGeometry(QQuickItem* anchor, qreal width, qreal height, bool beside) const;

    static bool desktopIsDark();
};

// Sets up an engine for the panel: the module's import path and the symbol images.
void prepareEngine(QQmlEngine& engine);

} // namespace halvora::ui
