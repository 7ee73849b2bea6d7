#pragma once
#include "platform/FolderTransfer.h"
#include "service/KVExchangeSupport.h"
#include "service/ItemStore.h"
#include "service/KVIconStore.h"
#include "service/MVIndexSet.h"

#include <QColor>
#include <QFileInfo>
#include <QDateTime>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

class MVUserDefaults;
class CKevrolinDatabase;
class EventLogSink;
class SampleRecordsImporter;
class RecordSearch;
class SmartLists;
class WrapperAttachmentSupport;
struct DBRecord;

// Sort column ("3" is Field 1) and direction of the record lists, stored as
// the dictionary {"key", "ascending"}.
struct SortDescriptor {
    QString key = QStringLiteral("3");
    bool ascending = true;
    bool operator==(const SortDescriptor&) const = default;
};

// The database service. This header holds what the users, per-user
// preferences and data-location feature groups need; the record-file part of
// the service adds its own members.
class KevrolinDataBaseWrapper {
public:
    // Result codes.
    static constexpr int kSuccess = 0;
    static constexpr int kNameExists = 1;
    static constexpr int kNoSuchUser = 2;
    static constexpr int kBadArgument = 3;
    static constexpr int kNotCreated = 7; // also: the preferences or a folder could not be written or moved
    // The record file was opened read-only (another Kevrolin holds it, or it cannot be
    // written): what would write beside it for this session (a backup) is refused.
    static constexpr int kRecordFileReadOnly = 11;

    // Per-user keys.
    static constexpr char kUserName[] = "UserName";
    static constexpr char kAutoLock[] = "AutoLock";
    static constexpr char kLockTime[] = "LockTime";
    static constexpr char kSafariPlugInLockTime[] = "SafariPlugInLockTime";
    static constexpr char kAutoSubmit[] = "AutoSubmit";
    static constexpr char kSafariPlugInAutoSubmit[] = "SafariPlugInAutoSubmit";
    static constexpr char kFont[] = "Font";
    static constexpr char kColor[] = "Color";
    static constexpr char kColumnListInView[] = "ColumnListInView";
    static constexpr char kDataBaseLocation[] = "DataBaseLocation";
    static constexpr char kBackupLocation[] = "BackupLocation";
    static constexpr char kColumnDescriptor[] = "ColumnDescriptor";
    static constexpr char kPasswordGeneratorFlags[] = "passwordGeneratorFlags";
    static constexpr char kNumberOfAttempts[] = "Number of attempts";
    static constexpr char kBackUpID[] = "BackUpID";
    static constexpr char kBackUpData[] = "BackUpData";
    static constexpr char kBackDataDays[] = "BackDataDays";
    static constexpr char kNextAutoBackUpDate[] = "NextAutoBackUpDate";
    static constexpr char kRecentSearches[] = "RecentSearches";
    static constexpr char kSelectedCategory[] = "SelectedCategory";
    static constexpr char kSelectedType[] = "SelectedType";
    static constexpr char kSelectedCategoryUID[] = "SelectedCategoryUID";
    static constexpr char kSelectedTypeUID[] = "SelectedTypeUID";
    static constexpr char kMainWindowFrame[] = "MainWindowFrame";
    static constexpr char kColumnWidthDetails[] = "ColumnWidthDetails";
    static constexpr char kDataSynchDetails[] = "DataSynchDetails";
    static constexpr char kRecentlyViewedRecords[] = "RecentlyViewedRecords";
    static constexpr char kRecentlyModifiedRecords[] = "RecentlyModifiedRecords";
    static constexpr char kUserPasswordHintDictionary[] = "UserPasswordHintDictionary";
    static constexpr char kPasswordSetUsingPattern[] = "PasswordSetUsingPattern";
    static constexpr char kiPhoneUserID[] = "iPhoneUserID";
    static constexpr char kPalmUserID[] = "PalmUserID";
    static constexpr char kManuallCreatedUser[] = "kManuallCreatedUser";
    static constexpr char kUserPassword[] = "UserPassword";
    static constexpr char kUserPasswordHint[] = "UserPasswordHint";
    // Application-wide keys this part touches.
    static constexpr char kUserPreferenceKey[] = "User_Preference";
    static constexpr char kUsersKey[] = "Users";
    static constexpr char kDefaultUserKey[] = "DefaultUser";
    static constexpr char kFirstRunKey[] = "Kevrolin First Run";
    static constexpr char kDatabaseUpdatedKey[] = "DatabaseUpdated";
    static constexpr char kOldDBUsersKey[] = "kOldDBUsers";
    static constexpr char kDeviceID[] = "device";
    static constexpr char kRemindersFileName[] = "Reminder_EventsID.plist";

    // Read-write serves the application; read-only serves the browser bundle:
    // it never creates or writes a record file, closes the file after every
    // read, and posts no notices.
    enum class Mode { ReadWrite, ReadOnly };

    // `defaults` null: the process's store. The object does nothing until
    // init (or User_Preference_Management_Init) is called.
    explicit KevrolinDataBaseWrapper(MVUserDefaults* defaults = nullptr, Mode mode = Mode::ReadWrite);
    ~KevrolinDataBaseWrapper();
    KevrolinDataBaseWrapper(const KevrolinDataBaseWrapper&) = delete;
    KevrolinDataBaseWrapper& operator=(const KevrolinDataBaseWrapper&) = delete;

