#pragma once
// The decisions behind the record lists of the main window: which records the
// list view shows and in which order, the category and type popups with their
// counts, the search, and what the current selection means to the commands.
// It keeps no records: it asks the service for index lists and keeps the last
// answer, rebuilt when the list reloads, so that every later question about
// the list reads the same list the table shows.
#include "app/views/RecordListService.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace kv {

enum class DisplayMode : int { Column = 0, List = 1, Tree = 2 };

// The Web Logins type, the answer when no type is chosen in the column and tree views.
inline constexpr char kWebLoginsTypeUID[] = "0000000000000012";

struct ListSort {
    int column = 3; // "3" is Field 1
    bool ascending = true;
    bool operator==(const ListSort&) const = default;
};

struct PopupEntry {
    enum class Kind { All, Entry, Edit };
    Kind kind = Kind::Entry;
    QString title; // as shown, with the count
    int tag = -1;  // position in the service's list; -1 for "All" and the edit entry
    QString uid;   // category or type UID; empty for "All" and the edit entry
    QString name;  // the bare name, as new records take it
    int count = 0;
};

// What the column and tree views answer about their own selection.
class ViewSelection {
public:
    virtual ~ViewSelection() = default;
    virtual QString selectedTypeUID() const = 0;
    virtual std::optional<QVariantMap> itemPropertiesForTableViewSelectedRow(int* listIndex) const = 0;
    virtual QString typeUIDForTableViewSelectedRow(int* listIndex) const = 0;
    virtual QList<int> indexSetForExporting(bool all) const = 0;
};

class RecordListLogic {
public:
    explicit RecordListLogic(const RecordListService& service) : mService(service) {}

    // ---- State the window mirrors ----
    DisplayMode mode() const { return mMode; }
    void setMode(DisplayMode mode) { mMode = mode; }
    QString searchText() const { return mSearch; }
    void setSearchText(const QString& text) { mSearch = text; }
    std::optional<ListSort> sort() const { return mSort; }
    void setSort(std::optional<ListSort> sort) { mSort = sort; }
    // A click on a column header: that column first, or its direction flipped when it is first already.
    void clickColumnHeader(int column);
    bool masked() const { return mMasked; }
    void setMasked(bool masked) { mMasked = masked; }
    // Before start-up enables them, and while the application is locked, the lists have no rows.
    bool listsEnabled() const { return mListsEnabled && !mLocked; }
    void setListsEnabled(bool enabled) { mListsEnabled = enabled; }
    void setLocked(bool locked) { mLocked = locked; }
    // The column (Column) or tree (Tree) view that answers the selection queries in its mode.
    void setViewSelection(DisplayMode mode, const ViewSelection* selection) {
        (mode == DisplayMode::Column ? mColumnSelection : mTreeSelection) = selection;
    }

    // ---- Popups ----
    // Rebuilt whole from the service (entry 0 without a total) ...
    void initCategoryUIControl();
    void initTypesUIControl();
    // ... or recounted in place, entry 0 with the total.
    void updateCategoryUIControl();
    void updateTypeUIControl();
    const QList<PopupEntry>& categoryEntries() const { return mCategoryEntries; }
    const QList<PopupEntry>& typeEntries() const { return mTypeEntries; }
    int categoryIndex() const { return mCategoryIndex; }
    int typeIndex() const { return mTypeIndex; }
    // Choosing an edit entry is refused here (false): the window runs the editor and
    // goes back to the entry that was selected when the popup opened.
    bool selectCategoryIndex(int index);
    bool selectTypeIndex(int index);
    // Selects the entry with that UID; a null or unknown UID selects entry 0. False when not found.
    bool selectCategoryUID(const QString& uid);
    bool selectTypeUID(const QString& uid);
    // Selects the entry whose bare name equals the name; "All ..." or no match select entry 0.
    bool selectCategoryName(const QString& name);
    bool selectTypeName(const QString& name);

    // ---- The list view cache ----
    // Rebuilds (recreate) or returns the list view's index list.
    const QList<int>& itemsForSelectedCategoryAndType(bool recreate);
    int rowCount(); // rebuilds; 0 while the lists are disabled
    const QList<int>& cachedIndexes() const { return mListIndexes; }
    QVariantMap itemAtRow(int row) const; // empty beyond the cached list
    int listIndexAtRow(int row) const;    // -1 beyond the cached list

    // ---- Selection (list view rows) ----
    void setSelectedRows(QList<int> rows);
    const QList<int>& selectedRows() const { return mSelectedRows; }
    // The selected records, by list index and record unique ID, to find them
    // again after the list is rebuilt (sorted, searched, reloaded).
    struct RecordKey {
        int listIndex = -1;
        QVariant uniqueID;
    };
    QList<RecordKey> selectedRecords() const;
    // The rows of the rebuilt list that hold those records; a record no longer listed is left out.
    QList<int> rowsOfRecords(const QList<RecordKey>& records) const;

    // ---- Queries ----
    QString selectedCategoryUID() const;  // null for "All Categories"
    QString selectedTypeUID() const;      // null for "All Types"
    QString popupTypeUID() const;         // the type popup's choice whatever the mode
    QString selectedCategoryName() const; // the bare name; "All Categories" for entry 0
    QString selectedTypeName() const;
    // Outside list view: by Field 1 ascending; in list view by the sort, none without one.
    std::optional<QList<int>> sortedItemsForListView() const;
    // The one selected record and its list index.
    std::optional<QVariantMap> itemPropertiesForTableViewSelectedRow(int* listIndex = nullptr) const;
    QString typeUIDForTableViewSelectedRow(int* listIndex = nullptr) const;
    QList<int> indexSetForExporting(bool all) const;

    // The fields of a new record: category and type by name and UID, never a popup title.
    QVariantMap newRecordTemplate() const;

    // ---- Cells ----
    // Header title of a field column ("3".."12") after the selected type's field names.
    QString fieldColumnTitle(int column) const;
    // Text of a cell of the list; image columns answer "" (the model draws them).
    QString cellText(int row, int column) const;
    // Value for printing: the notes in full; masked fields as the list shows them.
    QString printText(int row, int column) const;
    static QString formatModificationDate(const QString& stored);

private:
    QList<PopupEntry> buildEntries(const QVariantList& list, bool categories, bool withTotal) const;
    int countFor(bool category, const QString& uid) const;
    QString fieldText(const QVariantMap& item, int column, bool mask) const;

    const RecordListService& mService;
    DisplayMode mMode = DisplayMode::List;
    QString mSearch;
    std::optional<ListSort> mSort = ListSort{};
    bool mMasked = false;
    bool mListsEnabled = false;
    bool mLocked = false;
    QList<PopupEntry> mCategoryEntries;
    QList<PopupEntry> mTypeEntries;
    int mCategoryIndex = 0;
    int mTypeIndex = 0;
    QList<int> mListIndexes;
    QString mShownTypeUID; // the one type the list shows under "All Types", else empty
    bool mListBuilt = false;
    QList<int> mSelectedRows;
    const ViewSelection* mColumnSelection = nullptr;
    const ViewSelection* mTreeSelection = nullptr;
    const ViewSelection* viewSelection() const {
        return mMode == DisplayMode::Column ? mColumnSelection
               : mMode == DisplayMode::Tree ? mTreeSelection
                                            : nullptr;
    }
};

} // namespace kv
