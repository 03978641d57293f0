// The mixer's rows model against changes of the controller's rows: the rows it ends with, and that
// it says no more than what changed (a card whose fields stayed is not touched, a row that stays
// is moved rather than taken out and put back).
#include "ui/AppRows.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

using halvora::ui::AppRows;

// The name is the upper-cased id, so row b is called B. Two rows with the same id can differ only
// in their title, which keeps the expected change counts easy to read.
QVariantMap row(const char* id, const char* title = "") {
    return {{"bundleID", id}, {"name", QString(id).toUpper()}, {"icon", ""}, {"isPlaying", true},
            {"mediaTitle", title}, {"moreMediaTitles", 0}};
}

QVariantList rows(std::initializer_list<QVariantMap> list) {
    QVariantList out;
    for (const QVariantMap& fields : list)
        out.append(fields);
    return out;
}

// Reads through data() in row order, so the check sees what a view would see.
QStringList idsOf(const AppRows& model) {
    QStringList ids;
    for (int i = 0; i < model.rowCount(); ++i)
        ids.append(model.data(model.index(i), AppRows::BundleIDRole).toString());
    return ids;
}

TEST(AppRows, SaysOnlyWhatChangedBetweenTwoListsOfRows) {
    struct Case {
        const char* what;
        QVariantList before, after;
        QStringList ids;
        // These count signals, not rows: three new neighbours arriving together are one insertion.
        int removed, inserted, moved, changed;
    };
    // Reordering a, b, c into c, a, d takes one signal of each kind: b leaves, c moves before a, d
    // is added. Reversing three rows takes two moves: c to the front gives c, a, b, then b goes
    // before a. For a repeated id the first row is kept, so the title "Again" causes no change.
    const Case cases[] = {
        {"nothing changes", rows({row("a"), row("b")}), rows({row("a"), row("b")}), {"a", "b"}, 0, 0, 0, 0},
        {"one title changes", rows({row("a"), row("b"), row("c")}), rows({row("a"), row("b", "Song"), row("c")}),
         {"a", "b", "c"}, 0, 0, 0, 1},
        {"the first rows arrive together", {}, rows({row("a"), row("b"), row("c")}), {"a", "b", "c"}, 0, 1, 0, 0},
        {"neighbours leave together", rows({row("a"), row("b"), row("c"), row("d")}), rows({row("a"), row("d")}),
         {"a", "d"}, 1, 0, 0, 0},
        {"reordered, one gone and one new", rows({row("a"), row("b"), row("c")}),
         rows({row("c"), row("a"), row("d")}), {"c", "a", "d"}, 1, 1, 1, 0},
        {"reversed", rows({row("a"), row("b"), row("c")}), rows({row("c"), row("b"), row("a")}),
         {"c", "b", "a"}, 0, 0, 2, 0},
        {"a repeated row and one without an identifier are left out", rows({row("a")}),
         rows({row("a"), row(""), row("a", "Again"), row("b")}), {"a", "b"}, 0, 1, 0, 0},
        {"all rows go", rows({row("a"), row("b")}), {}, {}, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppRows model;
        // Checks the model's signals against its contents and ends the program on a contradiction.
        // It is attached before the first list, so the initial filling is checked as well.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setSource(c.before);
        // The spies are attached once the first list is in, so its insertion is not counted.
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // A reset would also end with the right ids, but a view would then rebuild its cards
        // instead of keeping them.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setSource(c.after);
        EXPECT_EQ(idsOf(model), c.ids);
        EXPECT_EQ(removed.count(), c.removed);
        EXPECT_EQ(inserted.count(), c.inserted);
        EXPECT_EQ(moved.count(), c.moved);
        EXPECT_EQ(changed.count(), c.changed);
        EXPECT_EQ(reset.count(), 0);
    }
}

// Two fields of one row change, and a single signal has to cover both.
TEST(AppRows, AChangedRowNamesTheRolesThatChangedAndCarriesTheNewFields) {
    AppRows model;
    model.setSource(rows({row("a"), row("b")}));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVariantMap b = row("b", "Song");
    b["moreMediaTitles"] = 2;
    model.setSource(rows({row("a"), b}));
    ASSERT_EQ(changed.count(), 1);
    // The arguments of dataChanged are the first index, the last index and the roles. Both indexes
    // are row 1, so row 0 is not reported.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
    // Compared as a list, so the order of the roles counts too.
    EXPECT_EQ(changed[0][2].value<QList<int>>(), (QList<int>{AppRows::MediaTitleRole, AppRows::MoreMediaTitlesRole}));
    const QModelIndex second = model.index(1);
    EXPECT_EQ(model.data(second, AppRows::MediaTitleRole).toString(), "Song");
    EXPECT_EQ(model.data(second, AppRows::MoreMediaTitlesRole).toInt(), 2);
    EXPECT_EQ(model.data(second, AppRows::NameRole).toString(), "B");
    EXPECT_TRUE(model.data(second, AppRows::IsPlayingRole).toBool());
}

// The objects written in QML leave out keys, such as the name in the second one, so the model must
// accept incomplete rows.
TEST(AppRows, TakesItsRowsFromAListWrittenInQml) {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
import Halvora.UI
AppRows { source: [{ bundleID: "a", name: "A", isPlaying: true }, { bundleID: "b", mediaTitle: "Song" }] }
)",
                      QUrl("qrc:/AppRowsTest.qml"));
    // The caller owns what create() returns, and it is null when the component has errors. The
    // engine is declared first so that it outlives the object.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    auto* model = qobject_cast<AppRows*>(object.get());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(idsOf(*model), (QStringList{"a", "b"}));
    EXPECT_TRUE(model->data(model->index(0), AppRows::IsPlayingRole).toBool());
    EXPECT_EQ(model->data(model->index(1), AppRows::MediaTitleRole).toString(), "Song");
}

} // namespace
