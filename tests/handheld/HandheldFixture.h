#pragma once
// Handheld files built with raw SQL and the block cipher, without the engine.
#include "core/Blowfish.h"
#include "handheld/KVLDataBase.h"

#include "TempDir.h"

#include <QDir>

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace kv::test {

// What the phones store for a value: its bytes zero-padded by 1 to 8 bytes, enciphered in ECB order.
inline QByteArray phoneEncrypt(const QString& password, const QByteArray& plain) {
    if (password.isEmpty() || plain.isEmpty())
        return plain;
    QByteArray padded = plain;
    padded.append(QByteArray(8 - plain.size() % 8, '\0'));
    BLOWFISH_CTX ctx;
    const QByteArray key = password.toLatin1();
    Blowfish_Init(&ctx, key.constData(), static_cast<std::size_t>(key.size()));
    Blowfish(&ctx,
             std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(padded.data()),
                                     static_cast<std::size_t>(padded.size())),
             true);
    return padded;
}

class FixtureFile {
public:
    explicit FixtureFile(const QString& path, QString password = QString()) : mPassword(std::move(password)) {
        if (sqlite3_open(QFile::encodeName(path).constData(), &mDb) != SQLITE_OK)
            throw std::runtime_error("open");
    }
    ~FixtureFile() { sqlite3_close(mDb); }

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in " + sql);
        }
    }

    // The phones' tables; `tables` of them in schema order, then the information table when asked.
    void schema(int tables = 10) {
        static const char* const statements[] = {
            "create table CATAGORIESTABLE (UID text PRIMARY KEY , NAME blob ,DATESTAMP long)",
            "create table DELETEDCATAGORIESTABLE (UID text PRIMARY KEY)",
            "create table TYPESTABLE (UID text PRIMARY KEY, NAME blob, ICONID integer, MASK interger, FIELD1 "
            "blob, "
            "FIELD2 blob, FIELD3 blob, FIELD4 blob, FIELD5 blob, FIELD6 blob, FIELD7 blob, FIELD8 blob, "
            "FIELD9 blob, "
            "FIELD10 blob,DATESTAMP long)",
            "create table DELETEDTYPESTABLE (UID text PRIMARY KEY)",
            "create table CUSTOMTYPESTABLE (UID text PRIMARY KEY, NAME blob, ICONID integer, MASK interger, "
            "FIELD1 "
            "blob, FIELD2 blob, FIELD3 blob, FIELD4 blob, FIELD5 blob, FIELD6 blob, FIELD7 blob, FIELD8 "
            "blob, FIELD9 "
            "blob, FIELD10 blob)",
            "create table RECORDSTABLE (UID text PRIMARY KEY, DUID long UNIQUE, PALMUID long, CATEGORYUID "
            "text, TYPEUID "
            "text, VALUE1 blob, VALUE2 blob, VALUE3 blob, VALUE4 blob, VALUE5 blob, VALUE6 blob, VALUE7 "
            "blob, VALUE8 "
            "blob, VALUE9 blob, VALUE10 blob, NOTES blob, HASCUSTOMFIELD bool, CUSTOMTYPEUID text, FLAGS "
            "integer, "
            "ATTACHMENTNAME blob, ATTACHMENTNPASSKEY blob, VIEWCOUNTER integer, DATESTAMP long)",
            "create table DELETEDRECORDSTABLE (UID text PRIMARY KEY, DUID integer UNIQUE)",
            "create table EDITEDCATAGORIESTABLE (UID text PRIMARY KEY)",
            "create table EDITEDTYPESTABLE (UID text PRIMARY KEY)",
            "create table EDITEDRECORDSTABLE (UID text PRIMARY KEY, DUID integer UNIQUE)",
        };
        for (int i = 0; i < tables && i < 10; ++i)
            exec(statements[i]);
    }

    void info(int version, const QString& user = "Phone User", const QString& userID = "ID-1") {
        exec("create table DATABASEINFOTABLE (DATABASENAME text PRIMARY KEY, VERSION integer, PASSWORDCRIB "
             "blob, "
             "PASSWORD blob, DATECREATED double, USERNAME text, USERID text)");
        run("insert into DATABASEINFOTABLE values ('KevrolinDataBase.db', ?, ?, '', 0, ?, ?)",
            {QString::number(version),
             enc(mPassword.isEmpty() ? QString() : QString::fromLatin1(kPasswordCrib)), user, userID},
            "tbtt");
    }

    QByteArray enc(const QString& text) const { return phoneEncrypt(mPassword, text.toLatin1()); }

    void category(const QString& uid, const QString& name, double stamp = 100) {
        run("insert into CATAGORIESTABLE values (?, ?, ?)", {uid, enc(name), QString::number(stamp)}, "tbt");
    }

    void type(const QString& uid, const QString& name, int icon = 3, int mask = 5, double stamp = 200) {
        std::vector<QVariant> values{uid, enc(name), QString::number(icon), QString::number(mask)};
        for (int n = 1; n <= 10; ++n)
            values.push_back(enc(QStringLiteral("%1 label %2").arg(name).arg(n)));
        values.push_back(QString::number(stamp));
        run("insert into TYPESTABLE values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", values,
            "tbttbbbbbbbbbbt");
    }

    struct Record {
        QString uid;
        qint64 duid = 1;
        QString category, type, value1 = "Title", notes = "a note";
        bool customised = false;
        QString customTypeUID = "";
        int flags = 0, viewCounter = 0;
        QString attachmentName = "", passKey = "";
        QString longValue;
        double stamp = 300;
    };
    void record(const Record& r) {
        std::vector<QVariant> values{r.uid, QString::number(r.duid), "0", r.category, r.type, enc(r.value1)};
        for (int n = 2; n <= 10; ++n)
            values.push_back(
                enc(n == 2 && !r.longValue.isEmpty() ? r.longValue : QStringLiteral("value %1").arg(n)));
        values.push_back(enc(r.notes));
        values.push_back(r.customised ? "1" : "0");
        values.push_back(r.customTypeUID);
        values.push_back(QString::number(r.flags));
        values.push_back(enc(r.attachmentName));
        values.push_back(enc(r.passKey));
        values.push_back(QString::number(r.viewCounter));
        values.push_back(QString::number(r.stamp, 'f', 3));
        run("insert into RECORDSTABLE values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?)",
            values, "tttttbbbbbbbbbbbttbbbtt");
    }

    void customType(const QString& uid, const QString& name, int icon = 9, int mask = 1) {
        std::vector<QVariant> values{uid, enc(name), QString::number(icon), QString::number(mask)};
        for (int n = 1; n <= 10; ++n)
            values.push_back(enc(QStringLiteral("custom %1").arg(n)));
        run("insert into CUSTOMTYPESTABLE values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", values,
            "tbttbbbbbbbbbb");
    }

    // Binds each value as text ('t') or blob ('b').
    void run(const char* sql, const std::vector<QVariant>& values, const char* kinds) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(mDb, sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(mDb));
        for (std::size_t i = 0; i < values.size(); ++i) {
            const QByteArray bytes =
                kinds[i] == 'b' ? values[i].toByteArray() : values[i].toString().toUtf8();
            if (kinds[i] == 'b')
                sqlite3_bind_blob(stmt, static_cast<int>(i + 1), bytes.constData(),
                                  static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_text(stmt, static_cast<int>(i + 1), bytes.constData(),
                                  static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        }
        const int rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(mDb));
    }

    // The first column of every row.
    QStringList column(const char* sql) {
        QStringList out;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(mDb, sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(mDb));
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            out.append(text ? QString::fromUtf8(text) : QString());
        }
        sqlite3_finalize(stmt);
        return out;
    }

