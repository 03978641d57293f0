#pragma once

#include "ui/SettingsLogic.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <map>

namespace halvora::ui {

// The pages' decisions (RowLogic, EQLogic, SettingsLogic, DesktopEntries) in the shapes QML reads.
// The controller's published forms go in as they are: maps, lists and strings, "" for absent.
class Pages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList bandLabels READ bandLabels CONSTANT)
    Q_PROPERTY(QStringList defaultCallApps READ defaultCallApps CONSTANT)
    Q_PROPERTY(QVariantList volumeLimitChoices READ volumeLimitChoices CONSTANT)
    Q_PROPERTY(QVariantList languageChoices READ languageChoices CONSTANT)
    Q_PROPERTY(QStringList applicationFolders READ applicationFolders CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    /// The recording footer's button: the platform's file manager by its own name.
    Q_PROPERTY(QString revealRecordingTitle READ revealRecordingTitle CONSTANT)
    /// Where the application chooser opens: the first shared applications folder that exists.
    Q_PROPERTY(QString applicationsStartFolder READ applicationsStartFolder CONSTANT)

public:
    using QObject::QObject;

    // ---- application card ----
    Q_INVOKABLE int roundedPercent(double fraction) const;
    Q_INVOKABLE double volumeFromSlider(double position, double volumeLimit) const;
    // {kind, text, symbol, toolTip, colour ("orange"|"red"|"green"|"secondary"), medium}.
    Q_INVOKABLE QVariantMap statusLine(const QString& bundleID, bool isPlaying, const QVariantMap& tapErrors,
                                       const QStringList& missingOutput, const QVariantMap& recordings,
                                       const QString& callApp, const QStringList& callApps,
                                       const QVariantMap& unmovedStreams) const;
    // {symbol, red, toolTip, accessibleName}.
    Q_INVOKABLE QVariantMap muteButton(bool muted, const QString& appName) const;
    Q_INVOKABLE double balanceFromSlider(double position) const;
    // {label, accessibleName}.
    Q_INVOKABLE QVariantMap balance(double balance, const QString& appName) const;
    // {rotation, toolTip, accessibleName}.
    Q_INVOKABLE QVariantMap expandButton(bool expanded, const QString& appName) const;

    // ---- mixer ----
    Q_INVOKABLE QString callNotice(const QString& callApp, const QVariantMap& knownAppNames,
                                   double duckLevel) const;
    Q_INVOKABLE QString outputPickerLabel(const QVariantList& devices, const QString& defaultUID) const;
    Q_INVOKABLE QString fileName(const QString& path) const;
    QString revealRecordingTitle() const;

    // ---- output and recording rows ----
    // {defaultName, missing, current, systemItemTitle}.
    Q_INVOKABLE QVariantMap deviceRow(const QVariantList& devices, const QString& defaultUID,
                                      const QString& outputUID) const;
    Q_INVOKABLE QString elapsedText(const QDateTime& start, const QDateTime& now) const;
    Q_INVOKABLE int untilNextSecond(const QDateTime& start, const QDateTime& now) const;

    // ---- equalizer ----
    QStringList bandLabels() const;
    Q_INVOKABLE QString gainText(double gain) const;
    Q_INVOKABLE QString bandToolTip(int band, double gain) const;
    Q_INVOKABLE QString bandAccessibleName(int band) const;
    Q_INVOKABLE QString decibels(double gain) const;
    // "" stands for an absent name (custom gains).
    Q_INVOKABLE QString presetTitle(const QString& name) const;
    Q_INVOKABLE double sliderValueAt(double y, double height, double low, double high) const;
    Q_INVOKABLE double sliderStep(double value, int direction, double low, double high) const;
    Q_INVOKABLE QString initialSavingName(const QString& selectedPreset,
                                          const QVariantList& userPresets) const;
    Q_INVOKABLE bool canSavePresetName(const QString& name) const;

    // ---- settings page ----
    Q_INVOKABLE QString displayName(const QString& bundleID, const QVariantMap& knownAppNames) const;
    // The call-app list's rows: maps with name and identifiers.
    Q_INVOKABLE QVariantList callAppRows(const QStringList& callApps, const QVariantMap& knownAppNames) const;
    // The mixer's applications that are not call applications: maps with bundleID and name.
    Q_INVOKABLE QVariantList addAppChoices(const QVariantList& apps, const QStringList& callApps) const;
    Q_INVOKABLE QStringList withoutCallApps(const QStringList& callApps, const QStringList& bundleIDs) const;
    QStringList defaultCallApps() const;
    Q_INVOKABLE QString duckPercent(double duckLevel) const;
    // {text, warning}.
    Q_INVOKABLE QVariantMap limitNote(double volumeLimit) const;
    QVariantList volumeLimitChoices() const;
    QVariantList languageChoices() const;
    Q_INVOKABLE QString abbreviatedPath(const QString& path) const;
    Q_INVOKABLE QString aboutTitle(const QString& version) const;
    QString version() const;

    // ---- installed applications ----
    QStringList applicationFolders() const;
    QString applicationsStartFolder() const;
    // Every identifier of the installed application with that id; the id alone when none is installed.
    Q_INVOKABLE QStringList applicationIdentifiers(const QString& id) const;
    // The chosen desktop files (paths or file URLs) as maps with id, name and identifiers,
    // unreadable ones left out.
    Q_INVOKABLE QVariantList readDesktopEntries(const QVariantList& files) const;
};

} // namespace halvora::ui
