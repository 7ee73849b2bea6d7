// Searches, sorts and smart lists of the database service, over its own lists.
#include "service/KevrolinDataBaseWrapper.h"

#include "platform/DictionaryKeys.h"
#include "service/FilterAdditions.h"
#include "service/RecordSearch.h"
#include "service/SmartLists.h"

#include <QSet>

#include <algorithm>

namespace kv {

// ---- Searches and sorts ----

int WrapperRecords::itemsOfCategory(const QString& categoryUID, const QString& searchString,
                                    MVIndexSet& itemsIndexes) const {
    return mSearch->itemsOfCategory(categoryUID, searchString, itemsIndexes);
}

int WrapperRecords::itemsOfCategoryInUIDs(const QString& categoryUID, const QString& searchString,
                                          const QStringList& uniqueIDs, MVIndexSet& itemsIndexes) const {
    return mSearch->itemsOfCategoryInUIDs(categoryUID, searchString, uniqueIDs, itemsIndexes);
}

int WrapperRecords::itemsOfCategory(const QString& categoryUID, const QString& typeUID,
                                    const QString& searchString, MVIndexSet& itemsIndexes) const {
    return mSearch->itemsOfCategory(categoryUID, typeUID, searchString, itemsIndexes);
}

int WrapperRecords::itemsOfCategory(const QString& categoryUID, const QString& typeUID,
                                    const QString& searchString, int sortColumnID, bool orderAscending,
                                    MVIndexSet& itemsIndexes) const {
    return mSearch->itemsOfCategory(categoryUID, typeUID, searchString, sortColumnID, orderAscending,
                                    itemsIndexes);
}

int WrapperRecords::itemsOfType(const QString& typeUID, MVIndexSet& itemsIndexes) const {
    return mSearch->itemsOfType(typeUID, itemsIndexes);
}

QVariantList WrapperRecords::allTypesForCategory(const QString& categoryUID,
                                                 const QString& searchString) const {
    // Each type once, looked up by UID instead of scanning the type list per item.
    QHash<QString, qsizetype> typeAt;
    for (qsizetype i = 0; i < mtypes.size(); ++i) {
        const QString uid = mtypes.at(i).toMap().value(keys::kUID).toString();
        if (!typeAt.contains(uid))
            typeAt.insert(uid, i);
    }
    // The matching items from the compact list, then each type once in order of first use.
    MVIndexSet matching;
    mSearch->itemsOfCategory(categoryUID, QString(), searchString, matching);
    QSet<QString> taken;
    QVariantList result;
    for (const std::uint32_t index : matching.indeces()) {
        const QString typeUID = mitems.typeUIDOf(index);
        if (taken.contains(typeUID))
            continue;
        taken.insert(typeUID);
        const auto at = typeAt.constFind(typeUID);
        if (at != typeAt.constEnd())
            result.append(mtypes.at(*at));
    }
    std::stable_sort(result.begin(), result.end(), KevrolinDataBaseWrapper::sortCategoryOrTypesArray);
    return result;
}

// ---- Smart lists ----

QStringList WrapperRecords::recentlyViewedTypes() {
    return mSmartLists->recentlyViewedTypes();
}

QStringList WrapperRecords::recentlyModifiedTypes() {
    return mSmartLists->recentlyModifiedTypes();
}

void WrapperRecords::addRecentlyViewedRecord(const QString& uniqueID) {
    if (!isReadOnly())
        mSmartLists->addRecentlyViewedRecord(uniqueID);
}

void WrapperRecords::addRecentlyModifiedRecord(const QString& uniqueID) {
    if (!isReadOnly())
        mSmartLists->addRecentlyModifiedRecord(uniqueID);
}

QStringList WrapperRecords::mostViewedRecordsUIDs() const {
    return mSmartLists->mostViewedRecordsUIDs();
}

const QList<int>& WrapperRecords::mostViewedRecords() const {
    return mSmartLists->mostViewedRecords();
}

void WrapperRecords::addMostViewedRecord(int index, bool increment) {
    mSmartLists->addMostViewedRecord(index, increment);
}

void WrapperRecords::incrementViewCountofRecord(int index) {
    mSmartLists->incrementViewCountofRecord(index);
}

int WrapperRecords::getViewCountofRecord(int index) const {
    return mSmartLists->getViewCountofRecord(index);
}

void WrapperRecords::removeRecordFromSmartTypes(int index) {
    mSmartLists->removeRecordFromSmartTypes(index);
}

int WrapperRecords::saveSmartTypes() {
    return isReadOnly() ? kSuccess : mSmartLists->saveSmartTypes();
}

} // namespace kv