    MVUserDefaults& userDefaults() const { return *mDefaults; }

    // Seams. The notice poster defaults to the D-Bus session bus; the clock to
    // the system clock; the user-switch handler (opening the new current user's
    // record file) and the plain-hint converter are set by the record-file and
    // password parts of the service.
    void setNoticePoster(std::function<void(const QString& notice)> poster);
    void setClock(std::function<QDateTime()> clock);
    void setUserSwitchHandler(std::function<void(const QString& userName)> handler);
    void setPlainHintConverter(std::function<QVariantMap(const QString& plainHint)> converter);
    void setFileOperations(FileOperations operations);
    // Notices that carry values ("KVRLDBRecordDeleted" carries the list index).
    // Setting the one-argument poster above replaces this one too.
    void setNoticePosterWithArguments(
        std::function<void(const QString& notice, const QVariantList& arguments)> poster);
    void setEventLog(EventLogSink* log) { mEventLog = log; }
    void setSampleRecordsImporter(SampleRecordsImporter* importer) { mSampleImporter = importer; }
    // Imports the sample records into the open record file (under its current
    // password) and reloads the lists: 0, or the importer's code.
    int installSampleRecords();
    // Where "DB.plist" is read from; the built-in resource by default.
    void setDefaultContentPath(const QString& path) { mDefaultContentPath = path; }
    static QString defaultContentResourcePath();

    // ---- Users and per-user preferences ----
    void User_Preference_Management_Init();
    void User_Preference_Management_Dealloc();
    // Writes the users to the store and synchronises it; false when the
    // preference file could not be written.
    bool savePreference();
    QVariantMap createDefaultUserDictionary() const;
    QString getDefaultUser();
    int setCurrentUser(const QString& name);
    int indexOfUser(const QString& name) const;
    QStringList getUsers() const;
    QStringList getUsersForEditing() const;
    static int sortUsersArray(const QString& a, const QString& b);
    void resetCurrentUser();

    // Whether a name may be given to a new user (or as a new name): 0, 1 when a
    // user has it in any letter case, 3 when it cannot name a folder.
    int checkNewUserName(const QString& name, const QString& exceptUser = QString()) const;

    // The user's settings as held (null for an unknown user); for reading.
    const QVariantMap* userDictionary(const QString& name) const;
    const QList<QVariantMap>& users() const { return mUsersArray; }
    bool hasPreferenceDictionary() const { return mHasPreferenceDictionary; }

    int setFont(const QString& fontDescription); // QFont::toString form
    QString font(int* returnCode = nullptr) const;
    int setColor(const QColor& color); // stored as "#AARRGGBB"
    QColor color(int* returnCode = nullptr) const;
    // The main window's place and size (x, y, width, height); a null rect when none is kept.
    int setMainWindowFrame(const QRect& frame);
    QRect mainWindowFrame() const;
    int setAutoLock(bool enabled, int inactiveMinutes);
    bool autoLockEnabledWithInactiveTime(int* inactiveMinutes, int* returnCode = nullptr) const;
    int getLockTime() const;
    int setAutoSubmit(bool enabled);
    bool autoSubmitWithReturnCode(int* returnCode = nullptr) const;
    int setRecentSearchArray(const QStringList& searches);
    QStringList recentSearchHistory(int* returnCode = nullptr) const;
    int setAutoBackup(bool enabled, int days);
    bool autoBackupEnabled() const;
    int backupRepeatationDays() const;
    bool shouldSendBackupData();
    // Whether a backup is due, without storing anything; the time of a sent
    // backup is stored by backupDataSent once the mail service took it.
    bool backupDataIsDue() const;
    int backupDataSent();
    int setShowColumnsInListView(quint16 columns, const QString& typeName);
    quint16 showColumnsInListViewReturnCode(int* returnCode, const QString& typeName) const;
    int setPasswordGeneratorFlags(quint8 flags);
    quint8 passwordGeneratorFlags(int* returnCode = nullptr) const;
    int setDatasynchDetails(const QVariant& details);
    QVariant datasynchDetails(int* returnCode = nullptr) const;
    int setColumnWidthDetails(const QVariant& details);
    QVariant columnWidthDetails(int* returnCode = nullptr) const;
    int setSortDescriptor(const SortDescriptor& descriptor);
    SortDescriptor sortDescriptor(int* returnCode = nullptr) const;
    int setSelectedCategory(const QString& name);
    QString selectedCategory(int* returnCode = nullptr) const;
    int setSelectedType(const QString& name);
    QString selectedType(int* returnCode = nullptr) const;
    // The selected filters by UID ("" for all); a null string when none is stored.
    int setSelectedCategoryUID(const QString& uid);
    QString selectedCategoryUID() const;
    int setSelectedTypeUID(const QString& uid);
    QString selectedTypeUID() const;
    int setrecentlyViewedRecordes(const QVariantMap& records, const QString& userName);
    QVariantMap recentlyViewedRecordesforUser(const QString& userName, int* returnCode = nullptr) const;
    int setrecentlyModifiedRecordes(const QVariantMap& records, const QString& userName);
    QVariantMap recentlyModifiedRecordesforUser(const QString& userName, int* returnCode = nullptr) const;

