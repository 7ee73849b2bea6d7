#include "handheld/LQDatabase.h"

#include "handheld/HandheldClock.h"

#include <QFile>

#include <sqlite3.h>

namespace kv {

namespace {

constexpr int kInUseWaits = 10;
constexpr auto kInUseSleep = std::chrono::seconds(1);
constexpr auto kBusySleep = std::chrono::microseconds(20);

[[noreturn]] void raiseStepError(int rc, const char* suffix) {
    QString name;
    switch (rc & 0xff) {
    case SQLITE_ERROR:
        name = QStringLiteral("SQLITE_ERROR");
        break;
    case SQLITE_MISUSE:
        name = QStringLiteral("SQLITE_MISUSE");
        break;
    default:
        name = QStringLiteral("sqlite unknown");
        break;
    }
    name += QString::fromLatin1(suffix);
    throw LQDatabaseException(name, QStringLiteral("sqlite3_step"));
}

} // namespace

LQDatabaseException::LQDatabaseException(QString name, QString reason)
    : std::runtime_error((name + QStringLiteral(": ") + reason).toStdString()), mName(std::move(name)),
      mReason(std::move(reason)) {}

template <typename Attempt> int LQDatabase::retryWhileBusy(Attempt attempt) {
    int retries = 0;
    for (;;) {
        const int rc = attempt();
        if (rc != SQLITE_BUSY)
            return rc;
        mClock->sleepFor(kBusySleep);
        if (mBusyRetryTimeout != 0 && retries > mBusyRetryTimeout)
            throw LQDatabaseException(QStringLiteral("LQDatabaseException"),
                                      QStringLiteral("Database too busy."));
        ++retries;
    }
}

LQDatabase::LQDatabase(QString path, HandheldClock* clock)
    : mDatabasePath(std::move(path)), mClock(clock ? clock : &HandheldClock::system()) {}

LQDatabase::~LQDatabase() {
    close();
}

void LQDatabase::setClock(HandheldClock* clock) {
    mClock = clock ? clock : &HandheldClock::system();
}

bool LQDatabase::open() {
    if (mDb)
        close();
    const QByteArray path = QFile::encodeName(mDatabasePath);
    const int rc =
        sqlite3_open_v2(path.constData(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (!mDb)
        return false;
    // A file from a phone is outside input: no writes to the schema by SQL, no functions run from its schema.
    sqlite3_db_config(mDb, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(mDb, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(mDb, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    return rc == SQLITE_OK;
}

void LQDatabase::close() {
    if (!mDb)
        return;
    // close_v2 never answers busy: a statement still alive keeps the handle until it is finalized.
    sqlite3* db = mDb;
    mDb = nullptr;
    mInUse = false;
    mInTransaction = false;
    sqlite3_close_v2(db);
}

bool LQDatabase::goodConnection(std::size_t* tableCount) {
    if (!mDb)
        return false;
    auto rs = executeQuery(QStringLiteral("select name from sqlite_master where type='table'"));
    if (!rs)
        return false;
    if (tableCount) {
        std::size_t count = 0;
        while (rs->next())
            ++count;
        *tableCount = count;
    }
    rs->close();
    return true;
}

void LQDatabase::compainAboutInUse() {
    if (mCrashOnErrors)
        throw LQDatabaseException(
            QStringLiteral("LQDatabase in use"),
            QStringLiteral("The LQDatabase %1 is currently in use.").arg(mDatabasePath));
}

bool LQDatabase::waitUntilFree() {
    for (int i = 0; mInUse && i < kInUseWaits; ++i)
        mClock->sleepFor(kInUseSleep);
    if (mInUse) {
        compainAboutInUse();
        return false;
    }
    return true;
}

void LQDatabase::raisePrepareError() {
    if (mLogsErrors && mCrashOnErrors)
        throw LQDatabaseException(QStringLiteral("LQDatabaseException"),
                                  QStringLiteral("(%1) \"%2\"").arg(lastErrorCode()).arg(lastErrorMessage()));
}

sqlite3_stmt* LQDatabase::prepare(const QString& sql, int* rc) {
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    *rc = retryWhileBusy([&] {
        if (stmt) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        }
        return sqlite3_prepare_v2(mDb, text.constData(), -1, &stmt, nullptr);
    });
    if (*rc != SQLITE_OK || !stmt) {
        if (stmt)
            sqlite3_finalize(stmt);
        if (*rc == SQLITE_OK)
            *rc = SQLITE_ERROR; // empty statement text: nothing to run
        return nullptr;
    }
    return stmt;
}

bool LQDatabase::bindAll(sqlite3_stmt* stmt, const LQArguments& args) {
    const int wanted = sqlite3_bind_parameter_count(stmt);
    int bound = 0;
    for (const LQValue& value : args) {
        if (bound >= wanted || value.isAbsent())
            break;
        ++bound;
        bindObject(value, bound, stmt);
    }
    return bound == wanted;
}

void LQDatabase::bindObject(const LQValue& value, int column, sqlite3_stmt* stmt) {
    // Every value is copied by SQLite, so nothing has to outlive the call.
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QByteArray>) {
                sqlite3_bind_blob64(stmt, column, v.constData(), static_cast<sqlite3_uint64>(v.size()),
                                    SQLITE_TRANSIENT);
            } else if constexpr (std::is_same_v<T, QDateTime>) {
                sqlite3_bind_double(stmt, column, static_cast<double>(v.toMSecsSinceEpoch()) / 1000.0);
            } else if constexpr (std::is_same_v<T, bool>) {
                sqlite3_bind_int(stmt, column, v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                sqlite3_bind_int64(stmt, column, v);
            } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                sqlite3_bind_double(stmt, column, static_cast<double>(v));
            } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int64_t>) {
                // Other number kinds travel as their decimal text; the column's affinity makes them integers.
                const QByteArray text = QByteArray::number(v);
                sqlite3_bind_text(stmt, column, text.constData(), static_cast<int>(text.size()),
                                  SQLITE_TRANSIENT);
            } else if constexpr (std::is_same_v<T, QString>) {
                const QByteArray text = v.toUtf8();
                sqlite3_bind_text64(stmt, column, text.constData(), static_cast<sqlite3_uint64>(text.size()),
                                    SQLITE_TRANSIENT, SQLITE_UTF8);
            }
        },
        value.storage());
}

std::unique_ptr<LQResultSet> LQDatabase::executeQuery(const QString& sql, const LQArguments& args) {
    if (!waitUntilFree())
        return nullptr;
    mInUse = true;
    int rc = SQLITE_OK;
    sqlite3_stmt* stmt = nullptr;
    try {
        stmt = prepare(sql, &rc);
    } catch (...) {
        mInUse = false;
        throw;
    }
    if (!stmt) {
        mInUse = false;
        raisePrepareError();
        return nullptr;
    }
    if (!bindAll(stmt, args)) {
        sqlite3_finalize(stmt);
        mInUse = false;
        return nullptr;
    }
    return std::make_unique<LQResultSet>(stmt, *this, sql);
}

bool LQDatabase::executeUpdate(const QString& sql, const LQArguments& args) {
    if (!waitUntilFree())
        return false;
    mInUse = true;
    int rc = SQLITE_OK;
    sqlite3_stmt* stmt = nullptr;
    try {
        stmt = prepare(sql, &rc);
    } catch (...) {
        mInUse = false;
        throw;
    }
    if (!stmt) {
        mInUse = false;
        raisePrepareError();
        return rc != SQLITE_OK;
    }
    if (!bindAll(stmt, args)) {
        sqlite3_finalize(stmt);
        mInUse = false;
        return false;
    }
    try {
        rc = retryWhileBusy([&] { return sqlite3_step(stmt); });
    } catch (...) {
        sqlite3_finalize(stmt);
        mInUse = false;
        throw;
    }
    if (rc == SQLITE_DONE) {
        const int finalized = sqlite3_finalize(stmt);
        mInUse = false;
        return finalized == SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    mInUse = false;
    raiseStepError(rc, " eu");
}

bool LQDatabase::succeeded(const QString& sql, const LQArguments& args) {
    return executeUpdate(sql, args) && lastErrorCode() == SQLITE_OK;
}

int LQDatabase::lastErrorCode() const {
    return mDb ? sqlite3_errcode(mDb) : SQLITE_MISUSE;
}

QString LQDatabase::lastErrorMessage() const {
    return mDb ? QString::fromUtf8(sqlite3_errmsg(mDb)) : QStringLiteral("not open");
}

std::int64_t LQDatabase::lastInsertRowId() {
    if (mInUse) {
        compainAboutInUse();
        return 0;
    }
    if (!mDb)
        return 0;
    return sqlite3_last_insert_rowid(mDb);
}

QString LQDatabase::sqliteLibVersion() {
    return QString::fromLatin1(sqlite3_libversion());
}

bool LQDatabase::beginTransaction() {
    const bool ok = executeUpdate(QStringLiteral("BEGIN EXCLUSIVE TRANSACTION;"));
    if (ok)
        mInTransaction = true;
    return ok;
}

bool LQDatabase::beginDeferredTransaction() {
    const bool ok = executeUpdate(QStringLiteral("BEGIN DEFERRED TRANSACTION;"));
    if (ok)
        mInTransaction = true;
    return ok;
}

bool LQDatabase::commit() {
    const bool ok = executeUpdate(QStringLiteral("COMMIT TRANSACTION;"));
    if (ok)
        mInTransaction = false;
    return ok;
}

bool LQDatabase::rollback() {
    const bool ok = executeUpdate(QStringLiteral("ROLLBACK TRANSACTION;"));
    if (ok)
        mInTransaction = false;
    return ok;
}

// ---------------------------------------------------------------------------------------------------------------

LQResultSet::LQResultSet(sqlite3_stmt* stmt, LQDatabase& parent, QString query)
    : mParentDB(&parent), mStmt(stmt), mQuery(std::move(query)) {}

LQResultSet::~LQResultSet() {
    close();
}

void LQResultSet::close() {
    if (mStmt) {
        sqlite3_finalize(mStmt);
        mStmt = nullptr;
        mParentDB->setInUse(false);
    }
}

bool LQResultSet::next() {
    if (!mStmt)
        return false;
    int rc = SQLITE_OK;
    try {
        rc = mParentDB->retryWhileBusy([&] { return sqlite3_step(mStmt); });
    } catch (...) {
        close();
        throw;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        close();
        raiseStepError(rc, rc == SQLITE_ERROR || rc == SQLITE_MISUSE ? "" : " rs");
    }
    if (mColumnNameToIndexMap.isEmpty()) {
        const int columns = sqlite3_column_count(mStmt);
        for (int i = 0; i < columns; ++i)
            mColumnNameToIndexMap.insert(QString::fromUtf8(sqlite3_column_name(mStmt, i)).toLower(), i);
    }
    if (rc != SQLITE_ROW) {
        close();
        return false;
    }
    return true;
}

int LQResultSet::columnIndexForName(const QString& name) const {
    return mColumnNameToIndexMap.value(name.toLower(), -1);
}

int LQResultSet::intForColumn(const QString& name) const {
    const int i = columnIndexForName(name);
    return i < 0 ? 0 : intForColumnIndex(i);
}

std::int32_t LQResultSet::longForColumn(const QString& name) const {
    const int i = columnIndexForName(name);
    return i < 0 ? 0 : longForColumnIndex(i);
}

bool LQResultSet::boolForColumn(const QString& name) const {
    const int i = columnIndexForName(name);
    return i >= 0 && boolForColumnIndex(i);
}

double LQResultSet::doubleForColumn(const QString& name) const {
    const int i = columnIndexForName(name);
    return i < 0 ? 0.0 : doubleForColumnIndex(i);
}

std::optional<QString> LQResultSet::stringForColumn(const QString& name) const {
    const int i = columnIndexForName(name);
    if (i < 0)
        return std::nullopt;
    return stringForColumnIndex(i);
}

std::optional<QDateTime> LQResultSet::dateForColumn(const QString& name) const {
    const int i = columnIndexForName(name);
    if (i < 0)
        return std::nullopt;
    return dateForColumnIndex(i);
}

std::optional<QByteArray> LQResultSet::dataForColumn(const QString& name) const {
    const int i = columnIndexForName(name);
    if (i < 0)
        return std::nullopt;
    return dataForColumnIndex(i);
}

int LQResultSet::intForColumnIndex(int column) const {
    return mStmt ? sqlite3_column_int(mStmt, column) : 0;
}

std::int32_t LQResultSet::longForColumnIndex(int column) const {
    if (!mStmt)
        return 0;
    // The low half of the 64-bit value, as the phone's 32-bit DUIDs need.
    const auto wide = static_cast<std::uint64_t>(sqlite3_column_int64(mStmt, column));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(wide & 0xffffffffu));
}

bool LQResultSet::boolForColumnIndex(int column) const {
    return intForColumnIndex(column) != 0;
}

double LQResultSet::doubleForColumnIndex(int column) const {
    return mStmt ? sqlite3_column_double(mStmt, column) : 0.0;
}

std::optional<QString> LQResultSet::stringForColumnIndex(int column) const {
    if (!mStmt)
        return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mStmt, column));
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text, sqlite3_column_bytes(mStmt, column));
}

std::optional<QDateTime> LQResultSet::dateForColumnIndex(int column) const {
    if (!mStmt)
        return std::nullopt;
    const double seconds = doubleForColumnIndex(column);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), Qt::UTC);
}

QByteArray LQResultSet::dataForColumnIndex(int column) const {
    if (!mStmt)
        return {};
    const int length = sqlite3_column_bytes(mStmt, column);
    const void* bytes = sqlite3_column_blob(mStmt, column);
    if (!bytes || length <= 0)
        return {};
    return QByteArray(static_cast<const char*>(bytes), length);
}

} // namespace kv
