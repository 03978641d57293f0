#pragma once

#include <QString>

// The texts that name the operating system's own places (its file manager, where programs are
// installed, its privacy settings). Each platform has its wording in one table, so no view
// carries a condition of its own; the wording shown is the translated text of this platform's.
namespace halvora::ui {

enum class Platform { macOS, linuxDesktop };

#if defined(__APPLE__)
inline constexpr Platform kThisPlatform = Platform::macOS;
#else
inline constexpr Platform kThisPlatform = Platform::linuxDesktop;
#endif

enum class PlatformText {
    revealRecording,       // the recording footer's button
    aboutCredits,          // the about window's sentence, ending in a blank line
    updateInstructions,    // the update alert's text, %1 the installed version
    permissionExplanation, // the permission page
    permissionDeniedNote,
    openPermissionSettings,
};

inline constexpr PlatformText kAllPlatformTexts[] = {
    PlatformText::revealRecording,       PlatformText::aboutCredits,
    PlatformText::updateInstructions,    PlatformText::permissionExplanation,
    PlatformText::permissionDeniedNote,  PlatformText::openPermissionSettings,
};

// The English text (the translation key).
const char* platformTextSource(PlatformText text, Platform platform = kThisPlatform);
// The text in the interface language.
QString platformText(PlatformText text, Platform platform = kThisPlatform);

} // namespace halvora::ui