    // The reminders file of the current user's data folder.
    QString remindersPlistFilePath() const;
    void createRemindersPlistFile();

    // ---- Data locations and paths ----
    static QString userNameByRemovingStandaloneKeyFromString(const QString& name);
    // Folder names by kind of user; empty when the name (or phone identifier)
    // cannot safely name one folder.
    static QString userDataFolderName(const QVariantMap& user);
    static QString userBackupFolderName(const QVariantMap& user);

    QString databaseFilePathForUser(const QString& name, int* returnCode = nullptr);
    // The same path without creating anything, for callers that only look.
    QString recordFilePathForUser(const QString& name, int* returnCode = nullptr) const;
    QString backupbaseFilePathForUser(const QString& name, int* returnCode = nullptr);
    QString getBackupFolderNameForUser(const QString& name) const;
    QString databaseBaseLocationofUser(const QString& name) const;
    QString getCurrentUserFilesPath() const;
    QString dataBaseLocation(int* returnCode = nullptr) const;
    QString backupBaseLocation(int* returnCode = nullptr) const;
    int setDataBaseLocation(const QString& path, QString* error = nullptr);
    int setBackUpLocation(const QString& path, QString* error = nullptr);
    int changeDatabaseLocationForAllUsersToPath(const QString& path = QString());
    int changeDatabaseBackupLocationForAllUsersToPath(const QString& path = QString());
    static void createDirectoryRecursivelyAtPath(const QString& path);
    // Archive or erase every user's data folder and backups. A data folder
    // given as a symbolic link is followed to the folder it names. False when
    // anything stayed; *left then says what and why.
    bool moveAllUserData(QStringList* left = nullptr);
    bool deleteAllUserData(QStringList* left = nullptr);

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
    // Read-only: the browser bundle's service, or a record file this process
    // could only open for reading (see recordFileAccess()).
    bool isReadOnly() const { return mMode == Mode::ReadOnly || mRecordFileAccess != RecordFileAccess::Writable; }
    // Why a record file was opened read-only by a read-write service: another
    // writer (another Kevrolin) holds it, or the file or its folder cannot be written.
    enum class RecordFileAccess { Writable, HeldByAnotherWriter, NotWritable };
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
    // Makes the new record file the user chose in place of his missing one. 0 or the file's error.
    int createMissingRecordFile();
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
    QStringList deletedCatgories() const;
    QStringList deletedTypes() const;
    QStringList editedCatgories() const;
    QStringList editedTypes() const;

    bool mInstallSampleRecords() const { return mInstallSamples; }
    void setMInstallSampleRecords(bool v) { mInstallSamples = v; }
    bool mShouldDisplaySyncResult() const { return mDisplaySyncResult; }
    void setMShouldDisplaySyncResult(bool v) { mDisplaySyncResult = v; }
    bool mIsBlackBerrySync() const { return mBlackBerrySync; }
    void setMIsBlackBerrySync(bool v) { mBlackBerrySync = v; }
    QString mBlackBerryUserName() const { return mBlackBerryUser; }
    void setMBlackBerryUserName(const QString& v) { mBlackBerryUser = v; }
    QStringList mSyncResultsArray() const { return mSyncResults; }
    void setMSyncResultsArray(const QStringList& v) { mSyncResults = v; }
    const QVariantMap& mReminderEventsForCurrentUser() const { return mReminderEvents; }
    void setMReminderEventsForCurrentUser(const QVariantMap& v) { mReminderEvents = v; }

    // ---- Dictionaries <-> records ----
    QVariantMap readRecord(DBRecord* record);
    void readTypeRecord(DBRecord* record);
    void readCatgoryrecord(DBRecord* record);
    // Stores the item over `oldRecord` (null: as a new record), filling the
    // keys the item table names into `item`. The stored record, or null.
    // With an old record, `unchanged` tells a store that changed nothing
    // apart from one that failed (a record too big for the file, no key).
    DBRecord* createNewDBRecord(QVariantMap& item, DBRecord* oldRecord, bool* unchanged = nullptr);
    DBRecord* createNewTypeFromDict(const QVariantMap& type, bool takeUID);
    static quint16 getMaskValueFromDict(const QVariantMap& dict);
    int propertiesofItem(int index, QVariantMap* properties) const;
    // The type list's entry (a pointer into the list; valid until the list changes).
    int propertiesForType(const QString& uid, const QVariantMap** properties) const;
    QVariantMap typeProperties(const QString& uid) const;

    // ---- Categories and types ----
    void addUnfiledCategory();
    void addUnfiledType();
    void createDefaultCategories();
    void createDefaultTypes();
    DBRecord* createNewCategory(const QString& name, const QString& optionalUID = QString());
    int addCategory(const QString& name, QString* categoryUID = nullptr);
    // 0 with the UID of a category of that name; else adds it and answers kNotFound.
    int findOrAddCategory(const QString& name, QString* categoryUID);
    int replaceCategory(const QString& name, const QString& uid);
    int replaceCatgoryInDB(const QString& name, const QString& uid);
    int removeCategory(const QString& uid);
    int removeCategoryFromDB(const QString& uid);
    int findAndReplaceCategory(const QVariantMap& category);
    QVariantList categories() const { return categoriesForEditing(false); }
    QVariantList categoriesForEditing(bool withoutUnfiled) const;
    QString categoryNameWithUID(const QString& uid) const;
    int searchForDuplicateInCatgory(const QString& name, const QString& uid = QString()) const;

