#pragma once
// The handheld engine as the device side of a merge: dictionaries become the
// engine's model objects before they reach it, and one merge's changes run
// in one change set of the engine.
#include "sync/SyncDeviceDatabase.h"

namespace kv {

class KVLDataBase;

class KVLDataBaseDevice : public SyncDeviceDatabase {
public:
    explicit KVLDataBaseDevice(KVLDataBase& database) : mDataBase(database) {}

    KVLDataBase& database() const { return mDataBase; }

    QList<quint32> readAllDeletedRecordsFromDB() override;
    QStringList readAllDeletedCategoriesFromDB() override;
    QStringList readAllDeletedTypesFromDB() override;
    QList<quint32> attachmentModifiedRecordDUIDs() override;

    int deleteCategoriesWithUIDS(const QStringList& uids) override;
    int deleteTypesWithUIDS(const QStringList& uids) override;
    int addRecord(const QVariantMap& record) override;
    int replaceRecordForMobileDevice(const QVariantMap& record) override;
    int removeRecordWhileSync(const QVariantMap& record) override;
    int addCategory(const QVariantMap& category) override;
    int replaceCategory(const QVariantMap& category) override;
    int addType(const QVariantMap& type) override;
    int replaceType(const QVariantMap& type) override;

    bool beginMergeChanges() override;
    bool commitMergeChanges() override;
    void rollbackMergeChanges() override;

private:
    KVLDataBase& mDataBase;
};

} // namespace kv
