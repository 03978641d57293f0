/*
 * Finds the wording of a text for one platform and translates it. A private table pairs each text
 * with a macOS and a desktop Linux literal; platformTextSource scans it for the English literal,
 * and platformText hands that literal to Qt as the translation key. The table is constant, so the
 * returned pointers stay valid for the whole run.
 */
#include "ui/PlatformTexts.h"

#include <QCoreApplication>

#include <iterator>

namespace halvora::ui {

namespace {

// Must equal the context literal written in each table entry: lupdate files the strings under that
// literal, and a lookup under another context finds no translation and shows the English text.
constexpr const char* kContext = "PlatformTexts";

// One row per text. The size check below the table compares counts only, so a new enumerator needs
// its own row; if a text is listed twice, the first row wins.
struct Wording {
    PlatformText text;
    const char* macOS;
    const char* linuxDesktop;
};

// clang-format off
constexpr Wording kWordings[] = {
    {PlatformText::revealRecording,
     QT_TRANSLATE_NOOP("PlatformTexts", "Show in Finder"),
     QT_TRANSLATE_NOOP("PlatformTexts", "Show in Files")},
    {PlatformText::aboutCredits,
     QT_TRANSLATE_NOOP("PlatformTexts", "Free per-app volume, output routing, equalizer and recording for macOS.\n\n"),
     QT_TRANSLATE_NOOP("PlatformTexts", "Free per-app volume, output routing, equalizer and recording for Linux.\n\n")},
    {PlatformText::updateInstructions,
     QT_TRANSLATE_NOOP("PlatformTexts", "You have version %1. Download the new version and replace Halvora in Applications."),
     QT_TRANSLATE_NOOP("PlatformTexts", "You have version %1. Download the new package and install it over this one with your package manager (for example sudo apt install ./halvora_*.deb); your settings are kept.")},
    {PlatformText::permissionExplanation,
     QT_TRANSLATE_NOOP("PlatformTexts", "macOS asks for “System Audio Recording” access. Halvora uses it only to change each app’s volume, route it to an output and apply EQ. Audio is processed on your Mac and never leaves it."),
     QT_TRANSLATE_NOOP("PlatformTexts", "Halvora needs access to the sound of other apps. It uses it only to change each app’s volume, route it to an output and apply EQ. Audio is processed on this computer and never leaves it.")},
    {PlatformText::permissionDeniedNote,
     QT_TRANSLATE_NOOP("PlatformTexts", "Access is turned off. Enable Halvora in System Settings › Privacy & Security › Screen & System Audio Recording."),
     QT_TRANSLATE_NOOP("PlatformTexts", "Access is turned off. Allow Halvora to record audio in your desktop’s privacy or app permission settings.")},
    {PlatformText::openPermissionSettings,
     QT_TRANSLATE_NOOP("PlatformTexts", "Open System Settings"),
     QT_TRANSLATE_NOOP("PlatformTexts", "Open Settings")},
};
// clang-format on

static_assert(std::size(kWordings) == std::size(kAllPlatformTexts), "every platform text has its wordings");

} // namespace

const char* platformTextSource(PlatformText text, Platform platform) {
    for (const auto& wording : kWordings) {
        if (wording.text == text) return platform == Platform::macOS ? wording.macOS : wording.linuxDesktop;
    }
    // Reached only when no row matches; callers get a valid pointer, never null.
    return "";
}

QString platformText(PlatformText text, Platform platform) {
    // Looked up at each call, so the result follows the translators installed at that moment. A %1
    // in the wording is left for the caller to fill.
    return QCoreApplication::translate(kContext, platformTextSource(text, platform));
}

} // namespace halvora::ui