    int addType(const QVariantMap& type, QString* typeUID = nullptr);
    int replaceType(const QVariantMap& type, const QString& uid);
    int replaceTypeInDB(const QVariantMap& type, const QString& uid);
    int removeTypeFromID(const QString& uid);
    int removeTypeFromDB(const QString& uid);
    int findAndReplaceType(const QVariantMap& type);
    QVariantList types() const { return typesForEditing(false); }
    QVariantList typesForEditing(bool withoutUnfiled) const;
    QString typeNameWithUID(const QString& uid) const;
    int searchForDuplicateEntryInTypes(const QString& uid) const {
        return searchForDuplicateEntryInTypes(QString(), uid);
    }
    int searchForDuplicateEntryInTypes(const QString& name, const QString& uid) const;
    bool isWebLogin(const QVariantMap& item) const;
    static bool sortCategoryOrTypesArray(const QVariant& a, const QVariant& b);

    // ---- Items ----
    // Stores the item as a new record with a new unique ID, with the attachment
    // its "Attachment" names ("DUPRecID": a copy of that record's file; else the
    // file at "AttacmentPath"), and saves. 0; 3 for nothing to store; 7 when the
    // attachment's file could not be stored, and then nothing is added
    // (attachmentError() says why); or the save's error.
    int addNewItem(const QVariantMap& item);
    DBRecord* createNewRecord(QVariantMap& item);
    // `item` is filled in as it is stored and then held by the list. An
    // "Attachment" with an empty name removes the attachment, one with an
    // "AttacmentPath" replaces it; without "Attachment" the item keeps its
    // attachment. 0 when stored or nothing changed; 3 when the edited record
    // cannot be stored (too big for the file), the item staying as it was;
    // the save's error; or 7 when the new attachment could not be stored:
    // the edit is saved and the item keeps the attachment it had.
    int replaceItem(QVariantMap& item, int index);
    // Edits of several items that leave their attachments as they are (a move
    // to another type or category), stored with one save: each is logged as
    // "Modify Record" and entered into the recently modified list. 0;
    // kBadArgument when an index or item is bad (then nothing is stored), or
    // when a record could not be stored (the others are); or the save's error.
    int replaceItems(QList<std::pair<int, QVariantMap>> edits);
    DBRecord* replaceRecord(DBRecord* record, QVariantMap& item, bool* unchanged = nullptr);
    // Deletes, posts "KVRLDBRecordDeleted" with the index, saves and posts
    // "KVRLDBModified". 0, kBadArgument, or the save's error.
    int removeItemAtIndex(int index);
    // Deletes several items (from the highest index down) and saves once.
    int removeItemsAtIndexes(QList<int> indexes);
    void deleteRecordFromDB(DBRecord* record);
    DBRecord* getDBrecordFromIndex(int index) const;
    // The record-map index behind a list index (kDBNoIndex-like 65535 when none).
    quint16 recordIndexOfItem(int index) const;
    // The items at the positions, in the list's order; 3 with nothing for no list.
    int objectsAtIndexes(const MVIndexSet* indexes, QVariantList* itemsArray) const;
    // The text of the last attachment step that failed.
    const QString& attachmentError() const { return mAttachmentError; }
    // The attachment files the last successful save stopped naming but could not
    // remove (a "Files" folder that cannot be written), each with the reason.
    // The record file is the truth: they stay encrypted, and the next open of
    // the file removes them.
    const QStringList& attachmentFilesLeft() const { return mAttachmentFilesLeft; }

    // ---- Searches and sorts ----
    // A null category or type UID means any; an empty or blank search text
    // every item. Results are list indexes in list order unless sorted; 0.
    int itemsOfCategory(const QString& categoryUID, const QString& searchString,
                        MVIndexSet& itemsIndexes) const;
    // Limited to items whose unique ID (decimal text) is listed: the smart lists.
    int itemsOfCategoryInUIDs(const QString& categoryUID, const QString& searchString,
                              const QStringList& uniqueIDs, MVIndexSet& itemsIndexes) const;
    int itemsOfCategory(const QString& categoryUID, const QString& typeUID, const QString& searchString,
                        MVIndexSet& itemsIndexes) const;
    // Ordered by a list column ("0".."14" as numbers); descending is the exact reverse.
    int itemsOfCategory(const QString& categoryUID, const QString& typeUID, const QString& searchString,
                        int sortColumnID, bool orderAscending, MVIndexSet& itemsIndexes) const;
    // 3 with an empty list for a null type.
    int itemsOfType(const QString& typeUID, MVIndexSet& itemsIndexes) const;
    // The distinct type dictionaries of the items of a category (null: all) that
    // match the search text, sorted by name ignoring case.
    QVariantList allTypesForCategory(const QString& categoryUID, const QString& searchString) const;

