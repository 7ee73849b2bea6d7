// The record file's costs beside the raw cost of the same bytes:
// unlock (load, check the password, read every record) against reading the
// file and running Blowfish over it; a save after one change against writing
// and fsyncing the same number of bytes.
#include "core/Blowfish.h"
#include "core/CKevrolinDatabase.h"

#include "BenchFolder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kv;
using kvbench::Folder;

namespace {

const char* kPassword = "correct horse battery staple";

// A file of n records of about 200 bytes each, with a password.
const std::string& FileOf(int n) {
    static std::map<int, std::string> files;
    auto it = files.find(n);
    if (it != files.end())
        return it->second;
    const std::string path = Folder() + "/db" + std::to_string(n) + ".kvd";
    {
        CKevrolinDatabase db(path);
        if (db.LoadDatabase(true) != 0 || !db.SetPassword(kPassword))
            std::abort();
        for (int i = 0; i < n; ++i) {
            auto block = CKevrolinDatabase::NewEmptyRecord(kDBKindData);
            std::string text = "user" + std::to_string(i) + "@example.com";
            text += '\0';
            text += "P@ssw0rd-" + std::to_string(i * 7919);
            text += '\0';
            text += "https://www.example.com/login/" + std::to_string(i);
            text += '\0';
            text += std::string(110, 'n');
            block->insert(block->begin() + 54, text.begin(), text.end());
            if (db.StoreRecord(nullptr, std::move(block), true) == nullptr)
                std::abort();
        }
        if (db.SaveDatabase() != 0)
            std::abort();
    }
    return files.emplace(n, path).first->second;
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
    if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    ::close(fd);
    return bytes;
}

void BM_Unlock(benchmark::State& state) {
    const std::string& path = FileOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CKevrolinDatabase db(path, CKevrolinDatabase::OpenMode::ReadWriteExisting);
        if (db.LoadDatabase(true) != 0 || !db.CheckPassword(kPassword, true))
            std::abort();
        DBRecord* record = nullptr;
        std::size_t sum = 0;
        for (std::uint16_t i = 0; db.GetNextRecord(i, &record); ++i) {
            ReadableRecord readable(db, record);
            sum += readable.Data()[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

void BM_FloorReadAndDecrypt(benchmark::State& state) {
    const std::string& path = FileOf(static_cast<int>(state.range(0)));
    BLOWFISH_CTX ctx;
    Blowfish_Init(&ctx, kPassword, std::strlen(kPassword));
    for (auto _ : state) {
        std::vector<std::uint8_t> bytes = ReadAll(path);
        Blowfish(&ctx, std::span<std::uint8_t>(bytes), false);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

void BM_SaveAfterOneChange(benchmark::State& state) {
    const std::string path = Folder() + "/save" + std::to_string(state.range(0)) + ".kvd";
    std::filesystem::copy_file(FileOf(static_cast<int>(state.range(0))), path,
                               std::filesystem::copy_options::overwrite_existing);
    CKevrolinDatabase db(path, CKevrolinDatabase::OpenMode::ReadWriteExisting);
    if (db.LoadDatabase(true) != 0 || !db.CheckPassword(kPassword, true))
        std::abort();
    std::uint8_t letter = 'a';
    for (auto _ : state) {
        DBRecord* record = nullptr;
        std::uint16_t i = 0;
        db.GetNextRecord(i, &record);
        auto block = db.CopyReadableRecord(record);
        (*block)[54] = letter;
        letter = letter == 'a' ? 'b' : 'a';
        if (db.StoreRecord(record, std::move(block), true) == nullptr || db.SaveDatabase() != 0)
            std::abort();
    }
}

void BM_FloorWriteAndFsync(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = ReadAll(FileOf(static_cast<int>(state.range(0))));
    const std::string path = Folder() + "/floor.bin";
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
            std::abort();
        ::close(fd);
    }
}

} // namespace

BENCHMARK(BM_Unlock)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorReadAndDecrypt)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveAfterOneChange)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorWriteAndFsync)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