private:
    sqlite3* mDb = nullptr;
    QString mPassword;
};

// A working folder with settings pointing into the test's private folder.
class HandheldTest : public TempDirTest {
protected:
    KVLDataBaseSettings settings() const {
        KVLDataBaseSettings s;
        s.workingFolder = path("work");
        s.cofferFolder = path("coffer");
        s.documentsFolder = path("docs");
        QDir().mkpath(s.workingFolder);
        QDir().mkpath(s.documentsFolder);
        return s;
    }
    QString file() const { return KVLDataBase::databasePath(settings()); }

    // A version-9 file with two categories, two types and three records, one of them customised.
    void standardFile(const QString& password = QString()) {
        FixtureFile f(file(), password);
        f.schema();
        f.info(9);
        f.category("00000000000000C1", "Business");
        f.category("00000000000000C2", "Personal");
        f.type("00000000000000T1", "Logins");
        f.type("00000000000000T2", "Cards");
        f.record({.uid = "R1",
                  .duid = 11,
                  .category = "00000000000000C1",
                  .type = "00000000000000T1",
                  .value1 = "beta"});
        f.record({.uid = "R2",
                  .duid = 3'000'000'000LL,
                  .category = "",
                  .type = "00000000000000T2",
                  .value1 = "Alpha",
                  .customised = true,
                  .customTypeUID = "CUSTOM1",
                  .flags = 4,
                  .viewCounter = 5,
                  .attachmentName = "scan.pdf",
                  .passKey = "key"});
        f.record({.uid = "R3",
                  .duid = 13,
                  .category = "GONE",
                  .type = "00000000000000T1",
                  .value1 = "gamma",
                  .customised = true,
                  .customTypeUID = "NOROW",
                  .viewCounter = 2});
        f.customType("CUSTOM1", "Own");
    }
};

} // namespace kv::test