    // ---- Smart lists ----
    QStringList recentlyViewedTypes();
    QStringList recentlyModifiedTypes();
    void addRecentlyViewedRecord(const QString& uniqueID);
    void addRecentlyModifiedRecord(const QString& uniqueID);
    QStringList mostViewedRecordsUIDs() const;
    const QList<int>& mostViewedRecords() const;
    void addMostViewedRecord(int index, bool increment);
    // Counts a view in the record (saved with the next save, which then always writes).
    void incrementViewCountofRecord(int index);
    int getViewCountofRecord(int index) const;
    void removeRecordFromSmartTypes(int index);
    int saveSmartTypes();

    // ---- Attachments: one encrypted file per record in "Files" beside the record file ----
    bool itemHasAttachment(int index) const;
    bool recordHasAttachment(DBRecord* record) const;
    QString attachmentName(int index) const;     // null when none
    QString attachmentPaassKey(int index) const; // null when none
    // Null: all items.
    bool anyRecordHasAtachementinIndexes(const MVIndexSet* indexes) const;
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
    static bool isAttacmentNeedSaving() { return true; }

private:
    int currentUserIndex() const;
    QVariantMap* mutableUser(const QString& name);
    QVariantMap* mutableCurrentUser();
    QVariant currentUserValue(const char* key, int* returnCode) const;
    int setCurrentUserValue(const char* key, const QVariant& value);
    int setUserValue(const QString& userName, const char* key, const QVariant& value);
    int saveResult();
    void postNotice(const QString& notice);
    QDateTime now() const;
    void migrateUser(QVariantMap& user, bool* rewrite) const;
    void adoptStoredEntry(const QVariant& entry);
    QString resolvedLocation(const QVariantMap& user, const char* key) const;
    // The user's data or backup folder (by kDataBaseLocation or kBackupLocation);
    // empty when it cannot be named.
    QString userFolderPath(const QVariantMap& user, const char* locationKey) const;
    int moveCurrentUserFolder(const QString& oldFolder, const QString& newLocationTemplate, const char* key,
                              QString* error);
    void postNotice(const QString& notice, const QVariantList& arguments);
    void logEvent(const QString& event, const QString& description);
    bool loadDefaultContent(QVariantList* categories, QVariantList* types) const;
    // What a delete announces, logs and drops from the recent lists once it is saved.
    struct RemovedItem {
        int index;
        QString uniqueID;
        QString logDescription;
    };
    int removeItemWithoutSaving(int index, QList<quint32>* attachmentsToDelete, QList<RemovedItem>* removed);
    // Saves an item change; a failed save undoes every unsaved change in
    // memory (records, staged files, the lists) and returns its code.
    // onSaved runs after a successful save, before the modified notice.
    int saveItemChange(const std::function<void()>& onSaved = {});
    // Removes what killed backups left in the current user's backup folder.
    void sweepBackupFolder();
    QString attachmentFilePath(quint32 uniqueID) const;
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
    // Saves (when anything changed) and closes the record file object.
    void dropRecordFile();
    // The pass key the live record of that ID holds for its attachment; null when none.
    QString namedPassKey(quint32 uniqueID) const;
    struct StagedAttachment {
        quint32 uniqueID = 0;
        QString passKey;
    };
    QList<StagedAttachment> mStagedAttachments;
    // Attachment files are settled once per opened file, against what it holds
    // on disk; a reload of the lists in the middle of an operation must not.
    bool mAttachmentsRecovered = false;
    QList<quint32> mAttachmentsToDelete;
    QString logDescription(const QVariantMap& item) const;
    void installRecordFileHooks();
    void recordFileMoved(const QString& newPath);
    // The dictionary of a compact item, as reading its record gives it.
    QVariantMap buildItem(const ItemStore::Compact& item, const QString& typeUID, const QString& categoryUID,
                          std::string_view table) const;
    // Reads a live data record into the item list's compact form.
    void appendCompactItem(DBRecord* record, std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>& buffer);

    MVUserDefaults* mDefaults;
    QVariantMap mPreferenceDictionary; // "User_Preference" without "Users"
    QList<QVariantMap> mUsersArray;    // "Users"
    bool mHasPreferenceDictionary = false;

    std::function<void(const QString&, const QVariantList&)> mNoticePoster;
    std::function<QDateTime()> mClock;
    std::function<void(const QString&)> mUserSwitchHandler;
    std::function<QVariantMap(const QString&)> mPlainHintConverter;
    FileOperations mFileOperations;

    Mode mMode;
    RecordFileAccess mRecordFileAccess = RecordFileAccess::Writable;
    int mRecordFileLoadError = 0;
    QString mUnreadableRecordFile;
    QString mMissingRecordFile;
    bool hadRecordFile(const QString& userName, const QString& recordPath) const;
    void createRecordFileAt(const QString& path);
    QString mDamagedRecordFileKeptAs;
    int restoreOntoUnreadableFile(const QString& path, const QString& password);
    QVariantList mcategories;
    QVariantList mtypes;
    ItemStore mitems;
    std::unique_ptr<CKevrolinDatabase> mdataBase;
    std::vector<quint16> mrecordIndexes; // ascending; one per item
    QStringList mSyncResults;
    bool mBlackBerrySync = false;
    bool mDisplaySyncResult = false;
    QString mBlackBerryUser;
    bool mInstallSamples = false;
    EventLogSink* mEventLog = nullptr;
    SampleRecordsImporter* mSampleImporter = nullptr;
    QString mDefaultContentPath;
    std::unique_ptr<RecordSearch> mSearch;
    class UserSmartListStore;
    std::unique_ptr<UserSmartListStore> mSmartListStore;
    std::unique_ptr<SmartLists> mSmartLists;
    QString mAttachmentError;
    QStringList mAttachmentFilesLeft;

