#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvora::app {

// The newest release the maker's site announces. Only `build` is compared; `version` is shown.
struct RemoteVersion {
    QString version;
    std::int64_t build = 0;
    bool operator==(const RemoteVersion&) const = default;
};

// Decodes the update manifest: a JSON object with a string "version" and an integer "build" (other
// members ignored). Anything else — not JSON, not an object, a member missing or of the wrong type,
// a build outside the signed 64-bit range or written as a fraction — gives nothing.
std::optional<RemoteVersion> parseManifest(QByteArrayView body);

// The local build number: an optional sign followed by decimal digits only, within the signed 64-bit
// range. Missing or malformed ("1.2.3", " 41", "") counts as 0, so any published build is newer.
std::int64_t parseLocalBuild(std::optional<std::string_view> text);

// One alert of the interactive check. `offersDownload` marks the alert whose first button opens the
// download page.
struct UpdateAlert {
    QString title;
    QString text;
    QStringList buttons; // empty: the platform's single default button
    bool offersDownload = false;
    bool operator==(const UpdateAlert&) const = default;
};

// What the interactive check tells the user once its check has ended: a known newer version wins
// (even one found by an earlier check when this one failed), then "up to date" when the check
// succeeded, else the failure.
UpdateAlert updateAlertFor(bool checkSucceeded, const std::optional<RemoteVersion>& available,
                           const QString& localShortVersion);

} // namespace halvora::app
