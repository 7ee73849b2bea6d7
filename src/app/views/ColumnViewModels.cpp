/*
 * Answers the column view's three tables from cached lists: the types, the smart lists, and the
 * records of the row chosen in either of them. The logic object holds the caches and the chosen
 * rows, and the models wrap its rebuilds in Qt model resets. Row 0 of the types table means all
 * types, so entry n of the type list sits at row n + 1. Records are gathered from the current
 * choice, so a row has to be selected before the records are reloaded. A drop on a type row
 * retypes the record through the same logic.
 */
#include "app/views/ColumnViewModels.h"

#include "app/records/RecordDrag.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"

#include <algorithm>

namespace kv {

namespace {
// The sort column shared by recordsFor and indexSetForExporting. They must agree, because an
// export picks its record by the row number shown in the records table.
constexpr int kField1Column = 3;
} // namespace

// ---- Types table ----

void ColumnViewLogic::reloadTypes() {
    mTypes.clear();
    mTypeCounts.clear();
    mAllCount = 0;
    if (!mFilters.listsEnabled())
        return;
    // The types of every category; the category narrows only the counts.
    mTypes = mSource.allTypesForCategory(QString(), mFilters.searchText());
    // A type outside the chosen category keeps its row but has no entry here, so its badge reads
    // 0. Counts of 3 and 5 give All Types a badge of 8.
    mTypeCounts = mLists.countsBy(false, mFilters.selectedCategoryUID(), mFilters.searchText());
    for (int count : std::as_const(mTypeCounts))
        mAllCount += count;
}

int ColumnViewLogic::typesRowCount() const {
    return mTypes.isEmpty() ? 0 : static_cast<int>(mTypes.size()) + 1;
}

// With 4 types, row 4 reads entry 3. Row 0 and rows outside the table give an empty map, so
// lookups built on it need no range test.
QVariantMap ColumnViewLogic::typeAtRow(int row) const {
    return row >= 1 && row <= mTypes.size() ? mTypes.at(row - 1).toMap() : QVariantMap();
}

QString ColumnViewLogic::typesTitle(int row) const {
    return row == 0 ? QStringLiteral("All Types") : typeAtRow(row).value(keys::kName).toString();
}

QIcon ColumnViewLogic::typesIcon(int row) const {
    if (row == 0)
        return folderIcon();
    const QIcon icon = mSource.smallIcon(typeAtRow(row).value(keys::kIconID).toInt());
    return icon.isNull() ? folderIcon() : icon;
}

int ColumnViewLogic::typesCount(int row) const {
    if (row == 0)
        return mAllCount;
    return mTypeCounts.value(typeAtRow(row).value(keys::kUID).toString());
}

// ---- Smart lists ----

QString ColumnViewLogic::smartTitle(int row) {
    // The order has to match smartListUIDs, which takes the same row numbers. A row other than 0
    // and 1 gets the third title.
    switch (row) {
    case 0:
        return localized("Most Viewed");
    case 1:
        return localized("Recently Modified");
    default:
        return localized("Recently Viewed");
    }
}

void ColumnViewLogic::reloadSmartLists() {
    for (int row = 0; row < kSmartListCount; ++row)
        mSmartCounts[row] = mFilters.listsEnabled()
                                ? static_cast<int>(mSource
                                                       .itemsInUIDs(mFilters.selectedCategoryUID(),
                                                                    mFilters.searchText(), mSource.smartListUIDs(row))
                                                       .size())
                                : 0;
}

int ColumnViewLogic::smartCount(int row) const {
    // Rows outside the array are pulled into it: -1 reads list 0 and 7 reads list 2.
    return mSmartCounts[std::clamp(row, 0, kSmartListCount - 1)];
}

// ---- Records ----

QList<int> ColumnViewLogic::recordsFor(int typesRow, int smartRow) const {
    if (!mFilters.listsEnabled())
        return {};
    if (typesRow >= 0) {
        const QString type = typesRow == 0 ? QString() : typeAtRow(typesRow).value(keys::kUID).toString();
        // Row 0 passes a null type to ask for every type. A row past the end also yields an empty
        // UID, and without this test it would list every record.
        if (typesRow > 0 && type.isEmpty())
            return {};
        return mLists.sortedItemsOf(mFilters.selectedCategoryUID(), type, mFilters.searchText(), kField1Column,
                                    true);
    }
    if (smartRow >= 0)
        return mSource.itemsInUIDs(mFilters.selectedCategoryUID(), mFilters.searchText(),
                                   mSource.smartListUIDs(std::min(smartRow, kSmartListCount - 1)));
    return {};
}

// The flag tells a list never built from one that was built and came out empty, so an empty result
// is not queried again without need.
const QList<int>& ColumnViewLogic::itemsForDiscriptionTable(bool recreate) {
    if (recreate || !mItemSetBuilt) {
        mItemSet = recordsFor(mTypesRow, mSmartRow);
        mItemSetBuilt = true;
    }
    return mItemSet;
}

int ColumnViewLogic::listIndexAtRow(int row) const {
    return row >= 0 && row < mItemSet.size() ? mItemSet.at(row) : -1;
}

QIcon ColumnViewLogic::recordIcon(const QVariantMap& item) const {
    return kv::recordIcon(mSource, mLists, item);
}

// ---- Selection ----

void ColumnViewLogic::selectTypesRow(int row) {
    mTypesRow = row;
    if (row >= 0)
        mSmartRow = -1;
    mRecordRow = -1;
}

void ColumnViewLogic::selectSmartRow(int row) {
    mSmartRow = row;
    if (row >= 0)
        mTypesRow = -1;
    mRecordRow = -1;
}

int ColumnViewLogic::selectedSmartRecordIndex() const {
    if (mFilters.mode() != DisplayMode::Column || mSmartRow < 0)
        return -1;
    return listIndexAtRow(mRecordRow);
}

// A record chosen in a smart list answers with its own type. With no types row chosen, even if a
// smart list is, the web logins type is the default; All Types gives a null string.
QString ColumnViewLogic::selectedTypeUID() const {
    if (const int index = selectedSmartRecordIndex(); index >= 0)
        return mLists.item(index).value(keys::kTypeUID).toString();
    if (mTypesRow < 0)
        return QString::fromLatin1(kWebLoginsTypeUID);
    if (mTypesRow == 0)
        return QString();
    return typeAtRow(mTypesRow).value(keys::kUID).toString();
}

std::optional<QVariantMap> ColumnViewLogic::itemPropertiesForTableViewSelectedRow(int* listIndex) const {
    if (mTypesRow < 0 && mSmartRow < 0)
        return std::nullopt;
    return recordAt(mLists, listIndexAtRow(mRecordRow), listIndex);
}

QString ColumnViewLogic::typeUIDForTableViewSelectedRow(int* listIndex) const {
    const auto item = itemPropertiesForTableViewSelectedRow(listIndex);
    return item ? item->value(keys::kTypeUID).toString() : QString(QLatin1String(""));
}

// A smart list is exported in the order the source gives. Otherwise, if the sorted list is 7, 2, 9
// and the record row is 1, the single export is 2.
QList<int> ColumnViewLogic::indexSetForExporting(bool all) const {
    if (mSmartRow >= 0) {
        if (all)
            return recordsFor(-1, mSmartRow);
        const int index = selectedSmartRecordIndex();
        return index >= 0 ? QList<int>{index} : QList<int>();
    }
    const QList<int> sorted = mLists.sortedItemsOf(mFilters.selectedCategoryUID(), selectedTypeUID(),
                                                   mFilters.searchText(), kField1Column, true);
    if (all)
        return sorted;
    // A types row is required because without one the sorted list holds the default type, while
    // the records table is empty and its row number means nothing.
    if (mTypesRow >= 0 && mRecordRow >= 0 && mRecordRow < sorted.size())
        return {sorted.at(mRecordRow)};
    return {};
}

// ---- Drops ----

int ColumnViewLogic::dropTargetRow(int row, int parentRow) const {
    const int target = parentRow >= 0 ? parentRow : row;
    return target >= 1 && target < typesRowCount() ? target : -1;
}

bool ColumnViewLogic::moveRecordToTypesRow(int listIndex, int row) {
    if (row < 1 || row >= typesRowCount())
        return false;
    return moveRecordToType(mSource, mLists.item(listIndex), listIndex, typeAtRow(row));
}

// ---- Models ----

void ColumnTypesModel::reload() {
    beginResetModel();
    mLogic.reloadTypes();
    // The count is stored inside the reset, because a view must not see the number of rows change
    // without being told.
    mRows = mLogic.typesRowCount();
    endResetModel();
}

int ColumnTypesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : mRows;
}