    // ---- Master password, hints and attempts; device users; reminders, ----
    // ---- removable-disk install and the e-mail check                    ----
public:
    static constexpr char kUserPasswordHintQuestionNumber[] = "UserPasswordHintQuestionNumber";
    static constexpr char kUserPasswordHintAnswer[] = "UserPasswordHintAnswer";
    static constexpr char kUserPasswordHintEncryptedQuestion[] = "UserPasswordHintEncryptedQuestion";
    static constexpr char kUserPasswordHintEncrypted[] = "UserPasswordHintEncrypted";
    // A hint stored without a chosen question (an old plain hint, or one from a phone).
    static constexpr int kHintWithoutQuestion = 9999;
    // Application-wide setting holding the answer such hints are encrypted with.
    static constexpr char kHintWithoutQuestionAnswerKey[] = "PasswordHintBuiltInAnswer";
    static constexpr char kManualID[] = "manual";
    // Per-user mark of a user taken over from another edition's preference file.
    static constexpr char kMergedFromEdition[] = "MergedFromEdition";

    // What these groups need of the open record file and of the application.
    struct UserServiceHooks {
        // Sets the open record file's password (empty: none), saves the file and
        // posts "DefaultUserChanged"; false when it could not be stored.
        std::function<bool(const QString& password)> storePassword;
        // Whether the open record file has a password / whether a password opens
        // it (keeping the key in use). Unset: the current user's file on disk answers.
        std::function<bool()> openFileHasPassword;
        std::function<bool(const QString& password)> openFilePasswordMatches;
        // Saves the open record file (before it is copied to a removable disk).
        std::function<bool()> saveToDataBase;
        // The current user's data folder was renamed; the open file now lies here.
        std::function<void(const QString& newRecordFilePath)> currentRecordFileMoved;
        // The application's copy of the unlocked master password.
        std::function<void(const QString& password)> setMPassword;
        // An informational alert with the default button only.
        std::function<void(const QString& title, const QString& message)> alert;
    };
    void setUserServiceHooks(UserServiceHooks hooks);
    // The application's part of the hooks; init() sets the record-file part
    // (storing the password, the password checks, saving, a moved file).
    void setApplicationCallbacks(std::function<void(const QString& password)> setMPassword,
                                 std::function<void(const QString& title, const QString& message)> alert);

    // Master password and hints. Setting a password answers 7 when the record
    // file did not take it; nothing else changes then.
    int setPassword(const QString& password, const QString& hint, bool isStartUp);
    // An empty dictionary keeps the stored hint.
    int setPasswordWithHintDictionary(const QString& password, const QVariantMap& hintDictionary);
    QVariantMap encryptHintDictionary(const QVariantMap& hintDictionary) const;
    int seHint(const QString& hint, const QString& userName);
    QString builtInHintAnswer() const;
    bool isPasswordEnableForUser(const QString& userName, int* returnCode = nullptr);
    bool validatePasswordForUser(const QString& userName, const QString& password, int* returnCode = nullptr);
    QString decryptPasswordHintFromDict(const QVariantMap& storedHint, const QString& answer) const;
    // The question number argument is not consulted: the stored number decides.
    bool validatePasswordHintAnswerForUser(const QString& userName, const QString& answer, int questionNumber,
                                           int* returnCode = nullptr) const;
    QString passwordHintForUserUsingAnswer(const QString& userName, const QString& answer,
                                           int* outreturnCode = nullptr) const;
    std::optional<int> passwordHintQuestionNumberForUser(const QString& userName,
                                                         int* returnCode = nullptr) const;
    QString passwordHintForUser(const QString& userName, int* returnCode = nullptr) const; // old plain entry
    int setNumberofAttemptsLeft(int attempts, const QString& userName);
    int numberofAttemptsLeft(const QString& userName, int* returnCode = nullptr) const;
    int setPasswordTypePattern(bool pattern, const QString& userName);
    bool passwordTypePatternForUser(const QString& userName) const;

    // Device users.
    bool isIphoneUser(const QString& userName) const;
    QStringList getiPhoneUsersIDs() const;
    QStringList getiPhoneUsers() const;
    int iPhoneUserIndexWithUsername(const QString& userName) const;
    int iPhoneUserIndexWithID(const QString& identifier) const;
    // 1 added, 0 nothing to add, 2 the current user's name took the new case;
    // 3 a name that cannot name a folder or clashes in case with another user.
    int addiPhoneUser(const QString& userName, const QString& identifier);
    int addBlackBerryUser(const QString& userName, const QString& identifier, const QString& location);
    int addUser(const QString& userName);
    int deleteUser(const QString& userName);
    void deleteUserFromPreferenceListOnly(const QString& userName);
    int replaceUser(const QString& oldName, const QString& newName);
    void checkAndAddiPhoneUsers();
    void checkAndAddBlackBerryUsers();
    void saveOldDBUsers();
    // The other desktop edition's preference file.
    static QString otherEditionPreferencePath();

