/*
 * Holds the state behind the records list: the category and type popups, the sort, the search and
 * the selected rows. The popups and the search narrow what the service returns, and the sorted
 * result is cached as service list indexes, one per row. Row-based calls such as itemAtRow() and
 * cellText() read that cache, so rowCount() or itemsForSelectedCategoryAndType() has to run first
 * and again after a change. Where a viewSelection() exists, it answers the questions about the
 * selected type and records in place of the popup and rows.
 */
#include "app/views/RecordListLogic.h"

#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"

#include <QDate>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace kv {

namespace {

// A count of 3 gives "Name (3)"; a count of 0 leaves the bare name.
QString titled(const QString& name, int count) {
    return count >= 1 ? QStringLiteral("%1 (%2)").arg(name).arg(count) : name;
}

QString allTitle(bool categories) {
    return localized(categories ? "All Categories" : "All Types");
}

} // namespace

// Clicking column 3 twice sorts it ascending, then descending; a click on column 5 then starts
// ascending again. The cached rows keep their order until the list is rebuilt.
void RecordListLogic::clickColumnHeader(int column) {
    if (mSort && mSort->column == column)
        mSort->ascending = !mSort->ascending;
    else
        mSort = ListSort{column, true};
}

// ---- Popups ----

int RecordListLogic::countFor(bool category, const QString& uid) const {
    // A category is counted whatever type is chosen, but a type is counted within the chosen
    // category, so the type counts depend on the category popup.
    if (category)
        return static_cast<int>(mService.itemsOf(uid, QString(), mSearch).size());
    return static_cast<int>(mService.itemsOf(selectedCategoryUID(), uid, mSearch).size());
}

QList<PopupEntry> RecordListLogic::buildEntries(const QVariantList& list, bool categories,
                                                bool withTotal) const {
    // The layout is fixed: the "All" entry at 0, the service's list from 1, the "Edit" entry last.
    // An entry's tag is its place in the service's list, so tag 0 sits at index 1; the two outer
    // entries have tag -1.
    QList<PopupEntry> entries;
    entries.reserve(list.size() + 2);
    entries.append(
        PopupEntry{PopupEntry::Kind::All, allTitle(categories), -1, QString(), allTitle(categories), 0});
    int total = 0;
    // One pass over the items for every entry's count.
    const QHash<QString, int> counts =
        mService.countsBy(categories, categories ? QString() : selectedCategoryUID(), mSearch);
    for (int i = 0; i < list.size(); ++i) {
        const QVariantMap dict = list.at(i).toMap();
        PopupEntry e;
        e.kind = PopupEntry::Kind::Entry;
        e.tag = i;
        e.uid = dict.value(keys::kUID).toString();
        e.name = dict.value(keys::kName).toString();
        // QHash treats a null and an empty string as the same key, so a null UID cannot be looked
        // up in the counts and is counted on its own.
        e.count = e.uid.isNull() ? countFor(categories, e.uid) : counts.value(e.uid);
        e.title = titled(e.name, e.count);
        total += e.count;
        entries.append(e);
    }
    // The total is the sum of the entries' counts. It is stored in any case but shown in the title
    // just on request.
    entries[0].count = total;
    if (withTotal)
        entries[0].title = titled(entries[0].name, total);
    const QString edit = localized(categories ? "Edit Categories" : "Edit Types");
    entries.append(PopupEntry{PopupEntry::Kind::Edit, edit, -1, QString(), edit, 0});
    return entries;
}

void RecordListLogic::initCategoryUIControl() {
    // The UID must be read before the entries are replaced, because it is looked up in the old
    // entries by index.
    const QString keep = selectedCategoryUID();
    mCategoryEntries = buildEntries(mService.categories(), true, false);
    mCategoryIndex = 0;
    if (!keep.isNull())
        selectCategoryUID(keep);
}