QVariant ColumnTypesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= mRows)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return mLogic.typesTitle(index.row());
    case Qt::DecorationRole:
        return mLogic.typesIcon(index.row());
    case kCountRole:
        return mLogic.typesCount(index.row());
    case kListIndexRole:
        return -1;
    default:
        return {};
    }
}

Qt::ItemFlags ColumnTypesModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.row() >= 1)
        f |= Qt::ItemIsDropEnabled;
    return f;
}

QStringList ColumnTypesModel::mimeTypes() const {
    return {QString::fromLatin1(kRecordMimeType)};
}

Qt::DropActions ColumnTypesModel::supportedDropActions() const {
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

bool ColumnTypesModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                       const QModelIndex& parent) const {
    return RecordMimeData::listIndexOf(data) >= 0 &&
           mLogic.dropTargetRow(row, parent.isValid() ? parent.row() : -1) >= 1 && mLogic.moveRefusal().isEmpty();
}

bool ColumnTypesModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                    const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    const int listIndex = RecordMimeData::listIndexOf(data);
    if (!mLogic.moveRecordToTypesRow(listIndex, mLogic.dropTargetRow(row, parent.isValid() ? parent.row() : -1)))
        return false;
    // Sent after a successful move only. A listener should put off its reload until this call has
    // returned to the view.
    emit recordRetyped(listIndex);
    return true;
}

