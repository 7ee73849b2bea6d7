/*
 * Forwards each merge call to the wrapped handheld engine and returns its answer, so result codes
 * keep the engine's meaning. Added and replaced items, and removed records, arrive as dictionaries
 * and are first turned into model objects by the same engine; categories and types are deleted by
 * UID alone. Only a reference is held, so the engine must outlive this object. A merge opens the
 * change set before its first write, then ends it by commit or rollback.
 */
#include "sync/KVLDataBaseDevice.h"

#include "handheld/KVLDataBase.h"

namespace kv {

namespace {

// Bridges the engine's standard vector to the Qt list the interface returns; order and duplicates
// stay, and an empty vector gives an empty list.
QList<quint32> toList(const std::vector<std::uint32_t>& ids) {
    return QList<quint32>(ids.begin(), ids.end());
}

} // namespace

QList<quint32> KVLDataBaseDevice::readAllDeletedRecordsFromDB() {
    return toList(mDataBase.readAllDeletedRecordsFromDB());
}

QStringList KVLDataBaseDevice::readAllDeletedCategoriesFromDB() {
    return mDataBase.readAllDeletedCategoriesFromDB();
}

QStringList KVLDataBaseDevice::readAllDeletedTypesFromDB() {
    return mDataBase.readAllDeletedTypesFromDB();
}

QList<quint32> KVLDataBaseDevice::attachmentModifiedRecordDUIDs() {
    return toList(mDataBase.attachmentModifiedRecordDUIDs());
}

int KVLDataBaseDevice::deleteCategoriesWithUIDS(const QStringList& uids) {
    return mDataBase.deleteCategoriesWithUIDS(uids);
}

int KVLDataBaseDevice::deleteTypesWithUIDS(const QStringList& uids) {
    return mDataBase.deleteTypesWithUIDS(uids);
}

int KVLDataBaseDevice::addRecord(const QVariantMap& record) {
    return mDataBase.addRecord(mDataBase.createRecordFromDefaultDictionary(record));
}

int KVLDataBaseDevice::replaceRecordForMobileDevice(const QVariantMap& record) {
    return mDataBase.replaceRecordForMobileDevice(mDataBase.createRecordFromDefaultDictionary(record));
}

// Needs the whole record dictionary, not just an ID, because the engine's removal takes a record
// object.
int KVLDataBaseDevice::removeRecordWhileSync(const QVariantMap& record) {
    return mDataBase.removeRecordWhileSync(mDataBase.createRecordFromDefaultDictionary(record));
}

int KVLDataBaseDevice::addCategory(const QVariantMap& category) {
    return mDataBase.addCategory(mDataBase.createCategoryFromDefaultDictionary(category));
}

int KVLDataBaseDevice::replaceCategory(const QVariantMap& category) {
    return mDataBase.replaceCategory(mDataBase.createCategoryFromDefaultDictionary(category));
}

int KVLDataBaseDevice::addType(const QVariantMap& type) {
    return mDataBase.addType(mDataBase.createTypeFromDefaultDictionary(type));
}

int KVLDataBaseDevice::replaceType(const QVariantMap& type) {
    return mDataBase.replaceType(mDataBase.createTypeFromDefaultDictionary(type));
}

bool KVLDataBaseDevice::beginMergeChanges() {
    return mDataBase.beginChangeSet();
}

bool KVLDataBaseDevice::commitMergeChanges() {
    return mDataBase.commitChangeSet();
}

void KVLDataBaseDevice::rollbackMergeChanges() {
    mDataBase.rollbackChangeSet();
}

} // namespace kv
