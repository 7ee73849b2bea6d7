/*
 * Presents records as a two-level tree of types and their records, and answers the window's
 * questions about the selected row. A reload asks the source for the types, then deals the sorted
 * record indexes out into one list per type; the two arrays run parallel, so a type's row finds
 * both. A model index leads back to a record through its internal id and row, and most queries go
 * through listIndexOf for that. Dropping a record on a type passes the change to the source and
 * emits a signal, while the rows here stay as they were until the next reload.
 */
#include "app/views/TreeViewModel.h"

#include "app/views/ColumnViewModels.h"
#include "app/records/RecordDrag.h"
#include "platform/DictionaryKeys.h"

#include <QHash>

namespace kv {

namespace {
constexpr int kField1Column = 3;
// Lets recordsOfType return a reference for a row that doesn't exist.
const QList<int> kNoRecords;
} // namespace

TreeViewModel::TreeViewModel(const RecordListLogic& filters, const RecordListService& lists,
                             DisplayModeSource& source, QObject* parent)
    : QAbstractItemModel(parent), mFilters(filters), mLists(lists), mSource(source) {}

// Rebuilds both levels inside a model reset. The reset invalidates persistent indexes, mSelected
// among them, so the selection has to be set again afterwards. While the lists are disabled the
// tree is left empty.
void TreeViewModel::reload() {
    beginResetModel();
    mTypes.clear();
    mRecords.clear();
    if (mFilters.listsEnabled()) {
        const QString category = mFilters.selectedCategoryUID();
        const QString search = mFilters.searchText();
        mTypes = mSource.allTypesForCategory(category, search);
        // Maps a type's UID to its row, so that dealing out the records needs no search through
        // the types for each one.
        QHash<QString, int> rowOfType;
        for (int row = 0; row < mTypes.size(); ++row)
            rowOfType.insert(mTypes.at(row).toMap().value(keys::kUID).toString(), row);
        // One list per type, empty ones included, keeps mRecords in step with mTypes.
        mRecords.resize(mTypes.size());
        // Every matching record once, in Field 1 order, dealt out to its type.
        for (int index : mLists.sortedItemsOf(category, QString(), search, kField1Column, true)) {
            // A record whose type isn't among the rows is left out. Appending keeps the sorted
            // order: sorted indexes 7, 2, 9 with types A, B, A give A the list 7, 9 and B the list
            // 2.
            const auto it = rowOfType.constFind(mLists.item(index).value(keys::kTypeUID).toString());
            if (it != rowOfType.constEnd())
                mRecords[*it].append(index);
        }
    }
    endResetModel();
}

void TreeViewModel::setSyncPanelShown(bool shown) {
    if (mSyncPanelShown == shown)
        return;
    mSyncPanelShown = shown;
    if (!mTypes.isEmpty())
        emit dataChanged(index(0, 0), index(typeCount() - 1, 0));
    // A dataChanged range must lie under one parent, so the records are announced type by type.
    // Types without records are passed over, as they have no last row to name.
    for (int row = 0; row < typeCount(); ++row)
        if (!mRecords.at(row).isEmpty())
            emit dataChanged(index(0, 0, index(row, 0)), index(static_cast<int>(mRecords.at(row).size()) - 1, 0, index(row, 0)));
}

QVariantMap TreeViewModel::typeAt(int row) const {
    return row >= 0 && row < mTypes.size() ? mTypes.at(row).toMap() : QVariantMap();
}

int TreeViewModel::typeRowOf(const QString& typeUID) const {
    for (int row = 0; row < mTypes.size(); ++row)
        if (mTypes.at(row).toMap().value(keys::kUID).toString() == typeUID)
            return row;
    return -1;
}

// Row -1, as typeRowOf returns for an unknown type, gives the empty list. The reference points
// into mRecords and doesn't survive a reload.
const QList<int>& TreeViewModel::recordsOfType(int row) const {
    return row >= 0 && row < mRecords.size() ? mRecords.at(row) : kNoRecords;
}

int TreeViewModel::listIndexOf(const QModelIndex& index) const {
    if (!isRecord(index) || index.model() != this)
        return -1;
    // Takes the 1 off again that index() added: id 3 means the record sits under type row 2.
    const QList<int>& records = recordsOfType(static_cast<int>(index.internalId()) - 1);
    return index.row() < records.size() ? records.at(index.row()) : -1;
}

QModelIndex TreeViewModel::indexOfRecord(const QString& typeUID, int listIndex) const {
    const int typeRow = typeRowOf(typeUID);
    // An unknown type gives an empty list and so -1 here too, which makes the result an invalid
    // index.
    const int row = static_cast<int>(recordsOfType(typeRow).indexOf(listIndex));
    return typeRow < 0 || row < 0 ? QModelIndex() : index(row, 0, index(typeRow, 0));
}

// ---- Selection ----

QString TreeViewModel::selectedTypeUID() const {
    // With nothing selected the Web Logins type stands in, so callers get a type either way.
    if (!mSelected.isValid())
        return QString::fromLatin1(kWebLoginsTypeUID);
    if (!isRecord(mSelected))
        return typeAt(mSelected.row()).value(keys::kUID).toString();
    return mLists.item(listIndexOf(mSelected)).value(keys::kTypeUID).toString();
}

std::optional<QVariantMap> TreeViewModel::itemPropertiesForTableViewSelectedRow(int* listIndex) const {
    return recordAt(mLists, listIndexOf(mSelected), listIndex);
}

QString TreeViewModel::typeUIDForTableViewSelectedRow(int* listIndex) const {
    const auto item = itemPropertiesForTableViewSelectedRow(listIndex);
    return item ? item->value(keys::kTypeUID).toString() : QString(QLatin1String(""));
}

// With all set, the result is the items of the selected type under the current filters, and a
// selected record counts as its type. Otherwise it is the one selected record, or nothing if a
// type row is selected.
QList<int> TreeViewModel::indexSetForExporting(bool all) const {
    if (all)
        return mLists.itemsOf(mFilters.selectedCategoryUID(), selectedTypeUID(), mFilters.searchText());
    const int index = listIndexOf(mSelected);
    return index >= 0 ? QList<int>{index} : QList<int>();
}

bool TreeViewModel::moveRecordToTypeRow(int listIndex, int typeRow) {
    if (typeRow < 0 || typeRow >= typeCount())
        return false;
    return moveRecordToType(mSource, mLists.item(listIndex), listIndex, typeAt(typeRow));
}

// ---- The model ----

QModelIndex TreeViewModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < typeCount() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    // Records have no children, and a parent from another model is refused because its row means
    // nothing here.
    if (isRecord(parent) || parent.model() != this)
        return {};
    // A record under type row 2 gets id 3. The added 1 keeps type row 0 apart from the id 0 that
    // marks the types themselves.
    return row < recordsOfType(parent.row()).size() ? createIndex(row, 0, quintptr(parent.row() + 1))
                                                    : QModelIndex();
}

