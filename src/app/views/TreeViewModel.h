#pragma once
// The tree view: the types used by the records that match the category and
// the search, each with its count badge, and under each type its records by
// icon and Field 1, sorted by Field 1. A type row's id is 0; a record row's id
// is its type's row + 1, its row the record's place in that type's list. The
// lists are built in one pass over the matching items when the tree reloads.
#include "app/views/DisplayModeSource.h"
#include "app/views/RecordListLogic.h"

#include <QAbstractItemModel>

namespace kv {

class TreeViewModel : public QAbstractItemModel, public ViewSelection {
    Q_OBJECT
public:
    TreeViewModel(const RecordListLogic& filters, const RecordListService& lists, DisplayModeSource& source,
                  QObject* parent = nullptr);

    void reload();
    // While the phone sync's progress panel is up every row draws empty.
    void setSyncPanelShown(bool shown);
    bool syncPanelShown() const { return mSyncPanelShown; }

    int typeCount() const { return static_cast<int>(mTypes.size()); }
    QVariantMap typeAt(int row) const;
    int typeRowOf(const QString& typeUID) const; // -1 when not listed
    const QList<int>& recordsOfType(int row) const;
    // The list index of a record row; -1 for a type row or an invalid index.
    static bool isRecord(const QModelIndex& index) { return index.isValid() && index.internalId() != 0; }
    int listIndexOf(const QModelIndex& index) const;
    QModelIndex indexOfRecord(const QString& typeUID, int listIndex) const;

    // The selected row, kept by the window.
    void setSelectedIndex(const QModelIndex& index) { mSelected = index; }
    QModelIndex selectedIndex() const { return mSelected; }

    QString selectedTypeUID() const override;
    std::optional<QVariantMap> itemPropertiesForTableViewSelectedRow(int* listIndex) const override;
    QString typeUIDForTableViewSelectedRow(int* listIndex) const override;
    QList<int> indexSetForExporting(bool all) const override;

    // Moves the record onto the type row's type (a drop on a record row is refused).
    bool moveRecordToTypeRow(int listIndex, int typeRow);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

signals:
    void recordRetyped(int listIndex);

private:
    const RecordListLogic& mFilters;
    const RecordListService& mLists;
    DisplayModeSource& mSource;
    QVariantList mTypes;
    QList<QList<int>> mRecords; // per type row
    QPersistentModelIndex mSelected;
    bool mSyncPanelShown = false;
};

} // namespace kv