void RecordListLogic::initTypesUIControl() {
    // The popup's own choice is kept here; selectedTypeUID() could return the type of another view
    // instead.
    const QString keep = popupTypeUID();
    mTypeEntries = buildEntries(mService.types(), false, false);
    mTypeIndex = 0;
    if (!keep.isNull())
        selectTypeUID(keep);
}

void RecordListLogic::updateCategoryUIControl() {
    // Recounted from the service's current list, so tags and titles never disagree
    // when the list changed meanwhile; the selection follows its UID.
    const QVariantList list = mService.categories();
    const QString keep = selectedCategoryUID();
    mCategoryEntries = buildEntries(list, true, true);
    if (!keep.isNull() && !selectCategoryUID(keep))
        mCategoryIndex = 0;
}

void RecordListLogic::updateTypeUIControl() {
    const QVariantList list = mService.types();
    const QString keep = popupTypeUID();
    // The counts use the category chosen at this moment, so a category change has to be made
    // before this call.
    mTypeEntries = buildEntries(list, false, true);
    if (!keep.isNull() && !selectTypeUID(keep))
        mTypeIndex = 0;
}

// The "Edit" entry is a command and no filter: choosing it returns false and leaves the earlier
// selection in place.
bool RecordListLogic::selectCategoryIndex(int index) {
    if (index < 0 || index >= mCategoryEntries.size() ||
        mCategoryEntries.at(index).kind == PopupEntry::Kind::Edit)
        return false;
    mCategoryIndex = index;
    return true;
}

bool RecordListLogic::selectTypeIndex(int index) {
    if (index < 0 || index >= mTypeEntries.size() || mTypeEntries.at(index).kind == PopupEntry::Kind::Edit)
        return false;
    mTypeIndex = index;
    return true;
}

namespace {
// Matches service entries only, so a category that happens to be named like the "All" or "Edit"
// entry is still found correctly. With duplicate names the first one wins.
int findEntry(const QList<PopupEntry>& entries, const QString& value, bool byUID) {
    for (int i = 0; i < entries.size(); ++i) {
        const PopupEntry& e = entries.at(i);
        if (e.kind == PopupEntry::Kind::Entry && (byUID ? e.uid : e.name) == value)
            return i;
    }
    return -1;
}
} // namespace

bool RecordListLogic::selectCategoryUID(const QString& uid) {
    const int i = uid.isEmpty() ? -1 : findEntry(mCategoryEntries, uid, true);
    mCategoryIndex = std::max(i, 0);
    return i >= 0 || uid.isEmpty();
}

bool RecordListLogic::selectTypeUID(const QString& uid) {
    const int i = uid.isEmpty() ? -1 : findEntry(mTypeEntries, uid, true);
    mTypeIndex = std::max(i, 0);
    return i >= 0 || uid.isEmpty();
}

// A miss still moves the selection to "All", so a false result does not mean that nothing changed.
bool RecordListLogic::selectCategoryName(const QString& name) {
    const int i = findEntry(mCategoryEntries, name, false);
    mCategoryIndex = std::max(i, 0);
    return i >= 0;
}

bool RecordListLogic::selectTypeName(const QString& name) {
    const int i = findEntry(mTypeEntries, name, false);
    mTypeIndex = std::max(i, 0);
    return i >= 0;
}

// ---- The list view cache ----

const QList<int>& RecordListLogic::itemsForSelectedCategoryAndType(bool recreate) {
    if (recreate || !mListBuilt) {
        // Without a sort there is no list, and the cache becomes empty.
        mListIndexes = sortedItemsForListView().value_or(QList<int>());
        mListBuilt = true;
        // "All Types" showing records of one type only: that type names the columns.
        mShownTypeUID = QString();
        if (selectedTypeUID().isNull() && !mListIndexes.isEmpty()) {
            // Counted with the same category and search as the rows, so the counts describe what
            // is shown. Counts of 4 and 0 leave one type, which fieldColumnTitle() then uses;
            // counts of 4 and 1 leave none.
            const QHash<QString, int> counts = mService.countsBy(false, selectedCategoryUID(), mSearch);
            QString only;
            int types = 0;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                if (it.value() > 0) {
                    only = it.key();
                    ++types;
                }
            if (types == 1)
                mShownTypeUID = only;
        }
    }
    return mListIndexes;
}

