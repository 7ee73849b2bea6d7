#include "core/CKevrolinDatabase.h"

#include "RecordFileFixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace kv;
using namespace kvtest;

namespace {

constexpr int kRecords = 20;

std::string Text(CKevrolinDatabase& db, DBRecord* r) {
    ReadableRecord readable(db, r);
    return readable.Text();
}

// Rewrites every record with the next generation number and saves, forever.
[[noreturn]] void SaveForever(const std::string& path, int ready) {
    CKevrolinDatabase db(path, CKevrolinDatabase::OpenMode::ReadWriteExisting);
    if (db.LoadDatabase(true) != 0 || !db.CheckPassword("crash", true))
        _exit(2);
    // Tell the parent that the saving starts now.
    const char byte = 1;
    if (::write(ready, &byte, 1) != 1)
        _exit(5);
    DBRecord* first = nullptr;
    std::uint16_t i = 0;
    db.GetNextRecord(i, &first);
    long generation = std::stol(Text(db, first).substr(4));
    for (;;) {
        ++generation;
        for (std::uint16_t n = 0; n < kRecords; ++n) {
            DBRecord* r = nullptr;
            std::uint16_t k = n;
            db.GetNextRecord(k, &r);
            auto block = db.CopyReadableRecord(r);
            const std::string text = "gen " + std::to_string(generation) + " record " + std::to_string(n);
            block->resize(54);
            block->insert(block->end(), text.begin(), text.end());
            block->resize(block->size() + 13 + 7, 0x5A);
            std::memset(block->data() + 54 + text.size(), 0, 13);
            if (db.StoreRecord(r, std::move(block), true) == nullptr)
                _exit(3);
        }
        if (db.SaveDatabase() != 0)
            _exit(4);
    }
}

// After each kill the file loads and holds one whole generation, never older
// than the one seen before.
TEST(RecordFileCrashTest, KilledSavesLeaveTheOldOrTheNewFile) {
    TempDir dir;
    const std::string path = dir.File();
    {
        CKevrolinDatabase db(path);
        ASSERT_EQ(db.LoadDatabase(true), 0);
        ASSERT_TRUE(db.SetPassword("crash"));
        for (int n = 0; n < kRecords; ++n) {
            auto block = CKevrolinDatabase::NewEmptyRecord(kDBKindData);
            const std::string text = "gen 0 record " + std::to_string(n);
            block->insert(block->begin() + 54, text.begin(), text.end());
            ASSERT_NE(db.StoreRecord(nullptr, std::move(block), true), nullptr);
        }
        ASSERT_EQ(db.SaveDatabase(), 0);
    }

    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> delay(0, 8000);
    long last = 0;
    long advanced = 0;
    for (int kill = 0; kill < 200; ++kill) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            SaveForever(path, pipeFds[1]);
        }
        ::close(pipeFds[1]);
        char byte = 0;
        const ssize_t got = ::read(pipeFds[0], &byte, 1);
        ::close(pipeFds[0]);
        ::usleep(static_cast<useconds_t>(delay(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(got, 1);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);

        CKevrolinDatabase db(path, CKevrolinDatabase::OpenMode::ReadOnly);
        ASSERT_EQ(db.LoadDatabase(true), 0) << "after kill " << kill;
        ASSERT_TRUE(db.CheckPassword("crash", true));
        ASSERT_EQ(db.GetRecordCount(), kRecords);
        long generation = -1;
        for (std::uint16_t n = 0; n < kRecords; ++n) {
            DBRecord* r = nullptr;
            std::uint16_t k = n;
            ASSERT_TRUE(db.GetNextRecord(k, &r));
            const std::string text = Text(db, r);
            ASSERT_EQ(text.rfind("gen ", 0), 0u) << text;
            const long g = std::stol(text.substr(4));
            if (generation < 0)
                generation = g;
            ASSERT_EQ(g, generation) << "record " << n << " after kill " << kill;
            ASSERT_EQ(text, "gen " + std::to_string(g) + " record " + std::to_string(n));
        }
        ASSERT_GE(generation, last);
        advanced += generation > last;
        last = generation;
    }
    // The children did get saves through.
    EXPECT_GT(advanced, 0);
}

} // namespace
