#include "handheld/KVLDataBase.h"

#include "handheld/HandheldClock.h"
#include "handheld/KVLAttachmentLocator.h"
#include "handheld/KVLUID.h"
#include "handheld/LQDatabase.h"

#include "platform/DictionaryKeys.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <span>

namespace kv {

namespace {

const QString kInfoName = QString::fromLatin1(kDataBaseName);

// The phones' schema, character for character.
constexpr const char* kCategoriesCreateTableColumns =
    "create table CATAGORIESTABLE (UID text PRIMARY KEY , NAME blob ,DATESTAMP long)";
constexpr const char* kDeletedCategoriesCreateTableColumns =
    "create table DELETEDCATAGORIESTABLE (UID text PRIMARY KEY)";
constexpr const char* kTypesCreateTableColumns = "create table TYPESTABLE (UID text PRIMARY KEY, NAME blob, "
                                                 "ICONID integer, MASK interger, FIELD1 blob, FIELD2 blob, "
                                                 "FIELD3 blob, FIELD4 blob, FIELD5 blob, FIELD6 blob, FIELD7 "
                                                 "blob, FIELD8 blob, FIELD9 blob, FIELD10 blob,DATESTAMP "
                                                 "long)";
constexpr const char* kDeletedTypesCreateTableColumns =
    "create table DELETEDTYPESTABLE (UID text PRIMARY KEY)";
constexpr const char* kCustomTypesCreateTableColumns =
    "create table CUSTOMTYPESTABLE (UID text PRIMARY KEY, NAME blob, ICONID integer, MASK interger, FIELD1 "
    "blob, FIELD2 "
    "blob, FIELD3 blob, FIELD4 blob, FIELD5 blob, FIELD6 blob, FIELD7 blob, FIELD8 blob, FIELD9 blob, "
    "FIELD10 blob)";
constexpr const char* kRecordsCreateTableColumns =
    "create table RECORDSTABLE (UID text PRIMARY KEY, DUID long UNIQUE, PALMUID long, CATEGORYUID text, "
    "TYPEUID text, "
    "VALUE1 blob, VALUE2 blob, VALUE3 blob, VALUE4 blob, VALUE5 blob, VALUE6 blob, VALUE7 blob, VALUE8 blob, "
    "VALUE9 "
    "blob, VALUE10 blob, NOTES blob, HASCUSTOMFIELD bool, CUSTOMTYPEUID text, FLAGS integer, ATTACHMENTNAME "
    "blob, "
    "ATTACHMENTNPASSKEY blob, VIEWCOUNTER integer, DATESTAMP long)";
constexpr const char* kDeletedRecordsCreateTableColumns =
    "create table DELETEDRECORDSTABLE (UID text PRIMARY KEY, DUID integer UNIQUE)";
constexpr const char* kEditedCategoriesCreateTableColumns =
    "create table IF NOT EXISTS EDITEDCATAGORIESTABLE (UID text PRIMARY KEY)";
constexpr const char* kEditedTypesCreateTableColumns =
    "create table IF NOT EXISTS EDITEDTYPESTABLE (UID text PRIMARY KEY)";
constexpr const char* kEditedRecordsCreateTableColumns =
    "create table IF NOT EXISTS EDITEDRECORDSTABLE (UID text PRIMARY KEY, DUID integer UNIQUE)";
constexpr const char* kDataBaseHeaderInfoTableColumns =
    "create table DATABASEINFOTABLE (DATABASENAME text PRIMARY KEY, VERSION integer, PASSWORDCRIB blob, "
    "PASSWORD blob, "
    "DATECREATED double, USERNAME text, USERID text)";

// The tables and columns a sync reads, by table; a file that lacks one is not read at all, so no part
// of it is taken for an empty table.
struct TableShape {
    const char* table;
    const char* columns; // separated by blanks
    bool madeAtOpen;     // the edit journals: made when a file has none
};
constexpr TableShape kCurrentShape[] = {
    {"DATABASEINFOTABLE", "DATABASENAME VERSION PASSWORDCRIB USERNAME USERID", false},
    {"CATAGORIESTABLE", "UID NAME DATESTAMP", false},
    {"TYPESTABLE",
     "UID NAME ICONID MASK FIELD1 FIELD2 FIELD3 FIELD4 FIELD5 FIELD6 FIELD7 FIELD8 FIELD9 FIELD10 DATESTAMP",
     false},
    {"CUSTOMTYPESTABLE",
     "UID NAME ICONID MASK FIELD1 FIELD2 FIELD3 FIELD4 FIELD5 FIELD6 FIELD7 FIELD8 FIELD9 FIELD10", false},
    {"RECORDSTABLE",
     "UID DUID PALMUID CATEGORYUID TYPEUID VALUE1 VALUE2 VALUE3 VALUE4 VALUE5 VALUE6 VALUE7 VALUE8 "
     "VALUE9 VALUE10 NOTES HASCUSTOMFIELD CUSTOMTYPEUID FLAGS ATTACHMENTNAME ATTACHMENTNPASSKEY VIEWCOUNTER "
     "DATESTAMP",
     false},
    {"DELETEDCATAGORIESTABLE", "UID", false},
    {"DELETEDTYPESTABLE", "UID", false},
    {"DELETEDRECORDSTABLE", "UID DUID", false},
    {"EDITEDCATAGORIESTABLE", "UID", true},
    {"EDITEDTYPESTABLE", "UID", true},
    {"EDITEDRECORDSTABLE", "UID DUID", true},
};
// What a whole file of an earlier version holds at least; the columns later versions added are not asked.
constexpr TableShape kEarlierShape[] = {
    {"DATABASEINFOTABLE", "DATABASENAME VERSION", false},
    {"CATAGORIESTABLE", "UID NAME", false},
    {"TYPESTABLE",
     "UID NAME ICONID MASK FIELD1 FIELD2 FIELD3 FIELD4 FIELD5 FIELD6 FIELD7 FIELD8 FIELD9 FIELD10", false},
    {"RECORDSTABLE",
     "UID DUID PALMUID CATEGORYUID TYPEUID VALUE1 VALUE2 VALUE3 VALUE4 VALUE5 VALUE6 VALUE7 VALUE8 "
     "VALUE9 VALUE10 NOTES HASCUSTOMFIELD CUSTOMTYPEUID FLAGS",
     false},
};

constexpr const char* kRecordColumnsToFlags = "UID text PRIMARY KEY, DUID long UNIQUE, PALMUID long, "
                                              "CATEGORYUID text, TYPEUID text, VALUE1 blob, VALUE2 blob, "
                                              "VALUE3 blob, VALUE4 blob, VALUE5 blob, VALUE6 blob, VALUE7 "
                                              "blob, VALUE8 blob, VALUE9 blob, VALUE10 blob, NOTES "
                                              "blob, HASCUSTOMFIELD bool, CUSTOMTYPEUID text, FLAGS integer";
constexpr const char* kRecordNamesToFlags = "UID, DUID, PALMUID, CATEGORYUID, TYPEUID, VALUE1, VALUE2, "
                                            "VALUE3, VALUE4, VALUE5, VALUE6, VALUE7, VALUE8, VALUE9, "
                                            "VALUE10, NOTES, HASCUSTOMFIELD, CUSTOMTYPEUID, FLAGS";
constexpr const char* kTypeColumnsToField10 =
    "UID text PRIMARY KEY, NAME blob, ICONID integer, MASK interger, FIELD1 blob, FIELD2 blob, FIELD3 blob, "
    "FIELD4 "
    "blob, FIELD5 blob, FIELD6 blob, FIELD7 blob, FIELD8 blob, FIELD9 blob, FIELD10 blob";
constexpr const char* kTypeNamesToField10 = "UID, NAME, ICONID, MASK, FIELD1, FIELD2, FIELD3, FIELD4, "
                                            "FIELD5, FIELD6, FIELD7, FIELD8, FIELD9, FIELD10";

// Raised when a value does not fit the cipher's limit; the readers catch it like the access layer's
// exceptions.
[[noreturn]] void raiseValueTooLong() {
    throw LQDatabaseException(QStringLiteral("LQDatabaseException"),
                              QStringLiteral("A value is longer than a record can hold."));
}

QString empty() {
    return QString(QLatin1String(""));
}

QString columnName(const char* prefix, int n) {
    return QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(n);
}

// "Field 10" dates: "%Y-%m-%d %H:%M:%S %z".
std::optional<QString> normalisedDateText(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{1,4})-(\\d{1,2})-(\\d{1,2}) (\\d{1,2}):(\\d{1,2}):(\\d{1,2}) ([+-])(\\d{2})(\\d{2})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    const int hours = m.captured(8).toInt();
    const int minutes = m.captured(9).toInt();
    if (!date.isValid() || !time.isValid() || hours > 23 || minutes > 59)
        return std::nullopt;
    return QStringLiteral("%1-%2-%3 %4 %5%6%7")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(time.toString(QStringLiteral("HH:mm:ss")), m.captured(7))
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'));
}

// "%B %d, %Y" (English month names) to "%Y-%m-%d 00:00:00 +0000".
std::optional<QString> longDateToDateText(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^([A-Za-z]+) (\\d{1,2}), (\\d{1,4})$"));
    static const char* const months[] = {"january",   "february", "march",    "april",
                                         "may",       "june",     "july",     "august",
                                         "september", "october",  "november", "december"};
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QString month = m.captured(1).toLower();
    int number = 0;
    for (int i = 0; i < 12; ++i)
        if (month == QLatin1String(months[i]))
            number = i + 1;
    const QDate date(m.captured(3).toInt(), number, m.captured(2).toInt());
    if (number == 0 || !date.isValid())
        return std::nullopt;
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00 +0000");
}

bool isNumber(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

std::uint32_t toDUID(const QVariant& value) {
    return static_cast<std::uint32_t>(value.toLongLong());
}

} // namespace

// An exclusive transaction that is committed by the operation, or rolled back when an exception leaves it.
class KVLDataBase::Transaction {
public:
    Transaction(LQDatabase& db, bool wanted) : mDb(db) {
        // Inside an open change set the statement joins it; the change set commits or rolls back.
        if (wanted && !db.inTransaction()) {
            mActive = db.beginTransaction() && !db.hadError();
            mFailed = !mActive;
        }
    }
    ~Transaction() {
        if (mActive) {
            try {
                mDb.rollback();
            } catch (...) {
            }
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool failed() const { return mFailed; }
    bool commit() {
        if (!mActive)
            return true;
        mActive = false;
        return mDb.commit() && !mDb.hadError();
    }
    void rollback() {
        if (mActive) {
            mActive = false;
            mDb.rollback();
        }
    }

private:
    LQDatabase& mDb;
    bool mActive = false;
    bool mFailed = false;
};

KVLDataBase::KVLDataBase(KVLDataBaseSettings settings)
    : mSettings(std::move(settings)), mCipher(std::make_unique<BlowfishWrapper>(empty())) {}

KVLDataBase::~KVLDataBase() {
    if (mChangeSet)
        rollbackChangeSet();
    close();
}

bool KVLDataBase::beginChangeSet() {
    if (!mDataBase || mChangeSet || mDataBase->inTransaction())
        return false;
    mChangeSet = mDataBase->beginTransaction() && !mDataBase->hadError();
    return mChangeSet;
}

bool KVLDataBase::commitChangeSet() {
    if (!mChangeSet)
        return false;
    bool committed = false;
    try {
        committed = mDataBase->commit() && !mDataBase->hadError();
    } catch (...) {
    }
    if (committed) {
        mChangeSet = false;
        return true;
    }
    rollbackChangeSet();
    return false;
}

void KVLDataBase::rollbackChangeSet() {
    if (!mChangeSet)
        return;
    mChangeSet = false;
    try {
        mDataBase->rollback();
    } catch (...) {
    }
    // The models may hold changes the file no longer has.
    mCategories.clear();
    mTypes.clear();
    mRecords.clear();
    const bool wasLoaded = mLoaded;
    mLoaded = false;
    if (wasLoaded)
        loadDataBase();
}

QString KVLDataBase::databasePath(const KVLDataBaseSettings& settings) {
    return QDir(settings.workingFolder).filePath(QString::fromLatin1(kDataBaseName));
}

void KVLDataBase::close() {
    if (mDataBase)
        mDataBase->close();
}

QString KVLDataBase::passWordForDataBase() const {
    return mSettings.passwords ? mSettings.passwords->masterPassword() : QString();
}

QByteArray KVLDataBase::encrypted(const QString& text) const {
    std::optional<QByteArray> bytes = mCipher->encryptString(text);
    if (!bytes)
        raiseValueTooLong();
    return *bytes;
}

QString KVLDataBase::decrypted(const std::optional<QByteArray>& bytes) const {
    if (!bytes)
        return empty();
    std::optional<QString> text = mCipher->decryptString(*bytes);
    if (!text)
        raiseValueTooLong();
    return *text;
}

bool KVLDataBase::createKVLFolderandCheckDataBseExists() {
    if (!mSettings.cofferFolder.isEmpty())
        QDir().mkpath(mSettings.cofferFolder); // a failure here does not stop the open
    if (!mSettings.workingFolder.isEmpty())
        QDir().mkpath(mSettings.workingFolder);
    return QFileInfo::exists(databasePath());
}

namespace {

// A statement that could not be made fails the read it belongs to: nothing is taken for an empty table.
[[noreturn]] void raiseUnreadable(const LQDatabase& db) {
    throw LQDatabaseException(
        QStringLiteral("LQDatabaseException"),
        QStringLiteral("(%1) \"%2\"").arg(db.lastErrorCode()).arg(db.lastErrorMessage()));
}

} // namespace

QString KVLDataBase::fileProblem(int version) {
    try {
        {
            auto rs = mDataBase->executeQuery(QStringLiteral("pragma integrity_check(1)"));
            if (!rs)
                return QStringLiteral("it is not a database (%1)").arg(mDataBase->lastErrorMessage());
            const QString verdict = rs->next() ? rs->stringForColumnIndex(0).value_or(QString()) : QString();
            if (verdict != QLatin1String("ok"))
                return QStringLiteral("it is damaged (%1)").arg(verdict.simplified());
        }
        {
            // The format has tables and the indexes of their keys, nothing else. A view or a trigger would
            // run the sender's SQL on what the desktop reads and writes (rows dropped or changed behind a
            // sync that says it completed), and an index of its own could make rows be left out.
            auto rs = mDataBase->executeQuery(QStringLiteral("select type, name, sql from sqlite_master"));
            if (!rs)
                raiseUnreadable(*mDataBase);
            while (rs->next()) {
                const QString type = rs->stringForColumnIndex(0).value_or(QString());
                const std::optional<QString> sql = rs->stringForColumnIndex(2);
                const bool keyIndex = type == QLatin1String("index") && !sql;
                const bool table =
                    type == QLatin1String("table") && sql &&
                    !sql->simplified().startsWith(QLatin1String("create virtual"), Qt::CaseInsensitive);
                if (!keyIndex && !table)
                    return QStringLiteral("it holds the %1 \"%2\", which the format does not have")
                        .arg(type, rs->stringForColumnIndex(1).value_or(QString()));
            }
        }
        const bool earlier = version >= 1 && version < kSupportedDataBaseVersion;
        const auto shape =
            earlier ? std::span<const TableShape>(kEarlierShape) : std::span<const TableShape>(kCurrentShape);
        std::vector<const char*> present;
        for (const TableShape& table : shape) {
            QStringList columns;
            auto rs = mDataBase->executeQuery(QStringLiteral("select name from pragma_table_info(?)"),
                                              {QString::fromLatin1(table.table)});
            if (!rs)
                raiseUnreadable(*mDataBase);
            while (rs->next())
                columns << rs->stringForColumnIndex(0).value_or(QString()).toUpper();
            if (columns.isEmpty()) {
                if (table.madeAtOpen)
                    continue;
                return QStringLiteral("it has no %1").arg(QLatin1String(table.table));
            }
            for (const QString& wanted : QString::fromLatin1(table.columns).split(QLatin1Char(' ')))
                if (!columns.contains(wanted))
                    return QStringLiteral("its %1 has no column %2").arg(QLatin1String(table.table), wanted);
            present.push_back(table.table);
        }
        {
            auto rs = mDataBase->executeQuery(
                QStringLiteral("select typeof(VERSION) from DATABASEINFOTABLE where DATABASENAME = ?"),
                {kInfoName});
            if (!rs)
                raiseUnreadable(*mDataBase);
            if (!rs->next())
                return QStringLiteral("it has no information row");
            if (rs->stringForColumnIndex(0).value_or(QString()) != QLatin1String("integer"))
                return QStringLiteral("its VERSION is not a number");
        }
        // Every row read once, so a row that cannot be read stops the sync here, before anything is asked
        // or changed, and not half-way through it.
        for (const char* table : present) {
            auto rs = mDataBase->executeQuery(QStringLiteral("select * from %1").arg(QLatin1String(table)));
            if (!rs)
                raiseUnreadable(*mDataBase);
            while (rs->next()) {
            }
        }
    } catch (const LQDatabaseException& e) {
        return QStringLiteral("it could not be read (%1)").arg(e.reason());
    }
    return QString();
}

int KVLDataBase::initDataBase() {
    mOpenRefusal = kKVLSuccess;
    mOlderVersion = false;
    mOpenProblem.clear();
    const bool exists = createKVLFolderandCheckDataBseExists();
    mDataBase = std::make_unique<LQDatabase>(databasePath(), mSettings.clock);
    if (!exists) {
        int step = kKVLSuccess;
        if (!mDataBase->open()) {
            step = kKVLFailure;
        } else {
            mLoaded = true;
            step = initCategoryTable();
            if (step == kKVLSuccess)
                step = initTypeTable();
            if (step == kKVLSuccess)
                step = initCustomTypeTable();
            if (step == kKVLSuccess)
                step = initRecordTable();
        }
        mDataBase->setLogsErrors(false);
        mDataBase->setCrashOnErrors(false);
        createEditedTable();
        // The system writes no information row, so a file it made itself is never used.
        mOpenRefusal = currentVersion() <= 8 ? kKVLUnsupported : step;
        if (mOpenRefusal != kKVLSuccess)
            mOpenProblem = QStringLiteral("there was no file");
        return mOpenRefusal;
    }
    std::size_t tables = 0;
    const bool counted = mDataBase->open() && mDataBase->goodConnection(&tables);
    mDataBase->setLogsErrors(false);
    mDataBase->setCrashOnErrors(false);
    // Version, tables and every row are checked before anything is written, so a refused file stays as it
    // came; and before any password is asked for it.
    const int version = currentVersion();
    mOpenProblem = counted ? fileProblem(version) : QStringLiteral("it is not a database");
    mOlderVersion = mOpenProblem.isEmpty() && version >= 1 && version < kSupportedDataBaseVersion;
    if (version <= 8)
        mOpenRefusal = kKVLUnsupported;
    else if (!counted || tables < 8 || !mOpenProblem.isEmpty())
        mOpenRefusal = kKVLFailure;
    else if (version != kSupportedDataBaseVersion)
        mOpenRefusal = kKVLUnsupported;
    if (mOpenRefusal != kKVLSuccess) {
        if (mOpenProblem.isEmpty())
            mOpenProblem = QStringLiteral("it is of version %1").arg(version);
        return mOpenRefusal;
    }
    createEditedTable();
    if (isPassworEnabled())
        return kKVLSuccess;
    return loadDataBase();
}

int KVLDataBase::initCategoryTable() {
    if (mDataBase->executeUpdate(QString::fromLatin1(kCategoriesCreateTableColumns)) &&
        mDataBase->executeUpdate(QString::fromLatin1(kDeletedCategoriesCreateTableColumns)) &&
        mDataBase->hadError())
        return kKVLFailure;
    const int result = addDefaultCategories();
    mCategories[KVLUID::giveMeUnfilledUID()] = KVLCategory::UnfiledCategory();
    return result;
}

int KVLDataBase::initTypeTable() {
    if (mDataBase->executeUpdate(QString::fromLatin1(kTypesCreateTableColumns)) &&
        mDataBase->executeUpdate(QString::fromLatin1(kDeletedTypesCreateTableColumns)) &&
        mDataBase->hadError())
        return kKVLFailure;
    const int result = addDefaultTypes();
    mTypes[KVLUID::giveMeUnfilledUID()] = KVLType::UnfiledType();
    return result;
}

int KVLDataBase::initCustomTypeTable() {
    return mDataBase->executeUpdate(QString::fromLatin1(kCustomTypesCreateTableColumns)) &&
                   mDataBase->hadError()
               ? kKVLFailure
               : kKVLSuccess;
}

int KVLDataBase::initRecordTable() {
    if (!mDataBase->executeUpdate(QString::fromLatin1(kRecordsCreateTableColumns)))
        return kKVLSuccess;
    return mDataBase->executeUpdate(QString::fromLatin1(kDeletedRecordsCreateTableColumns)) &&
                   mDataBase->hadError()
               ? kKVLFailure
               : kKVLSuccess;
}

int KVLDataBase::createEditedTable() {
    if (!mDataBase->executeUpdate(QString::fromLatin1(kEditedCategoriesCreateTableColumns)))
        return kKVLSuccess;
    if (!mDataBase->executeUpdate(QString::fromLatin1(kEditedTypesCreateTableColumns)))
        return kKVLSuccess;
    return mDataBase->executeUpdate(QString::fromLatin1(kEditedRecordsCreateTableColumns)) &&
                   mDataBase->hadError()
               ? kKVLFailure
               : kKVLSuccess;
}

int KVLDataBase::currentVersion() {
    if (!mDataBase)
        return 0;
    try {
        auto rs = mDataBase->executeQuery(
            QStringLiteral("select VERSION from DATABASEINFOTABLE where DATABASENAME = ?"), {kInfoName});
        if (!rs || !rs->next())
            return 0;
        return rs->intForColumnIndex(0);
    } catch (const LQDatabaseException&) {
        return 0;
    }
}

bool KVLDataBase::isPassworEnabled() {
    if (!mDataBase)
        return false;
    auto rs = mDataBase->executeQuery(
        QStringLiteral("select PASSWORDCRIB from DATABASEINFOTABLE where DATABASENAME = ?"), {kInfoName});
    // A check that could not be read must not pass for a file without a password.
    if (!rs)
        raiseUnreadable(*mDataBase);
    if (!rs->next())
        return false;
    return !rs->dataForColumnIndex(0).isEmpty();
}

bool KVLDataBase::validatePassword(const QString& candidate) {
    const BlowfishWrapper check(candidate);
    return cribOpensWith(check);
}

bool KVLDataBase::cribOpensWith(const BlowfishWrapper& cipher) {
    if (!mDataBase)
        return false;
    auto rs = mDataBase->executeQuery(
        QStringLiteral("select PASSWORDCRIB from DATABASEINFOTABLE where DATABASENAME = ?"), {kInfoName});
    if (!rs || !rs->next())
        return false;
    const std::optional<QString> crib = cipher.decryptString(rs->dataForColumnIndex(0));
    return crib && *crib == QLatin1String(kPasswordCrib);
}

int KVLDataBase::decryptUsingPassword(const QString& password) {
    if (mOpenRefusal != kKVLSuccess)
        return mOpenRefusal;
    if (!validatePassword(password))
        return kKVLWrongPassword;
    mCipher->setPassword(password);
    return loadDataBase();
}

int KVLDataBase::loadDataBase() {
    if (mLoaded)
        return kKVLSuccess;
    int result = readCategoryTable();
    if (result == kKVLSuccess)
        result = readTypeTable();
    if (result == kKVLSuccess)
        result = readRecordTable();
    mLoaded = true;
    return result;
}

int KVLDataBase::readCategoryTable() {
    mCategories[KVLUID::giveMeUnfilledUID()] = KVLCategory::UnfiledCategory();
    std::unique_ptr<LQResultSet> rs;
    try {
        rs = mDataBase->executeQuery(QStringLiteral("select * from CATAGORIESTABLE order by NAME asc"));
        if (!rs)
            return kKVLFailure;
        while (rs->next()) {
            auto category = KVLCategory::createCategory();
            readCategoryRow(*rs, *category);
            mCategories[category->mCategoryUID] = category;
        }
    } catch (const LQDatabaseException&) {
        return kKVLFailure;
    }
    return kKVLSuccess;
}

void KVLDataBase::readCategoryRow(const LQResultSet& rs, KVLCategory& category) const {
    category.mCategoryUID = rs.stringForColumn(QStringLiteral("UID")).value_or(empty());
    category.mCategoryName = decrypted(rs.dataForColumn(QStringLiteral("NAME")));
    category.mTimeStamp = rs.doubleForColumn(QStringLiteral("DATESTAMP"));
}

void KVLDataBase::readTypeRow(const LQResultSet& rs, KVLType& type, bool withStamp) const {
    type.mTypeUID = rs.stringForColumn(QStringLiteral("UID")).value_or(empty());
    type.mTypeName = decrypted(rs.dataForColumn(QStringLiteral("NAME")));
    type.mTypeIconID = rs.intForColumn(QStringLiteral("ICONID"));
    type.mTypeMask = rs.intForColumn(QStringLiteral("MASK"));
    for (int n = 1; n <= kFieldCount; ++n)
        type.setLabel(n, decrypted(rs.dataForColumn(columnName("FIELD", n))));
    if (withStamp)
        type.mTimeStamp = rs.doubleForColumn(QStringLiteral("DATESTAMP"));
}

int KVLDataBase::readTypeTable() {
    mTypes[KVLUID::giveMeUnfilledUID()] = KVLType::UnfiledType();
    try {
        auto rs = mDataBase->executeQuery(QStringLiteral("select * from TYPESTABLE"));
        if (!rs)
            return kKVLFailure;
        while (rs->next()) {
            auto type = KVLType::createType();
            readTypeRow(*rs, *type, true);
            mTypes[type->mTypeUID] = type;
        }
    } catch (const LQDatabaseException&) {
        return kKVLFailure;
    }
    return kKVLSuccess;
}

void KVLDataBase::readRecordRow(const LQResultSet& rs, KVLRecord& record) const {
    record.mRecordUID = rs.stringForColumn(QStringLiteral("UID")).value_or(empty());
    record.setValue(1, decrypted(rs.dataForColumn(QStringLiteral("VALUE1"))));
    record.mDUID = static_cast<std::uint32_t>(rs.longForColumn(QStringLiteral("DUID")));
    const auto category =
        mCategories.find(rs.stringForColumn(QStringLiteral("CATEGORYUID")).value_or(QString()));
    record.mCategory = category != mCategories.end() ? category->second : KVLCategory::UnfiledCategory();
    const auto type = mTypes.find(rs.stringForColumn(QStringLiteral("TYPEUID")).value_or(QString()));
    record.mType = type != mTypes.end() ? type->second : KVLType::UnfiledType();
    for (int n = 2; n <= kFieldCount; ++n)
        record.setValue(n, decrypted(rs.dataForColumn(columnName("VALUE", n))));
    record.mAttachmentName = decrypted(rs.dataForColumn(QStringLiteral("ATTACHMENTNAME")));
    record.mAttachmentPassKey = decrypted(rs.dataForColumn(QStringLiteral("ATTACHMENTNPASSKEY")));
    record.mPalmUID = static_cast<std::uint32_t>(rs.longForColumn(QStringLiteral("PALMUID")));
    record.mNotes = decrypted(rs.dataForColumn(QStringLiteral("NOTES")));
    record.setIsCustomised(rs.intForColumn(QStringLiteral("HASCUSTOMFIELD")) != 0);
    if (record.mRecordCustomType)
        record.mRecordCustomType->mTypeUID =
            rs.stringForColumn(QStringLiteral("CUSTOMTYPEUID")).value_or(empty());
    record.mFlags = rs.intForColumn(QStringLiteral("FLAGS"));
    record.mViewCounter = rs.intForColumn(QStringLiteral("VIEWCOUNTER"));
    record.mTimeStamp = rs.doubleForColumn(QStringLiteral("DATESTAMP"));
}

void KVLDataBase::readCustomType(KVLRecord& record) {
    auto rs = mDataBase->executeQuery(QStringLiteral("select * from CUSTOMTYPESTABLE where UID = ?"),
                                      {record.mRecordCustomType->mTypeUID});
    if (!rs)
        raiseUnreadable(*mDataBase);
    if (rs->next()) {
        // Custom types keep no time stamp in the table: the one in memory stays.
        const double stamp = record.mRecordCustomType->mTimeStamp;
        readTypeRow(*rs, *record.mRecordCustomType, false);
        record.mRecordCustomType->mTimeStamp = stamp;
    }
}

int KVLDataBase::readRecordTable() {
    int result = kKVLSuccess;
    try {
        auto rs = mDataBase->executeQuery(QStringLiteral("select * from RECORDSTABLE"));
        if (!rs)
            raiseUnreadable(*mDataBase);
        while (rs->next()) {
            auto record = KVLRecord::createRecord();
            readRecordRow(*rs, *record);
            mRecords[record->mRecordUID] = record;
        }
    } catch (const LQDatabaseException&) {
        result = kKVLFailure;
    }
    for (auto& [uid, record] : mRecords) {
        if (!record->isCustomised() || !record->mRecordCustomType)
            continue;
        try {
            readCustomType(*record);
        } catch (const LQDatabaseException&) {
            result = kKVLFailure;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------------------
// Lookups and changes

std::shared_ptr<KVLCategory> KVLDataBase::categoryWithUID(const QString& uid) const {
    const auto it = mCategories.find(uid);
    return it != mCategories.end() ? it->second : nullptr;
}

std::shared_ptr<KVLType> KVLDataBase::typeWithUID(const QString& uid) const {
    const auto it = mTypes.find(uid);
    return it != mTypes.end() ? it->second : nullptr;
}

std::shared_ptr<KVLRecord> KVLDataBase::recordWithUID(const QString& uid) const {
    const auto it = mRecords.find(uid);
    return it != mRecords.end() ? it->second : nullptr;
}

bool KVLDataBase::dulicateCategoryFound(const KVLCategory& category) const {
    return std::any_of(mCategories.begin(), mCategories.end(), [&](const auto& entry) {
        return entry.second.get() != &category && entry.second->mCategoryName == category.mCategoryName;
    });
}

bool KVLDataBase::dulicateTypeFound(const KVLType& type) const {
    return std::any_of(mTypes.begin(), mTypes.end(), [&](const auto& entry) {
        return entry.second.get() != &type && entry.second->mTypeName == type.mTypeName;
    });
}

int KVLDataBase::addCategory(const std::shared_ptr<KVLCategory>& category) {
    if (!category)
        return kKVLRefused;
    if (!mDataBase->succeeded(
            QStringLiteral("insert or ignore into CATAGORIESTABLE (UID, NAME,DATESTAMP) values (?, ?, ?)"),
            {LQValue::textOrAbsent(category->mCategoryUID), encrypted(category->mCategoryName),
             category->mTimeStamp}))
        return kKVLFailure;
    mCategories[category->mCategoryUID] = category;
    return kKVLSuccess;
}

namespace {

void appendTypeValues(LQArguments& args, const KVLType& type,
                      const std::function<QByteArray(const QString&)>& enc) {
    args.push_back(enc(type.mTypeName));
    args.push_back(type.mTypeIconID ? LQValue(*type.mTypeIconID) : LQValue());
    args.push_back(type.mTypeMask ? LQValue(*type.mTypeMask) : LQValue());
    for (int n = 1; n <= kFieldCount; ++n)
        args.push_back(enc(type.label(n)));
}

} // namespace

int KVLDataBase::addType(const std::shared_ptr<KVLType>& type) {
    if (!type)
        return kKVLRefused;
    LQArguments args{LQValue::textOrAbsent(type->mTypeUID)};
    appendTypeValues(args, *type, [this](const QString& t) { return encrypted(t); });
    args.push_back(type->mTimeStamp);
    if (!mDataBase->succeeded(
            QStringLiteral(
                "insert or ignore into TYPESTABLE (UID, NAME, ICONID, MASK, FIELD1, FIELD2, FIELD3, FIELD4, "
                "FIELD5, FIELD6, FIELD7, FIELD8, FIELD9, FIELD10, DATESTAMP) values (?, ?, ?, ?, ?, ?, ?, ?, "
                "?, ?, ?, ?, ?, ?,?)"),
            args))
        return kKVLFailure;
    mTypes[type->mTypeUID] = type;
    return kKVLSuccess;
}

void KVLDataBase::normaliseCustomType(KVLRecord& record) {
    if (record.mRecordCustomType && record.mType && record.mRecordCustomType->isEqualToType(*record.mType))
        record.setIsCustomised(false);
    if (!record.isCustomised())
        record.releaseCustomtype();
}

bool KVLDataBase::appendRecordValues(LQArguments& args, const KVLRecord& record, bool withDUID) const {
    if (withDUID)
        args.push_back(record.mDUID);
    args.push_back(record.mPalmUID);
    args.push_back(LQValue::textOrAbsent(record.mCategory ? record.mCategory->mCategoryUID : QString()));
    args.push_back(LQValue::textOrAbsent(record.mType ? record.mType->mTypeUID : QString()));
    for (int n = 1; n <= kFieldCount; ++n)
        args.push_back(encrypted(record.value(n)));
    args.push_back(encrypted(record.mNotes));
    args.push_back(record.isCustomised());
    const bool custom = record.isCustomised() && record.mRecordCustomType;
    args.push_back(custom ? LQValue::textOrAbsent(record.mRecordCustomType->mTypeUID) : LQValue(empty()));
    args.push_back(record.mFlags);
    args.push_back(encrypted(record.mAttachmentName));
    args.push_back(encrypted(record.mAttachmentPassKey));
    args.push_back(record.mViewCounter);
    return true;
}

int KVLDataBase::insertCustomType(const KVLRecord& record) {
    if (!record.isCustomised() || !record.mRecordCustomType)
        return kKVLSuccess;
    LQArguments args{LQValue::textOrAbsent(record.mRecordCustomType->mTypeUID)};
    appendTypeValues(args, *record.mRecordCustomType, [this](const QString& t) { return encrypted(t); });
    return mDataBase->succeeded(
               QStringLiteral(
                   "insert or ignore into CUSTOMTYPESTABLE (UID, NAME, ICONID, MASK, FIELD1, FIELD2, FIELD3, "
                   "FIELD4, FIELD5, FIELD6, FIELD7, FIELD8, FIELD9, FIELD10) values (?, ?, ?, ?, ?, ?, ?, ?, "
                   "?, ?, ?, ?, ?, ?)"),
               args)
               ? kKVLSuccess
               : kKVLFailure;
}

int KVLDataBase::addRecord(const std::shared_ptr<KVLRecord>& record) {
    if (!record)
        return kKVLRefused;
    normaliseCustomType(*record);
    LQArguments args{LQValue::textOrAbsent(record->mRecordUID)};
    appendRecordValues(args, *record, true);
    args.push_back(record->mTimeStamp);
    if (!mDataBase->succeeded(
            QStringLiteral(
                "insert or ignore into RECORDSTABLE (UID, DUID, PALMUID, CATEGORYUID, TYPEUID, VALUE1, "
                "VALUE2, VALUE3, VALUE4, VALUE5, VALUE6, VALUE7, VALUE8, VALUE9, VALUE10, NOTES, "
                "HASCUSTOMFIELD, CUSTOMTYPEUID, FLAGS, ATTACHMENTNAME, ATTACHMENTNPASSKEY, VIEWCOUNTER, "
                "DATESTAMP) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,?)"),
            args))
        return kKVLFailure;
    if (insertCustomType(*record) != kKVLSuccess)
        return kKVLFailure;
    mRecords[record->mRecordUID] = record;
    return kKVLSuccess;
}

int KVLDataBase::replaceCategoryImpl(const std::shared_ptr<KVLCategory>& category) {
    if (!category)
        return kKVLRefused;
    if (dulicateCategoryFound(*category)) {
        resetCategory(category);
        return kKVLDuplicateName;
    }
    Transaction transaction(*mDataBase, mLoaded);
    if (transaction.failed())
        return kKVLFailure;
    const bool ok = mDataBase->succeeded(
        QStringLiteral("update or ignore CATAGORIESTABLE set NAME = ? , DATESTAMP = ? where UID = ?"),
        {encrypted(category->mCategoryName), category->mTimeStamp,
         LQValue::textOrAbsent(category->mCategoryUID)});
    if (!transaction.commit() || !ok)
        return kKVLFailure;
    return mLoaded ? addEditedItem(*category) : kKVLSuccess;
}

int KVLDataBase::replaceCategory(const std::shared_ptr<KVLCategory>& category) {
    return replaceCategoryImpl(category);
}

int KVLDataBase::replaceCategoryAfterPasswordChange(const std::shared_ptr<KVLCategory>& category) {
    return replaceCategoryImpl(category);
}

int KVLDataBase::replaceTypeImpl(const std::shared_ptr<KVLType>& type) {
    if (!type)
        return kKVLRefused;
    if (dulicateTypeFound(*type)) {
        resetType(type);
        return kKVLDuplicateName;
    }
    Transaction transaction(*mDataBase, mLoaded);
    if (transaction.failed())
        return kKVLFailure;
    LQArguments args;
    appendTypeValues(args, *type, [this](const QString& t) { return encrypted(t); });
    args.push_back(type->mTimeStamp);
    args.push_back(LQValue::textOrAbsent(type->mTypeUID));
    const bool ok = mDataBase->succeeded(
        QStringLiteral(
            "update or ignore TYPESTABLE set NAME = ?, ICONID = ?, MASK = ?, FIELD1 = ?, FIELD2 = ?, FIELD3 "
            "= "
            "?, FIELD4 = ?, FIELD5 = ?, FIELD6 = ?, FIELD7 = ?, FIELD8 = ?, FIELD9 = ?, FIELD10 = ?, "
            "DATESTAMP = ? where UID = ?"),
        args);
    if (!transaction.commit() || !ok)
        return kKVLFailure;
    return mLoaded ? addEditedItem(*type) : kKVLSuccess;
}

int KVLDataBase::replaceType(const std::shared_ptr<KVLType>& type) {
    return replaceTypeImpl(type);
}

int KVLDataBase::replaceTypeAfterPasswordChange(const std::shared_ptr<KVLType>& type) {
    return replaceTypeImpl(type);
}

int KVLDataBase::replaceRecordImpl(const std::shared_ptr<KVLRecord>& record, RecordReplace how) {
    if (!record)
        return kKVLRefused;
    if (record->mRecordCustomType) {
        mDataBase->executeUpdate(QStringLiteral("delete from CUSTOMTYPESTABLE where UID = ?"),
                                 {LQValue::textOrAbsent(record->mRecordCustomType->mTypeUID)});
        normaliseCustomType(*record);
    }
    Transaction transaction(*mDataBase, mLoaded);
    if (transaction.failed())
        return kKVLFailure;
    LQArguments args;
    QString sql;
    if (how == RecordReplace::ByDUID) {
        args.push_back(LQValue::textOrAbsent(record->mRecordUID));
        appendRecordValues(args, *record, false);
        sql = QStringLiteral("update or ignore RECORDSTABLE set UID = ?, PALMUID = ?, ");
    } else {
        appendRecordValues(args, *record, true);
        sql = QStringLiteral("update or ignore RECORDSTABLE set DUID = ?, PALMUID = ?, ");
    }
    sql += QStringLiteral(
        "CATEGORYUID = ?, TYPEUID = ?, VALUE1 = ?, VALUE2 = ?, VALUE3 = ?, VALUE4 = ?, VALUE5 = ?, "
        "VALUE6 = ?, VALUE7 = ?, VALUE8 = ?, VALUE9 = ?, VALUE10 = ?, NOTES = ?, HASCUSTOMFIELD = ?, "
        "CUSTOMTYPEUID = ?, FLAGS = ?, ATTACHMENTNAME = ?, ATTACHMENTNPASSKEY = ?, VIEWCOUNTER = ?, "
        "DATESTAMP = ?");
    args.push_back(how == RecordReplace::ByUID ? HandheldClock::current().now() : record->mTimeStamp);
    if (how == RecordReplace::ByDUID) {
        sql += QStringLiteral(" where DUID = ?");
        args.push_back(record->mDUID);
    } else {
        sql += QStringLiteral(" where UID = ?");
        args.push_back(LQValue::textOrAbsent(record->mRecordUID));
    }
    bool ok = mDataBase->succeeded(sql, args);
    if (ok && insertCustomType(*record) != kKVLSuccess)
        ok = false;
    if (!transaction.commit() || !ok)
        return kKVLFailure;
    return mLoaded ? addEditedItem(*record) : kKVLSuccess;
}

int KVLDataBase::replaceRecord(const std::shared_ptr<KVLRecord>& record) {
    return replaceRecordImpl(record, RecordReplace::ByUID);
}

int KVLDataBase::replaceRecordAfterPasswordChange(const std::shared_ptr<KVLRecord>& record) {
    return replaceRecordImpl(record, RecordReplace::ByUIDKeepStamp);
}

int KVLDataBase::replaceRecordForMobileDevice(const std::shared_ptr<KVLRecord>& record) {
    return replaceRecordImpl(record, RecordReplace::ByDUID);
}

int KVLDataBase::resetCategory(const std::shared_ptr<KVLCategory>& category) {
    if (!category)
        return kKVLRefused;
    auto rs = mDataBase->executeQuery(QStringLiteral("select * from CATAGORIESTABLE where UID = ?"),
                                      {LQValue::textOrAbsent(category->mCategoryUID)});
    if (!rs || !rs->next())
        return kKVLSuccess;
    readCategoryRow(*rs, *category);
    return kKVLSuccess;
}

int KVLDataBase::resetType(const std::shared_ptr<KVLType>& type) {
    if (!type)
        return kKVLRefused;
    auto rs = mDataBase->executeQuery(QStringLiteral("select * from TYPESTABLE where UID = ?"),
                                      {LQValue::textOrAbsent(type->mTypeUID)});
    if (!rs || !rs->next())
        return kKVLSuccess;
    readTypeRow(*rs, *type, true);
    return kKVLSuccess;
}

int KVLDataBase::resetRecord(const std::shared_ptr<KVLRecord>& record) {
    if (!record)
        return kKVLRefused;
    {
        auto rs = mDataBase->executeQuery(QStringLiteral("select * from RECORDSTABLE where UID = ?"),
                                          {LQValue::textOrAbsent(record->mRecordUID)});
        if (!rs || !rs->next())
            return kKVLSuccess;
        readRecordRow(*rs, *record);
    }
    if (record->isCustomised() && record->mRecordCustomType)
        readCustomType(*record);
    return kKVLSuccess;
}

std::optional<int> KVLDataBase::unfileAndDelete(const QString& uid, const char* unfileSql,
                                                const char* deleteSql,
                                                const std::function<bool(KVLRecord&)>& unfile) {
    int result = kKVLSuccess;
    Transaction transaction(*mDataBase, true);
    if (transaction.failed())
        return std::nullopt;
    for (auto& [recordUID, record] : mRecords) {
        if (!unfile(*record))
            continue;
        if (!mDataBase->succeeded(QString::fromLatin1(unfileSql), {KVLUID::giveMeUnfilledUID(), recordUID}))
            result = kKVLFailure;
    }
    if (result == kKVLSuccess &&
        !mDataBase->succeeded(QString::fromLatin1(deleteSql), {LQValue::textOrAbsent(uid)})) {
        transaction.commit();
        return std::nullopt;
    }
    if (!transaction.commit())
        return std::nullopt;
    return result;
}

int KVLDataBase::removeCategory(const std::shared_ptr<KVLCategory>& category) {
    if (!category || category->mCategoryUID == KVLUID::giveMeUnfilledUID())
        return kKVLRefused;
    const QString uid = category->mCategoryUID;
    const std::optional<int> unfiled =
        unfileAndDelete(uid, "update RECORDSTABLE set CATEGORYUID = ? where UID = ?",
                        "delete from CATAGORIESTABLE where UID = ?", [&uid](KVLRecord& record) {
                            if (!record.mCategory || record.mCategory->mCategoryUID != uid)
                                return false;
                            record.mCategory = KVLCategory::UnfiledCategory();
                            return true;
                        });
    if (!unfiled)
        return kKVLFailure;
    int result = *unfiled;
    if (addDeletedItem(*category) != kKVLSuccess)
        result = kKVLFailure;
    mCategories.erase(uid);
    return result;
}

int KVLDataBase::removeType(const std::shared_ptr<KVLType>& type) {
    if (!type || type->mTypeUID == KVLUID::giveMeUnfilledUID())
        return kKVLRefused;
    const QString uid = type->mTypeUID;
    const std::optional<int> unfiled =
        unfileAndDelete(uid, "update RECORDSTABLE set TYPEUID = ? where UID = ?",
                        "delete from TYPESTABLE where UID = ?", [&uid](KVLRecord& record) {
                            if (!record.mType || record.mType->mTypeUID != uid)
                                return false;
                            record.mType = KVLType::UnfiledType();
                            return true;
                        });
    if (!unfiled)
        return kKVLFailure;
    int result = *unfiled;
    if (addDeletedItem(*type) != kKVLSuccess)
        result = kKVLFailure;
    mTypes.erase(uid);
    return result;
}

int KVLDataBase::removeRecordImpl(const std::shared_ptr<KVLRecord>& record, bool whileSync) {
    if (!record)
        return kKVLRefused;
    int result = kKVLSuccess;
    {
        Transaction transaction(*mDataBase, true);
        if (transaction.failed())
            return kKVLFailure;
        const bool deleted =
            whileSync ? mDataBase->succeeded(QStringLiteral("delete from RECORDSTABLE where DUID = ?"),
                                             {record->mDUID})
                      : mDataBase->succeeded(QStringLiteral("delete from RECORDSTABLE where UID = ?"),
                                             {LQValue::textOrAbsent(record->mRecordUID)});
        if (!deleted) {
            transaction.commit();
            return kKVLFailure;
        }
        if (record->isCustomised() && record->mRecordCustomType &&
            !mDataBase->succeeded(QStringLiteral("delete from CUSTOMTYPESTABLE where UID = ?"),
                                  {LQValue::textOrAbsent(record->mRecordCustomType->mTypeUID)}))
            result = kKVLFailure;
        if (!transaction.commit())
            return kKVLFailure;
    }
    if (!whileSync || record->hasAttachment())
        record->deleteAttachmentAndSave(mSettings.attachments);
    if (addDeletedItem(*record) != kKVLSuccess)
        result = kKVLFailure;
    mRecords.erase(record->mRecordUID);
    return result;
}

int KVLDataBase::removeRecord(const std::shared_ptr<KVLRecord>& record) {
    return removeRecordImpl(record, false);
}

int KVLDataBase::removeRecordWhileSync(const std::shared_ptr<KVLRecord>& record) {
    return removeRecordImpl(record, true);
}

int KVLDataBase::incrementViewCounter(const std::shared_ptr<KVLRecord>& record) {
    if (!record)
        return kKVLSuccess;
    record->mViewCounter += 1;
    return mDataBase->succeeded(
               QStringLiteral("update or ignore RECORDSTABLE set VIEWCOUNTER = ? where UID = ?"),
               {record->mViewCounter, LQValue::textOrAbsent(record->mRecordUID)})
               ? kKVLSuccess
               : kKVLFailure;
}

int KVLDataBase::deleteCategoriesWithUIDS(const QStringList& uids) {
    for (const QString& uid : uids) {
        auto category = categoryWithUID(uid);
        if (!category)
            continue;
        if (const int result = removeCategory(category); result != kKVLSuccess)
            return result;
    }
    return kKVLSuccess;
}

int KVLDataBase::deleteTypesWithUIDS(const QStringList& uids) {
    for (const QString& uid : uids) {
        auto type = typeWithUID(uid);
        if (!type)
            continue;
        if (const int result = removeType(type); result != kKVLSuccess)
            return result;
    }
    return kKVLSuccess;
}

int KVLDataBase::deleteRecordsWithDUIDS(const QStringList& recordUIDs) {
    for (const QString& uid : recordUIDs) {
        auto record = recordWithUID(uid);
        if (!record)
            continue;
        if (const int result = removeRecord(record); result != kKVLSuccess)
            return result;
    }
    return kKVLSuccess;
}

int KVLDataBase::updateInTransaction(const char* sql, const LQArguments& args) {
    Transaction transaction(*mDataBase, true);
    if (transaction.failed())
        return kKVLFailure;
    const bool ok = mDataBase->succeeded(QString::fromLatin1(sql), args);
    return transaction.commit() && ok ? kKVLSuccess : kKVLFailure;
}

int KVLDataBase::addEditedItem(const KVLCategory& category) {
    return updateInTransaction("insert or ignore into EDITEDCATAGORIESTABLE (UID) values (?)",
                               {LQValue::textOrAbsent(category.mCategoryUID)});
}

int KVLDataBase::addEditedItem(const KVLType& type) {
    return updateInTransaction("insert or ignore into EDITEDTYPESTABLE (UID) values (?)",
                               {LQValue::textOrAbsent(type.mTypeUID)});
}

int KVLDataBase::addEditedItem(const KVLRecord& record) {
    return updateInTransaction("insert or ignore into EDITEDRECORDSTABLE (UID, DUID) values (?, ?)",
                               {LQValue::textOrAbsent(record.mRecordUID), record.mDUID});
}

int KVLDataBase::addDeletedItem(const KVLCategory& category) {
    return updateInTransaction("insert or ignore into DELETEDCATAGORIESTABLE (UID) values (?)",
                               {LQValue::textOrAbsent(category.mCategoryUID)});
}

int KVLDataBase::addDeletedItem(const KVLType& type) {
    return updateInTransaction("insert or ignore into DELETEDTYPESTABLE (UID) values (?)",
                               {LQValue::textOrAbsent(type.mTypeUID)});
}

int KVLDataBase::addDeletedItem(const KVLRecord& record) {
    return updateInTransaction("insert or ignore into DELETEDRECORDSTABLE (UID, DUID) values (?, ?)",
                               {LQValue::textOrAbsent(record.mRecordUID), record.mDUID});
}

// ---------------------------------------------------------------------------------------------------------------
// Journals and device information

QStringList KVLDataBase::readUIDs(const char* sql) {
    QStringList uids;
    auto rs = mDataBase->executeQuery(QString::fromLatin1(sql));
    if (!rs)
        raiseUnreadable(*mDataBase);
    while (rs->next())
        uids.append(rs->stringForColumnIndex(0).value_or(empty()));
    return uids;
}

std::vector<std::uint32_t> KVLDataBase::readDUIDs(const char* sql) {
    std::vector<std::uint32_t> duids;
    auto rs = mDataBase->executeQuery(QString::fromLatin1(sql));
    if (!rs)
        raiseUnreadable(*mDataBase);
    while (rs->next())
        duids.push_back(static_cast<std::uint32_t>(rs->longForColumnIndex(0)));
    return duids;
}

QStringList KVLDataBase::readAllEditedCategoriesFromDB() {
    return readUIDs("select UID from EDITEDCATAGORIESTABLE");
}
QStringList KVLDataBase::readAllEditedTypesFromDB() {
    return readUIDs("select UID from EDITEDTYPESTABLE");
}
QStringList KVLDataBase::readAllDeletedCategoriesFromDB() {
    return readUIDs("select UID from DELETEDCATAGORIESTABLE");
}
QStringList KVLDataBase::readAllDeletedTypesFromDB() {
    return readUIDs("select UID from DELETEDTYPESTABLE");
}

std::vector<std::uint32_t> KVLDataBase::readAllEditedRecordsFromDB() {
    return readDUIDs("select DUID from EDITEDRECORDSTABLE");
}

std::vector<std::uint32_t> KVLDataBase::readAllDeletedRecordsFromDB() {
    return readDUIDs("select DUID from DELETEDRECORDSTABLE");
}

std::vector<std::uint32_t> KVLDataBase::attachmentModifiedRecordDUIDs() {
    std::vector<std::uint32_t> duids = readDUIDs("select DUID from RECORDSTABLE where (4 == FLAGS & 4)");
    for (std::uint32_t duid : readDUIDs("select DUID from EDITEDRECORDSTABLE"))
        if (std::find(duids.begin(), duids.end(), duid) == duids.end())
            duids.push_back(duid);
    return duids;
}

QString KVLDataBase::infoText(const char* column) {
    auto rs = mDataBase->executeQuery(
        QStringLiteral("select %1 from DATABASEINFOTABLE where DATABASENAME = ?").arg(QLatin1String(column)),
        {kInfoName});
    if (!rs)
        raiseUnreadable(*mDataBase);
    if (!rs->next())
        return empty();
    return rs->stringForColumnIndex(0).value_or(empty());
}

QString KVLDataBase::iPhoneUserName() {
    return infoText("USERNAME");
}
QString KVLDataBase::iPhoneUserID() {
    return infoText("USERID");
}

// ---------------------------------------------------------------------------------------------------------------
// The phone applications' lists and search

std::vector<QString> KVLDataBase::recordUIDsWhere(const char* select,
                                                  const std::shared_ptr<KVLCategory>& category,
                                                  const std::shared_ptr<KVLType>& type,
                                                  std::vector<QString>* sortKeys) {
    QString sql = QString::fromLatin1(select);
    LQArguments args;
    if (category && type) {
        sql += QStringLiteral(" where CATEGORYUID = ? and TYPEUID = ?");
        args = {LQValue::textOrAbsent(category->mCategoryUID), LQValue::textOrAbsent(type->mTypeUID)};
    } else if (category) {
        sql += QStringLiteral(" where CATEGORYUID = ?");
        args = {LQValue::textOrAbsent(category->mCategoryUID)};
    } else if (type) {
        sql += QStringLiteral(" where TYPEUID = ?");
        args = {LQValue::textOrAbsent(type->mTypeUID)};
    }
    std::vector<QString> uids;
    auto rs = mDataBase->executeQuery(sql, args);
    while (rs && rs->next()) {
        uids.push_back(rs->stringForColumnIndex(0).value_or(empty()));
        if (sortKeys)
            sortKeys->push_back(decrypted(rs->dataForColumnIndex(1)));
    }
    return uids;
}

std::vector<std::shared_ptr<KVLCategory>> KVLDataBase::categoriesWithFilter(int filter,
                                                                            const QString& searchString) {
    std::vector<std::shared_ptr<KVLCategory>> result;
    if (filter < 0 || filter > 2)
        return result;
    for (const auto& [uid, category] : mCategories) {
        if (filter == 1 && category == KVLCategory::UnfiledCategory())
            continue;
        if (filter == 2 && !hasAtleastOneRecordForCategory(category, nullptr,
                                                           searchString.isNull() ? empty() : searchString))
            continue;
        result.push_back(category);
    }
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        return QString::compare(a->mCategoryName, b->mCategoryName, Qt::CaseInsensitive) < 0;
    });
    return result;
}

std::vector<std::shared_ptr<KVLType>>
KVLDataBase::typesWithFilter(int filter, const QString& searchString,
                             const std::shared_ptr<KVLCategory>& category) {
    std::vector<std::shared_ptr<KVLType>> result;
    if (filter < 0 || filter > 2)
        return result;
    for (const auto& [uid, type] : mTypes) {
        if (filter == 1 && type == KVLType::UnfiledType())
            continue;
        if (filter == 2 &&
            !hasAtleastOneRecordForCategory(category, type, searchString.isNull() ? empty() : searchString))
            continue;
        result.push_back(type);
    }
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        return QString::compare(a->mTypeName, b->mTypeName, Qt::CaseInsensitive) < 0;
    });
    return result;
}

std::vector<std::shared_ptr<KVLRecord>>
KVLDataBase::recordsForCategory(const std::shared_ptr<KVLCategory>& category,
                                const std::shared_ptr<KVLType>& type, const QString& searchString) {
    const bool filters = !searchString.isEmpty();
    std::vector<QString> keys;
    const std::vector<QString> uids =
        recordUIDsWhere("select UID, VALUE1 from RECORDSTABLE", category, type, &keys);
    std::vector<std::size_t> order(uids.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return QString::compare(keys[a], keys[b], Qt::CaseInsensitive) < 0;
    });
    std::vector<std::shared_ptr<KVLRecord>> result;
    for (std::size_t i : order) {
        auto record = recordWithUID(uids[i]);
        if (record && (!filters || containsString(searchString, *record)))
            result.push_back(record);
    }
    return result;
}

std::size_t KVLDataBase::recordCountForCategory(const std::shared_ptr<KVLCategory>& category,
                                                const std::shared_ptr<KVLType>& type) {
    const std::vector<QString> counts =
        recordUIDsWhere("select COUNT(UID) from RECORDSTABLE", category, type, nullptr);
    return counts.empty() ? 0 : counts.front().toULongLong();
}

bool KVLDataBase::hasAtleastOneRecordForCategory(const std::shared_ptr<KVLCategory>& category,
                                                 const std::shared_ptr<KVLType>& type,
                                                 const QString& searchString) {
    const std::vector<QString> uids =
        recordUIDsWhere("select UID from RECORDSTABLE", category, type, nullptr);
    if (searchString.isEmpty())
        return !uids.empty();
    for (const QString& uid : uids) {
        auto record = recordWithUID(uid);
        if (record && containsString(searchString, *record))
            return true;
    }
    return false;
}

bool KVLDataBase::containsString(const QString& searchString, const KVLRecord& record) {
    if (searchString.isEmpty())
        return false;
    const QString needle = searchString.toLower();
    for (int n = 1; n <= 9; ++n)
        if (record.value(n).toLower().contains(needle))
            return true;
    return record.mValue10ForDisaply.toLower().contains(needle) || record.mNotes.toLower().contains(needle);
}

std::vector<std::shared_ptr<KVLRecord>> KVLDataBase::mostViewedRecords() {
    std::vector<QString> uids;
    {
        auto rs = mDataBase->executeQuery(
            QStringLiteral("select UID from RECORDSTABLE where VIEWCOUNTER > 0 order by VIEWCOUNTER DESC"));
        while (rs && uids.size() < 10 && rs->next())
            uids.push_back(rs->stringForColumnIndex(0).value_or(empty()));
    }
    std::vector<std::shared_ptr<KVLRecord>> result;
    for (const QString& uid : uids)
        if (auto record = recordWithUID(uid))
            result.push_back(record);
    return result;
}

QString KVLDataBase::formattedStringUsingFormat(const QString& format) const {
    return QLocale::system().toString(getCurrentTimestamp().toLocalTime(), format);
}

QDateTime KVLDataBase::getCurrentTimestamp() const {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(HandheldClock::current().now() * 1000.0),
                                          Qt::UTC);
}

