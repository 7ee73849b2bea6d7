#pragma once
#include "handheld/BlowfishWrapper.h"
#include "handheld/KVLCategory.h"
#include "handheld/KVLRecord.h"
#include "handheld/KVLType.h"
#include "handheld/LQDatabase.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

class HandheldClock;
class KVLAttachmentLocator;

// What the engine asks of the application: the master password of the unlocked user.
class KVLPasswordSource {
public:
    virtual ~KVLPasswordSource() = default;
    virtual QString masterPassword() const = 0;
};

// Where the engine's files live. Every path is given by the caller; nothing is made at fixed places.
struct KVLDataBaseSettings {
    QString workingFolder;   // holds the working copy "KevrolinDataBase.db"
    QString cofferFolder;    // made when missing at every open; backups go to its "Backup" (empty: none)
    QString documentsFolder; // databaseToSend writes "PreviousVersionDataBase.db" here
    QString defaultContentPath = QStringLiteral(":/kevrolin/DB.plist");
    const KVLAttachmentLocator* attachments = nullptr;
    const KVLPasswordSource* passwords = nullptr;
    HandheldClock* clock = nullptr; // waits of the connection; nullptr: the system clock
};

// Results of the engine's operations.
enum KVLResult : int {
    kKVLSuccess = 0,
    kKVLFailure = 1,       // a statement failed
    kKVLDuplicateName = 2, // another category or type has the name (the object was reloaded)
    kKVLRefused = 3,       // absent argument, or the Unfiled category or type
    kKVLWrongPassword = 4,
    kKVLUnsupported = 6,
};

inline constexpr char kDataBaseName[] = "KevrolinDataBase.db";
inline constexpr char kPreviousVersionDataBaseName[] = "PreviousVersionDataBase.db";
inline constexpr int kSupportedDataBaseVersion = 9;
// The text whose encryption under the user's password is the file's password check (39 characters).
inline constexpr char kPasswordCrib[] = "Kevrolin handheld database password ok.";

// The phone applications' SQLite database: opened with the user's password, read into maps of models, changed
// with its journals, turned into dictionaries and rewritten.
class KVLDataBase {
public:
    using CategoryMap = std::map<QString, std::shared_ptr<KVLCategory>>;
    using TypeMap = std::map<QString, std::shared_ptr<KVLType>>;
    using RecordMap = std::map<QString, std::shared_ptr<KVLRecord>>;

    explicit KVLDataBase(KVLDataBaseSettings settings);
    ~KVLDataBase();
    KVLDataBase(const KVLDataBase&) = delete;
    KVLDataBase& operator=(const KVLDataBase&) = delete;

    // --- Opening and reading ---
    int initDataBase();
    int currentVersion();
    // After initDataBase refused a file: whether it is a whole handheld database of an earlier version
    // (the one case a newer phone application mends); and what was wrong with it, for the log.
    bool isOlderVersion() const { return mOlderVersion; }
    const QString& openProblem() const { return mOpenProblem; }
    bool isPassworEnabled();
    bool validatePassword(const QString& candidate);
    int decryptUsingPassword(const QString& password);
    int loadDataBase();
    void close();
    QString passWordForDataBase() const;
    LQDatabase* connection() const { return mDataBase.get(); }
    bool createKVLFolderandCheckDataBseExists();

    int initCategoryTable();
    int initTypeTable();
    int initCustomTypeTable();
    int initRecordTable();
    int createEditedTable();
    int readCategoryTable();
    int readTypeTable();
    int readRecordTable();

    static QString databasePath(const KVLDataBaseSettings& settings);
    QString databasePath() const { return databasePath(mSettings); }

    // --- Lookups and changes ---
    std::shared_ptr<KVLCategory> categoryWithUID(const QString& uid) const;
    std::shared_ptr<KVLType> typeWithUID(const QString& uid) const;
    std::shared_ptr<KVLRecord> recordWithUID(const QString& uid) const;
    bool dulicateCategoryFound(const KVLCategory& category) const;
    bool dulicateTypeFound(const KVLType& type) const;

    int addCategory(const std::shared_ptr<KVLCategory>& category);
    int replaceCategory(const std::shared_ptr<KVLCategory>& category);
    int replaceCategoryAfterPasswordChange(const std::shared_ptr<KVLCategory>& category);
    int resetCategory(const std::shared_ptr<KVLCategory>& category);
    int removeCategory(const std::shared_ptr<KVLCategory>& category);

