// Export and import of a record file as a protected kVX 4 file, beside the
// record file's own load (with password check) and save of the same records.
#include "core/CKevrolinDatabase.h"
#include "core/KevrolinExport.h"

#include "BenchFolder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace kv;
using kvbench::Folder;

namespace {

const char* kPassword = "correct horse battery staple";

// n records in a few types and categories, with a password.
const std::string& SourceFile(int n) {
    static std::string path;
    if (!path.empty())
        return path;
    path = Folder() + "/source.kvd";
    CKevrolinDatabase db(path);
    if (db.LoadDatabase(true) != 0 || !db.SetPassword(kPassword))
        std::abort();
    std::string text = "Kevrolin Export File\r";
    for (int i = 0; i < n; ++i)
        text += "Type" + std::to_string(i % 5) + ",user" + std::to_string(i) + "@example.com,P@ss-" +
                std::to_string(i * 7919) + ",https://www.example.com/login/" + std::to_string(i) +
                ",,,,,,,\"March 05,2024\",\"" + std::string(100, 'n') + "\",Category" +
                std::to_string(i % 7) + "\r";
    if (DoImport(db, text, kFileTypePlain, nullptr, nullptr, nullptr) != 0 || db.SaveDatabase() != 0)
        std::abort();
    return path;
}

std::unique_ptr<CKevrolinDatabase> Unlock(const std::string& path) {
    auto db = std::make_unique<CKevrolinDatabase>(path, CKevrolinDatabase::OpenMode::ReadWriteExisting);
    if (db->LoadDatabase(true) != 0 || !db->CheckPassword(kPassword, true))
        std::abort();
    return db;
}

void BM_RecordFileLoad(benchmark::State& state) {
    const std::string& path = SourceFile(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Unlock(path));
}

void BM_RecordFileSave(benchmark::State& state) {
    const std::string& path = SourceFile(static_cast<int>(state.range(0)));
    auto db = Unlock(path);
    for (auto _ : state) {
        db->SetSaveForSmartType(true);
        if (db->SaveDatabase() != 0)
            std::abort();
    }
}

void BM_ExportKVX4(benchmark::State& state) {
    const std::string& path = SourceFile(static_cast<int>(state.range(0)));
    auto db = Unlock(path);
    const std::string out = Folder() + "/export.kvx";
    for (auto _ : state)
        if (ExportKVXFile(*db, {}, true, out, kPassword, false, kFileTypeKVX4) != 0)
            std::abort();
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
}

void BM_ImportKVX4(benchmark::State& state) {
    const std::string& path = SourceFile(static_cast<int>(state.range(0)));
    const std::string kvx = Folder() + "/import.kvx";
    {
        auto db = Unlock(path);
        if (ExportKVXFile(*db, {}, true, kvx, kPassword, false, kFileTypeKVX4) != 0)
            std::abort();
    }
    const std::string target = Folder() + "/target.kvd";
    std::unique_ptr<CKevrolinDatabase> db;
    for (auto _ : state) {
        state.PauseTiming();
        db.reset(); // saves the previous round's file, untimed
        std::filesystem::remove(target);
        db = std::make_unique<CKevrolinDatabase>(target);
        if (db->LoadDatabase(true) != 0 || !db->SetPassword(kPassword))
            std::abort();
        state.ResumeTiming();
        if (ImportFile(*db, kvx, kFileTypeKVX3, kPassword, nullptr, nullptr) != 0)
            std::abort();
    }
    if (db->GetRecordCount() < state.range(0))
        std::abort();
}

// A CSV import whose every line names a type and a category of its own: with
// the names looked up by an index the time grows linearly, so 10,000 names
// should take about twice as long as 5,000 (a search of the stored types per
// line would take four times as long).
void BM_ImportCSVDistinctTypes(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::string text = "Kevrolin Export File\r";
    for (int i = 0; i < n; ++i)
        text += "Type " + std::to_string(i) + ",user" + std::to_string(i) + ",secret,,,,,,,,\"March 05,2024\",note,"
                "Category " + std::to_string(i) + "\r";
    const std::string target = Folder() + "/distinct.kvd";
    std::unique_ptr<CKevrolinDatabase> db;
    for (auto _ : state) {
        state.PauseTiming();
        db.reset();
        std::filesystem::remove(target);
        db = std::make_unique<CKevrolinDatabase>(target);
        if (db->LoadDatabase(true) != 0 || !db->SetPassword(kPassword))
            std::abort();
        state.ResumeTiming();
        if (DoImport(*db, text, kFileTypePlain, nullptr, nullptr, nullptr) != 0)
            std::abort();
    }
    if (db->GetRecordCount() < 3 * n)
        std::abort();
    state.counters["seconds_per_name"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate |
                                                                                    benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_RecordFileLoad)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordFileSave)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportKVX4)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportKVX4)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCSVDistinctTypes)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
