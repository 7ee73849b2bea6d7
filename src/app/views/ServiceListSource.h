#pragma once
// The record lists' questions answered from the service's item, type and
// category lists through the service's search and sort.
#include "app/views/RecordListService.h"
#include "service/ItemStore.h"
#include "service/RecordSearch.h"

#include <functional>

namespace kv {

class ServiceListSource : public RecordListService {
public:
    using ListProvider = std::function<QVariantList()>;
    // The lists are read where they are and must outlive this object. The
    // providers give the categories and types sorted for the popups; without
    // them the lists are sorted here by name, case ignored, Unfiled last.
    ServiceListSource(const QVariantList& items, const QVariantList& types, const QVariantList& categories,
                      ListProvider sortedCategories = {}, ListProvider sortedTypes = {});
    // Over the service's compact item list: searches and counts scan it without dictionaries.
    ServiceListSource(const ItemStore& items, const QVariantList& types, const QVariantList& categories,
                      ListProvider sortedCategories = {}, ListProvider sortedTypes = {});

    QVariantList categories() const override;
    QVariantList types() const override;
    QList<int> itemsOf(const QString& categoryUID, const QString& typeUID,
                       const QString& searchString) const override;
    QList<int> sortedItemsOf(const QString& categoryUID, const QString& typeUID, const QString& searchString,
                             int sortColumn, bool ascending) const override;
    QVariantMap item(int listIndex) const override;
    QHash<QString, int> countsBy(bool byCategory, const QString& categoryUID,
                                 const QString& searchString) const override;
    QVariantMap typeProperties(const QString& uid) const override;
    QString typeNameWithUID(const QString& uid) const override;
    QString categoryNameWithUID(const QString& uid) const override;

    static QVariantList sortedByName(const QVariantList& list);

private:
    const QVariantList* mList = nullptr;
    const ItemStore* mStore = nullptr;
    const QVariantList& mTypes;
    const QVariantList& mCategories;
    ListProvider mSortedCategories;
    ListProvider mSortedTypes;
    RecordSearch mSearch;
};

} // namespace kv
