/*
 * Prepares the texts and choices of the settings page and edits its list of call apps. callAppRows
 * names each identifier through displayName and merges those with the same name, so one row can
 * stand for several identifiers, which withoutCallApps can then remove together. Lists are
 * returned as new values and the arguments stay unchanged, so a caller has to store the result
 * itself.
 */
#include "ui/SettingsLogic.h"

#include "model/settings/SettingsData.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace halvora::ui {

namespace {
// The translation context of these texts, in a form lupdate reads as well as the program.
struct SettingsTexts {
    Q_DECLARE_TR_FUNCTIONS(SettingsView)
};
} // namespace

// Tries the recorded names first, then the built-in ones, then the installed lookup, which is
// called only when both maps lack the identifier.
QString displayName(const QString& bundleID, const std::map<QString, QString>& knownAppNames,
                    const InstalledNameLookup& installed) {
    if (const auto it = knownAppNames.find(bundleID); it != knownAppNames.end()) return it->second;
    const auto& builtIn = settings::FocusSettings::knownNames();
    if (const auto it = builtIn.find(bundleID.toStdString()); it != builtIn.end())
        return QString::fromStdString(it->second);
    // The lookup may be unset, so it is tested before the call. An empty name counts as not found
    // and leaves the identifier as the name.
    if (installed) {
        if (const auto name = installed(bundleID); name && !name->isEmpty()) return *name;
    }
    return bundleID;
}

std::vector<RunningApp> addAppChoices(const std::vector<RunningApp>& apps, const QStringList& callApps) {
    std::vector<RunningApp> out;
    for (const auto& app : apps) {
        if (!callApps.contains(app.bundleID)) out.push_back(app);
    }
    return out;
}

std::vector<CallAppRow> callAppRows(const QStringList& callApps, const std::map<QString, QString>& knownAppNames,
                                    const InstalledNameLookup& installed) {
    std::vector<CallAppRow> rows;
    for (const auto& id : callApps) {
        // Such identifiers get no row, but they stay in the caller's list.
        if (!settings::FocusSettings::occursOnThisPlatform(id.toStdString())) continue;
        const QString name = displayName(id, knownAppNames, installed);
        // Rows keep the order in which their names first appear: identifiers a, b and c named
        // Phone, Chat and Phone give Phone with a and c, then Chat with b.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const CallAppRow& r) { return r.name == name; });
        if (row == rows.end())
            rows.push_back({name, {id}});
        else if (!row->identifiers.contains(id))
            row->identifiers.append(id);
    }
    return rows;
}

QStringList withoutCallApps(const QStringList& callApps, const QStringList& bundleIDs) {
    // Removes repeated entries too, and identifiers that are not in the list change nothing.
    QStringList out = callApps;
    for (const auto& id : bundleIDs)
        out.removeAll(id);
    return out;
}

QStringList defaultCallApps() {
    QStringList out;
    for (const auto& id : settings::FocusSettings::defaultCallApps())
        out.append(QString::fromStdString(id));
    return out;
}

QString duckPercentText(double duckLevel) {
    // NaN and infinity read as 0, because casting them to int is undefined.
    const int percent = std::isfinite(duckLevel) ? static_cast<int>(std::round(duckLevel * 100.0)) : 0;
    return SettingsTexts::tr("%1%").arg(percent);
}

LimitNote limitNote(double volumeLimit) {
    // Strictly greater, so the first entry of volumeLimitChoices gets the plain note and the other
    // three get the boost warning.
    if (volumeLimit > 1.0)
        return {SettingsTexts::tr(
                    "Boost makes apps louder than their original level. Peaks are limited to −1 dBFS, so the "
                    "signal never clips, but loud content at high system volume can still strain small "
                    "speakers. Raise it with care."),
                true};
    return {SettingsTexts::tr("Apps can never play louder than their original level."), false};
}

std::vector<LimitChoice> volumeLimitChoices() {
    return {{1.0, SettingsTexts::tr("100% (no boost)")},
            {1.25, QStringLiteral("125%")},
            {1.5, QStringLiteral("150%")},
            {2.0, QStringLiteral("200%")}};
}

std::vector<LanguageChoice> languageChoices() {
    // Only "System" is translated; each language is written in itself, so its speakers can find it
    // whatever the interface language is.
    return {{QStringLiteral("system"), SettingsTexts::tr("System")},
            {QStringLiteral("en"), QStringLiteral("English")},
            {QStringLiteral("pl"), QStringLiteral("Polski")}};
}

QString abbreviatedPath(const QString& path, const QString& home) {
    QString h = home;
    // With the slash left on, "/home/a/x" would shorten to "~x" instead of "~/x". The size test
    // keeps a lone "/" for the check below.
    while (h.size() > 1 && h.endsWith(QLatin1Char('/')))
        h.chop(1);
    // With "/" as home, each separator would turn into a tilde.
    if (h.isEmpty() || h == QLatin1String("/")) return path;
    QString out = path;
    out.replace(h, QStringLiteral("~"));
    return out;
}

QString aboutTitle(const QString& version) {
    return SettingsTexts::tr("About Halvora %1").arg(version.isEmpty() ? QStringLiteral("?") : version);
}

} // namespace halvora::ui
