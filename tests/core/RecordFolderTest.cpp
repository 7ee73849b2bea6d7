// One writer per record file, saves through symbolic links, leftovers of
// interrupted work, the journalled exchange of the record file with "Files",
// a password change whose save fails, and key memory kept out of core dumps.
#include "core/CKevrolinDatabase.h"
#include "core/CKVLFileEncrypter.h"
#include "core/RecordFolder.h"
#include "core/SecureMemory.h"

#include "TestTempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kv;
using kvtest::ReadFileText;
using kvtest::TestTempDir;
namespace fs = std::filesystem;

namespace {

// The stream is closed when the function returns, so the text is in the file before the caller
// goes on.
void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A new record file holding one data record with the text.
void MakeRecordFile(const std::string& path, const std::string& text, const char* password = nullptr) {
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    if (password)
        ASSERT_TRUE(db.SetPassword(password));
    auto block = CKevrolinDatabase::NewEmptyRecord(kDBKindData);
    // The text goes directly behind the header, in front of the bytes the empty record already has
    // there. It brings no terminator of its own; FirstText reads up to the first zero byte that
    // follows.
    block->insert(block->begin() + kDBRecordHeaderSize, text.begin(), text.end());
    ASSERT_NE(db.StoreRecord(nullptr, std::move(block), true), nullptr);
    ASSERT_EQ(db.SaveDatabase(), 0);
}

// Gives a marker in angle brackets instead of failing, so a comparison shows what went wrong. The
// text is copied into the returned string before the readable record goes away.
std::string FirstText(CKevrolinDatabase& db) {
    std::uint16_t index = 0;
    DBRecord* record = nullptr;
    if (!db.GetNextRecordInTypeAndCategory(index, kAllCategories, kAllCategories, &record))
        return "<none>";
    ReadableRecord readable(db, record);
    return readable.Text();
}

// Opens the file read-only, so it can be used while another database holds the write lock. Without
// a password argument no check is made; the two markers tell a failed load from a rejected
// password.
std::string FileText(const std::string& path, const char* password = nullptr) {
    CKevrolinDatabase db(path, CKevrolinDatabase::OpenMode::ReadOnly);
    if (db.LoadDatabase(true) != 0)
        return "<unreadable>";
    if (password && !db.CheckPassword(password, true))
        return "<wrong password>";
    return FirstText(db);
}

class FailingWrite : public RecordFileIO {
public:
    // The positive error number comes back from ChangePassword negated, as -ENOSPC.
    int WriteAll(int, const std::uint8_t*, std::size_t) override { return ENOSPC; }
};

} // namespace

TEST(RecordFileLock, SecondWriterIsRefusedUntilTheFirstLetsGo) {
    TestTempDir dir("kvlock");
    const std::string path = dir / "records";
    MakeRecordFile(path, "one");
    CKevrolinDatabase first(path);
    ASSERT_EQ(first.LoadDatabase(true), 0);
    CKevrolinDatabase second(path, CKevrolinDatabase::OpenMode::ReadWriteExisting);
    EXPECT_EQ(second.LoadDatabase(true), kDBErrLocked);
    EXPECT_FALSE(second.IsOpen());
    // Readers are never refused.
    EXPECT_EQ(FileText(path), "one");

    // Releasing the file hands the lock on. The roles are then swapped: the second database holds
    // it, and the first is refused when it tries to reopen.
    ASSERT_EQ(first.ReleaseFile(), 0);
    EXPECT_EQ(second.LoadDatabase(true), 0);
    EXPECT_EQ(first.ReopenFile(), kDBErrLocked);
}