    int addType(const std::shared_ptr<KVLType>& type);
    int replaceType(const std::shared_ptr<KVLType>& type);
    int replaceTypeAfterPasswordChange(const std::shared_ptr<KVLType>& type);
    int resetType(const std::shared_ptr<KVLType>& type);
    int removeType(const std::shared_ptr<KVLType>& type);

    int addRecord(const std::shared_ptr<KVLRecord>& record);
    int replaceRecord(const std::shared_ptr<KVLRecord>& record);
    int replaceRecordAfterPasswordChange(const std::shared_ptr<KVLRecord>& record);
    int replaceRecordForMobileDevice(const std::shared_ptr<KVLRecord>& record);
    int resetRecord(const std::shared_ptr<KVLRecord>& record);
    int removeRecord(const std::shared_ptr<KVLRecord>& record);
    int removeRecordWhileSync(const std::shared_ptr<KVLRecord>& record);
    int incrementViewCounter(const std::shared_ptr<KVLRecord>& record);

    int deleteCategoriesWithUIDS(const QStringList& uids);
    int deleteTypesWithUIDS(const QStringList& uids);
    int deleteRecordsWithDUIDS(const QStringList& recordUIDs);

    int addEditedItem(const KVLCategory& category);
    int addEditedItem(const KVLType& type);
    int addEditedItem(const KVLRecord& record);
    int addDeletedItem(const KVLCategory& category);
    int addDeletedItem(const KVLType& type);
    int addDeletedItem(const KVLRecord& record);

    // --- Journals and device information ---
    QStringList readAllEditedCategoriesFromDB();
    QStringList readAllEditedTypesFromDB();
    QStringList readAllDeletedCategoriesFromDB();
    QStringList readAllDeletedTypesFromDB();
    std::vector<std::uint32_t> readAllEditedRecordsFromDB();
    std::vector<std::uint32_t> readAllDeletedRecordsFromDB();
    std::vector<std::uint32_t> attachmentModifiedRecordDUIDs();
    QString iPhoneUserName();
    QString iPhoneUserID();

    // --- The phone applications' lists and search ---
    std::vector<std::shared_ptr<KVLCategory>> categoriesWithFilter(int filter, const QString& searchString);
    std::vector<std::shared_ptr<KVLType>> typesWithFilter(int filter, const QString& searchString,
                                                          const std::shared_ptr<KVLCategory>& category);
    std::vector<std::shared_ptr<KVLRecord>> recordsForCategory(const std::shared_ptr<KVLCategory>& category,
                                                               const std::shared_ptr<KVLType>& type,
                                                               const QString& searchString);
    std::size_t recordCountForCategory(const std::shared_ptr<KVLCategory>& category,
                                       const std::shared_ptr<KVLType>& type);
    bool hasAtleastOneRecordForCategory(const std::shared_ptr<KVLCategory>& category,
                                        const std::shared_ptr<KVLType>& type, const QString& searchString);
    static bool containsString(const QString& searchString, const KVLRecord& record);
    std::vector<std::shared_ptr<KVLRecord>> mostViewedRecords();
    QString formattedStringUsingFormat(const QString& format) const;

    bool mReadRecords() const { return mLoaded; }
    BlowfishWrapper& mBlowfishWrapper() { return *mCipher; }
    const CategoryMap& categories() const { return mCategories; }
    const TypeMap& types() const { return mTypes; }
    const RecordMap& records() const { return mRecords; }

    // --- Dictionaries, snapshot and rewrite ---
    QVariantMap dictionaryFromCategory(const KVLCategory& category) const;
    QVariantMap dictionaryFromType(const KVLType& type) const;
    QVariantMap dictionaryFromRecord(const KVLRecord& record) const;
    std::shared_ptr<KVLCategory> createCategoryFromDefaultDictionary(const QVariantMap& dictionary) const;
    std::shared_ptr<KVLType> createTypeFromDefaultDictionary(const QVariantMap& dictionary) const;
    std::shared_ptr<KVLRecord> createRecordFromDefaultDictionary(const QVariantMap& dictionary) const;
    QVariantList categoriesArray() const;
    QVariantList typesArray() const;
    QVariantList recordsArray() const;
    QVariantMap databaseContentCopy() const;
    int writeNewDatabase(const QVariantMap& snapshot);
    QVariantMap viewCountes();
    int insertViewCountes(const QVariantMap* counters);
    int addToAttachmentToBeDeletedTable(const QVariantList& uniqueIDs);
    int addDefaultCategories();
    int addDefaultTypes();
    int addDefaultRecords();
    QDateTime getCurrentTimestamp() const;