// ---------------------------------------------------------------------------------------------------------------
// Dictionaries, snapshot and rewrite

QVariantMap KVLDataBase::dictionaryFromCategory(const KVLCategory& category) const {
    return {{keys::kUID, category.mCategoryUID},
            {keys::kName, category.mCategoryName},
            {keys::kTimestamp, category.mTimeStamp}};
}

QVariantMap KVLDataBase::dictionaryFromType(const KVLType& type) const {
    QVariantMap dictionary{{keys::kUID, type.mTypeUID}, {keys::kName, type.mTypeName}};
    const std::int32_t mask = type.mTypeMask.value_or(0);
    for (int n = 1; n <= kFieldCount; ++n)
        dictionary.insert(keys::fieldKey(n), QVariantMap{{keys::kFieldName, type.label(n)},
                                                         {keys::kMask, ((mask >> (n - 1)) & 1) != 0}});
    dictionary.insert(keys::kIconID, type.mTypeIconID ? QVariant(*type.mTypeIconID) : QVariant());
    dictionary.insert(keys::kTimestamp, type.mTimeStamp);
    return dictionary;
}

QVariantMap KVLDataBase::dictionaryFromRecord(const KVLRecord& record) const {
    QVariantMap item;
    item.insert(keys::kRecordUniqueID, qlonglong(record.mDUID));
    item.insert(keys::kPalmUID, qlonglong(record.mPalmUID));
    item.insert(keys::kCategoryUID, record.mCategory ? record.mCategory->mCategoryUID : QString());
    item.insert(keys::kCategory, record.mCategory ? record.mCategory->mCategoryName : QString());
    item.insert(keys::kTypeUID, record.mType ? record.mType->mTypeUID : QString());
    item.insert(keys::kType, record.mType ? record.mType->mTypeName : QString());
    item.insert(keys::kViewCounter, record.mViewCounter);
    for (int n = 1; n <= kFieldCount; ++n)
        item.insert(keys::fieldKey(n), record.value(n));
    if (const std::optional<QString> date = normalisedDateText(record.value(10)))
        item.insert(keys::kField10, *date);
    item.insert(keys::kNoteColumn, record.mNotes);
    if (!record.mAttachmentName.isEmpty() || !record.mAttachmentPassKey.isEmpty())
        item.insert(keys::kAttachment, QVariantMap{{keys::kAttachmentName, record.mAttachmentName},
                                                   {keys::kPasskey, record.mAttachmentPassKey}});
    if (record.isCustomised() && record.mRecordCustomType) {
        const KVLType& custom = *record.mRecordCustomType;
        item.insert(keys::kIconID, custom.mTypeIconID ? QVariant(*custom.mTypeIconID) : QVariant());
        QVariantMap fields = dictionaryFromType(custom);
        fields.remove(keys::kName);
        fields.remove(keys::kUID);
        fields.remove(keys::kIconID);
        item.insert(keys::kCustomFields, fields);
    } else {
        const bool hasIcon = record.mType && record.mType->mTypeIconID;
        item.insert(keys::kIconID, hasIcon ? QVariant(*record.mType->mTypeIconID) : QVariant());
    }
    item.insert(keys::kTimestamp, record.mTimeStamp);
    return item;
}

