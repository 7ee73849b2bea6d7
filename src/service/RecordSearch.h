#pragma once
// The item searches and the column sort of the database service, over the
// service's own lists. The service object keeps one and forwards its search
// operations here; nothing is cached between searches, so a search always
// sees the lists as they are.
#include "service/MVIndexSet.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <vector>

namespace kv {

class ItemStore;

// The list columns, whose numbers are also the sort columns and the stored sort key.
enum ListColumn : int {
    kIconColumnIdentifier = 0,
    kTypeColumnIdentifier = 1,
    kCategoryColumnIdentifier = 2,
    kField1ColumnIdentifier = 3, // "Field 1" .. "Field 9" are 3 .. 11
    kField10ColumnIdentifier = 12,
    kNotesColumnIdentifier = 13,
    kAttachmentColumnIdentifier = 14,
};

class RecordSearch {
public:
    using Clock = std::function<QDateTime()>;

    // One row per taken item while sorting.
    struct SortRow {
        QString sortString;  // the value for every column but 12
        qint64 sortDate = 0; // column 12: milliseconds since the epoch
        bool isDate = false;
        std::uint32_t itemIndex = 0;
        QString secondarySorting; // "Field 1" in lower case, case-folded
    };

    // The lists are read where they are, never copied; they must outlive this object.
    // The clock gives "now" for a modification date that does not read as a date.
    RecordSearch(const QVariantList& items, const QVariantList& types, const QVariantList& categories,
                 Clock clock = {});
    // The same over the service's compact item list: a search scans the values folded at load.
    RecordSearch(const ItemStore& items, const QVariantList& types, const QVariantList& categories,
                 Clock clock = {});

    // How many items of the category (null: any) match the search, by category UID
    // (byCategory) or by type UID, in one pass.
    QHash<QString, int> countsBy(bool byCategory, const QString& categoryUID, const QString& searchString) const;

    // A null category or type (QString()) means any; an empty or blank search text means every item.
    // Results are list indexes in ascending list order. Each answers 0.
    int itemsOfCategory(const QString& categoryUID, const QString& searchString,
                        MVIndexSet& itemsIndexes) const;
    // Limited to items whose "RecordUniqueID" as decimal text is in uniqueIDs.
    int itemsOfCategoryInUIDs(const QString& categoryUID, const QString& searchString,
                              const QStringList& uniqueIDs, MVIndexSet& itemsIndexes) const;
    int itemsOfCategory(const QString& categoryUID, const QString& typeUID, const QString& searchString,
                        MVIndexSet& itemsIndexes) const;
    // The same items ordered by a list column ("0".."14" as numbers); descending is the exact
    // reverse of ascending, tie-break included. An unknown column sorts every row as equal.
    int itemsOfCategory(const QString& categoryUID, const QString& typeUID, const QString& searchString,
                        int sortColumnID, bool orderAscending, MVIndexSet& itemsIndexes) const;
    // 3 with an empty list for a null type.
    int itemsOfType(const QString& typeUID, MVIndexSet& itemsIndexes) const;

    // Appends the sort row of one item.
    void addSearchItemWithIndex(std::uint32_t index, std::vector<SortRow>& rows, int columnID) const;

    // The name of a type or category UID; an unknown UID gives the Unfiled entry's name.
    QString typeNameWithUID(const QString& uid) const;
    QString categoryNameWithUID(const QString& uid) const;

    // The row order: sort value, then "Field 1", both case ignored (rows hold case-folded keys).
    // True when a sorts before b.
    static bool sortItemArray(const SortRow& a, const SortRow& b);

private:
    void addSortRow(std::uint32_t index, std::vector<SortRow>& rows, int columnID,
                    const QHash<QString, QString>* typeNames, const QHash<QString, QString>* categoryNames,
                    qint64 now) const;
    template <typename Take>
    void collect(const QString& categoryUID, const QString& typeUID, const QString& searchString,
                 Take&& take) const;
    static QHash<QString, QString> namesByUID(const QVariantList& list);
    // A type's or category's name lower-cased, from the names looked up for a sort when given.
    QString lowerName(const QHash<QString, QString>* names, const QString& uid, bool category) const;
    static QString nameIn(const QVariantList& list, const QString& uid);
    qsizetype itemCount() const;
    QVariantMap itemAt(qsizetype i) const;
    std::uint32_t uniqueIDAt(qsizetype i) const;
    QString uidAt(qsizetype i, bool category) const;

    // Over the compact list: which items match the last search text, and the
    // ascending order of every item by the last sort column, kept while the
    // items do not change. A keystroke scans the items once; the list, its
    // order and the popup counts are read from that result.
    const std::vector<char>& textMatches(const QString& searchString) const;
    const std::vector<std::uint32_t>* cachedOrder(int sortColumnID) const;
    mutable QString mMatchText;
    mutable std::uint64_t mMatchGeneration = ~std::uint64_t{0};
    mutable std::vector<char> mMatched;
    mutable int mOrderColumn = -1;
    mutable std::uint64_t mOrderGeneration = ~std::uint64_t{0};
    mutable std::vector<std::uint32_t> mOrder;

    const QVariantList* mList = nullptr;
    const ItemStore* mStore = nullptr;
    const QVariantList& mTypes;
    const QVariantList& mCategories;
    Clock mClock;
};

} // namespace kv
