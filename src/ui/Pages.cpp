/*
 * Passes what the pages ask in QML on to the ui functions and reshapes the answers into the maps,
 * lists and strings QML can read. On the way in, the helpers below unpack the arguments: lists of
 * maps become structs, an empty string becomes an absent optional. On the way out, enums become
 * fixed strings and structs become maps whose keys the pages read by name, so a renamed key or
 * string has to change in the QML as well. Pages holds no data of its own, and no call here
 * depends on an earlier one.
 */
#include "ui/Pages.h"

#include "ui/DesktopEntries.h"
#include "ui/PlatformTexts.h"
#include "ui/EQLogic.h"
#include "ui/RowLogic.h"
#include "ui/SettingsLogic.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>

#include <chrono>

namespace halvora::ui {

namespace {
// QML hands over "" for a missing value, while the logic takes an optional. Only a null or
// zero-length string counts as absent; a string of spaces stays a value.
std::optional<QString> present(const QString& s) {
    return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
}

// secondary leaves the switch and shares the last return, so a value outside the enum also gets a
// colour. Without a default case the compiler can warn when an enumerator is added and not named
// here.
QString colourName(StatusColour colour) {
    switch (colour) {
    case StatusColour::orange:
        return QStringLiteral("orange");
    case StatusColour::red:
        return QStringLiteral("red");
    case StatusColour::green:
        return QStringLiteral("green");
    case StatusColour::secondary:
        break;
    }
    return QStringLiteral("secondary");
}

// Built like colourName, with idle as the fallback. The result goes out under "kind" in
// statusLine.
QString kindName(StatusKind kind) {
    switch (kind) {
    case StatusKind::tapError:
        return QStringLiteral("tapError");
    case StatusKind::outputMissing:
        return QStringLiteral("outputMissing");
    case StatusKind::unmovedStreams:
        return QStringLiteral("unmovedStreams");
    case StatusKind::recording:
        return QStringLiteral("recording");
    case StatusKind::onCall:
        return QStringLiteral("onCall");
    case StatusKind::lowered:
        return QStringLiteral("lowered");
    case StatusKind::playing:
        return QStringLiteral("playing");
    case StatusKind::idle:
        break;
    }
    return QStringLiteral("idle");
}

// An entry without a uid or name yields empty strings and is not dropped, so the result has the
// length and order of the list.
std::vector<Device> devicesOf(const QVariantList& list) {
    std::vector<Device> out;
    for (const auto& v : list) {
        const QVariantMap m = v.toMap();
        out.push_back(
            {m.value(QStringLiteral("uid")).toString(), m.value(QStringLiteral("name")).toString()});
    }
    return out;
}

// Negative when now lies before start, and 0 when either time is invalid; the value is passed on
// as it is.
std::chrono::milliseconds between(const QDateTime& start, const QDateTime& now) {
    return std::chrono::milliseconds(start.msecsTo(now));
}

std::map<QString, QString> namesOf(const QVariantMap& knownAppNames) {
    std::map<QString, QString> known;
    for (auto it = knownAppNames.begin(); it != knownAppNames.end(); ++it)
        known.emplace(it.key(), it.value().toString());
    return known;
}

// The folders are captured by value, so the lookup stays valid after the caller's list is gone.
// Nothing is searched until the lookup is called.
InstalledNameLookup installedNames(const QStringList& folders) {
    return [folders](const QString& id) { return installedApplicationName(id, folders); };
}
} // namespace

// The ui:: is needed here and in the methods below that share a name with the function they call:
// the member hides the namespace's function, and an unqualified call would find the method itself.
int Pages::roundedPercent(double fraction) const {
    return ui::roundedPercent(fraction);
}

double Pages::volumeFromSlider(double position, double volumeLimit) const {
    return double(ui::volumeFromSlider(position, volumeLimit));
}

// Picks out what concerns one application from collections that cover all of them, then leaves the
// choice of the line to ui::statusLine.
QVariantMap Pages::statusLine(const QString& bundleID, bool isPlaying, const QVariantMap& tapErrors,
                              const QStringList& missingOutput, const QVariantMap& recordings,
                              const QString& callApp, const QStringList& callApps,
                              const QVariantMap& unmovedStreams) const {
    StatusInput in;
    in.bundleID = bundleID;
    in.isPlaying = isPlaying;
    // The key decides, not the text: an entry with an empty message is still handed on, and
    // without an entry tapError keeps its initial value.
    if (tapErrors.contains(bundleID)) in.tapError = tapErrors.value(bundleID).toString();
    in.outputMissing = missingOutput.contains(bundleID);
    // Only the presence of the key counts; the value stored under it is not read.
    in.recording = recordings.contains(bundleID);
    in.callApp = present(callApp);
    in.callApps = callApps;
    // The map holds a count per application. A missing key reads as 0 and gives false, a count of
    // 2 gives true.
    in.unmovedStreams = unmovedStreams.value(bundleID).toInt() > 0;
    const StatusLine s = ui::statusLine(in);
    return {
        {"kind", kindName(s.kind)},       {"text", s.text},    {"symbol", s.symbol}, {"toolTip", s.toolTip},
        {"colour", colourName(s.colour)}, {"medium", s.medium}};
}

QVariantMap Pages::muteButton(bool muted, const QString& appName) const {
    const auto look = muteButtonLook(muted, appName);
    return {{"symbol", look.symbol},
            {"red", look.red},
            {"toolTip", look.toolTip},
            {"accessibleName", look.accessibleName}};
}

double Pages::balanceFromSlider(double position) const {
    return double(ui::balanceFromSlider(position));
}

QVariantMap Pages::balance(double balance, const QString& appName) const {
    const auto look = balanceLook(balance, appName);
    return {{"label", look.label}, {"accessibleName", look.accessibleName}};
}

QVariantMap Pages::expandButton(bool expanded, const QString& appName) const {
    const auto look = expandButtonLook(expanded, appName);
    return {{"rotation", look.rotation}, {"toolTip", look.toolTip}, {"accessibleName", look.accessibleName}};
}

// Looks for the key instead of using present(), so an application known under an empty name is
// still passed as known; only one without an entry becomes absent.
QString Pages::callNotice(const QString& callApp, const QVariantMap& knownAppNames, double duckLevel) const {
    const auto known = knownAppNames.contains(callApp)
                           ? std::optional<QString>(knownAppNames.value(callApp).toString())
                           : std::nullopt;
    return callNoticeText(known, static_cast<float>(duckLevel));
}

QString Pages::outputPickerLabel(const QVariantList& devices, const QString& defaultUID) const {
    return ui::outputPickerLabel(devicesOf(devices), defaultUID);
}

QString Pages::fileName(const QString& path) const {
    return fileNameOf(path);
}

// An empty outputUID means no device was chosen and goes in as absent, while defaultUID is passed
// unchanged even when empty.
QVariantMap Pages::deviceRow(const QVariantList& devices, const QString& defaultUID,
                             const QString& outputUID) const {
    const auto row = deviceRowText(devicesOf(devices), defaultUID, present(outputUID));
    return {{"defaultName", row.defaultName},
            {"missing", row.missing},
            {"current", row.current},
            {"systemItemTitle", row.systemItemTitle}};
}

QString Pages::elapsedText(const QDateTime& start, const QDateTime& now) const {
    return ui::elapsedText(between(start, now));
}

// Takes the same difference as elapsedText, so with the same two times the text and the wait until
// its next change fit together.
int Pages::untilNextSecond(const QDateTime& start, const QDateTime& now) const {
    return int(ui::untilNextSecond(between(start, now)).count());
}

QStringList Pages::bandLabels() const {
    return ui::bandLabels();
}

QString Pages::gainText(double gain) const {
    return ui::gainText(gain);
}

QString Pages::bandToolTip(int band, double gain) const {
    return ui::bandToolTip(band, gain);
}

QString Pages::bandAccessibleName(int band) const {
    return ui::bandAccessibleName(band);
}

QString Pages::decibels(double gain) const {
    return decibelsAccessibleValue(gain);
}

QString Pages::presetTitle(const QString& name) const {
    return ui::presetTitle(present(name));
}

double Pages::sliderValueAt(double y, double height, double low, double high) const {
    return ui::sliderValueAt(y, height, low, high);
}

double Pages::sliderStep(double value, int direction, double low, double high) const {
    return ui::sliderStep(value, direction, low, high);
}

// A preset map without a name adds "" to the list. That cannot match the selection, since
// present() has already turned an empty selection into an absent one.
QString Pages::initialSavingName(const QString& selectedPreset, const QVariantList& userPresets) const {
    QStringList names;
    for (const auto& p : userPresets)
        names.append(p.toMap().value(QStringLiteral("name")).toString());
    return ui::initialSavingName(present(selectedPreset), names);
}

bool Pages::canSavePresetName(const QString& name) const {
    return ui::canSavePresetName(name);
}

QString Pages::displayName(const QString& bundleID, const QVariantMap& knownAppNames) const {
    return ui::displayName(bundleID, namesOf(knownAppNames), installedNames(applicationFolders()));
}

// The known names and the folder lookup are built once and serve every row of the list.
QVariantList Pages::callAppRows(const QStringList& callApps, const QVariantMap& knownAppNames) const {
    QVariantList out;
    for (const auto& row : ui::callAppRows(callApps, namesOf(knownAppNames), installedNames(applicationFolders())))
        out.append(QVariantMap{{"name", row.name}, {"identifiers", row.identifiers}});
    return out;
}

// Only bundleID and name are carried over; other keys of the mixer's maps are left behind and do
// not appear in the choices.
QVariantList Pages::addAppChoices(const QVariantList& apps, const QStringList& callApps) const {
    std::vector<RunningApp> running;
    for (const auto& v : apps) {
        const QVariantMap m = v.toMap();
        running.push_back(
            {m.value(QStringLiteral("bundleID")).toString(), m.value(QStringLiteral("name")).toString()});
    }
    QVariantList out;
    for (const auto& app : ui::addAppChoices(running, callApps))
        out.append(QVariantMap{{"bundleID", app.bundleID}, {"name", app.name}});
    return out;
}

QStringList Pages::withoutCallApps(const QStringList& callApps, const QStringList& bundleIDs) const {
    return ui::withoutCallApps(callApps, bundleIDs);
}

QStringList Pages::defaultCallApps() const {
    return ui::defaultCallApps();
}

QString Pages::duckPercent(double duckLevel) const {
    return duckPercentText(duckLevel);
}

QVariantMap Pages::limitNote(double volumeLimit) const {
    const auto note = ui::limitNote(volumeLimit);
    return {{"text", note.text}, {"warning", note.warning}};
}

QVariantList Pages::volumeLimitChoices() const {
    QVariantList out;
    for (const auto& c : ui::volumeLimitChoices())
        out.append(QVariantMap{{"value", c.value}, {"title", c.title}});
    return out;
}

QVariantList Pages::languageChoices() const {
    QVariantList out;
    for (const auto& c : ui::languageChoices())
        out.append(QVariantMap{{"code", c.code}, {"title", c.title}});
    return out;
}

QString Pages::abbreviatedPath(const QString& path) const {
    return ui::abbreviatedPath(path, QDir::homePath());
}

QString Pages::aboutTitle(const QString& version) const {
    return ui::aboutTitle(version);
}

QString Pages::revealRecordingTitle() const {
    return platformText(PlatformText::revealRecording);
}

// Read through a CONSTANT property, so bindings are not told of a later change: the application's
// version has to be set before the first page reads it.
QString Pages::version() const {
    return QCoreApplication::applicationVersion();
}

QStringList Pages::applicationFolders() const {
    return ui::applicationFolders();
}

// With three folders of which the second does not exist, the loop skips index 1 and returns the
// third.
QString Pages::applicationsStartFolder() const {
    const QStringList folders = applicationFolders();
    // The first folder is the user's own, usually nearly empty; the shared ones list the programs.
    for (qsizetype i = 1; i < folders.size(); ++i) {
        if (QDir(folders[i]).exists()) return folders[i];
    }
    // With no shared folder present this is the user's own folder, whether it exists or not; the
    // home directory is used only when the list is empty.
    return folders.value(0, QDir::homePath());
}

QStringList Pages::applicationIdentifiers(const QString& id) const {
    return ui::applicationIdentifiers(id, applicationFolders());
}

// Entries that cannot be read are skipped, so the result can be shorter than files and its
// positions need not match.
QVariantList Pages::readDesktopEntries(const QVariantList& files) const {
    const QStringList folders = applicationFolders();
    QVariantList out;
    for (const auto& f : files) {
        const QUrl url = f.toUrl();
        const QString path = url.isLocalFile() ? url.toLocalFile() : f.toString();
        if (const auto entry = readDesktopEntry(path, folders))
            out.append(QVariantMap{{"id", entry->id}, {"name", entry->name}, {"identifiers", entry->identifiers}});
    }
    return out;
}

} // namespace halvora::ui
