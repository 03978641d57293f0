/*
 * Decides what the panel shows: which page, which header buttons, which texts and which fills.
 * Each function works from its arguments alone and keeps nothing between calls, apart from the
 * texts, which are looked up in the translation installed at that moment. A translator installed
 * later does not change texts already returned.
 */
#include "ui/PanelLogic.h"

#include "ui/PlatformTexts.h"

#include <QCoreApplication>

namespace halvora::ui {

namespace {
// The translation context of these texts, in a form lupdate reads as well as the program.
struct PanelTexts {
    // The context is part of the key for every lookup: under another name the existing
    // translations no longer match and tr() returns the English source.
    Q_DECLARE_TR_FUNCTIONS(Panel)
};
} // namespace

// The comparison is exact, so "", "Granted" or any unknown name means notDetermined and leads to
// the permission page, not the mixer.
Permission permissionFromName(const QString& name) {
    if (name == QLatin1String("granted")) return Permission::granted;
    if (name == QLatin1String("denied")) return Permission::denied;
    return Permission::notDetermined;
}

// Permission comes before the settings switch: denied with showSettings true still gives the
// permission page.
Page choosePage(Permission permission, bool showSettings) {
    if (permission != Permission::granted) return Page::permission;
    return showSettings ? Page::settings : Page::mixer;
}

QString pageName(Page page) {
    switch (page) {
    case Page::permission:
        return QStringLiteral("permission");
    case Page::settings:
        return QStringLiteral("settings");
    case Page::mixer:
        break;
    }
    return QStringLiteral("mixer");
}

QString headerTitle(bool showSettings) {
    return showSettings ? PanelTexts::tr("Settings") : QStringLiteral("Halvora");
}

// Without permission only Quit remains, because choosePage would ignore the toggle. Back and
// Settings share one action, and Quit stays last in both cases.
std::vector<HeaderButtonChoice> headerButtons(Permission permission, bool showSettings) {
    std::vector<HeaderButtonChoice> buttons;
    if (permission == Permission::granted) {
        if (showSettings)
            buttons.push_back(
                {QStringLiteral("chevron.backward"), PanelTexts::tr("Back"), HeaderAction::togglePage});
        else
            buttons.push_back(
                {QStringLiteral("gearshape"), PanelTexts::tr("Settings"), HeaderAction::togglePage});
    }
    buttons.push_back({QStringLiteral("power"), PanelTexts::tr("Quit Halvora"), HeaderAction::quit});
    return buttons;
}

// For version 2.1 the label reads "Update 2.1"; a translation has to keep the %1, or the version
// is lost.
std::optional<UpdateButtonChoice> updateButton(const std::optional<QString>& availableVersion) {
    if (!availableVersion) return std::nullopt;
    return UpdateButtonChoice{QStringLiteral("arrow.down.circle.fill"),
                            PanelTexts::tr("Update %1").arg(*availableVersion),
                            PanelTexts::tr("Download Halvora %1").arg(*availableVersion)};
}

HeaderButtonLook headerButtonLook(bool hovering) {
    constexpr double kHoverHighlight = 0.08;
    if (hovering) return {ForegroundLevel::primary, kHoverHighlight};
    return {ForegroundLevel::secondary, 0.0};
}

PanelBackground panelBackground(bool glass) {
    return glass ? PanelBackground::transparent : PanelBackground::windowColour;
}

CardFill cardFill(bool glass) {
    // The material is drawn by the view at its own strength; only the opaque fallback is fixed.
    constexpr double kOpaqueCardTint = 0.05;
    if (glass) return {CardFillKind::translucentMaterial, 1.0};
    return {CardFillKind::primaryTint, kOpaqueCardTint};
}

// The note is set only for denied, where the button leads to the system settings; every other
// state, granted included, gets the button that requests permission.
PermissionContent permissionContent(Permission permission) {
    PermissionContent content;
    content.symbol = QStringLiteral("waveform.badge.mic");
    content.title = PanelTexts::tr("Allow Halvora to control app audio");
    content.explanation = platformText(PlatformText::permissionExplanation);
    if (permission == Permission::denied) {
        content.note = platformText(PlatformText::permissionDeniedNote);
        content.buttonTitle = platformText(PlatformText::openPermissionSettings);
        content.action = PermissionAction::openSystemSettings;
    } else {
        content.buttonTitle = PanelTexts::tr("Continue");
        content.action = PermissionAction::requestPermission;
    }
    return content;
}

// Any theme other than the two exact names, "system" among them, follows the desktop.
bool isDarkAppearance(const QString& theme, bool desktopIsDark) {
    if (theme == QLatin1String("dark")) return true;
    if (theme == QLatin1String("light")) return false;
    return desktopIsDark;
}

} // namespace halvora::ui