TEST(RecordFileLock, SymbolicLinkIsSavedIntoItsTarget) {
    TestTempDir dir("kvlink");
    fs::create_directory(dir.path() / "real");
    const std::string target = dir / "real/records";
    const std::string link = dir / "records";
    MakeRecordFile(target, "before");
    fs::create_symlink(target, link);

    CKevrolinDatabase db(link);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    std::uint16_t index = 0;
    DBRecord* record = nullptr;
    ASSERT_TRUE(db.GetNextRecordInTypeAndCategory(index, kAllCategories, kAllCategories, &record));
    auto block = db.CopyReadableRecord(record);
    // "before" and "after!" both have six characters, so the text is replaced in place and the
    // record keeps its length.
    std::memcpy(block->data() + kDBRecordHeaderSize, "after!", 6);
    ASSERT_NE(db.StoreRecord(record, std::move(block), true), nullptr);
    ASSERT_EQ(db.SaveDatabase(), 0);

    // A save that put a new file in place of the given path would turn the link into a plain file
    // and leave the target with the old text.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(FileText(target), "after!");
    // A second writer through the other name meets the same lock.
    CKevrolinDatabase other(target, CKevrolinDatabase::OpenMode::ReadWriteExisting);
    EXPECT_EQ(other.LoadDatabase(true), kDBErrLocked);
}

TEST(RecordFolder, LeftoversAreOverwrittenAndRemovedWhenTheFileIsOpened) {
    TestTempDir dir("kvleft");
    const std::string path = dir / "records";
    MakeRecordFile(path, "kept");
    const std::string secret = "records under the previous password";
    Write(dir / "temp.0", secret);
    Write(dir / "temp.17", secret);
    // Looks like a leftover, but what follows the dot is not a number, so it has to survive the
    // cleanup.
    Write(dir / "temp.notanumber", "not ours");
    fs::create_directories(dir.path() / ".kevrolin-build-abc123/Files");
    Write(dir / ".kevrolin-build-abc123/Files/1.kva", secret);
    // A second name shows what the removal left in the bytes.
    fs::create_directory(dir.path() / "elsewhere");
    fs::create_hard_link(dir / "temp.0", dir / "elsewhere/peek");
    // A build in progress (its folder locked) is left alone.
    fs::create_directory(dir.path() / ".kevrolin-build-busy");
    // The lock belongs to this descriptor, so the cleanup meets it even though it runs in the same
    // process. It has to stay open until the load is done.
    const int busy = ::open((dir / ".kevrolin-build-busy").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    EXPECT_FALSE(fs::exists(dir / "temp.0"));
    EXPECT_FALSE(fs::exists(dir / "temp.17"));
    EXPECT_FALSE(fs::exists(dir / ".kevrolin-build-abc123"));
    EXPECT_TRUE(fs::exists(dir / "temp.notanumber"));
    EXPECT_TRUE(fs::exists(dir / ".kevrolin-build-busy"));
    // The hard link keeps the bytes reachable after temp.0 is gone. Zeros of the full length show
    // that the content was overwritten before the name was removed, not merely unlinked or cut
    // short.
    EXPECT_EQ(ReadFileText(dir / "elsewhere/peek"), std::string(secret.size(), '\0'));
    EXPECT_EQ(FirstText(db), "kept");
    ::close(busy);
}

// A kill after each step of the exchange (4: none): the journal was complete,
// so the next open finds the whole new set, never a mix.
TEST(RecordFolder, ExchangeOfRecordFileAndFilesSurvivesAKillAtEveryStep) {
    for (int killAt = 1; killAt <= 4; ++killAt) {
        SCOPED_TRACE(killAt);
        TestTempDir dir("kvset");
        const std::string path = dir / "records";
        MakeRecordFile(path, "old set", "pw");
        fs::create_directory(dir.path() / "Files");
        Write(dir / "Files/1.kva", "old attachment");
        const std::string build = dir / ".kevrolin-build-x1";
        fs::create_directory(build);
        // Both sets have the same password, so CheckPassword succeeds with either one and the
        // record text decides which set was found.
        MakeRecordFile(build + "/records", "new set", "pw");
        fs::create_directory(build + "/Files");
        Write(build + "/Files/2.kva", "new attachment");

        // The exchange runs in a child that ends with _exit, which skips destructors and so
        // resembles a kill. It also keeps the child from removing the temporary folder that the
        // parent still needs.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int rc = ExchangeRecordSet(path, build, [killAt](int step) {
                if (step == killAt)
                    ::_exit(0); // killed right after this step
            });
            ::_exit(rc == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Status 0 stands for a kill at the chosen step as well as for a finished exchange; 1
        // means that ExchangeRecordSet reported an error.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        // The next open completes what the journal names.
        CKevrolinDatabase db(path, CKevrolinDatabase::OpenMode::ReadWriteExisting);
        ASSERT_EQ(db.LoadDatabase(true), 0);
        ASSERT_TRUE(db.CheckPassword("pw", true));
        EXPECT_EQ(FirstText(db), "new set");
        EXPECT_TRUE(fs::exists(dir / "Files/2.kva"));
        // The old attachment has to be gone: the folder is exchanged as a whole, not merged with
        // the previous one.
        EXPECT_FALSE(fs::exists(dir / "Files/1.kva"));
        EXPECT_FALSE(fs::exists(dir / kRecordSetJournalName));
        EXPECT_FALSE(fs::exists(build)) << "the previous set was removed";
    }
}

