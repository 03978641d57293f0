/*
 * Checks the decisions behind the panel without opening a window or loading QML: which page,
 * title, header buttons, backgrounds and wording follow from the permission, the settings switch,
 * the update version, glass and the theme. Each test hands plain values to free functions from the
 * two UI headers and compares what comes back. The larger tests walk a table under SCOPED_TRACE,
 * so a failing expectation names its row and the remaining rows still run. No test changes shared
 * state, so they can run in any order.
 */
#include "ui/PanelLogic.h"
#include "ui/PlatformTexts.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace halvora::ui;

namespace {

// Kept by hand: a new Permission value that is not added here is silently left out of the
// permission page test.
const Permission kAllPermissions[] = {Permission::granted, Permission::denied, Permission::notDetermined};

TEST(PanelLogic, PermissionNamesMapToStatesAndUnknownMeansUndecided) {
    // Matching is exact and case-sensitive, so "Granted" does not count as consent. The empty name
    // and "restricted" fall back to notDetermined as well.
    const std::pair<const char*, Permission> cases[] = {
        {"granted", Permission::granted},
        {"denied", Permission::denied},
        {"notDetermined", Permission::notDetermined},
        {"", Permission::notDetermined},
        {"Granted", Permission::notDetermined},
        {"restricted", Permission::notDetermined},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(permissionFromName(name), expected);
    }
}

TEST(PanelLogic, PageHeaderAndButtonsFollowPermissionAndPageSwitch) {
    struct Case {
        Permission permission;
        bool showSettings;
        Page page;
        QString title;
        std::vector<QString> symbols;
        std::vector<QString> helps;
    };
    // Permission decides the page before the settings switch does, while the title follows the
    // switch alone. That is why denied with showSettings true expects the permission page under
    // the title "Settings", with no button to switch pages.
    const Case cases[] = {
        {Permission::granted,
         false,
         Page::mixer,
         "Halvora",
         {"gearshape", "power"},
         {"Settings", "Quit Halvora"}},
        {Permission::granted,
         true,
         Page::settings,
         "Settings",
         {"chevron.backward", "power"},
         {"Back", "Quit Halvora"}},
        {Permission::denied, false, Page::permission, "Halvora", {"power"}, {"Quit Halvora"}},
        {Permission::denied, true, Page::permission, "Settings", {"power"}, {"Quit Halvora"}},
        {Permission::notDetermined, false, Page::permission, "Halvora", {"power"}, {"Quit Halvora"}},
        {Permission::notDetermined, true, Page::permission, "Settings", {"power"}, {"Quit Halvora"}},
    };
    for (const auto& c : cases) {
        // The permission is cast to int because a scoped enum has no stream operator of its own.
        SCOPED_TRACE(::testing::Message()
                     << "permission " << static_cast<int>(c.permission) << " settings " << c.showSettings);
        EXPECT_EQ(choosePage(c.permission, c.showSettings), c.page);
        EXPECT_EQ(headerTitle(c.showSettings), c.title);
        const auto buttons = headerButtons(c.permission, c.showSettings);
        std::vector<QString> symbols, helps;
        for (const auto& b : buttons) {
            symbols.push_back(b.symbol);
            helps.push_back(b.help);
        }
        EXPECT_EQ(symbols, c.symbols);
        EXPECT_EQ(helps, c.helps);
        EXPECT_EQ(buttons.back().action, HeaderAction::quit);
        // The last button is quit and those before it switch pages. Writing i + 1 < size() avoids
        // size() - 1, which would wrap round for an empty list; with two buttons only index 0 is
        // checked, with one none.
        for (std::size_t i = 0; i + 1 < buttons.size(); ++i)
            EXPECT_EQ(buttons[i].action, HeaderAction::togglePage);
    }
}

TEST(PanelLogic, PageNamesAreDistinct) {
    EXPECT_EQ(pageName(Page::permission), "permission");
    EXPECT_EQ(pageName(Page::settings), "settings");
    EXPECT_EQ(pageName(Page::mixer), "mixer");
}

TEST(PanelLogic, UpdateButtonExistsOnlyWithAKnownVersion) {
    EXPECT_EQ(updateButton(std::nullopt), std::nullopt);
    // The version is free text. "%1" must come out literally in both strings, which a second round
    // of placeholder filling over the finished text would spoil.
    const std::pair<QString, UpdateButtonChoice> cases[] = {
        {"2.1", {"arrow.down.circle.fill", "Update 2.1", "Download Halvora 2.1"}},
        {"10.0 beta", {"arrow.down.circle.fill", "Update 10.0 beta", "Download Halvora 10.0 beta"}},
        {"%1", {"arrow.down.circle.fill", "Update %1", "Download Halvora %1"}},
    };
    for (const auto& [version, expected] : cases) {
        SCOPED_TRACE(version.toStdString());
        EXPECT_EQ(updateButton(version), expected);
    }
}

TEST(PanelLogic, HoverTurnsTheSymbolPrimaryOverAFaintHighlight) {
    EXPECT_EQ(headerButtonLook(false), (HeaderButtonLook{ForegroundLevel::secondary, 0.0}));
    EXPECT_EQ(headerButtonLook(true), (HeaderButtonLook{ForegroundLevel::primary, 0.08}));
}

TEST(PanelLogic, GlassDecidesPanelAndCardBackgrounds) {
    EXPECT_EQ(panelBackground(true), PanelBackground::transparent);
    EXPECT_EQ(panelBackground(false), PanelBackground::windowColour);
    EXPECT_EQ(cardFill(false), (CardFill{CardFillKind::primaryTint, 0.05}));
    // With glass only the kind is fixed here; the opacity may change without failing this test.
    EXPECT_EQ(cardFill(true).kind, CardFillKind::translucentMaterial);
}

TEST(PlatformTexts, EachPlatformNamesOnlyItsOwnPlaces) {
    // Words that belong to one system only.
    const QStringList macWords{"macOS", "Mac", "Finder", "Applications", "System Settings", "Privacy & Security"};
    // contains() looks for case-sensitive substrings: "Mac" does not catch "macOS", so both are
    // listed, and "Files" still allows the ordinary word "files".
    const QStringList linuxWords{"Linux", "Files", "package"};
    for (const PlatformText text : kAllPlatformTexts) {
        const QString mac = QString::fromUtf8(platformTextSource(text, Platform::macOS));
        const QString onLinux = QString::fromUtf8(platformTextSource(text, Platform::linuxDesktop));
        SCOPED_TRACE(onLinux.toStdString());
        EXPECT_FALSE(mac.isEmpty());
        EXPECT_FALSE(onLinux.isEmpty());
        EXPECT_NE(mac, onLinux);
        for (const auto& word : macWords)
            EXPECT_FALSE(onLinux.contains(word)) << word.toStdString();
        for (const auto& word : linuxWords)
            EXPECT_FALSE(mac.contains(word)) << word.toStdString();
        // Both wordings must agree on the placeholder and on a closing blank line, because a
        // caller that fills in or appends text treats the two platforms alike.
        EXPECT_EQ(mac.contains("%1"), onLinux.contains("%1"));
        EXPECT_EQ(mac.endsWith("\n\n"), onLinux.endsWith("\n\n"));
    }
    // platformText takes no platform and picks one itself. The expected string is the Linux
    // wording, so this line holds only where Linux is picked.
    EXPECT_EQ(platformText(PlatformText::revealRecording), "Show in Files");
}

TEST(PanelLogic, PermissionPageOffersTheOneWayForward) {
    for (const Permission p : kAllPermissions) {
        if (p == Permission::granted)
            continue; // the page is not shown then; whatever it would say is not a decision
        SCOPED_TRACE(static_cast<int>(p));
        const auto content = permissionContent(p);
        EXPECT_EQ(content.symbol, "waveform.badge.mic");
        EXPECT_EQ(content.title, "Allow Halvora to control app audio");
        EXPECT_EQ(content.explanation, platformText(PlatformText::permissionExplanation));
        if (p == Permission::denied) {
            EXPECT_EQ(content.note, platformText(PlatformText::permissionDeniedNote));
            EXPECT_EQ(content.buttonTitle, platformText(PlatformText::openPermissionSettings));
            EXPECT_EQ(content.action, PermissionAction::openSystemSettings);
        } else {
            EXPECT_EQ(content.note, std::nullopt);
            EXPECT_EQ(content.buttonTitle, "Continue");
            EXPECT_EQ(content.action, PermissionAction::requestPermission);
        }
    }
}

TEST(PanelLogic, ThemeForcesOrFollowsTheDesktop) {
    struct Case {
        const char* theme;
        bool desktopDark;
        bool expected;
    };
    // Only "dark" and "light" override the desktop. "system", the empty string and an unknown name
    // such as "sepia" all return desktopDark unchanged.
    const Case cases[] = {
        {"dark", false, true},  {"dark", true, true},     {"light", true, false}, {"light", false, false},
        {"system", true, true}, {"system", false, false}, {"", true, true},       {"sepia", false, false},
    };
    for (const auto& c : cases) {
        // The first operand has to be a std::string, since two C strings cannot be joined with +.
        SCOPED_TRACE(std::string(c.theme) + (c.desktopDark ? " on dark" : " on light"));
        EXPECT_EQ(isDarkAppearance(c.theme, c.desktopDark), c.expected);
    }
}

} // namespace
