#pragma once
// What the record lists of the main window ask of the database service. The
// application's adapter forwards to the service object; tests give a fake.
#include "platform/DictionaryKeys.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace kv {

class RecordListService {
public:
    virtual ~RecordListService() = default;

    // Category and type dictionaries sorted by name without regard to case, Unfiled included.
    virtual QVariantList categories() const = 0;
    virtual QVariantList types() const = 0;
    // List indexes of the items matching the filters, in list order. A null
    // category or type (QString()) means any; an empty search matches every item.
    virtual QList<int> itemsOf(const QString& categoryUID, const QString& typeUID,
                               const QString& searchString) const = 0;
    // The same items ordered by a list column ("0".."14" as numbers).
    virtual QList<int> sortedItemsOf(const QString& categoryUID, const QString& typeUID,
                                     const QString& searchString, int sortColumn, bool ascending) const = 0;
    // The item dictionary at a list index; empty when the index has no item.
    virtual QVariantMap item(int listIndex) const = 0;
    // The type dictionary of a UID; empty when there is none.
    virtual QVariantMap typeProperties(const QString& uid) const = 0;
    virtual QString typeNameWithUID(const QString& uid) const = 0;
    virtual QString categoryNameWithUID(const QString& uid) const = 0;

    // The popups' counts in one pass over the items: how many items of the
    // category (null: any) match the search, by category UID or by type UID.
    virtual QHash<QString, int> countsBy(bool byCategory, const QString& categoryUID,
                                         const QString& searchString) const {
        QHash<QString, int> counts;
        const QLatin1StringView key = byCategory ? keys::kCategoryUID : keys::kTypeUID;
        for (int index : itemsOf(categoryUID, QString(), searchString))
            ++counts[item(index).value(key).toString()];
        return counts;
    }
};

} // namespace kv
