#pragma once
// The device side of a phone merge as the merge speaks to it: its deleted
// lists and the changes the merge makes, in the dictionary form of the
// snapshots. The handheld engine answers through KVLDataBaseDevice; the
// BlackBerry and Windows Phone exchange file brings its own.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kv {

class SyncDeviceDatabase {
public:
    virtual ~SyncDeviceDatabase() = default;

    virtual QList<quint32> readAllDeletedRecordsFromDB() = 0;
    virtual QStringList readAllDeletedCategoriesFromDB() = 0;
    virtual QStringList readAllDeletedTypesFromDB() = 0;
    virtual QList<quint32> attachmentModifiedRecordDUIDs() = 0;

    virtual int deleteCategoriesWithUIDS(const QStringList& uids) = 0;
    virtual int deleteTypesWithUIDS(const QStringList& uids) = 0;
    virtual int addRecord(const QVariantMap& record) = 0;
    virtual int replaceRecordForMobileDevice(const QVariantMap& record) = 0;
    virtual int removeRecordWhileSync(const QVariantMap& record) = 0;
    virtual int addCategory(const QVariantMap& category) = 0;
    virtual int replaceCategory(const QVariantMap& category) = 0;
    virtual int addType(const QVariantMap& type) = 0;
    virtual int replaceType(const QVariantMap& type) = 0;

    // The changes of one merge form one unit: begun before the first change,
    // committed after the last; a merge that stops between leaves the device
    // database as it was. False when the unit could not be begun or committed.
    virtual bool beginMergeChanges() = 0;
    virtual bool commitMergeChanges() = 0;
    virtual void rollbackMergeChanges() = 0;
};

} // namespace kv
