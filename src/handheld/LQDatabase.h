#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kv {

class HandheldClock;
class LQResultSet;

// Raised by the access layer; name() tells the kind ("LQDatabaseException", "SQLITE_ERROR eu", ...).
class LQDatabaseException : public std::runtime_error {
public:
    LQDatabaseException(QString name, QString reason);
    const QString& name() const { return mName; }
    const QString& reason() const { return mReason; }

private:
    QString mName;
    QString mReason;
};

// One argument value of a statement. A default-made value is absent and ends the argument list.
class LQValue {
public:
    struct Absent {};
    using Storage = std::variant<Absent, QByteArray, QDateTime, bool, std::int32_t, float, double,
                                 std::uint32_t, std::int64_t, QString>;

    LQValue() = default;
    LQValue(const QByteArray& blob) : mValue(blob) {}
    LQValue(const QDateTime& date) : mValue(date) {}
    LQValue(bool value) : mValue(value) {}
    LQValue(std::int32_t value) : mValue(value) {}
    LQValue(float value) : mValue(value) {}
    LQValue(double value) : mValue(value) {}
    LQValue(std::uint32_t value) : mValue(value) {}
    LQValue(std::int64_t value) : mValue(value) {}
    LQValue(const QString& text) : mValue(text) {}
    LQValue(const char* text) : mValue(QString::fromUtf8(text)) {}
    // A null QString is an absent value, as a missing object would be.
    static LQValue textOrAbsent(const QString& text) { return text.isNull() ? LQValue() : LQValue(text); }

    bool isAbsent() const { return std::holds_alternative<Absent>(mValue); }
    const Storage& storage() const { return mValue; }

private:
    Storage mValue;
};

using LQArguments = std::vector<LQValue>;

// One connection to one SQLite file. Only one statement or result set is active at a time.
class LQDatabase {
public:
    explicit LQDatabase(QString path, HandheldClock* clock = nullptr);
    ~LQDatabase();
    LQDatabase(const LQDatabase&) = delete;
    LQDatabase& operator=(const LQDatabase&) = delete;

    static std::unique_ptr<LQDatabase> databaseWithPath(const QString& path) {
        return std::make_unique<LQDatabase>(path);
    }

    // Opens (creating a missing file) with SQLite's defensive settings: the file may come from outside.
    bool open();
    void close();
    bool goodConnection(std::size_t* tableCount = nullptr);

    // Returns nullptr when the statement cannot be made or too few values were given.
    std::unique_ptr<LQResultSet> executeQuery(const QString& sql, const LQArguments& args = {});
    // True also for a statement that failed to prepare: check lastErrorCode(), or use succeeded().
    bool executeUpdate(const QString& sql, const LQArguments& args = {});
    // executeUpdate answered true and the statement really ran.
    bool succeeded(const QString& sql, const LQArguments& args = {});

    int lastErrorCode() const;
    QString lastErrorMessage() const;
    bool hadError() const { return lastErrorCode() != 0; }
    std::int64_t lastInsertRowId();

    sqlite3* sqliteHandle() const { return mDb; }
    static QString sqliteLibVersion();
    const QString& databasePath() const { return mDatabasePath; }

    bool beginTransaction();
    bool beginDeferredTransaction();
    bool commit();
    bool rollback();

    bool logsErrors() const { return mLogsErrors; }
    void setLogsErrors(bool value) { mLogsErrors = value; }
    bool crashOnErrors() const { return mCrashOnErrors; }
    void setCrashOnErrors(bool value) { mCrashOnErrors = value; }
    bool inTransaction() const { return mInTransaction; }
    void setInTransaction(bool value) { mInTransaction = value; }
    int busyRetryTimeout() const { return mBusyRetryTimeout; }
    void setBusyRetryTimeout(int value) { mBusyRetryTimeout = value; }
    bool inUse() const { return mInUse || mInTransaction; }
    void setInUse(bool value) { mInUse = value; }
    void compainAboutInUse();

    HandheldClock& clock() const { return *mClock; }
    void setClock(HandheldClock* clock);

    // Busy rule: call `attempt` until it answers something other than SQLITE_BUSY; raises at the limit.
    template <typename Attempt> int retryWhileBusy(Attempt attempt);

private:
    bool waitUntilFree();
    sqlite3_stmt* prepare(const QString& sql, int* rc);
    bool bindAll(sqlite3_stmt* stmt, const LQArguments& args);
    void bindObject(const LQValue& value, int column, sqlite3_stmt* stmt);
    void raisePrepareError();

    sqlite3* mDb = nullptr;
    QString mDatabasePath;
    HandheldClock* mClock;
    bool mLogsErrors = false;
    bool mCrashOnErrors = false;
    bool mInUse = false;
    bool mInTransaction = false;
    int mBusyRetryTimeout = 0;
};

// The rows of one query. Destroying a set closes it, so its connection is free again.
class LQResultSet {
public:
    LQResultSet(sqlite3_stmt* stmt, LQDatabase& parent, QString query);
    ~LQResultSet();
    LQResultSet(const LQResultSet&) = delete;
    LQResultSet& operator=(const LQResultSet&) = delete;

    bool next();
    void close();

    int columnIndexForName(const QString& name) const;

    int intForColumn(const QString& name) const;
    std::int32_t longForColumn(const QString& name) const;
    bool boolForColumn(const QString& name) const;
    double doubleForColumn(const QString& name) const;
    std::optional<QString> stringForColumn(const QString& name) const;
    std::optional<QDateTime> dateForColumn(const QString& name) const;
    std::optional<QByteArray> dataForColumn(const QString& name) const;

    int intForColumnIndex(int column) const;
    std::int32_t longForColumnIndex(int column) const;
    bool boolForColumnIndex(int column) const;
    double doubleForColumnIndex(int column) const;
    std::optional<QString> stringForColumnIndex(int column) const;
    std::optional<QDateTime> dateForColumnIndex(int column) const;
    QByteArray dataForColumnIndex(int column) const;

    const QString& query() const { return mQuery; }
    const QHash<QString, int>& columnNameToIndexMap() const { return mColumnNameToIndexMap; }

private:
    LQDatabase* mParentDB;
    sqlite3_stmt* mStmt;
    QString mQuery;
    QHash<QString, int> mColumnNameToIndexMap;
};

} // namespace kv
