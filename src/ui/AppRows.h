#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace halvora::ui {

// The mixer's cards as a list model, following the controller's rows (`source`, its `apps` list)
// by bundle identifier: a row stays the same row while its application stays in the list,
// whatever the order, so its card keeps its view-local state. Each change of the source is
// answered with what changed and nothing more: rows removed, inserted and moved, and for a row
// whose fields changed one dataChanged naming those roles. One title changing among 300 cards
// updates one card; a list model rewritten row by row from QML updated all of them.
class AppRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    /// The rows in order: maps with bundleID, name, icon, isPlaying, mediaTitle, moreMediaTitles.
    /// A row without a bundle identifier, or repeating one already listed, is left out.
    Q_PROPERTY(QVariantList source READ source WRITE setSource NOTIFY sourceChanged)

public:
    enum Role {
        BundleIDRole = Qt::UserRole + 1,
        NameRole,
        IconRole,
        IsPlayingRole,
        MediaTitleRole,
        MoreMediaTitlesRole,
    };

    explicit AppRows(QObject* parent = nullptr);

    QVariantList source() const { return m_source; }
    void setSource(const QVariantList& source);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void sourceChanged();

private:
    struct Row {
        QString bundleID;
        QString name;
        QString icon;
        bool isPlaying = false;
        QString mediaTitle;
        int moreMediaTitles = 0;
    };

    static std::vector<Row> rowsOf(const QVariantList& source);
    /// The roles in which `a` and `b` differ.
    static QList<int> changedRoles(const Row& a, const Row& b);
    void follow(std::vector<Row> wanted);

    QVariantList m_source;
    std::vector<Row> m_rows;
};

} // namespace halvora::ui
