/*
 * Answers the record lists' questions by passing searches, sorting, counts and name lookups to one
 * search object built over the same lists. Items come either from a list of dictionaries or from a
 * compact store, depending on the constructor, and single items are read from whichever was given.
 * Index sets from the search are converted to plain lists in the order they arrive, which is how a
 * sort order reaches the caller.
 */
#include "app/views/ServiceListSource.h"

#include "platform/DictionaryKeys.h"

#include <algorithm>

namespace kv {

namespace {

QList<int> toList(const MVIndexSet& set) {
    QList<int> out;
    out.reserve(set.count());
    for (std::uint32_t i : set.indeces())
        out.append(static_cast<int>(i));
    return out;
}

bool isUnfiled(const QVariant& entry) {
    return entry.toMap().value(keys::kUID).toString() == QLatin1String("0000000000000000");
}

} // namespace

// Sets mList and leaves mStore null; the other constructor does the reverse, and item() relies on
// exactly one of them being set.
ServiceListSource::ServiceListSource(const QVariantList& items, const QVariantList& types,
                                     const QVariantList& categories, ListProvider sortedCategories,
                                     ListProvider sortedTypes)
    : mList(&items), mTypes(types), mCategories(categories), mSortedCategories(std::move(sortedCategories)),
      mSortedTypes(std::move(sortedTypes)), mSearch(items, types, categories) {}

ServiceListSource::ServiceListSource(const ItemStore& items, const QVariantList& types,
                                     const QVariantList& categories, ListProvider sortedCategories,
                                     ListProvider sortedTypes)
    : mStore(&items), mTypes(types), mCategories(categories), mSortedCategories(std::move(sortedCategories)),
      mSortedTypes(std::move(sortedTypes)), mSearch(items, types, categories) {}

// Replaces the base class version, which would fetch a dictionary for each matching item just to
// read its UID.
QHash<QString, int> ServiceListSource::countsBy(bool byCategory, const QString& categoryUID,
                                                const QString& searchString) const {
    return mSearch.countsBy(byCategory, categoryUID, searchString);
}

QVariantList ServiceListSource::sortedByName(const QVariantList& list) {
    QVariantList sorted = list;
    // The stable sort keeps entries whose names differ only in case in their original order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QVariant& a, const QVariant& b) {
        // When just one of the two is Unfiled, the other goes first whatever the names: "Zoo",
        // Unfiled, "bank" becomes "bank", "Zoo", Unfiled.
        if (isUnfiled(a) != isUnfiled(b))
            return isUnfiled(b);
        return QString::compare(a.toMap().value(keys::kName).toString(),
                                b.toMap().value(keys::kName).toString(), Qt::CaseInsensitive) < 0;
    });
    return sorted;
}

QVariantList ServiceListSource::categories() const {
    // A provider, when given, is called on each request and its order is used as it comes, without
    // sorting again here.
    return mSortedCategories ? mSortedCategories() : sortedByName(mCategories);
}

QVariantList ServiceListSource::types() const {
    return mSortedTypes ? mSortedTypes() : sortedByName(mTypes);
}

QList<int> ServiceListSource::itemsOf(const QString& categoryUID, const QString& typeUID,
                                      const QString& searchString) const {
    MVIndexSet set;
    mSearch.itemsOfCategory(categoryUID, typeUID, searchString, set);
    return toList(set);
}

QList<int> ServiceListSource::sortedItemsOf(const QString& categoryUID, const QString& typeUID,
                                            const QString& searchString, int sortColumn,
                                            bool ascending) const {
    MVIndexSet set;
    mSearch.itemsOfCategory(categoryUID, typeUID, searchString, sortColumn, ascending, set);
    return toList(set);
}

QVariantMap ServiceListSource::item(int listIndex) const {
    if (mStore)
        return mStore->map(listIndex);
    // An index outside the list gives an empty map, as the interface promises, instead of reaching
    // at() with a bad position.
    return listIndex >= 0 && listIndex < mList->size() ? mList->at(listIndex).toMap() : QVariantMap();
}

QVariantMap ServiceListSource::typeProperties(const QString& uid) const {
    // A linear scan over the unsorted types; the first entry with the UID wins.
    for (const QVariant& t : mTypes) {
        const QVariantMap m = t.toMap();
        if (m.value(keys::kUID).toString() == uid)
            return m;
    }
    return {};
}

QString ServiceListSource::typeNameWithUID(const QString& uid) const {
    return mSearch.typeNameWithUID(uid);
}

QString ServiceListSource::categoryNameWithUID(const QString& uid) const {
    return mSearch.categoryNameWithUID(uid);
}

} // namespace kv