int RecordListLogic::rowCount() {
    // An empty cache marked as built keeps a later call without recreate from filling the list
    // while it is disabled.
    if (!listsEnabled()) {
        mListIndexes.clear();
        mListBuilt = true;
        return 0;
    }
    // Each call rebuilds the cache, so asking for the count is also what refreshes the rows.
    return static_cast<int>(itemsForSelectedCategoryAndType(true).size());
}

// Translates a row into an index in the service's list. A row outside the cache gives -1, which
// itemAtRow() turns into an empty map.
int RecordListLogic::listIndexAtRow(int row) const {
    return row >= 0 && row < mListIndexes.size() ? mListIndexes.at(row) : -1;
}

QVariantMap RecordListLogic::itemAtRow(int row) const {
    const int index = listIndexAtRow(row);
    return index < 0 ? QVariantMap() : mService.item(index);
}

void RecordListLogic::setSelectedRows(QList<int> rows) {
    // std::unique drops only neighbouring duplicates, so the sort has to come first: 5, 2, 5
    // becomes 2, 5. Other methods rely on the first element being the topmost row.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    mSelectedRows = std::move(rows);
}

// Captures the selection in a form that survives a rebuild: take it before the list changes and
// pass it to rowsOfRecords() afterwards. Rows no longer in the cache are left out.
QList<RecordListLogic::RecordKey> RecordListLogic::selectedRecords() const {
    QList<RecordKey> records;
    for (int row : mSelectedRows) {
        const int index = listIndexAtRow(row);
        if (index >= 0)
            records.append({index, mService.item(index).value(keys::kRecordUniqueID)});
    }
    return records;
}