namespace {

QString textOrNull(const QVariantMap& dictionary, const QString& key) {
    const auto it = dictionary.constFind(key);
    return it == dictionary.constEnd() ? QString() : it->toString();
}

std::optional<std::int32_t> iconOf(const QVariantMap& dictionary) {
    const auto it = dictionary.constFind(keys::kIconID);
    if (it == dictionary.constEnd() || !it->isValid())
        return std::nullopt;
    return static_cast<std::int32_t>(it->toLongLong());
}

// Labels and mask of "Field 1" to "Field 10" entries.
std::int32_t readFields(const QVariantMap& dictionary, KVLType& type) {
    std::int32_t mask = 0;
    for (int n = 1; n <= kFieldCount; ++n) {
        const QVariantMap field = dictionary.value(keys::fieldKey(n)).toMap();
        type.setLabel(n, textOrNull(field, keys::kFieldName));
        if (field.value(keys::kMask).toBool())
            mask |= std::int32_t(1) << (n - 1);
    }
    return mask;
}

} // namespace

std::shared_ptr<KVLCategory>
KVLDataBase::createCategoryFromDefaultDictionary(const QVariantMap& dictionary) const {
    auto category = std::make_shared<KVLCategory>();
    category->mCategoryUID = textOrNull(dictionary, keys::kUID);
    category->mCategoryName = textOrNull(dictionary, keys::kName);
    if (dictionary.contains(keys::kTimestamp))
        category->mTimeStamp = dictionary.value(keys::kTimestamp).toDouble();
    return category;
}