TEST(RecordFolder, FailedPasswordChangeLeavesMemoryAndFileAsTheyWere) {
    TestTempDir dir("kvpw");
    const std::string path = dir / "records";
    MakeRecordFile(path, "secret text", "old");
    const std::string before = ReadFileText(path);
    // Covers changing the password and, with the empty string, removing it. The second round
    // starts from the file that the first one saved, which must still open with "old".
    for (const char* next : {"new", ""}) {
        SCOPED_TRACE(next);
        {
            CKevrolinDatabase db(path);
            ASSERT_EQ(db.LoadDatabase(true), 0);
            ASSERT_TRUE(db.CheckPassword("old", true));
            FailingWrite full;
            db.SetFileIO(&full);
            EXPECT_EQ(db.ChangePassword(next), -ENOSPC);
            // Needed before the save below can succeed, and also because the failing object is
            // destroyed before the database, which was declared first.
            db.SetFileIO(nullptr);
            EXPECT_TRUE(db.IsDBEncrypted());
            EXPECT_TRUE(db.HasUsableKey());
            EXPECT_EQ(FirstText(db), "secret text");
            // The failed change must not leave a save pending, otherwise closing the database
            // would write something nobody asked for.
            EXPECT_FALSE(db.NeedsSaving());
            // A later change is saved under the old password, as is the close.
            db.SetSaveForSmartType(true);
            ASSERT_EQ(db.SaveDatabase(), 0);
        }
        EXPECT_EQ(FileText(path, "old"), "secret text");
        // Shows that the later save did not use the new password by mistake.
        EXPECT_EQ(FileText(path, "new"), "<wrong password>");
    }
    // Compares the size only, because the file has been saved again since; the text itself was
    // checked in the loop.
    EXPECT_EQ(ReadFileText(path).size(), before.size());
}

TEST(SecureMemory, KeySchedulesAreKeptOutOfCoreDumps) {
    // In a child: turning dumps off is for good.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through its exit status, since a failed EXPECT there would not reach
        // the parent. Each check has its own bit, so status 5 means that the process is still
        // dumpable and the secure buffer is not excluded.
        int failures = 0;
        // Asks the kernel as well instead of relying on the return value alone; 0 means that the
        // process is not dumpable.
        if (!DisableCoreDumps() || ::prctl(PR_GET_DUMPABLE) != 0)
            failures |= 1;
        TestTempDir dir("kvdd");
        CKevrolinDatabase db(dir / "records");
        CKVLFileEncrypter encrypter(std::string_view("pass key of twenty c"));
        if (!IsExcludedFromCoreDumps(db.KeyScheduleAddress()))
            failures |= 2;
        SecureBuffer text(100);
        if (!IsExcludedFromCoreDumps(text.data()))
            failures |= 4;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Has to come before WEXITSTATUS, which has a meaning only if the child ended by itself and
    // not through a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: still dumpable, 2: key schedule, 4: secure buffer";
}
