#pragma once
// The device side of a BlackBerry or Windows Phone merge: the exchange file's
// categories, types and records held in memory as dictionaries, answering
// what the merge asks of a device database. The device's marks
// ("isDeleted", "isModified") take the place of journals. Nothing reaches a
// file until writeNewDatabase writes the reply.
#include "sync/KVLBlackBerryXMLParser.h"
#include "sync/SyncDeviceDatabase.h"
#include "sync/SyncSnapshot.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace kv {

class KVLBBDataBase : public SyncDeviceDatabase {
public:
    static constexpr char kDataBaseName[] = "KevrolinDataBase.xml";
    static constexpr int kUnfiledIconID = 24;

    KVLBBDataBase();
    ~KVLBBDataBase() override;

    // The exchange file inside a working folder.
    static QString databasePath(const QString& workingFolder);

    // The reader's prompt and size cap, used by initDataBaseWithPath.
    void setPasswordPrompt(BlackBerryPasswordPrompt* prompt) { mPrompt = prompt; }
    void setMaxFileBytes(qint64 bytes) { mMaxFileBytes = bytes; }
    // 0; 1 when there is no file at the path or it cannot be read whole
    // (lastError() says why).
    int initDataBaseWithPath(const QString& path);
    const QString& lastError() const { return mError; }
    KVLBlackBerryXMLParser* xmlParser() const { return mParser.get(); }

    bool isPassworEnabled() const;
    // Whether the crib was opened by the prompt (the argument plays no part).
    bool validatePassword(const QString& password = QString()) const;
    // 4 unless the crib was opened; else keys the cipher with the text, 0.
    int decryptUsingPassword(const QString& password);
    bool isSyncPassworValid() const;
    // Null when the device sent none.
    QString iPhoneUserName() const;
    QString iPhoneUserID() const;
    const QVariantMap& passwordInfo() const { return mPasswordInfo; }

    // Categories and types as held; the records the device did not mark
    // deleted (a record without the mark is left out too). The dictionaries
    // are this object's own.
    SyncSnapshot databaseContentCopy() const;
    const SyncItemList& categories() const { return mCategories; }
    const SyncItemList& types() const { return mTypes; }
    const SyncItemList& records() const { return mRecords; }

    QStringList readAllEditedCategoriesFromDB();
    QStringList readAllEditedTypesFromDB();
    QList<quint32> readAllEditedRecordsFromDB();
    QList<quint32> readAllDeletedRecordsFromDB() override;
    QStringList readAllDeletedCategoriesFromDB() override;
    QStringList readAllDeletedTypesFromDB() override;
    QList<quint32> attachmentModifiedRecordDUIDs() override { return {}; }

    int addCategory(const QVariantMap& category) override;
    int addType(const QVariantMap& type) override;
    int addRecord(const QVariantMap& record) override;
    int replaceCategory(const QVariantMap& category) override;
    int replaceType(const QVariantMap& type) override;
    int replaceRecordForMobileDevice(const QVariantMap& record) override;
    int removeRecordWhileSync(const QVariantMap& record) override;
    // 3 for the Unfiled UID or a dictionary without "UID"; the records of
    // the category (type) are moved to Unfiled.
    int removeCategory(const QVariantMap& category);
    int removeType(const QVariantMap& type);
    int deleteCategoriesWithUIDS(const QStringList& uids) override;
    int deleteTypesWithUIDS(const QStringList& uids) override;
    int setIconforUnfiled();
    // "RecordUniqueID" of every record with an "Attachment", in order.
    QList<quint32> readAllRecordsContainingAttachments();

    // Writes the snapshot as the reply in place of the file read: 0, or 1
    // when it could not be written (nothing in memory changes).
    int writeNewDatabase(const QVariantMap& snapshot);

    bool beginMergeChanges() override;
    bool commitMergeChanges() override;
    void rollbackMergeChanges() override;

private:
    static void presentAsUnfiledType(QVariantMap& record);
    static QStringList marked(const SyncItemList& list, const char* mark);

    QString mPath;
    std::unique_ptr<KVLBlackBerryXMLParser> mParser;
    SyncItemList mCategories;
    SyncItemList mTypes;
    SyncItemList mRecords;
    QVariantMap mPasswordInfo;
    std::unique_ptr<BlowfishWrapper> mBlowfishWrapper;
    BlackBerryPasswordPrompt* mPrompt = nullptr;
    qint64 mMaxFileBytes = KVLBlackBerryXMLParser::kDefaultMaxFileBytes;
    QString mError;
    struct Saved {
        QList<QVariantMap> categories, types, records;
    };
    std::optional<Saved> mSaved;
};

} // namespace kv
