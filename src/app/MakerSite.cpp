/*
 * Reads the site address, checks it and derives further URLs from it. configuredSiteAddress
 * returns raw text that validatedSite has to turn into a home URL first; the remaining functions
 * take that URL as it is and check nothing.
 */
#include "app/MakerSite.h"

#include <QHostAddress>
#include <QSettings>

namespace halvora::app {

namespace {
bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    // Text that is no IP address gives a null QHostAddress; no name is looked up.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
} // namespace

std::optional<QUrl> validatedSite(const QString& address, LoopbackHttp loopback) {
    // StrictMode refuses malformed input instead of repairing it. A bare "example.org" parses as a
    // path and fails the host test.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment())
        return std::nullopt;
    if (!url.path().isEmpty() && url.path() != QLatin1String("/")) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    const bool testLoopback =
        scheme == QLatin1String("http") && loopback == LoopbackHttp::allowed && isLoopbackHost(url.host());
    if (!secure && !testLoopback) return std::nullopt;
    QUrl home = url;
    home.setPath(QStringLiteral("/"));
    return home;
}

QString configuredSiteAddress() {
    // A variable set to an empty string still counts as set and hides the preference.
    if (qEnvironmentVariableIsSet(kSiteEnvironmentVariable))
        return qEnvironmentVariable(kSiteEnvironmentVariable);
    return QSettings().value(QLatin1String(kSitePreferenceKey)).toString();
}

QString siteDisplayText(const QUrl& home) {
    const QString host = home.host(QUrl::FullyDecoded);
    // Brackets keep an IPv6 host's colons apart from the one before the port.
    const QString shownHost = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return home.port() < 0 ? shownHost : QStringLiteral("%1:%2").arg(shownHost).arg(home.port());
}

QUrl manifestUrl(const QUrl& home) {
    return home.resolved(QUrl(QStringLiteral("/version.json")));
}

QUrl downloadUrl(const QUrl& home) {
    return home.resolved(QUrl(QStringLiteral("/download.php")));
}

} // namespace halvora::app