std::shared_ptr<KVLType> KVLDataBase::createTypeFromDefaultDictionary(const QVariantMap& dictionary) const {
    auto type = KVLType::createType();
    type->mTypeUID = textOrNull(dictionary, keys::kUID);
    type->mTypeName = textOrNull(dictionary, keys::kName);
    type->mTypeMask = readFields(dictionary, *type);
    type->mTypeIconID = iconOf(dictionary);
    if (dictionary.contains(keys::kTimestamp))
        type->mTimeStamp = dictionary.value(keys::kTimestamp).toDouble();
    return type;
}

std::shared_ptr<KVLRecord>
KVLDataBase::createRecordFromDefaultDictionary(const QVariantMap& dictionary) const {
    auto record = KVLRecord::createRecord();
    if (dictionary.contains(keys::kTimestamp))
        record->mTimeStamp = dictionary.value(keys::kTimestamp).toDouble();
    if (dictionary.contains(keys::kViewCounter))
        record->mViewCounter = static_cast<std::int32_t>(dictionary.value(keys::kViewCounter).toLongLong());
    if (dictionary.contains(keys::kRecordUniqueID))
        record->mDUID = toDUID(dictionary.value(keys::kRecordUniqueID));
    if (dictionary.contains(keys::kPalmUID))
        record->mPalmUID = toDUID(dictionary.value(keys::kPalmUID));
    if (auto category = categoryWithUID(dictionary.value(keys::kCategoryUID).toString()))
        record->mCategory = category;
    if (auto type = typeWithUID(dictionary.value(keys::kTypeUID).toString()))
        record->mType = type;
    for (int n = 1; n <= kFieldCount; ++n)
        record->setValue(n, textOrNull(dictionary, keys::fieldKey(n)));
    if (const std::optional<QString> date = longDateToDateText(record->value(10)))
        record->setValue(10, *date);
    if (dictionary.contains(keys::kAttachment)) {
        const QVariantMap attachment = dictionary.value(keys::kAttachment).toMap();
        record->mAttachmentName = textOrNull(attachment, keys::kAttachmentName);
        record->mAttachmentPassKey = textOrNull(attachment, keys::kPasskey);
    }
    record->mNotes = textOrNull(dictionary, keys::kNoteColumn);
    if (dictionary.contains(keys::kCustomFields)) {
        record->setIsCustomised(true);
        if (record->mRecordCustomType) {
            const QVariantMap fields = dictionary.value(keys::kCustomFields).toMap();
            record->mRecordCustomType->mTypeMask = readFields(fields, *record->mRecordCustomType);
            record->mRecordCustomType->mTypeIconID = iconOf(dictionary);
        }
    }
    return record;
}