QModelIndex TreeViewModel::parent(const QModelIndex& child) const {
    if (!isRecord(child))
        return {};
    // Built with the same row, column and id as index() uses for a type, so the two compare equal.
    return createIndex(static_cast<int>(child.internalId()) - 1, 0, quintptr(0));
}

int TreeViewModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return typeCount();
    if (isRecord(parent) || parent.column() != 0)
        return 0;
    return static_cast<int>(recordsOfType(parent.row()).size());
}

int TreeViewModel::columnCount(const QModelIndex&) const {
    return 1;
}

// True even for a type without records, for which rowCount gives 0.
bool TreeViewModel::hasChildren(const QModelIndex& parent) const {
    // Every type row can be opened.
    return !parent.isValid() ? typeCount() > 0 : !isRecord(parent) && parent.column() == 0;
}

QVariant TreeViewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.model() != this)
        return {};
    // Answered before the sync check, so a row can still be traced to its record while it draws
    // empty.
    if (role == kListIndexRole)
        return listIndexOf(index);
    if (mSyncPanelShown)
        return {};
    if (!isRecord(index)) {
        const QVariantMap type = typeAt(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return type.value(keys::kName).toString();
        case Qt::DecorationRole: {
            const QIcon icon = mSource.smallIcon(type.value(keys::kIconID).toInt());
            return icon.isNull() ? folderIcon() : icon;
        }
        case kCountRole:
            return static_cast<int>(recordsOfType(index.row()).size());
        default:
            return {};
        }
    }
    const int listIndex = listIndexOf(index);
    if (listIndex < 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return mLists.item(listIndex).value(keys::kField1).toString();
    case Qt::DecorationRole:
        return kv::recordIcon(mSource, mLists, mLists.item(listIndex));
    case kCountRole:
        return 0;
    default:
        return {};
    }
}

Qt::ItemFlags TreeViewModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return isRecord(index) ? f | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren : f | Qt::ItemIsDropEnabled;
}

QStringList TreeViewModel::mimeTypes() const {
    return {QString::fromLatin1(kRecordMimeType)};
}

QMimeData* TreeViewModel::mimeData(const QModelIndexList& indexes) const {
    // Only a record row starts a drag.
    if (indexes.isEmpty())
        return nullptr;
    const int listIndex = listIndexOf(indexes.first());
    return listIndex < 0 ? nullptr : new RecordMimeData(listIndex);
}

Qt::DropActions TreeViewModel::supportedDropActions() const {
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

// Qt passes row -1 when the drop is on an item and not between two. A refusal text from the source
// blocks the drop as well.
bool TreeViewModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                    const QModelIndex& parent) const {
    // On a type row itself; never between rows or on a record.
    return RecordMimeData::listIndexOf(data) >= 0 && row == -1 && parent.isValid() && parent.model() == this &&
           !isRecord(parent) && mSource.moveRefusal().isEmpty();
}

bool TreeViewModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                 const QModelIndex& parent) {
    // Checked again at the drop itself, since the conditions may have changed since the drag
    // passed over.
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    const int listIndex = RecordMimeData::listIndexOf(data);
    if (!moveRecordToTypeRow(listIndex, parent.row()))
        return false;
    // Sent only after the move has succeeded, with the record's list index.
    emit recordRetyped(listIndex);
    return true;
}

} // namespace kv