QList<int> RecordListLogic::rowsOfRecords(const QList<RecordKey>& records) const {
    QList<int> rows;
    if (records.isEmpty())
        return rows;
    // Inverts the cache: with indexes 4, 9, 2 in rows 0 to 2, index 9 leads to row 1 without a
    // scan for each record.
    QHash<int, int> rowOfIndex;
    for (int row = 0; row < mListIndexes.size(); ++row)
        rowOfIndex.insert(mListIndexes.at(row), row);
    QList<QVariant> missing;
    for (const RecordKey& record : records) {
        // A sort or a search keeps list indexes: check the ID there first.
        const auto at = rowOfIndex.constFind(record.listIndex);
        if (at != rowOfIndex.cend() &&
            mService.item(record.listIndex).value(keys::kRecordUniqueID) == record.uniqueID)
            rows.append(*at);
        else if (record.uniqueID.isValid())
            missing.append(record.uniqueID);
    }
    // A reload may have moved records: look for the rest by ID.
    for (int row = 0; !missing.isEmpty() && row < mListIndexes.size(); ++row) {
        // Each ID is removed once found, so two records with the same ID are matched to two
        // different rows, and the scan ends as soon as none is left.
        const qsizetype found = missing.indexOf(itemAtRow(row).value(keys::kRecordUniqueID));
        if (found >= 0) {
            rows.append(row);
            missing.removeAt(found);
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// ---- Queries ----

QString RecordListLogic::selectedCategoryUID() const {
    // Index 0 is "All" and gives a null string, as does an index beyond the entries; callers test
    // for it with isNull().
    if (mCategoryIndex <= 0 || mCategoryIndex >= mCategoryEntries.size())
        return QString();
    return mCategoryEntries.at(mCategoryIndex).uid;
}

// The view's selection comes first, then the display mode: the popup counts in list mode only.
QString RecordListLogic::selectedTypeUID() const {
    if (const ViewSelection* view = viewSelection())
        return view->selectedTypeUID();
    switch (mMode) {
    case DisplayMode::List:
        return popupTypeUID();
    case DisplayMode::Column:
    case DisplayMode::Tree:
        // Nothing chosen in the column or tree view's tables: the Web Logins type.
        return QString::fromLatin1(kWebLoginsTypeUID);
    }
    return QString();
}

// Reads the popup alone, whatever the display mode or view selection.
QString RecordListLogic::popupTypeUID() const {
    if (mTypeIndex <= 0 || mTypeIndex >= mTypeEntries.size())
        return QString();
    return mTypeEntries.at(mTypeIndex).uid;
}

QString RecordListLogic::selectedCategoryName() const {
    if (mCategoryIndex <= 0 || mCategoryIndex >= mCategoryEntries.size())
        return allTitle(true);
    return mCategoryEntries.at(mCategoryIndex).name;
}

QString RecordListLogic::selectedTypeName() const {
    if (mTypeIndex <= 0 || mTypeIndex >= mTypeEntries.size())
        return allTitle(false);
    return mTypeEntries.at(mTypeIndex).name;
}

std::optional<QList<int>> RecordListLogic::sortedItemsForListView() const {
    // Outside list mode the header's sort is not used: the order is ascending by column 3, the
    // first field column.
    if (mMode != DisplayMode::List)
        return mService.sortedItemsOf(selectedCategoryUID(), selectedTypeUID(), mSearch, 3, true);
    // No sort gives no value, which is distinct from a sorted list that is empty.
    if (!mSort)
        return std::nullopt;
    return mService.sortedItemsOf(selectedCategoryUID(), selectedTypeUID(), mSearch, mSort->column,
                                  mSort->ascending);
}

std::optional<QVariantMap> RecordListLogic::itemPropertiesForTableViewSelectedRow(int* listIndex) const {
    if (const ViewSelection* view = viewSelection())
        return view->itemPropertiesForTableViewSelectedRow(listIndex);
    // Properties are given for a single record only, so several selected rows yield nothing.
    if (mMode != DisplayMode::List || mSelectedRows.size() != 1)
        return std::nullopt;
    const int index = listIndexAtRow(mSelectedRows.first());
    if (index < 0)
        return std::nullopt;
    QVariantMap item = mService.item(index);
    if (item.isEmpty())
        return std::nullopt;
    // The caller's index is written only on success, and a null pointer is accepted.
    if (listIndex)
        *listIndex = index;
    return item;
}

QString RecordListLogic::typeUIDForTableViewSelectedRow(int* listIndex) const {
    if (const ViewSelection* view = viewSelection())
        return view->typeUIDForTableViewSelectedRow(listIndex);
    if (mMode != DisplayMode::List || mSelectedRows.isEmpty())
        return QString(QLatin1String(""));
    // Asked afresh, as the commands see the list after any change.
    const auto sorted = sortedItemsForListView();
    // Unlike itemPropertiesForTableViewSelectedRow(), this accepts several selected rows and takes
    // the topmost.
    const int row = mSelectedRows.first();
    if (!sorted || row >= sorted->size())
        return QString(QLatin1String(""));
    const int index = sorted->at(row);
    const QVariantMap item = mService.item(index);
    if (item.isEmpty())
        return QString(QLatin1String(""));
    if (listIndex)
        *listIndex = index;
    return item.value(keys::kTypeUID).toString();
}

QList<int> RecordListLogic::indexSetForExporting(bool all) const {
    if (const ViewSelection* view = viewSelection())
        return view->indexSetForExporting(all);
    if (mMode != DisplayMode::List) // the column and tree views bring their own selections
        return {};
    const auto sorted = sortedItemsForListView();
    if (!sorted)
        return {};
    if (all)
        return *sorted;
    // Follows the row order and skips rows past the end: a sorted list of 8, 3, 5 with rows 0, 2
    // and 6 selected exports 8 and 5.
    QList<int> out;
    for (int row : mSelectedRows)
        if (row >= 0 && row < sorted->size())
            out.append(sorted->at(row));
    return out;
}

QVariantMap RecordListLogic::newRecordTemplate() const {
    QVariantMap item;
    const QString categoryUID = selectedCategoryUID();
    // The category keys are present even when no category is chosen, while the type keys below are
    // added only for a chosen type.
    item.insert(keys::kCategoryUID, categoryUID.isNull() ? QString(QLatin1String("")) : categoryUID);
    item.insert(keys::kCategory, categoryUID.isNull() ? QString(QLatin1String("")) : selectedCategoryName());
    const QString typeUID = selectedTypeUID();
    if (!typeUID.isNull()) {
        item.insert(keys::kTypeUID, typeUID);
        item.insert(keys::kType, mService.typeNameWithUID(typeUID));
    }
    return item;
}

// ---- Cells ----

QString RecordListLogic::fieldColumnTitle(int column) const {
    // Columns 3 to 12 map to field numbers 1 to 10.
    const QString key = keys::fieldKey(column - 2);
    // Under "All Types" the single type found while building the cache names the columns; without
    // one the plain key is the title.
    const QString uid = selectedTypeUID().isNull() ? mShownTypeUID : selectedTypeUID();
    if (uid.isEmpty())
        return key;
    const QVariantMap type = mService.typeProperties(uid);
    const QString name = type.value(key).toMap().value(keys::kFieldName).toString();
    return name.isEmpty() ? key : name;
}

// The time and offset must be present but are then dropped, so the day is shown as stored, without
// time zone conversion. The C locale keeps month names English: month 3, day 5 starts with "March
// 05".
QString RecordListLogic::formatModificationDate(const QString& stored) {
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) \\d{2}:\\d{2}:\\d{2} [+-]\\d{4}$"));
    const auto m = form.match(stored.trimmed());
    if (!m.hasMatch())
        return QString();
    // The pattern checks digits only; a month of 13 passes it and is rejected by QDate.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return QString();
    return QLocale::c().toString(date, QStringLiteral("MMMM dd,yyyy"));
}

QString RecordListLogic::fieldText(const QVariantMap& item, int column, bool mask) const {
    const QString key = keys::fieldKey(column - 2);
    const QString value = item.value(key).toString();
    if (mask) {
        // A record's own field definitions replace those of its type as a whole; the type is asked
        // only if the record has none.
        QVariantMap fields = item.value(keys::kCustomFields).toMap();
        if (fields.isEmpty())
            fields = mService.typeProperties(item.value(keys::kTypeUID).toString());
        if (fields.value(key).toMap().value(keys::kMask).toInt() != 0)
            return value.isEmpty() ? QString() : QStringLiteral("******");
    }
    // Column 12 holds the modification date, so text not in the stored form shows as empty. The
    // mask is checked before this.
    if (column == 12)
        return formatModificationDate(value);
    return value;
}

QString RecordListLogic::cellText(int row, int column) const {
    const QVariantMap item = itemAtRow(row);
    if (item.isEmpty())
        return QString();
    switch (column) {
    case 1:
        return mService.typeNameWithUID(item.value(keys::kTypeUID).toString());
    case 2:
        return mService.categoryNameWithUID(item.value(keys::kCategoryUID).toString());
    default:
        if (column >= 3 && column <= 12)
            return fieldText(item, column, mMasked);
        // Columns without text, such as the icon, and the notes come out empty here.
        return QString();
    }
}

QString RecordListLogic::printText(int row, int column) const {
    const QVariantMap item = itemAtRow(row);
    if (item.isEmpty())
        return QString();
    // Notes are given in print only; cellText() has no text for column 13. Fields follow the same
    // masking as on screen.
    if (column == 13)
        return item.value(keys::kNoteColumn).toString();
    if (column >= 3 && column <= 12)
        return fieldText(item, column, mMasked);
    return cellText(row, column);
}

} // namespace kv