QVariantList KVLDataBase::categoriesArray() const {
    QVariantList list;
    for (const auto& [uid, category] : mCategories)
        if (category != KVLCategory::UnfiledCategory())
            list.append(dictionaryFromCategory(*category));
    return list;
}

QVariantList KVLDataBase::typesArray() const {
    QVariantList list;
    for (const auto& [uid, type] : mTypes)
        if (type != KVLType::UnfiledType())
            list.append(dictionaryFromType(*type));
    return list;
}

QVariantList KVLDataBase::recordsArray() const {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(mRecords.size()));
    for (const auto& [uid, record] : mRecords)
        list.append(dictionaryFromRecord(*record));
    return list;
}

QVariantMap KVLDataBase::databaseContentCopy() const {
    return {{keys::kCategories, categoriesArray()},
            {keys::kTypes, typesArray()},
            {keys::kRecords, recordsArray()}};
}

int KVLDataBase::writeNewDatabase(const QVariantMap& snapshot) {
    // One transaction for the emptying and the refill: a failure leaves the old content, in the file and the
    // maps.
    CategoryMap oldCategories = mCategories;
    TypeMap oldTypes = mTypes;
    RecordMap oldRecords = mRecords;
    const auto restore = [&] {
        mCategories = std::move(oldCategories);
        mTypes = std::move(oldTypes);
        mRecords = std::move(oldRecords);
    };
    bool refilling = false;
    int result = kKVLSuccess;
    try {
        Transaction transaction(*mDataBase, true);
        if (transaction.failed())
            return kKVLFailure;
        mCategories.clear();
        mTypes.clear();
        mRecords.clear();
        for (const char* table : {"CATAGORIESTABLE", "TYPESTABLE", "CUSTOMTYPESTABLE", "RECORDSTABLE",
                                  "DELETEDCATAGORIESTABLE", "DELETEDTYPESTABLE", "DELETEDRECORDSTABLE",
                                  "EDITEDCATAGORIESTABLE", "EDITEDTYPESTABLE", "EDITEDRECORDSTABLE"}) {
            if (!mDataBase->succeeded(QStringLiteral("delete from %1").arg(QLatin1String(table)))) {
                result = kKVLFailure;
                break;
            }
        }
        mCategories[KVLUID::giveMeUnfilledUID()] = KVLCategory::UnfiledCategory();
        mTypes[KVLUID::giveMeUnfilledUID()] = KVLType::UnfiledType();
        if (result != kKVLSuccess) {
            transaction.rollback();
            restore();
            return result;
        }
        refilling = true;
        for (const QVariant& entry : snapshot.value(keys::kCategories).toList())
            if ((result = addCategory(createCategoryFromDefaultDictionary(entry.toMap()))) != kKVLSuccess)
                break;
        if (result == kKVLSuccess)
            for (const QVariant& entry : snapshot.value(keys::kTypes).toList())
                if ((result = addType(createTypeFromDefaultDictionary(entry.toMap()))) != kKVLSuccess)
                    break;
        if (result == kKVLSuccess)
            for (const QVariant& entry : snapshot.value(keys::kRecords).toList())
                if ((result = addRecord(createRecordFromDefaultDictionary(entry.toMap()))) != kKVLSuccess)
                    break;
        if (result == kKVLSuccess && !transaction.commit())
            result = kKVLFailure;
        if (result != kKVLSuccess)
            transaction.rollback();
    } catch (const LQDatabaseException&) {
        result = kKVLFailure;
    }
    if (result != kKVLSuccess)
        restore();
    if (refilling)
        close();
    return result != kKVLSuccess ? kKVLFailure : kKVLSuccess;
}

