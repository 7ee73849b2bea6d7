// Items: adding, replacing and deleting records through the item list.
#include "service/KevrolinDataBaseWrapper.h"

#include "core/CKevrolinDatabase.h"
#include "platform/DictionaryKeys.h"
#include "platform/DistributedNotice.h"
#include "platform/Localization.h"

#include <QFile>

#include <algorithm>

namespace kv {

quint16 KevrolinDataBaseWrapper::recordIndexOfItem(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= mrecordIndexes.size())
        return kDBNoIndex;
    return mrecordIndexes[static_cast<std::size_t>(index)];
}

DBRecord* KevrolinDataBaseWrapper::getDBrecordFromIndex(int index) const {
    if (!mdataBase)
        return nullptr;
    std::uint16_t mapIndex = recordIndexOfItem(index);
    DBRecord* record = nullptr;
    if (!mdataBase->GetNextRecordInTypeAndCategory(mapIndex, kAllCategories, kAllCategories, &record))
        return nullptr;
    return record;
}

DBRecord* KevrolinDataBaseWrapper::createNewRecord(QVariantMap& item) {
    return createNewDBRecord(item, nullptr);
}

DBRecord* KevrolinDataBaseWrapper::replaceRecord(DBRecord* record, QVariantMap& item) {
    return createNewDBRecord(item, record);
}

void KevrolinDataBaseWrapper::deleteRecordFromDB(DBRecord* record) {
    if (mdataBase && record)
        mdataBase->DeleteRecord(record);
}

int KevrolinDataBaseWrapper::addNewItem(const QVariantMap& given) {
    if (given.isEmpty() || !mdataBase || isReadOnly())
        return kBadArgument;
    QVariantMap item = given;
    // An item whose names do not match its UIDs is filed under Unfiled.
    if (item.value(keys::kType).toString() != typeNameWithUID(item.value(keys::kTypeUID).toString())) {
        item.insert(QString(keys::kType), localized("Unfiled"));
        item.insert(QString(keys::kTypeUID), QLatin1String(kUnfiledUID));
    }
    if (item.value(keys::kCategory).toString() !=
        categoryNameWithUID(item.value(keys::kCategoryUID).toString())) {
        item.insert(QString(keys::kCategory), localized("Unfiled"));
        item.insert(QString(keys::kCategoryUID), QLatin1String(kUnfiledUID));
    }
    // A new record always gets its own unique ID.
    item.remove(keys::kPalmUID);
    item.remove(keys::kRecordUniqueID);
    // The attachment is stored by its own step once the record exists.
    item.remove(keys::kAttachment);

    DBRecord* record = createNewRecord(item);
    if (!record)
        return kBadArgument;
    mrecordIndexes.push_back(mdataBase->GetRecordIndex(record));
    mitems.append(item);
    return saveToDataBase();
}

int KevrolinDataBaseWrapper::replaceItem(QVariantMap& item, int index) {
    if (item.isEmpty() || isReadOnly())
        return kBadArgument;
    DBRecord* record = getDBrecordFromIndex(index);
    if (!record || index >= mitems.size())
        return kBadArgument;
    const QString previousTitle = mitems.at(index).toMap().value(keys::kField1).toString();
    int result = kSuccess;
    if (replaceRecord(record, item)) {
        logEvent(QStringLiteral("Modify Record"), previousTitle);
        mitems[index] = item;
        result = saveToDataBase();
    }
    return result;
}

int KevrolinDataBaseWrapper::removeItemWithoutSaving(int index) {
    if (index < 0 || index >= mitems.size())
        return kBadArgument;
    DBRecord* record = getDBrecordFromIndex(index);
    if (!record)
        return kBadArgument;
    const QVariantMap item = mitems.at(index).toMap();
    const quint32 uniqueID = record->UniqueID();
    deleteRecordFromDB(record);
    // The record is marked deleted before its attachment goes, so a crash
    // between the two leaves an orphan file rather than a record without one.
    if (item.contains(keys::kAttachment) && !isReadOnly())
        QFile::remove(attachmentFilePath(uniqueID));
    if (!isReadOnly())
        postNotice(QLatin1String(kNoticeRecordDeleted), {index});
    logEvent(QStringLiteral("Delete Record"), item.value(keys::kField1).toString());
    mitems.removeAt(index);
    mrecordIndexes.erase(mrecordIndexes.begin() + index);
    return kSuccess;
}

int KevrolinDataBaseWrapper::removeItemAtIndex(int index) {
    if (const int result = removeItemWithoutSaving(index); result != kSuccess)
        return result;
    return saveToDataBase();
}

int KevrolinDataBaseWrapper::removeItemsAtIndexes(QList<int> indexes) {
    std::sort(indexes.begin(), indexes.end(), std::greater<int>());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    bool any = false;
    int result = kSuccess;
    for (const int index : indexes) {
        if (removeItemWithoutSaving(index) == kSuccess)
            any = true;
        else
            result = kBadArgument;
    }
    if (any) {
        if (const int saved = saveToDataBase(); saved != kSuccess)
            return saved;
    }
    return result;
}

} // namespace kv