    // Reminders file of the current user.
    std::optional<QVariantMap> remindersDictionary() const;
    void setRemindersToDictionary();
    bool writeRemindersDictionaryCurrentUserFile();
    bool writeRemindersDictionaryCurrentUserFile(const QVariantMap& reminders);
    bool setValue(const QVariant& value, const QString& key); // an invalid value removes the key
    bool deleteRemindersWithKeys(const QStringList& keys);
    // Keys whose due date lies before now (the service clock); the placeholder never.
    QStringList expiredReminderKeys() const;
    QVariantMap& mReminderEventsForCurrentUser() { return mReminderEvents; }

    // Install on a removable disk: the executable, its resources, the
    // preferences with only the current user, and that user's data and backups.
    struct InstallSource {
        QString executablePath;
        QString resourceFolder; // empty: none
    };
    static InstallSource runningInstallSource();
    static constexpr char kPortableResourceFolder[] = "kevrolin-resources";
    void setInstallSource(InstallSource source);
    // 0, or 7 when a step failed (the later steps still ran).
    int installKevrolinToRemovableDisk(const QString& destination);

    static bool checkForEmailValidity(const QString& text);

private:
    QVariantMap makeDeviceUser(const QString& userName) const;
    void mergeUsersFromEditionFile(const QString& path);
    bool isInsideOurLocations(const QString& folder) const;
    // Whether the service may move or remove the user's folder: folders another edition keeps outside our
    // locations are left to it.
    bool isOurs(const QVariantMap& user, const QString& folder) const;
    // One data or backup folder erased or moved to `destination`; a symbolic
    // link is followed. True also when there is nothing; else *left is told.
    static bool eraseDataFolder(const QString& folder, QStringList* left);
    // A folder an archive moved, so that a later step that fails can put it back.
    struct MovedFolder {
        QString from, to;
        QString link, linkTarget; // the symbolic link that named `from`, removed after the move
    };
    bool archiveDataFolder(const QString& folder, const QString& destination, QStringList* left,
                           std::vector<MovedFolder>* moved = nullptr);
    // Moves the folders back, last first; false (and *left says where each stayed) when one cannot go back.
    bool moveFoldersBack(std::vector<MovedFolder>& moved, QStringList* left);
    int renameUserFolders(int index, const QString& newName);
    // Renames the user and his folders (and sets the data location unless it is null);
    // a failed move or save, else 2 for the current user and kSuccess for another.
    int renameDeviceUser(int index, const QString& newName, const QString& newLocation = QString());

    UserServiceHooks mHooks;
    std::optional<InstallSource> mInstallSource;
    QVariantMap mReminderEvents;
    bool mAddingMergedUsers = false;

    // ---- Icons (KevrolinDataBaseWrapper_Icons.cpp) ----
public:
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

    // ---- The browser bundle's reload and settings (KevrolinDataBaseWrapper_Plugin.cpp) ----
    // Reopens the record file about once a second for about five seconds (the
    // application may be replacing it) and then re-reads the lists with the key
    // in use. When it cannot be reopened the lists stay as they were.
    void reloadDB();
    // How reloadDB waits between attempts; tests give a fake clock's advance.
    void setRetryWait(std::function<void(int milliseconds)> wait) { mRetryWait = std::move(wait); }
    // The current user's plug-in lock time: 0, or kNoSuchUser without an entry.
    int setPluginLock(int minutes);
    // 30 when unset or without an entry.
    int pluginLockTime();
    void setAutoSubmitForSafariPlugin(bool enabled);
    bool autoSubmitForSafariPlugin() const;

private:
    bool reopenForReload();
    int storePluginSetting(const char* key, const QVariant& value);
    std::function<void(int)> mRetryWait;

public:
    // ---- Import and export (KevrolinDataBaseWrapper_ImportExport.cpp) ----
    // Selections are positions in the item list. Exports answer 0, or 3 for a
    // failure; imports answer the exchange layer's own result (0, or a
    // negative code of core/ExchangeErrors.h or of the record file), and
    // reload and save whenever they stored anything.
    static constexpr int kExportKVX2 = 0;
    static constexpr int kExportKVX3 = 1;
    static constexpr int kExportKVX4 = 2; // a package folder with the kVX file and "Files"
    // One file (core/KVXArchive.h): the version-4 kVX file and the selected
    // records' attachment files, as the importer reads it back.
    static constexpr int kExportKVXArchive = 3;
    int exportAsCSVFile(const MVIndexSet& selection, bool allRecords, const QString& path);
    int exportAsKVXFile(const MVIndexSet& selection, bool allRecords, const QString& path,
                        const QString& password, int withtype);
    // Clipboard text: withtype 1 version 3, anything else version 4.
    int exportKVXRecords(const MVIndexSet& selection, QString* text, int withtype);
    int importKVXRecordsFromClipBoarrd(const QString& text);
    // Attachments of the size a new one may not have (1 MB) are not copied;
    // their records name none, and skippedAttachments() lists their names.
    // A kVX archive brings its attachment files itself; a damaged one, or one
    // naming an entry that is no attachment file, imports nothing.
    int importKVXFile(const QString& path, const QString& password, QStringList* outArray = nullptr);
    const QStringList& skippedAttachments() const { return mSkippedAttachments; }
    // Attachments the imported records named that were not in the package's
    // "Files" (or could not be copied); their records name none.
    const QStringList& missingAttachments() const { return mMissingAttachments; }
    int importCSVFile(const QString& path, QStringList* outArray = nullptr);
    int importTextFile(const QString& path, int kind, QStringList* outArray = nullptr);
    // The code is 0, or 3 when the file could not be read.
    bool isKVXFilePAssProtected(const QString& path, int* error = nullptr);
    bool isProperPassword(const QString& password, const QString& path, int* error = nullptr);
    // {"username", "password", "name"}: arrays of one length.
    int importKeyChainDictionary(const QVariantMap& dictionary);
    int createNewItemWithUsername(const QString& userName, const QString& password, const QString& name);