void ColumnSmartListsModel::reload() {
    beginResetModel();
    mLogic.reloadSmartLists();
    mRows = mLogic.smartRowCount();
    endResetModel();
}

int ColumnSmartListsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : mRows;
}

QVariant ColumnSmartListsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= mRows)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return ColumnViewLogic::smartTitle(index.row());
    case Qt::DecorationRole:
        return folderIcon();
    case kCountRole:
        return mLogic.smartCount(index.row());
    case kListIndexRole:
        return -1;
    default:
        return {};
    }
}

void ColumnRecordsModel::reload() {
    beginResetModel();
    // rowCount and data read the logic's list directly, so the rebuild has to happen between the
    // two reset calls.
    mLogic.itemsForDiscriptionTable(true);
    endResetModel();
}

int ColumnRecordsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(mLogic.itemSet().size());
}

QVariant ColumnRecordsModel::data(const QModelIndex& index, int role) const {
    const int listIndex = index.isValid() ? mLogic.listIndexAtRow(index.row()) : -1;
    if (listIndex < 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return mLogic.lists().item(listIndex).value(keys::kField1).toString();
    case Qt::DecorationRole:
        return mLogic.recordIcon(mLogic.lists().item(listIndex));
    case kCountRole:
        return 0;
    case kListIndexRole:
        return listIndex;
    default:
        return {};
    }
}

Qt::ItemFlags ColumnRecordsModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled
                           : Qt::NoItemFlags;
}

QStringList ColumnRecordsModel::mimeTypes() const {
    return {QString::fromLatin1(kRecordMimeType)};
}

QMimeData* ColumnRecordsModel::mimeData(const QModelIndexList& indexes) const {
    // One record at a time: the selected one.
    if (indexes.size() != 1)
        return nullptr;
    const int listIndex = mLogic.listIndexAtRow(indexes.first().row());
    // A null result starts no drag. The new object belongs to the caller and carries the list
    // index, not the row, so the types table can use it too.
    return listIndex < 0 ? nullptr : new RecordMimeData(listIndex);
}

} // namespace kv
