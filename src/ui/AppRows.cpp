/*
 * Turns the controller's list into rows and edits the model's current rows in place until they
 * match. A new source is first parsed and filtered by rowsOf, then handed to follow, which
 * removes, inserts, moves and updates rows in that order of concern. Matching goes by bundle
 * identifier, so follow depends on rowsOf having left every identifier non-empty and unique.
 */
#include "ui/AppRows.h"

#include <QSet>

namespace halvora::ui {

AppRows::AppRows(QObject* parent)
    : QAbstractListModel(parent) {}

// The signal comes last, so a handler of sourceChanged already finds the new rows. Assigning an
// equal list still emits it, though follow then reports no row change.
void AppRows::setSource(const QVariantList& source) {
    m_source = source;
    follow(rowsOf(source));
    Q_EMIT sourceChanged();
}

int AppRows::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant AppRows::data(const QModelIndex& index, int role) const {
    // An index that is invalid, out of range or from another model gets an empty value, which
    // keeps the access to m_rows below within bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case BundleIDRole: return row.bundleID;
    case NameRole: return row.name;
    case IconRole: return row.icon;
    case IsPlayingRole: return row.isPlaying;
    case MediaTitleRole: return row.mediaTitle;
    case MoreMediaTitlesRole: return row.moreMediaTitles;
    default: return {};
    }
}

QHash<int, QByteArray> AppRows::roleNames() const {
    return {{BundleIDRole, "bundleID"},     {NameRole, "name"},
            {IconRole, "icon"},             {IsPlayingRole, "isPlaying"},
            {MediaTitleRole, "mediaTitle"}, {MoreMediaTitlesRole, "moreMediaTitles"}};
}

std::vector<AppRows::Row> AppRows::rowsOf(const QVariantList& source) {
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(source.size()));
    QSet<QString> seen;
    for (const QVariant& element : source) {
        const QVariantMap fields = element.toMap();
        Row row{fields.value("bundleID").toString(),   fields.value("name").toString(),
                fields.value("icon").toString(),       fields.value("isPlaying").toBool(),
                fields.value("mediaTitle").toString(), fields.value("moreMediaTitles").toInt()};
        // The first row with an identifier wins: a, "", b, a becomes a, b.
        if (row.bundleID.isEmpty() || seen.contains(row.bundleID)) continue;
        seen.insert(row.bundleID);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The bundle identifier is not compared, because follow only pairs rows that share it.
QList<int> AppRows::changedRoles(const Row& a, const Row& b) {
    QList<int> roles;
    if (a.name != b.name) roles.append(NameRole);
    if (a.icon != b.icon) roles.append(IconRole);
    if (a.isPlaying != b.isPlaying) roles.append(IsPlayingRole);
    if (a.mediaTitle != b.mediaTitle) roles.append(MediaTitleRole);
    if (a.moreMediaTitles != b.moreMediaTitles) roles.append(MoreMediaTitlesRole);
    return roles;
}

void AppRows::follow(std::vector<Row> wanted) {
    QSet<QString> wantedIDs;
    for (const Row& row : wanted)
        wantedIDs.insert(row.bundleID);
    // Rows no longer wanted go first, a run of neighbours at a time, from the end.
    for (int last = static_cast<int>(m_rows.size()) - 1; last >= 0;) {
        if (wantedIDs.contains(m_rows[static_cast<std::size_t>(last)].bundleID)) {
            --last;
            continue;
        }
        // With rows a b c d and a, d wanted, d is kept, then the run grows from c back to b and
        // rows 1 to 2 go in one removal.
        int first = last;
        while (first > 0 && !wantedIDs.contains(m_rows[static_cast<std::size_t>(first - 1)].bundleID))
            --first;
        beginRemoveRows({}, first, last);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
    // Collected after the removals, so it holds just the kept rows. It needs no update on
    // insertion, since no identifier is wanted twice.
    QSet<QString> present;
    for (const Row& row : m_rows)
        present.insert(row.bundleID);
    // Then each wanted row in its place: rows before `i` are in order, those after are the ones
    // still listed that come later, so a row already in place costs one comparison.
    for (int i = 0; i < static_cast<int>(wanted.size());) {
        const auto at = static_cast<std::size_t>(i);
        if (!present.contains(wanted[at].bundleID)) {
            int end = i + 1;
            while (end < static_cast<int>(wanted.size()) &&
                   !present.contains(wanted[static_cast<std::size_t>(end)].bundleID))
                ++end;
            beginInsertRows({}, i, end - 1);
            m_rows.insert(m_rows.begin() + i, std::make_move_iterator(wanted.begin() + i),
                          std::make_move_iterator(wanted.begin() + end));
            endInsertRows();
            i = end;
            continue;
        }
        // The search always ends: the row is present, and the places before `i` are taken by other
        // identifiers.
        std::size_t from = at;
        while (m_rows[from].bundleID != wanted[at].bundleID)
            ++from;
        if (from != at) {
            // Rows only ever move up, so `i` is the destination as it stands. For a b c with c a b
            // wanted, c moves from 2 to 0, and a and b then match at once.
            beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, i);
            Row moved = std::move(m_rows[from]);
            m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(from));
            m_rows.insert(m_rows.begin() + i, std::move(moved));
            endMoveRows();
        }
        // The roles must be worked out before the wanted row is moved from.
        if (const QList<int> roles = changedRoles(m_rows[at], wanted[at]); !roles.isEmpty()) {
            m_rows[at] = std::move(wanted[at]);
            Q_EMIT dataChanged(index(i), index(i), roles);
        }
        ++i;
    }
}

} // namespace halvora::ui
