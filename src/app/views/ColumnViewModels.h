#pragma once
// The column view: the types table ("All Types" and the types in use, with
// count badges), the smart-lists table and the records of the chosen row.
// ColumnViewLogic keeps the three lists, rebuilt when their table reloads
// (the counts in one pass over the items), and the view's selection; the
// three models are thin adapters that answer from those lists only.
#include "app/views/DisplayModeSource.h"
#include "app/views/RecordListLogic.h"

#include <QAbstractListModel>
#include <QHash>

namespace kv {

// The data roles the column and tree cells read.
inline constexpr int kCountRole = Qt::UserRole + 20;     // badge number; 0 draws none
inline constexpr int kListIndexRole = Qt::UserRole + 21; // a record's list index, -1 for other rows

class ColumnViewLogic : public ViewSelection {
public:
    static constexpr int kSmartListCount = 3;

    ColumnViewLogic(const RecordListLogic& filters, const RecordListService& lists, DisplayModeSource& source)
        : mFilters(filters), mLists(lists), mSource(source) {}

    // ---- Types table ----
    void reloadTypes(); // the types in use and their counts
    int typesRowCount() const;
    const QVariantList& allTypes() const { return mTypes; }
    QVariantMap typeAtRow(int row) const; // rows 1.. only
    QString typesTitle(int row) const;
    QIcon typesIcon(int row) const;
    int typesCount(int row) const;

    // ---- Smart-lists table ----
    void reloadSmartLists();
    int smartRowCount() const { return mFilters.listsEnabled() ? kSmartListCount : 0; }
    static QString smartTitle(int row);
    int smartCount(int row) const;

    // ---- Records table ----
    const QList<int>& itemsForDiscriptionTable(bool recreate);
    const QList<int>& itemSet() const { return mItemSet; }
    int listIndexAtRow(int row) const;
    QIcon recordIcon(const QVariantMap& item) const;

    // ---- Selection: -1 is none. A types row and a smart-list row exclude each other. ----
    int typesRow() const { return mTypesRow; }
    int smartRow() const { return mSmartRow; }
    int recordRow() const { return mRecordRow; }
    void selectTypesRow(int row);
    void selectSmartRow(int row);
    void selectRecordRow(int row) { mRecordRow = row; }
    int selectedSmartRecordIndex() const;

    QString selectedTypeUID() const override;
    std::optional<QVariantMap> itemPropertiesForTableViewSelectedRow(int* listIndex) const override;
    QString typeUIDForTableViewSelectedRow(int* listIndex) const override;
    QList<int> indexSetForExporting(bool all) const override;

    // ---- Drops on the types table ----
    // The row a drop lands on: on a row, or between rows the row below the gap;
    // -1 for "All Types", past the end or outside the table.
    int dropTargetRow(int row, int parentRow) const;
    bool moveRecordToTypesRow(int listIndex, int row);
    // Why a dropped record cannot be moved now; empty when it can.
    QString moveRefusal() const { return mSource.moveRefusal(); }

    const RecordListService& lists() const { return mLists; }
    DisplayModeSource& source() const { return mSource; }

private:
    QList<int> recordsFor(int typesRow, int smartRow) const;

    const RecordListLogic& mFilters;
    const RecordListService& mLists;
    DisplayModeSource& mSource;
    QVariantList mTypes;
    QHash<QString, int> mTypeCounts;
    int mAllCount = 0;
    int mSmartCounts[kSmartListCount] = {0, 0, 0};
    QList<int> mItemSet;
    bool mItemSetBuilt = false;
    int mTypesRow = -1;
    int mSmartRow = -1;
    int mRecordRow = -1;
};

class ColumnTypesModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ColumnTypesModel(ColumnViewLogic& logic, QObject* parent = nullptr)
        : QAbstractListModel(parent), mLogic(logic) {}
    void reload();
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

signals:
    // A dropped record was retyped and saved: the window refreshes.
    void recordRetyped(int listIndex);

private:
    ColumnViewLogic& mLogic;
    int mRows = 0;
};

class ColumnSmartListsModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ColumnSmartListsModel(ColumnViewLogic& logic, QObject* parent = nullptr)
        : QAbstractListModel(parent), mLogic(logic) {}
    void reload();
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    ColumnViewLogic& mLogic;
    int mRows = 0;
};

class ColumnRecordsModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ColumnRecordsModel(ColumnViewLogic& logic, QObject* parent = nullptr)
        : QAbstractListModel(parent), mLogic(logic) {}
    void reload();
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

private:
    ColumnViewLogic& mLogic;
};

} // namespace kv
