#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

// What the settings page shows: display names of call applications, the "Add App" menu, the
// notes that depend on a setting, and the texts built from values.
namespace halvora::ui {

// Looks up an installed application's own name by identifier (the desktop entries on Linux).
using InstalledNameLookup = std::function<std::optional<QString>(const QString& bundleID)>;

// The first that knows it: the names recorded in the settings, the built-in names of the default
// call applications, the installed application's name; else the identifier itself.
QString displayName(const QString& bundleID, const std::map<QString, QString>& knownAppNames,
                    const InstalledNameLookup& installed);

struct RunningApp {
    QString bundleID;
    QString name;
    bool operator==(const RunningApp&) const = default;
};
// The applications of the mixer that are not call applications yet, in the mixer's order.
std::vector<RunningApp> addAppChoices(const std::vector<RunningApp>& apps, const QStringList& callApps);

// One row of the call-app list: an application by name, with every identifier it may appear
// under (Flatpak id, desktop-file id, binary) behind it.
struct CallAppRow {
    QString name;
    QStringList identifiers; // each once, in the list's order
    bool operator==(const CallAppRow&) const = default;
};
// The rows of the list, in the order of each name's first identifier. Identifiers with the same
// display name share a row; those that cannot occur on this platform are left out (they stay in
// the list itself).
std::vector<CallAppRow> callAppRows(const QStringList& callApps, const std::map<QString, QString>& knownAppNames,
                                    const InstalledNameLookup& installed);

// Every occurrence of each goes.
QStringList withoutCallApps(const QStringList& callApps, const QStringList& bundleIDs);
QStringList defaultCallApps();

// "<n>%" with the duck level rounded (halves away from zero).
QString duckPercentText(double duckLevel);

struct LimitNote {
    QString text;
    bool warning = false; // orange; else the secondary colour
    bool operator==(const LimitNote&) const = default;
};
LimitNote limitNote(double volumeLimit);

struct LimitChoice {
    double value = 1.0;
    QString title;
    bool operator==(const LimitChoice&) const = default;
};
// "100% (no boost)", "125%", "150%", "200%".
std::vector<LimitChoice> volumeLimitChoices();

struct LanguageChoice {
    QString code;
    QString title;
    bool operator==(const LanguageChoice&) const = default;
};
// "System", then the languages by their own names.
std::vector<LanguageChoice> languageChoices();

// The path with every occurrence of the home folder's path written as "~".
QString abbreviatedPath(const QString& path, const QString& home);

// "About Halvora <version>", with "?" when the version is unknown.
QString aboutTitle(const QString& version);

} // namespace halvora::ui