QVariantMap KVLDataBase::viewCountes() {
    QVariantMap counters;
    auto rs = mDataBase->executeQuery(QStringLiteral("select DUID,VIEWCOUNTER  from RECORDSTABLE"));
    if (!rs)
        raiseUnreadable(*mDataBase);
    while (rs->next())
        counters.insert(QString::number(static_cast<std::uint32_t>(rs->longForColumnIndex(0))),
                        rs->intForColumnIndex(1));
    return counters;
}

int KVLDataBase::insertViewCountes(const QVariantMap* counters) {
    Transaction transaction(*mDataBase, true);
    if (transaction.failed())
        return kKVLFailure;
    if (counters) {
        for (auto it = counters->constBegin(); it != counters->constEnd(); ++it) {
            if (!mDataBase->succeeded(
                    QStringLiteral("update or ignore RECORDSTABLE set VIEWCOUNTER = ? where DUID = ?"),
                    {static_cast<std::int32_t>(it.value().toLongLong()), it.key()})) {
                transaction.commit();
                return kKVLFailure;
            }
        }
    }
    return transaction.commit() ? kKVLSuccess : kKVLFailure;
}

int KVLDataBase::addToAttachmentToBeDeletedTable(const QVariantList& uniqueIDs) {
    Transaction transaction(*mDataBase, true);
    if (transaction.failed())
        return kKVLFailure;
    for (qsizetype i = 0; i < uniqueIDs.size(); ++i) {
        if (!isNumber(uniqueIDs[i]))
            continue;
        const QString uid = QStringLiteral("000000000000000") + QString::number(i);
        if (!mDataBase->succeeded(
                QStringLiteral("insert or ignore into DELETEDRECORDSTABLE (UID, DUID) values (?, ?)"),
                {uid, static_cast<std::int64_t>(uniqueIDs[i].toLongLong())})) {
            transaction.commit();
            return kKVLFailure;
        }
    }
    return transaction.commit() ? kKVLSuccess : kKVLFailure;
}

