#pragma once

#include <QString>

#include <optional>
#include <vector>

// The decisions of the panel frame, kept out of QML so that they are tested as tables. The QML
// views only lay out what these functions decide.
namespace halvora::ui {

enum class Permission { granted, denied, notDetermined };
// The controller publishes the state by name; anything unknown is treated as not yet decided, so
// the panel never shows audio controls it may not use.
Permission permissionFromName(const QString& name);

enum class Page { permission, settings, mixer };
Page choosePage(Permission permission, bool showSettings);
QString pageName(Page page); // "permission", "settings", "mixer"

QString headerTitle(bool showSettings);

enum class HeaderAction { togglePage, quit };
struct HeaderButtonChoice {
    QString symbol;
    QString help; // tool tip and accessibility label
    HeaderAction action = HeaderAction::quit;
    bool operator==(const HeaderButtonChoice&) const = default;
};
// The icon buttons at the trailing edge, left to right: the page switch (only with permission),
// then quit, always.
std::vector<HeaderButtonChoice> headerButtons(Permission permission, bool showSettings);

struct UpdateButtonChoice {
    QString symbol;
    QString label;
    QString toolTip;
    bool operator==(const UpdateButtonChoice&) const = default;
};
// Shown only while a newer version is known.
std::optional<UpdateButtonChoice> updateButton(const std::optional<QString>& availableVersion);

enum class ForegroundLevel { primary, secondary, tertiary };
struct HeaderButtonLook {
    ForegroundLevel symbol = ForegroundLevel::secondary;
    double highlightOpacity = 0; // of the primary colour, behind the symbol
    bool operator==(const HeaderButtonLook&) const = default;
};
HeaderButtonLook headerButtonLook(bool hovering);

// Behind the whole panel: nothing with glass (the popover's translucent material shows), the
// opaque window colour without.
enum class PanelBackground { transparent, windowColour };
PanelBackground panelBackground(bool glass);

enum class CardFillKind { translucentMaterial, primaryTint };
struct CardFill {
    CardFillKind kind = CardFillKind::primaryTint;
    double opacity = 0;
    bool operator==(const CardFill&) const = default;
};
CardFill cardFill(bool glass);

enum class PermissionAction { requestPermission, openSystemSettings };
struct PermissionContent {
    QString symbol;
    QString title;
    QString explanation;
    std::optional<QString> note; // the orange note of a refused permission
    QString buttonTitle;
    PermissionAction action = PermissionAction::requestPermission;
    bool operator==(const PermissionContent&) const = default;
};
PermissionContent permissionContent(Permission permission);

// "dark" and "light" force the appearance; "system" (and anything unknown) follows the desktop.
bool isDarkAppearance(const QString& theme, bool desktopIsDark);

} // namespace halvora::ui
