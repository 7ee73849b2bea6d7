#pragma once
// The record file: opening the current user's file (or one that is missing
// or unreadable), reading its lists, saving, its password and the markers a
// sync reads (deleted and edited records, categories and types).
#include "service/wrapper/WrapperUsers.h"

namespace kv {

class WrapperRecordFile : public WrapperUsers {
public:
    // ---- The record file and its lists ----
    static constexpr int kNotFound = -1;
    static constexpr char kUnfiledUID[] = "0000000000000000";
    static constexpr char kWebLoginsUID[] = "0000000000000012";
    static constexpr char kNoticeRecordDeletedIndex[] = "KVRLDBRecordDeletedIndex";

    // The process's service: made on first use with the standard store, then init.
    static KevrolinDataBaseWrapper& SharedKevrolinDataBaseWrapper();
    // Loads the users and opens the current user's record file; a later change
    // of the current user opens that user's file.
    void init();
    // Writable unless this read-write service had to open the record file read-only.
    RecordFileAccess recordFileAccess() const { return mRecordFileAccess; }
    // Why the current user's existing record file could not be opened (0 when it was, or there is none).
    int recordFileLoadError() const { return mRecordFileLoadError; }
    // What to tell the user about it; empty while the file is writable.
    QString recordFileAccessMessage() const;

    // Opens the user's record file. A missing one is made afresh (with the
    // default categories and types) only for a user who never had one; for any
    // other user nothing is written and missingRecordFile() names it until a
    // restore or createMissingRecordFile() puts a file there.
    void readDatabaseFromUser(const QString& userName);
    // Whether the user once had a record file that is not there now (only a look).
    bool recordFileMissingForUser(const QString& userName) const;
    // The current user's record file when it is gone and he once had one; empty otherwise.
    const QString& missingRecordFile() const { return mMissingRecordFile; }
    // Makes the new record file the user chose in place of his missing one,
    // under the password he chose with it (empty: none), and opens it. The
    // file is built beside and given its name only once it has that password,
    // so nothing lies in its place before. 0 or the file's error.
    int createMissingRecordFile(const QString& password = QString());
    // Removes a record file made in this session that holds no records (the
    // user went no further than the panel that follows its creation). With
    // `forget` its lock file goes too, so the next start takes the user for
    // one who never had a record file. True when the file is gone.
    bool discardNewRecordFile(bool forget);
    // Opens the record file at the path; loads the lists unless it has a password.
    void reloadDataFromDB(const QString& path);
    void reloadData();
    void reloadRecordsFromDB();
    // Categories, types (each list ending with "Unfiled"), then the records.
    void readListsAndRecordsFromDB();
    void readAllCategoriesFromDB();
    void readAllTypesFromDB();
    void readAllRecordsFromDB();
    // The items as dictionaries, each built when it is read.
    const ItemStore& mItems() const { return mitems; }
    const QVariantList& mCategories() const { return mcategories; }
    const QVariantList& mTypes() const { return mtypes; }
    void cleanUPDS();
    void cleanUpAll();
    // Before the process ends without freeing memory: saves the record file if
    // anything changed, wipes the decrypted records, the key and the sync
    // password, and waits for icon work in progress. The lists are unusable afterwards.
    void finishForExit();
    CKevrolinDatabase* database() const { return mdataBase.get(); }
    // The open record file's path (empty when none).
    QString databasePath() const;

    // Saves and posts "KVRLDBModified". 0, or the record file's error (the
    // notice is then not posted).
    int saveToDataBase();
    // The same; onSaved runs once the save succeeded, before the modified notice.
    int saveToDataBase(const std::function<void()>& onSaved);
    // Sets (empty: removes) the open file's password, saves, posts
    // "DefaultUserChanged". 0, kBadArgument without an unlocked file, or the save's error.
    int storePassword(const QString& password);
    // True when it is the open file's password; the file then keeps it as its key
    // and the lists are read. A wrong password changes nothing.
    bool decryptWrapperWithPassword(const QString& password);
    bool hasPasswordDB(const QString& path = QString()) const;
    bool doesPasswordMatch(const QString& path, const QString& password);
    // Saves and closes the record file (kept in memory); 0 or the save's error.
    int closeDatabaseFile();
    // 0, kBadArgument for a wrong password, kNotCreated when the file cannot be reopened.
    int reOpenDatabaseFile(const QString& password = QString());
    QString generatePasswordWith(quint16 flags, int length) const;

    static void savePasswordForSync(const QString& password);
    static void clearSyncPassword();
    static QString passwordForSync();
    QList<quint32> readAllDeletedRecordsFromDB() const;
    QList<quint32> readAllEditedRecordsFromDB() const;
    QStringList deletedCategories() const;
    QStringList deletedTypes() const;
    QStringList editedCategories() const;
    QStringList editedTypes() const;

    // Imports the sample records into the open record file (under its current
    // password) and reloads the lists: 0, or the importer's code.
    int installSampleRecords();
    // Where "DB.plist" is read from; the built-in resource by default.
    void setDefaultContentPath(const QString& path) { mDefaultContentPath = path; }
    static QString defaultContentResourcePath();

protected:
    using WrapperUsers::WrapperUsers;

    bool loadDefaultContent(QVariantList* categories, QVariantList* types) const;
    // Removes what killed backups left in the current user's backup folder.
    void sweepBackupFolder();
    // Saves (when anything changed) and closes the record file object.
    void dropRecordFile();
    void installRecordFileHooks();
    void recordFileMoved(const QString& newPath);
    bool hadRecordFile(const QString& userName, const QString& recordPath) const;
    void createRecordFileAt(const QString& path);
};

} // namespace kv
