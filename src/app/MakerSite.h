#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace halvora::app {

// The maker's web site: the about link, the update manifest and the download page all live on it.
// It is a preference ("site" in the program's own preferences) that the environment variable
// HALVORA_SITE overrides. There is no default: a built-in address on a domain the project does not
// hold would let whoever holds it offer our users a download of their choosing. Without a site the
// automatic update checks are off and the interactive one reports that it could not check.
inline constexpr const char* kSiteEnvironmentVariable = "HALVORA_SITE";
inline constexpr const char* kSitePreferenceKey = "site";

enum class LoopbackHttp { refused, allowed };

// Accepts only an https:// address with a host and nothing but an optional "/" after it (no
// credentials, query or fragment) and returns its home page. Plain http:// passes only with
// LoopbackHttp::allowed and only for a loopback host: that is for tests against a local server.
std::optional<QUrl> validatedSite(const QString& address, LoopbackHttp loopback = LoopbackHttp::refused);

// The configured address as written, the environment first, then the preference; empty when unset.
QString configuredSiteAddress();

// The address shown to users: the site without its scheme ("example.org", "example.org:8443").
QString siteDisplayText(const QUrl& home);

QUrl manifestUrl(const QUrl& home);
QUrl downloadUrl(const QUrl& home);

} // namespace halvora::app
