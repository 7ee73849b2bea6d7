#pragma once
// Handheld files a phone may send that are not a usable database of this
// format: damaged, of another program, missing a part the sync reads, or with
// SQL of their own planted in them; and one whole file of an earlier version.
#include "HandheldFixture.h"

#include <QFile>

#include <functional>
#include <vector>

namespace kv::test {

struct HandheldFileCase {
    const char* what;
    QByteArray data;
    bool earlierVersion = false; // a whole database of an earlier version
};

class HandheldFileMaker {
public:
    // Files of the phone user `user` (name and ID), enciphered under `password`, made in `folder`.
    HandheldFileMaker(QString folder, QString user, QString password)
        : mFolder(std::move(folder)), mUser(std::move(user)), mPassword(std::move(password)) {}

    // A file as a phone keeps it, with one record, then changed by `change`.
    QByteArray make(const std::function<void(FixtureFile&)>& change, int version = 9) {
        const QString file = QDir(mFolder).filePath(QStringLiteral("handheld-%1.db").arg(++mCount));
        QDir().mkpath(mFolder);
        QFile::remove(file);
        {
            FixtureFile f(file, mPassword);
            f.schema();
            f.info(version, mUser, mUser);
            f.record({.uid = "P1",
                      .duid = 901,
                      .category = "",
                      .type = "0000000000000000",
                      .value1 = "from the phone",
                      .stamp = 2e9});
            if (change)
                change(f);
        }
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    // The same with its bytes changed afterwards; `at` is where the first page of `table` starts.
    QByteArray damage(const char* table, const std::function<void(QByteArray& bytes, qsizetype at)>& change) {
        qsizetype page = 0;
        QByteArray bytes = make([&](FixtureFile& f) {
            page =
                f.column(
                     (std::string("select rootpage from sqlite_master where name = '") + table + "'").c_str())
                    .value(0)
                    .toLongLong();
        });
        change(bytes, (page - 1) * kPageSize);
        return bytes;
    }

    // A records table that is not the format's: none, or with other columns.
    std::vector<HandheldFileCase> withoutWholeRecordsTable() {
        return {
            {"no RECORDSTABLE", make([](FixtureFile& f) { f.exec("drop table RECORDSTABLE"); })},
            {"RECORDSTABLE with other columns", make([](FixtureFile& f) {
                 f.exec("drop table RECORDSTABLE");
                 f.exec("create table RECORDSTABLE (UID text PRIMARY KEY, DUID long UNIQUE, TITLE blob, "
                        "SECRET blob)");
                 f.exec("insert into RECORDSTABLE values ('P1', 901, 'from the phone', 'x')");
             })},
            {"RECORDSTABLE without NOTES",
             make([](FixtureFile& f) { f.exec("alter table RECORDSTABLE drop column NOTES"); })},
        };
    }

    // Every kind, the whole earlier-version file last.
    std::vector<HandheldFileCase> all() {
        std::vector<HandheldFileCase> cases = withoutWholeRecordsTable();
        const auto add = [&](const char* what, QByteArray data) { cases.push_back({what, std::move(data)}); };
        add("no tables", [&] {
            const QString file = QDir(mFolder).filePath("empty.db");
            FixtureFile(file).exec("create table T (X); drop table T");
            QFile in(file);
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        }());
        add("another program's database", [&] {
            const QString file = QDir(mFolder).filePath("other.db");
            FixtureFile f(file);
            f.exec("create table places (id integer primary key, url text, title text)");
            for (int i = 0; i < 12; ++i)
                f.exec("insert into places (url, title) values ('https://example.org/', 'a page')");
            QFile in(file);
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        }());
        add("a text file", QByteArray("this is no database, only text").repeated(200));
        add("DATABASEINFOTABLE dropped",
            make([](FixtureFile& f) { f.exec("drop table DATABASEINFOTABLE"); }));
        add("its row deleted", make([](FixtureFile& f) { f.exec("delete from DATABASEINFOTABLE"); }));
        add("VERSION not a number",
            make([](FixtureFile& f) { f.exec("update DATABASEINFOTABLE set VERSION = 'nine'"); }));
        add("version 10", make({}, 10));
        add("records' pages overwritten", damage("RECORDSTABLE", [](QByteArray& bytes, qsizetype at) {
                for (qsizetype i = at; i < at + kPageSize && i < bytes.size(); ++i)
                    bytes[i] = char((i * 37) & 0xff);
            }));
        add("one flipped byte", damage("CATAGORIESTABLE", [](QByteArray& bytes, qsizetype at) {
                bytes[at] = char(bytes[at] ^ 0x01); // the page's kind
            }));
        add("a planted trigger", make([](FixtureFile& f) {
                f.exec("create trigger T1 after insert on RECORDSTABLE begin delete from RECORDSTABLE; end");
            }));
        add("a planted view",
            make([](FixtureFile& f) { f.exec("create view V as select * from RECORDSTABLE"); }));
        add("version 8 without RECORDSTABLE",
            make([](FixtureFile& f) { f.exec("drop table RECORDSTABLE"); }, 8));
        cases.push_back({"a whole file of version 8", make({}, 8), true});
        return cases;
    }

    static constexpr qsizetype kPageSize = 4096;

private:
    QString mFolder;
    QString mUser;
    QString mPassword;
    int mCount = 0;
};

} // namespace kv::test
