// Handheld database engine: load and decrypt, complete rewrite, replacements with their journals.
#include "core/Blowfish.h"
#include "handheld/BlowfishWrapper.h"
#include "handheld/KVLDataBase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>

using namespace kv;

namespace {

const QString kPassword = QStringLiteral("bench password");

QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

void exec(sqlite3* db, const char* sql) {
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// A version-9 file with a password and n records, written with raw SQL; built once per size.
QString fixture(int n) {
    static std::map<int, QString> made;
    if (auto it = made.find(n); it != made.end())
        return it->second;
    const QString folder = scratch().filePath(QStringLiteral("fixture-%1").arg(n));
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/KevrolinDataBase.db");
    KVLDataBaseSettings settings;
    settings.workingFolder = folder;
    settings.defaultContentPath.clear();
    {
        KVLDataBase create(settings); // makes the ten tables
        create.initDataBase();
    }
    BlowfishWrapper cipher(kPassword);
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    exec(db,
         "create table DATABASEINFOTABLE (DATABASENAME text PRIMARY KEY, VERSION integer, PASSWORDCRIB blob, "
         "PASSWORD blob, DATECREATED double, USERNAME text, USERID text)");
    exec(db, "begin");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into DATABASEINFOTABLE values ('KevrolinDataBase.db', 9, ?, '', 0, 'u', 'i')",
                       -1, &stmt, nullptr);
    const QByteArray crib = *cipher.encryptString(QString::fromLatin1(kPasswordCrib));
    sqlite3_bind_blob(stmt, 1, crib.constData(), static_cast<int>(crib.size()), SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    sqlite3_prepare_v2(
        db,
        "insert into RECORDSTABLE values (?, ?, 0, '0000000000000001', '0000000000000012', ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, 0, '', 0, ?, ?, 0, 1300000000.5)",
        -1, &stmt, nullptr);
    for (int i = 0; i < n; ++i) {
        const QByteArray uid = QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0')).toUpper().toLatin1();
        sqlite3_bind_text(stmt, 1, uid.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, 100000 + i);
        for (int v = 0; v < 13; ++v) {
            const QByteArray value =
                *cipher.encryptString(QStringLiteral("value %1 of record %2 with some text").arg(v).arg(i));
            sqlite3_bind_blob(stmt, 3 + v, value.constData(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT);
        }
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    exec(db, "commit");
    sqlite3_close(db);
    made[n] = path;
    return path;
}

// A fresh copy of the fixture as the working copy of its own folder.
KVLDataBaseSettings freshCopy(int n) {
    KVLDataBaseSettings settings;
    settings.workingFolder = scratch().filePath(QStringLiteral("work-%1").arg(n));
    settings.defaultContentPath.clear();
    QDir().mkpath(settings.workingFolder);
    const QString target = KVLDataBase::databasePath(settings);
    QFile::remove(target);
    QFile::copy(fixture(n), target);
    return settings;
}

void BM_LoadAndDecrypt(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const KVLDataBaseSettings settings = freshCopy(n);
    for (auto _ : state) {
        KVLDataBase db(settings);
        db.initDataBase();
        if (db.decryptUsingPassword(kPassword) != kKVLSuccess ||
            db.records().size() != static_cast<std::size_t>(n))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(db.records().size());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LoadAndDecrypt)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);

// The floor: read the same bytes and run Blowfish over all of them.
void BM_RawReadAndBlowfish(benchmark::State& state) {
    const QString path = fixture(static_cast<int>(state.range(0)));
    BLOWFISH_CTX ctx;
    const QByteArray key = kPassword.toLatin1();
    Blowfish_Init(&ctx, key.constData(), static_cast<std::size_t>(key.size()));
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QByteArray bytes = file.readAll();
        Blowfish(&ctx,
                 std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()),
                                         static_cast<std::size_t>(bytes.size()) & ~std::size_t(7)),
                 false);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_RawReadAndBlowfish)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);

void BM_WriteNewDatabase(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    QVariantMap snapshot;
    {
        KVLDataBase db(freshCopy(n));
        db.initDataBase();
        db.decryptUsingPassword(kPassword);
        snapshot = db.databaseContentCopy();
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<KVLDataBase>(freshCopy(n));
        db->initDataBase();
        db->validatePassword(kPassword);
        db->mBlowfishWrapper().setPassword(kPassword);
        state.ResumeTiming();
        if (db->writeNewDatabase(snapshot) != kKVLSuccess)
            state.SkipWithError("rewrite failed");
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WriteNewDatabase)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReplaceWithJournals(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<KVLDataBase>(freshCopy(n));
        db->initDataBase();
        db->decryptUsingPassword(kPassword);
        std::vector<std::shared_ptr<KVLRecord>> records;
        for (const auto& [uid, record] : db->records())
            records.push_back(record);
        state.ResumeTiming();
        for (const auto& record : records) {
            record->setValue(2, QStringLiteral("changed"));
            if (db->replaceRecord(record) != kKVLSuccess)
                state.SkipWithError("replace failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReplaceWithJournals)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
