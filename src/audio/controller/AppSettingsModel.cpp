/*
 * Gives the panel each application's settings in two forms, as the roles of a list row and as an
 * object with properties. Both read one AppSettingsEntry, whose copy of the settings comes from
 * m_lookup when it is made and again in appChanged(). A settings change therefore stays unseen by
 * an existing entry until appChanged() is called for it. setRows() sets the order of the rows and
 * drops entries no longer needed.
 */
#include "audio/controller/AppSettingsModel.h"

namespace halvora::controller {

AppSettingsEntry::AppSettingsEntry(std::string bundleID, const settings::AppAudioSettings& value,
                                   QObject* parent)
    : QObject(parent)
    , m_bundleID(std::move(bundleID))
    , m_value(value) {}

// One signal serves all the properties, so a difference in one value makes bindings on the others
// read again too; equal settings notify nobody.
void AppSettingsEntry::set(const settings::AppAudioSettings& value) {
    if (value == m_value) return;
    m_value = value;
    Q_EMIT changed();
}

QString AppSettingsEntry::outputUID() const {
    return m_value.outputUID ? QString::fromStdString(*m_value.outputUID) : QString();
}

QString AppSettingsEntry::eqPresetName() const {
    return m_value.eqPresetName ? QString::fromStdString(*m_value.eqPresetName) : QString();
}

// Builds a new list on each call, with the floats widened to double.
QVariantList AppSettingsEntry::eqGains() const {
    QVariantList out;
    out.reserve(qsizetype(m_value.eqGains.size()));
    for (const float g : m_value.eqGains)
        out.append(double(g));
    return out;
}

AppSettingsModel::AppSettingsModel(Lookup lookup, Stored stored, QObject* parent)
    : QAbstractListModel(parent)
    , m_lookup(std::move(lookup))
    , m_stored(std::move(stored)) {}

// The list is flat: a valid parent is itself a row and has no children.
int AppSettingsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant AppSettingsModel::data(const QModelIndex& index, int role) const {
    // Refuses rows past the end, such as row 3 of 3.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const std::string& bundleID = m_rows[std::size_t(index.row())];
    auto* self = const_cast<AppSettingsModel*>(this); // entries are made on first use
    AppSettingsEntry* e = self->entry(bundleID);
    switch (role) {
    case BundleIDRole:
        return e->bundleID();
    case EntryRole:
        return QVariant::fromValue(static_cast<QObject*>(e));
    case VolumeRole:
        return e->volume();
    case MutedRole:
        return e->muted();
    case OutputUIDRole:
        return e->outputUID();
    case SystemOutputChosenRole:
        return e->systemOutputChosen();
    case EqEnabledRole:
        return e->eqEnabled();
    case EqPresetNameRole:
        return e->eqPresetName();
    case EqGainsRole:
        return e->eqGains();
    case EqPreampRole:
        return e->eqPreamp();
    case BalanceRole:
        return e->balance();
    case LevelerRole:
        return e->leveler();
    default:
        return {};
    }
}

QHash<int, QByteArray> AppSettingsModel::roleNames() const {
    return {{BundleIDRole, "bundleID"},
            {EntryRole, "entry"},
            {VolumeRole, "volume"},
            {MutedRole, "muted"},
            {OutputUIDRole, "outputUID"},
            {SystemOutputChosenRole, "systemOutputChosen"},
            {EqEnabledRole, "eqEnabled"},
            {EqPresetNameRole, "eqPresetName"},
            {EqGainsRole, "eqGains"},
            {EqPreampRole, "eqPreamp"},
            {BalanceRole, "balance"},
            {LevelerRole, "leveler"}};
}

AppSettingsEntry* AppSettingsModel::entry(const QString& bundleID) {
    return entry(bundleID.toStdString());
}

// The model is the parent and keeps ownership, so callers must not delete the result. m_lookup
// runs only when the entry is missing.
AppSettingsEntry* AppSettingsModel::entry(const std::string& bundleID) {
    auto it = m_entries.find(bundleID);
    if (it == m_entries.end())
        it = m_entries.emplace(bundleID, new AppSettingsEntry(bundleID, m_lookup(bundleID), this)).first;
    return it->second;
}

void AppSettingsModel::setRows(const std::vector<AppEntry>& rows) {
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows)
        ids.push_back(row.bundleID);
    // Only identifiers and their order count: a row that merely starts playing causes no reset,
    // which would make views rebuild their rows.
    if (ids != m_rows) {
        beginResetModel();
        m_rows = std::move(ids);
        m_rowOf.clear();
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            m_rowOf.emplace(m_rows[i], int(i));
        endResetModel();
    }
    // Entries of applications that neither have a row nor stored settings go; deleteLater lets
    // a delegate of a row that just went away finish with its entry first.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // Runs even when the rows are unchanged, since stored settings can disappear on their own.
        if (m_rowOf.contains(it->first) || m_stored(it->first)) {
            ++it;
            continue;
        }
        it->second->deleteLater();
        // erase() returns the next position; advancing the erased iterator would be invalid.
        it = m_entries.erase(it);
    }
}

void AppSettingsModel::appChanged(const std::string& bundleID) {
    // The entry is refreshed before dataChanged because data() reads from it; the other way round,
    // views would fetch the old values. No entry is made here, as a later first use looks up the
    // current settings anyway.
    if (const auto it = m_entries.find(bundleID); it != m_entries.end()) it->second->set(m_lookup(bundleID));
    if (const auto row = m_rowOf.find(bundleID); row != m_rowOf.end()) {
        const QModelIndex at = index(row->second);
        // Without a list of roles the signal covers them all.
        Q_EMIT dataChanged(at, at);
    }
}

} // namespace halvora::controller