QVariantMap KVLDataBase::readDefaultContent() const {
    QFile file(mSettings.defaultContentPath);
    if (mSettings.defaultContentPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return PropertyList::parse(file.readAll()).toMap();
}

int KVLDataBase::addDefaultCategories() {
    for (const QVariant& entry : readDefaultContent().value(keys::kCategories).toList())
        if (const int result = addCategory(createCategoryFromDefaultDictionary(entry.toMap()));
            result != kKVLSuccess)
            return result;
    return kKVLSuccess;
}

int KVLDataBase::addDefaultTypes() {
    for (const QVariant& entry : readDefaultContent().value(keys::kTypes).toList())
        addType(createTypeFromDefaultDictionary(entry.toMap()));
    return kKVLSuccess;
}

int KVLDataBase::addDefaultRecords() {
    for (const QVariant& entry : readDefaultContent().value(keys::kRecords).toList())
        addRecord(createRecordFromDefaultDictionary(entry.toMap()));
    return kKVLSuccess;
}

// ---------------------------------------------------------------------------------------------------------------
// Maintenance

int KVLDataBase::runAll(const QStringList& statements) {
    int result = kKVLSuccess;
    for (const QString& statement : statements)
        if (!mDataBase->succeeded(statement))
            result = kKVLFailure;
    return result;
}

int KVLDataBase::setVersionNo(int version) {
    return updateInTransaction("update or ignore DATABASEINFOTABLE set VERSION = ? where DATABASENAME = ?",
                               {version, kInfoName});
}

int KVLDataBase::setPasswordFieldAsNil() {
    return updateInTransaction("update or ignore DATABASEINFOTABLE set PASSWORD = ? where DATABASENAME = ?",
                               {empty(), kInfoName});
}

int KVLDataBase::encryptUsingPassword(const QString* password) {
    int result = loadDataBase();
    if (!password)
        return kKVLRefused;
    // Values are read under the present key; a locked file would be written back as garbage.
    if (isPassworEnabled() && !cribOpensWith(*mCipher))
        return kKVLWrongPassword;
    auto fresh = std::make_unique<BlowfishWrapper>(*password);
    Transaction transaction(*mDataBase, true);
    if (transaction.failed())
        return kKVLFailure;
    std::optional<QByteArray> crib = QByteArray();
    if (!password->isEmpty())
        crib = fresh->encryptString(QString::fromLatin1(kPasswordCrib));
    if (!crib || !mDataBase->succeeded(QStringLiteral("update or ignore DATABASEINFOTABLE set PASSWORDCRIB = ?, "
                                                      "PASSWORD = ? where DATABASENAME = ?"),
                                       {*crib, empty(), kInfoName}))
        result = kKVLFailure;
    // Every row is written again from its own stored value, so rows the maps do not hold (custom types, rows
    // that share a name) change key with the rest; time stamps stay and no journal rows are written.
    if (!reencipherRows(*fresh)) {
        transaction.rollback();
        return kKVLFailure;
    }
    if (!transaction.commit())
        return kKVLFailure;
    mCipher = std::move(fresh);
    return result;
}

bool KVLDataBase::reencipherRows(const BlowfishWrapper& fresh) {
    struct Table {
        const char* name;
        QStringList columns;
    };
    QStringList typeColumns{QStringLiteral("NAME")};
    QStringList recordColumns;
    for (int n = 1; n <= 10; ++n) {
        typeColumns << columnName("FIELD", n);
        recordColumns << columnName("VALUE", n);
    }
    recordColumns << QStringLiteral("NOTES") << QStringLiteral("ATTACHMENTNAME")
                  << QStringLiteral("ATTACHMENTNPASSKEY");
    const Table tables[] = {{"CATAGORIESTABLE", {QStringLiteral("NAME")}},
                            {"TYPESTABLE", typeColumns},
                            {"CUSTOMTYPESTABLE", typeColumns},
                            {"RECORDSTABLE", recordColumns}};
    for (const Table& table : tables) {
        const QString select = QStringLiteral("select cast(rowid as text) as KVROW, %1 from %2")
                                   .arg(table.columns.join(QStringLiteral(", ")), QLatin1String(table.name));
        std::vector<std::pair<QString, LQArguments>> updates;
        {
            auto rs = mDataBase->executeQuery(select);
            if (!rs)
                return false;
            while (rs->next()) {
                QStringList assignments;
                LQArguments args;
                for (const QString& column : table.columns) {
                    // An empty value is empty under every key; it stays as it is stored (NULL or empty).
                    const std::optional<QByteArray> stored = rs->dataForColumn(column);
                    if (!stored || stored->isEmpty())
                        continue;
                    const std::optional<QByteArray> again = fresh.encryptString(decrypted(stored));
                    if (!again)
                        return false;
                    assignments << column + QStringLiteral(" = ?");
                    args.push_back(*again);
                }
                if (assignments.isEmpty())
                    continue;
                args.push_back(static_cast<std::int64_t>(
                    rs->stringForColumn(QStringLiteral("KVROW")).value_or(QString()).toLongLong()));
                updates.emplace_back(QStringLiteral("update %1 set %2 where rowid = ?")
                                         .arg(QLatin1String(table.name), assignments.join(QStringLiteral(", "))),
                                     std::move(args));
            }
        }
        for (const auto& [update, args] : updates)
            if (!mDataBase->succeeded(update, args))
                return false;
    }
    return true;
}

int KVLDataBase::migrateTo7() {
    return runAll({QStringLiteral("alter table RECORDSTABLE add column ATTACHMENTNAME blob"),
                   QStringLiteral("alter table RECORDSTABLE add column ATTACHMENTNPASSKEY blob"),
                   QStringLiteral("alter table RECORDSTABLE add column VIEWCOUNTER integer")});
}

int KVLDataBase::migrateTo8() {
    {
        auto rs = mDataBase->executeQuery(QStringLiteral("select COUNT(DATESTAMP) from CATAGORIESTABLE"));
        if (rs && rs->next() && rs->intForColumnIndex(0) != 0)
            return kKVLSuccess;
    }
    return runAll({QStringLiteral("alter table CATAGORIESTABLE add column DATESTAMP long"),
                   QStringLiteral("alter table TYPESTABLE add column DATESTAMP long"),
                   QStringLiteral("alter table RECORDSTABLE add column DATESTAMP long")});
}

namespace {

// Rebuilds a table through rec_temp with only the given columns.
QStringList rebuild(const QString& table, const QString& definitions, const QString& names) {
    return {QStringLiteral("create table rec_temp (%1)").arg(definitions),
            QStringLiteral("insert into rec_temp select %1 from %2").arg(names, table),
            QStringLiteral("drop table %1").arg(table),
            QStringLiteral("create table %1 (%2)").arg(table, definitions),
            QStringLiteral("insert into %1 select %2 from rec_temp").arg(table, names),
            QStringLiteral("drop table rec_temp")};
}

} // namespace

int KVLDataBase::revertRecordTable() {
    return runAll(rebuild(QStringLiteral("RECORDSTABLE"), QString::fromLatin1(kRecordColumnsToFlags),
                          QString::fromLatin1(kRecordNamesToFlags)));
}

int KVLDataBase::revertToV7OrBack() {
    QStringList statements =
        rebuild(QStringLiteral("RECORDSTABLE"),
                QString::fromLatin1(kRecordColumnsToFlags) +
                    QStringLiteral(", ATTACHMENTNAME blob, ATTACHMENTNPASSKEY blob, VIEWCOUNTER integer"),
                QString::fromLatin1(kRecordNamesToFlags) +
                    QStringLiteral(", ATTACHMENTNAME, ATTACHMENTNPASSKEY, VIEWCOUNTER"));
    statements += rebuild(QStringLiteral("TYPESTABLE"), QString::fromLatin1(kTypeColumnsToField10),
                          QString::fromLatin1(kTypeNamesToField10));
    statements += rebuild(QStringLiteral("CUSTOMTYPESTABLE"), QString::fromLatin1(kTypeColumnsToField10),
                          QString::fromLatin1(kTypeNamesToField10));
    statements += rebuild(QStringLiteral("CATAGORIESTABLE"),
                          QStringLiteral("UID text PRIMARY KEY , NAME blob"), QStringLiteral("UID , NAME"));
    return runAll(statements);
}

QVariantMap KVLDataBase::v7extraColoumns() {
    QVariantMap columns;
    auto rs = mDataBase->executeQuery(
        QStringLiteral("select DUID,VIEWCOUNTER,ATTACHMENTNAME, ATTACHMENTNPASSKEY  from RECORDSTABLE"));
    while (rs && rs->next()) {
        // Keyed by the DUID as unsigned text, so that DUIDs above 2^31 find their row again.
        const QString key =
            QString::number(static_cast<std::uint32_t>(rs->longForColumn(QStringLiteral("DUID"))));
        columns.insert(key,
                       QVariantMap{
                           {QStringLiteral("VIEWCOUNTER"), rs->intForColumn(QStringLiteral("VIEWCOUNTER"))},
                           {QStringLiteral("ATTACHMENTNAME"),
                            decrypted(rs->dataForColumn(QStringLiteral("ATTACHMENTNAME")))},
                           {QStringLiteral("ATTACHMENTNPASSKEY"),
                            decrypted(rs->dataForColumn(QStringLiteral("ATTACHMENTNPASSKEY")))},
                       });
    }
    return columns;
}

int KVLDataBase::insertv7extraColoumns(const QVariantMap* columns) {
    if (!columns)
        return kKVLSuccess;
    Transaction transaction(*mDataBase, true);
    if (transaction.failed())
        return kKVLFailure;
    for (auto it = columns->constBegin(); it != columns->constEnd(); ++it) {
        const QVariantMap row = it.value().toMap();
        const std::uint32_t duid = static_cast<std::uint32_t>(it.key().toLongLong());
        if (!mDataBase->succeeded(
                QStringLiteral("update or ignore RECORDSTABLE set VIEWCOUNTER = ?, ATTACHMENTNAME = ? "
                               ",ATTACHMENTNPASSKEY = ? where DUID = ?"),
                {static_cast<std::int32_t>(row.value(QStringLiteral("VIEWCOUNTER")).toLongLong()),
                 encrypted(row.value(QStringLiteral("ATTACHMENTNAME")).toString()),
                 encrypted(row.value(QStringLiteral("ATTACHMENTNPASSKEY")).toString()), duid})) {
            transaction.commit();
            return kKVLFailure;
        }
    }
    return transaction.commit() ? kKVLSuccess : kKVLFailure;
}

QVariantMap KVLDataBase::v8extraColoumnsOfAllTables() {
    QVariantMap all;
    const auto stamps = [this](const char* table) {
        QVariantMap map;
        auto rs = mDataBase->executeQuery(
            QStringLiteral("select UID,DATESTAMP  from %1").arg(QLatin1String(table)));
        while (rs && rs->next())
            map.insert(rs->stringForColumnIndex(0).value_or(empty()), rs->longForColumnIndex(1));
        return map;
    };
    all.insert(QStringLiteral("CATAGORIESTABLE"), stamps("CATAGORIESTABLE"));
    all.insert(QStringLiteral("CUSTOMTYPESTABLE"), QVariantMap());
    all.insert(QStringLiteral("RECORDSTABLE"), stamps("RECORDSTABLE"));
    all.insert(QStringLiteral("TYPESTABLE"), stamps("TYPESTABLE"));
    return all;
}

int KVLDataBase::insertv8extraColoumnsOfAllTables(const QVariantMap* columns) {
    if (!columns)
        return kKVLSuccess;
    int result = kKVLSuccess;
    Transaction transaction(*mDataBase, true);
    if (transaction.failed())
        return kKVLFailure;
    for (const char* table : {"CATAGORIESTABLE", "CUSTOMTYPESTABLE", "RECORDSTABLE", "TYPESTABLE"}) {
        const QVariantMap stamps = columns->value(QLatin1String(table)).toMap();
        const QString sql =
            QStringLiteral("update or ignore %1 set DATESTAMP = ? where UID = ?").arg(QLatin1String(table));
        for (auto it = stamps.constBegin(); it != stamps.constEnd(); ++it) {
            if (!mDataBase->succeeded(sql, {QString::number(it.value().toLongLong()), it.key()})) {
                result = kKVLFailure;
                break;
            }
        }
    }
    if (!transaction.commit())
        result = kKVLFailure;
    return result;
}

bool KVLDataBase::createPreviousVersionDataBase(const QString& path) {
    if (QFileInfo::exists(path))
        return false;
    LQDatabase db(path);
    if (!db.open())
        return false;
    // The previous format holds the same tables with the columns the export copies into them.
    const QStringList statements{QString::fromLatin1(kCategoriesCreateTableColumns),
                                 QString::fromLatin1(kDeletedCategoriesCreateTableColumns),
                                 QString::fromLatin1(kTypesCreateTableColumns),
                                 QString::fromLatin1(kDeletedTypesCreateTableColumns),
                                 QString::fromLatin1(kCustomTypesCreateTableColumns),
                                 QString::fromLatin1(kRecordsCreateTableColumns),
                                 QString::fromLatin1(kDeletedRecordsCreateTableColumns),
                                 QString::fromLatin1(kEditedCategoriesCreateTableColumns),
                                 QString::fromLatin1(kEditedTypesCreateTableColumns),
                                 QString::fromLatin1(kEditedRecordsCreateTableColumns),
                                 QString::fromLatin1(kDataBaseHeaderInfoTableColumns)};
    bool ok = db.beginTransaction();
    for (const QString& statement : statements)
        ok = ok && db.succeeded(statement);
    ok = ok && db.commit();
    db.close();
    if (!ok)
        QFile::remove(path);
    return ok;
}

QString KVLDataBase::databaseToSend() {
    const QString target =
        QDir(mSettings.documentsFolder).filePath(QString::fromLatin1(kPreviousVersionDataBaseName));
    if (mSettings.documentsFolder.isEmpty() || !mDataBase)
        return QString();
    QFile::remove(target);
    if (!createPreviousVersionDataBase(target))
        return QString();
    if (!mDataBase->succeeded(QStringLiteral("ATTACH DATABASE ? AS PreviousVersionDataBase"), {target})) {
        QFile::remove(target);
        return QString();
    }
    const QString typeColumns =
        QStringLiteral("UID , NAME , ICONID , MASK , FIELD1 , FIELD2 , FIELD3 , FIELD4 , FIELD5 , "
                       "FIELD6 , FIELD7 , FIELD8 , FIELD9 , FIELD10");
    const std::pair<const char*, QString> copies[] = {
        {"CATAGORIESTABLE", QStringLiteral("UID , Name , DATESTAMP")},
        {"TYPESTABLE", typeColumns + QStringLiteral(" , DATESTAMP")},
        // Custom types have no time stamp column: they are copied with the columns they have.
        {"CUSTOMTYPESTABLE", typeColumns},
        {"RECORDSTABLE",
         QStringLiteral("UID, DUID, PALMUID, CATEGORYUID, TYPEUID, VALUE1, VALUE2, VALUE3, VALUE4, VALUE5, "
                        "VALUE6, VALUE7, VALUE8, VALUE9, VALUE10, NOTES, HASCUSTOMFIELD, CUSTOMTYPEUID, "
                        "FLAGS, ATTACHMENTNAME, ATTACHMENTNPASSKEY, VIEWCOUNTER, DATESTAMP")},
        {"DATABASEINFOTABLE",
         QStringLiteral(
             "DATABASENAME , VERSION , PASSWORDCRIB , PASSWORD , DATECREATED , USERNAME , USERID")},
        {"DELETEDCATAGORIESTABLE", QStringLiteral("UID")},
        {"DELETEDTYPESTABLE", QStringLiteral("UID")},
        {"DELETEDRECORDSTABLE", QStringLiteral("UID, DUID")},
        {"EDITEDCATAGORIESTABLE", QStringLiteral("UID")},
        {"EDITEDTYPESTABLE", QStringLiteral("UID")},
        {"EDITEDRECORDSTABLE", QStringLiteral("UID, DUID")},
    };
    bool ok = true;
    try {
        for (const auto& [table, columns] : copies)
            ok = ok && mDataBase->succeeded(
                           QStringLiteral("INSERT INTO PreviousVersionDataBase.%1 SELECT %2 FROM main.%1")
                               .arg(QLatin1String(table), columns));
    } catch (const LQDatabaseException&) {
        ok = false;
    }
    mDataBase->executeUpdate(QStringLiteral("DETACH DATABASE PreviousVersionDataBase"));
    if (!ok) {
        QFile::remove(target);
        return QString();
    }
    return target;
}

int KVLDataBase::migrateTo(const KVLDataBaseSettings& settings, int version) {
    if (!QFileInfo::exists(databasePath(settings)))
        return 0;
    KVLDataBase engine(settings);
    engine.mDataBase = std::make_unique<LQDatabase>(engine.databasePath(), settings.clock);
    if (!engine.mDataBase->open())
        return 0;
    const int current = engine.currentVersion();
    if (current >= version || !engine.fileProblem(current).isEmpty())
        return 0;
    engine.migrateTo7();
    return engine.setVersionNo(kSupportedDataBaseVersion) == kKVLSuccess ? 1 : 0;
}

int KVLDataBase::backupDatabase(const KVLDataBaseSettings& settings) {
    if (settings.cofferFolder.isEmpty() || !QFileInfo(settings.cofferFolder).isDir())
        return 0;
    const QString folder = QDir(settings.cofferFolder).filePath(QStringLiteral("Backup"));
    QDir().mkpath(folder);
    // An older backup stays: copy does not replace an existing file.
    QFile::copy(databasePath(settings), QDir(folder).filePath(QString::fromLatin1(kDataBaseName)));
    return 0;
}

int KVLDataBase::deleteDatabase(const KVLDataBaseSettings& settings) {
    return QFile::remove(databasePath(settings)) ? 0 : 1;
}

bool KVLDataBase::isAValidDataBaseFile(const QString& path) {
    if (!QFileInfo(path).isFile())
        return false; // opening would create the file
    LQDatabase db(path);
    std::size_t tables = 0;
    const bool valid = db.open() && db.goodConnection(&tables) && tables >= 8;
    db.close();
    return valid;
}

} // namespace kv