    // ---- Backup, restore and reset (KevrolinDataBaseWrapper_Backup.cpp) ----
    static constexpr int kResetErase = 1;
    static constexpr int kResetArchive = 2;
    // An erase that forgot the user (or all users) but could not remove all of the data.
    static constexpr int kPartlyErased = 8;
    // The next rotating backup of the current user ("Backup <n>.kvx", n = 0..4):
    // a folder with the kVX 4 file of all records under the record file's own
    // key and "Files". Built beside it first: a failure leaves the entry that
    // was there. 0, or the failing step's code; kRecordFileReadOnly in a
    // read-only session, whose file the writer's session backs up.
    int doBackup();
    // The same content in a private temporary folder, for sending by e-mail.
    TemporaryBackup doBackupTotmpDir();
    // Replaces the current user's records and attachments by a backup's,
    // keeping the record file's password; a record file without one takes the
    // backup's password, so a protected backup is never stored unprotected.
    // The new file is built first: with a wrong password or a damaged backup
    // the record file and "Files" stay as they were and the import's code is answered.
    // With a record file that could not be read (unreadableRecordFile()) or is
    // missing (missingRecordFile()) the restored file takes the backup's own
    // password; the unreadable file (and its "Files") is kept beside it under
    // the next free "<name> (damaged)" (damagedRecordFileKeptAs()), the
    // attachments of a missing one as "Files (before restore)".
    int restoreKVXFile(const QString& path, const QString& password);
    // The current user's record file when it is there but could not be read; empty otherwise.
    const QString& unreadableRecordFile() const { return mUnreadableRecordFile; }
    const QString& damagedRecordFileKeptAs() const { return mDamagedRecordFileKeptAs; }
    // kResetErase deletes, kResetArchive moves aside into "<data folder>.(old)"
    // (or the next free "<data folder>.(old) 2", ...); any other mode does
    // nothing (answers kBadArgument). Both first move the backups and the data
    // folder into one folder, both or neither; when that fails the user stays
    // listed with all of his data (kNotCreated). An erase then forgets the user
    // and removes that folder: what cannot be removed is said in *left and
    // answered kPartlyErased, the user no longer listed.
    int resetUserData(int mode, QStringList* left = nullptr);
    // The same for all users. An archive is all or nothing; an erase forgets
    // every user first (removes the preference file: when that fails nothing
    // is erased) and answers kPartlyErased when some data stayed.
    int resetAllUserData(int mode, QStringList* left = nullptr);

    // ---- Old-database import (KevrolinDataBaseWrapper_OldDatabase.cpp) ----
    // Replaces the open record file's content by a version-5 file's categories,
    // types and records. The old file is read and walked first; when it cannot
    // be, the open file stays as it was and the code is answered.
    int importFromOldDB(const QString& path);
    // Where the previous generation kept its file: "Kevrolin/Kevrolin Database"
    // in the documents folder.
    static QString oldDatabasePath();
    // Whether launch offers the import. Off unless the application-wide
    // setting "ImportOldDatabaseAtLaunch" is set: no file of that kind could
    // be checked against this reader.
    bool oldDatabaseImportAtLaunchEnabled() const;

private:
    void updateIconSources();
    std::shared_ptr<KVIconStore> mIconStore;
    // Record-map indexes of item list positions; false when one names no item.
    bool recordIndexesForSelection(const MVIndexSet& selection, std::vector<std::uint16_t>* indexes) const;
    QList<quint32> uniqueIDsForSelection(const MVIndexSet& selection) const;
    bool copyExportedAttachments(const MVIndexSet& selection, bool allRecords, const QString& folder) const;
    QString currentDataFolder() const;
    int finishImport(int result, bool storedAnything);
    // The record names no attachment; its name goes on the list.
    void skipImportedAttachment(quint32 uniqueID, const QString& name, qint64 size, QStringList* list);
    int exportAsKVXArchive(const MVIndexSet& selection, bool allRecords, const QString& path,
                           const QString& password);
    QString attachmentNameOfRecord(DBRecord* record) const;
    QStringList mSkippedAttachments;
    QStringList mMissingAttachments;
    int writeBackup(const QString& kvxPath, const QString& filesParent);
};

// Location templates and their resolution.
QString getDeafultDatabaseLocation(const MVUserDefaults& defaults);
QString getDeafultDatabaseBackupLocation(const MVUserDefaults& defaults);
QString stringByAddingBasePath(const QString& locationTemplate, const MVUserDefaults& defaults);
QString getDeafultDatabaseLocation();
QString getDeafultDatabaseBackupLocation();
QString stringByAddingBasePath(const QString& locationTemplate);

} // namespace kv
