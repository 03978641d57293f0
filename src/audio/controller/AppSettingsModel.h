#pragma once

#include "audio/controller/AppEntry.h"
#include "model/settings/SettingsData.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvora::controller {

/// One application's stored settings as the panel reads them: each value a property, all
/// notifying through `changed`, which fires only when this application's settings change.
class AppSettingsEntry : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString bundleID READ bundleID CONSTANT)
    /// Linear gain 0…2 (1 = the application's own level).
    Q_PROPERTY(double volume READ volume NOTIFY changed)
    Q_PROPERTY(bool muted READ muted NOTIFY changed)
    /// Unique identifier of the chosen output device; "" follows the system output.
    Q_PROPERTY(QString outputUID READ outputUID NOTIFY changed)
    /// "System Output" was chosen here (it wins over the application's own device).
    Q_PROPERTY(bool systemOutputChosen READ systemOutputChosen NOTIFY changed)
    Q_PROPERTY(bool eqEnabled READ eqEnabled NOTIFY changed)
    /// Name of the preset in use; "" for custom gains.
    Q_PROPERTY(QString eqPresetName READ eqPresetName NOTIFY changed)
    /// Ten band gains in dB, lowest band first.
    Q_PROPERTY(QVariantList eqGains READ eqGains NOTIFY changed)
    /// Preamp in dB.
    Q_PROPERTY(double eqPreamp READ eqPreamp NOTIFY changed)
    /// −1 (left only) … 0 (centre) … 1 (right only).
    Q_PROPERTY(double balance READ balance NOTIFY changed)
    /// "Even out volume".
    Q_PROPERTY(bool leveler READ leveler NOTIFY changed)

public:
    AppSettingsEntry(std::string bundleID, const settings::AppAudioSettings& value, QObject* parent);

    /// Takes the application's current settings; notifies when they differ from the last.
    void set(const settings::AppAudioSettings& value);
    const settings::AppAudioSettings& value() const { return m_value; }

    QString bundleID() const { return QString::fromStdString(m_bundleID); }
    double volume() const { return m_value.volume; }
    bool muted() const { return m_value.muted; }
    QString outputUID() const;
    bool systemOutputChosen() const { return m_value.systemOutputChosen; }
    bool eqEnabled() const { return m_value.eqEnabled; }
    QString eqPresetName() const;
    QVariantList eqGains() const;
    double eqPreamp() const { return m_value.eqPreamp; }
    double balance() const { return m_value.balance; }
    bool leveler() const { return m_value.leveler; }

Q_SIGNALS:
    void changed();

private:
    std::string m_bundleID;
    settings::AppAudioSettings m_value;
};

/// The mixer's rows with their stored settings, one row per application in display order: a
/// role per value and the row's AppSettingsEntry, so a view redraws one row when one
/// application's settings change instead of every row on every change. Delegates outside a
/// view of this model reach an application's entry through entry(). GUI thread only.
class AppSettingsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        BundleIDRole = Qt::UserRole + 1,
        EntryRole,
        VolumeRole,
        MutedRole,
        OutputUIDRole,
        SystemOutputChosenRole,
        EqEnabledRole,
        EqPresetNameRole,
        EqGainsRole,
        EqPreampRole,
        BalanceRole,
        LevelerRole,
    };

    /// `lookup`: an application's current settings (the defaults when it has no entry).
    using Lookup = std::function<settings::AppAudioSettings(const std::string& bundleID)>;
    /// `stored`: whether an application has an entry in the settings.
    using Stored = std::function<bool(const std::string& bundleID)>;
    AppSettingsModel(Lookup lookup, Stored stored, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// The entry of an application, made on first use; it lives while the application has a row
    /// or stored settings, and until the next change of the rows otherwise.
    Q_INVOKABLE halvora::controller::AppSettingsEntry* entry(const QString& bundleID);
    AppSettingsEntry* entry(const std::string& bundleID);

    /// The rows follow the mixer's rows.
    void setRows(const std::vector<AppEntry>& rows);
    /// One application's settings changed: its entry and its row, nothing else.
    void appChanged(const std::string& bundleID);

private:
    Lookup m_lookup;
    Stored m_stored;
    std::vector<std::string> m_rows;
    std::map<std::string, int> m_rowOf;
    std::map<std::string, AppSettingsEntry*> m_entries; // children of the model
};

} // namespace halvora::controller
