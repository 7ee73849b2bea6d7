#pragma once
// Attachments and icons: one encrypted attachment file per record in "Files"
// beside the record file, and the built-in, Palm and custom icons.
#include "service/KVIconStore.h"
#include "service/wrapper/WrapperTypes.h"

namespace kv {

class WrapperAttachmentSupport;

class WrapperAttachments : public WrapperTypes {
public:
    // ---- Attachments: one encrypted file per record in "Files" beside the record file ----
    bool itemHasAttachment(int index) const;
    bool recordHasAttachment(DBRecord* record) const;
    QString attachmentName(int index) const;    // null when none
    QString attachmentPassKey(int index) const; // null when none
    // Null: all items.
    bool anyRecordHasAttachmentInIndexes(const MVIndexSet* indexes) const;
    // Encrypts the file as the item's attachment under a new pass key and
    // saves: the new file is staged beside the old one, the record naming the
    // new key is saved, and only then does the new file take the old one's
    // place, so the saved record's key always opens the file it names. 0; 3
    // for no such item; 7 when the file could not be stored, or the save's
    // error (the item keeps what it had; attachmentError() says why).
    int addAttachment(const QString& path, int index);
    // Gives the item a copy of the attachment file of the record "DUPRecID"
    // names, with its name and pass key, and saves. Codes as addAttachment.
    int dupAttachmentFromDict(const QVariantMap& attachment, int index);
    // Clears the record's attachment strings; the file is deleted by the next
    // save that succeeds (not saved here). Answers the current record (null
    // for no such item).
    DBRecord* removeAttachment(int index);
    // Removes the record's attachment and saves: 0 when stored, else the
    // save's error, after which the record holds its attachment again, as the
    // file does. `removed` says whether there was a record to remove it from.
    int deleteAttachmentAndSave(int index, bool* removed);
    // Writes the decrypted attachment (padding included) to the path.
    bool downloadAttachmentof(int index, const QString& path);
    // Copies the encrypted files into "Files" inside the folder (null: the whole folder).
    bool copyAttachmentsForRecords(const MVIndexSet* indexes, const QString& directory);
    bool deleteAllAttachments();
    static bool deleteDirectoryContents(const QString& folder);
    bool cleanupAttachmentFolder() const;
    QString completePathToAttachment(int index) const;
    QString completePathToAttachmentsWithRecordUID(const QString& hexText) const;
    // The attachment folder, made when missing (empty when it cannot be).
    QString pathToAttachment() const;
    // The folder beside the open record file, without making it; null when none is open.
    QString dbSyncAttachmentFolderPath() const;
    static QString getRandomPassKey();
    // Replaces string `stringIndex` of the record and stores it; the current record.
    DBRecord* insertString(const QString& text, DBRecord* record, int stringIndex);
    // "Field 10" of the item and string 9 of the record become now; the current record.
    DBRecord* updateRecordModificationTime(int index, DBRecord* record);
    static bool isAttachmentNeedSaving() { return true; }

    // ---- Icons (KevrolinDataBaseWrapper_Icons.cpp) ----
    // Built-in below 256, the record file's Palm icons 256 to 999, the current
    // user's custom icons from 1000 ("<data folder>/Icons/<n>.png").
    KVIcon getImageFromIconIndex(int number);
    KVIcon getSmallImageFromIconIndex(int number);
    QList<KVIcon> getExternalIcons();
    // Stores each readable image as a new custom icon of the current user on
    // the calling thread; "ExternalIconCreated" is iconStore()'s signal.
    QList<int> addCustomIconsFromImages(const QStringList& imagePaths);
    // The same on a worker thread. The user's folder is read here, on the
    // calling thread; the worker touches only that folder and the icon cache.
    void startAddingCustomIconsFromImages(const QStringList& imagePaths);
    QString customIconsFolder() const;
    KVIconStore& iconStore();

protected:
    using WrapperTypes::WrapperTypes;

    void updateIconSources();
    // The folder that holds the open record file (else the current user's).
    QString attachmentDataFolder() const;
    WrapperAttachmentSupport attachments() const;
    DBRecord* insertStrings(DBRecord* record, const QList<std::pair<int, QString>>& strings);
    bool stringsFit(DBRecord* record, const QList<std::pair<int, QString>>& strings);
    DBRecord* markRecord(DBRecord* record, quint8 mark);
    // Names the stored attachment in the record and the item, stamps and marks it.
    int attachStored(int index, const QString& name, const QString& passKey, const QVariantMap& entry);
    // Names a staged attachment in the item's record and saves; the staged
    // file is put in place by the save. A failed save puts the record and the
    // item back as they were and drops the staged file.
    int saveWithStagedAttachment(int index, quint32 uniqueID, const QString& name, const QString& passKey,
                                 const QVariantMap& entry);
    // After a successful save: staged files the saved records name go in
    // place, others go; files of attachments no saved record names go.
    void settleAttachments();
    // After the records were read: what a crash left half done in "Files".
    void recoverAttachmentFiles();
    DBRecord* liveRecordWithUniqueID(quint32 uniqueID) const;
    // The pass key the live record of that ID holds for its attachment; null when none.
    QString namedPassKey(quint32 uniqueID) const;
    QString attachmentNameOfRecord(DBRecord* record) const;
};

} // namespace kv