    // --- One unit of changes ---
    // While a change set is open the operations' own transactions join it, so many changes cost one commit
    // and a run that stops between them leaves the file as it was.
    bool beginChangeSet();
    bool commitChangeSet();
    // Undoes the changes since beginChangeSet and reads the tables again.
    void rollbackChangeSet();
    bool inChangeSet() const { return mChangeSet; }

    // --- Maintenance ---
    int setVersionNo(int version);
    int setPasswordFieldAsNil();
    int encryptUsingPassword(const QString* password);
    int migrateTo7();
    int migrateTo8();
    int revertRecordTable();
    int revertToV7OrBack();
    QVariantMap v7extraColoumns();
    int insertv7extraColoumns(const QVariantMap* columns);
    QVariantMap v8extraColoumnsOfAllTables();
    int insertv8extraColoumnsOfAllTables(const QVariantMap* columns);
    // The path of the exported file, or an empty text when the export failed.
    QString databaseToSend();
    // Raises the working copy's version to 9 when it is below n: 1 when written, else 0.
    static int migrateTo(const KVLDataBaseSettings& settings, int version);
    static int backupDatabase(const KVLDataBaseSettings& settings);
    static int deleteDatabase(const KVLDataBaseSettings& settings);
    static bool isAValidDataBaseFile(const QString& path);
    // Makes an empty database of the previous format at the path (replacing nothing): the export's template.
    static bool createPreviousVersionDataBase(const QString& path);

private:
    class Transaction;
    int replaceCategoryImpl(const std::shared_ptr<KVLCategory>& category);
    int replaceTypeImpl(const std::shared_ptr<KVLType>& type);
    enum class RecordReplace { ByUID, ByUIDKeepStamp, ByDUID };
    int replaceRecordImpl(const std::shared_ptr<KVLRecord>& record, RecordReplace how);
    int removeRecordImpl(const std::shared_ptr<KVLRecord>& record, bool whileSync);
    int insertCustomType(const KVLRecord& record);
    void normaliseCustomType(KVLRecord& record);
    bool appendRecordValues(LQArguments& args, const KVLRecord& record, bool withDUID) const;
    // Runs one statement in its own transaction.
    int updateInTransaction(const char* sql, const LQArguments& args);
    // Points every record that `unfile` moves to the unfiled entry at it in the table, then deletes the row
    // `uid`; nothing when the change could not be made and committed, else the result so far.
    std::optional<int> unfileAndDelete(const QString& uid, const char* unfileSql, const char* deleteSql,
                                       const std::function<bool(KVLRecord&)>& unfile);
    QByteArray encrypted(const QString& text) const;
    QString decrypted(const std::optional<QByteArray>& bytes) const;
    void readCategoryRow(const LQResultSet& rs, KVLCategory& category) const;
    void readTypeRow(const LQResultSet& rs, KVLType& type, bool withStamp) const;
    void readCustomType(KVLRecord& record);
    void readRecordRow(const LQResultSet& rs, KVLRecord& record) const;
    QStringList readUIDs(const char* sql);
    std::vector<std::uint32_t> readDUIDs(const char* sql);
    QString infoText(const char* column);
    QVariantMap readDefaultContent() const;
    std::vector<QString> recordUIDsWhere(const char* select, const std::shared_ptr<KVLCategory>& category,
                                         const std::shared_ptr<KVLType>& type,
                                         std::vector<QString>* sortKeys);
    // What keeps the opened file from being read whole as a database of `version` (empty: nothing).
    QString fileProblem(int version);
    bool cribOpensWith(const BlowfishWrapper& cipher);
    // Deciphers every enciphered column of every row with the engine's key and writes it under `fresh`.
    bool reencipherRows(const BlowfishWrapper& fresh);
    int runAll(const QStringList& statements);

    KVLDataBaseSettings mSettings;
    CategoryMap mCategories;
    TypeMap mTypes;
    RecordMap mRecords;
    std::unique_ptr<LQDatabase> mDataBase;
    std::unique_ptr<BlowfishWrapper> mCipher;
    bool mLoaded = false;
    int mOpenRefusal = kKVLSuccess; // what initDataBase refused the file with; a refused file is never loaded
    bool mOlderVersion = false;
    QString mOpenProblem;
    bool mChangeSet = false;
};

} // namespace kv
