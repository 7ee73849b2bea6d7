/*
 * Checks password protection of a record file from hand-built bytes through loading, key checks,
 * re-encryption and saving. SampleFile builds a fixed file of five records, and StoredData and
 * ExpectFileEncryptedWith examine the written bytes without the database class, so its writer is
 * not judged by its own reader. The tests rely on the indexes: type 0, category 1, data 2, deleted
 * 3, data 4. A test loads the file first and then calls CheckPassword before it reads or stores
 * encrypted records. FailingIO stands in for the file layer during one save and makes a chosen
 * step fail.
 */
#include "core/CKevrolinDatabase.h"

#include "RecordFileFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace kv;
using namespace kvtest;

namespace {

const UID kType{{1, 1, 1, 1, 1, 1, 1, 1}};
const UID kCat{{3, 3, 3, 3, 3, 3, 3, 3}};

Rec Make(std::uint8_t kind, const Bytes& data, std::uint8_t flags = 0) {
    Rec r;
    r.kind = kind;
    r.flags = flags;
    std::memcpy(r.uid, kind == 2 ? kCat.bytes.data() : kType.bytes.data(), 8);
    if (kind == 0)
        std::memcpy(r.category, kCat.bytes.data(), 8);
    r.data = data;
    return r;
}

// A type, a category, two data records (one with a line break and an accented
// letter, here in the Palm character set) and a deleted record.
const Bytes kTypeData = RecordStrings({"Logins", "User", "Password"}, 0x10);
// The second argument is the first of seven filler bytes after the strings, so 0x20 gives 0x20 to
// 0x26. 4 letters, 13 terminators and 7 filler bytes make 24 bytes.
const Bytes kCatData = RecordStrings({"Home"}, 0x20);
const Bytes kRec1Data = RecordStrings({"alice", "pa\xE9ss\nword"}, 0x30);
const Bytes kRec2Data = RecordStrings({"bob"}, 0x40);

Bytes SampleFile(const std::string& password) {
    FileBytes file;
    if (!password.empty())
        file.Password(password);
    return file.Add(Make(1, kTypeData))
        .Add(Make(2, kCatData))
        .Add(Make(0, kRec1Data))
        .Add(Make(0, {}, 3))
        .Add(Make(0, kRec2Data))
        .Get();
}

// n counts strings from 0 and must lie within the record, as nothing stops the walk at the end of
// the data. The result is built before readable is destroyed.
std::string Field(CKevrolinDatabase& db, DBRecord* r, std::uint16_t n = 0) {
    ReadableRecord readable(db, r);
    const char* p = readable.Text();
    for (std::uint16_t i = 0; i < n; ++i)
        p += std::strlen(p) + 1;
    return p;
}

// Null means the index is past the last record. Deleted records are found too, so an index stays
// good after a deletion.
DBRecord* At(CKevrolinDatabase& db, std::uint16_t i) {
    DBRecord* r = nullptr;
    return db.GetNextRecord(i, &r) ? r : nullptr;
}

std::unique_ptr<RecordBlock> DataBlock(const std::string& text) {
    auto block = CKevrolinDatabase::NewEmptyRecord(kDBKindData);
    // 54 is the header length, so the text becomes the first string, ended by the terminators
    // already in the empty record. The size field in the header is not updated here.
    block->insert(block->begin() + 54, text.begin(), text.end());
    return block;
}

class RecordPasswordTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.File();
};

// The second argument of CheckPassword decides what a match does: false only answers, true also
// keeps the key. Until a key is kept, the encrypted file takes no new record.
TEST_F(RecordPasswordTest, HandWrittenEncryptedFileOpensOnlyWithItsPassword) {
    const Bytes bytes = SampleFile("secret");
    WriteFile(path, bytes);
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    EXPECT_TRUE(db.IsDBEncrypted());
    EXPECT_FALSE(db.HasUsableKey());
    EXPECT_FALSE(db.CheckPassword("Secret", true));
    EXPECT_FALSE(db.CheckPassword("", true));
    EXPECT_FALSE(db.CheckPassword(nullptr, true));
    EXPECT_EQ(db.StoreRecord(nullptr, DataBlock("x"), true), nullptr);
    EXPECT_TRUE(db.CheckPassword("secret", false));
    EXPECT_FALSE(db.HasUsableKey());
    ASSERT_TRUE(db.CheckPassword("secret", true));
    EXPECT_TRUE(db.HasUsableKey());
    // A wrong password later does not take the key away.
    EXPECT_FALSE(db.CheckPassword("wrong", true));
    EXPECT_TRUE(db.HasUsableKey());
    EXPECT_EQ(Field(db, At(db, 0)), "Logins");
    // Read as Mac OS Roman with CR line breaks.
    EXPECT_EQ(Field(db, At(db, 2), 1), "pa\x8Ess\rword");
    // Reading leaves the record in stored form: a save writes the same bytes.
    db.SetSaveForSmartType(true);
    ASSERT_EQ(db.SaveDatabase(), 0);
    EXPECT_EQ(ReadFile(path), bytes);
    // The type's data is 38 bytes: its last 6 are filler and stay plain.
    ASSERT_EQ(kTypeData.size() % 8, 6u);
    // 86 bytes of file head, 54 of record header and 38 of data put the end of record 0 at offset
    // 178. The cipher works on 8-byte blocks, so 38 bytes are four blocks and 6 left over. The
    // filler runs from 0x10 to 0x16: the last byte is 0x16, the sixth from the end 0x11.
    const std::size_t typeEnd = 86 + 54 + kTypeData.size();
    for (std::size_t i = 1; i <= 6; ++i)
        EXPECT_EQ(bytes[typeEnd - i], 0x17 - i);
}

// The data area of record i as the file holds it.
Bytes StoredData(const Bytes& file, std::size_t index) {
    // Records follow the head without gaps. Record 0 starts at 86 with 38 bytes of data, so record
    // 1 starts at 86 + 54 + 38 = 178. The index must exist, as the walk has no end check.
    std::size_t p = 86;
    for (;;) {
        const std::size_t size = file[p + 6] + std::size_t{file[p + 7]} * 256;
        if (index-- == 0)
            return Bytes(file.begin() + static_cast<std::ptrdiff_t>(p + 54),
                         file.begin() + static_cast<std::ptrdiff_t>(p + 54 + size));
        p += 54 + size;
    }
}

// Builds the expected bytes from the plain data and the password alone. The plain data is already
// in stored form, so a record converted twice or left under the old key shows up as a difference.
void ExpectFileEncryptedWith(const Bytes& file, const std::string& password) {
    Bytes crib(kCheckText, kCheckText + 40);
    if (password.empty()) {
        crib.assign(40, 0);
    } else {
        BFKey(password).Encrypt(crib.data(), 40);
    }
    EXPECT_TRUE(std::equal(crib.begin(), crib.end(), file.begin() + 46)) << "crib";
    const Bytes plain[] = {kTypeData, kCatData, kRec1Data, {}, kRec2Data};
    for (std::size_t i = 0; i < 5; ++i) {
        Bytes expected = plain[i];
        if (!password.empty())
            BFKey(password).Encrypt(expected.data(), expected.size());
        EXPECT_EQ(StoredData(file, i), expected) << "record " << i;
    }
}

// The passes build on each other: no password to "one", then to "two and more", then back to none.
// Each change starts from data stored under the password before it.
TEST_F(RecordPasswordTest, SetChangeAndRemoveReEncryptEveryLiveRecord) {
    WriteFile(path, SampleFile(""));
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    EXPECT_FALSE(db.CheckPassword("anything", true));
    for (const std::string password : {"one", "two and more", ""}) {
        SCOPED_TRACE(password);
        ASSERT_TRUE(db.SetPassword(password.c_str()));
        EXPECT_TRUE(db.NeedsSaving());
        ASSERT_EQ(db.SaveDatabase(), 0);
        ExpectFileEncryptedWith(ReadFile(path), password);
        EXPECT_EQ(Field(db, At(db, 4)), "bob");
        EXPECT_EQ(db.IsDBEncrypted(), !password.empty());
        // Null asks whether the file has no password. An empty string would be tried as a password
        // and fail.
        EXPECT_EQ(CKevrolinDatabase::DoesPasswordMatch(path, password.empty() ? nullptr : password.c_str()),
                  true);
    }
    // Removing a password that is not there still makes the next save write.
    ASSERT_TRUE(db.SetPassword(""));
    EXPECT_TRUE(db.NeedsSaving());
}

// A failed check leaves the object without a key, so it cannot re-encrypt the data. The calls that
// need the key refuse, nothing is marked as changed, and the save leaves the file alone.
TEST_F(RecordPasswordTest, WrongPasswordThenSetPasswordIsRefused) {
    const Bytes bytes = SampleFile("secret");
    WriteFile(path, bytes);
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    EXPECT_FALSE(db.CheckPassword("guess", true));
    EXPECT_FALSE(db.SetPassword("new"));
    EXPECT_FALSE(db.SetPassword(""));
    BLOWFISH_CTX ctx{};
    EXPECT_FALSE(db.ChangeEncryption(nullptr, &ctx));
    EXPECT_FALSE(db.CopyContext(&ctx));
    EXPECT_FALSE(db.NeedsSaving());
    ASSERT_EQ(db.SaveDatabase(), 0);
    EXPECT_EQ(ReadFile(path), bytes);
}

// A kept key is good only for the crib it was checked against. ReopenFile has to check it again,
// or records would be stored under "one" in a file protected with "two".
TEST_F(RecordPasswordTest, ReplacedFileWithAnotherPasswordDropsTheKeyOnReopen) {
    WriteFile(path, SampleFile("one"));
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    ASSERT_TRUE(db.CheckPassword("one", true));
    BLOWFISH_CTX one{};
    ASSERT_TRUE(db.CopyContext(&one));
    ASSERT_EQ(db.ReleaseFile(), 0);

    // Reopening the same file keeps the key.
    ASSERT_EQ(db.ReopenFile(), 0);
    EXPECT_TRUE(db.HasUsableKey());
    ASSERT_EQ(db.ReleaseFile(), 0);

    const std::string other = dir.File("other");
    WriteFile(other, SampleFile("two"));
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    ASSERT_EQ(db.ReopenFile(), 0);
    EXPECT_FALSE(db.HasUsableKey());
    EXPECT_EQ(db.StoreRecord(nullptr, DataBlock("x"), true), nullptr);
    EXPECT_FALSE(db.SetAnotherContext(one));
    EXPECT_FALSE(db.HasUsableKey());

    // The key of another object opened with "two" unlocks it.
    CKevrolinDatabase second(path, CKevrolinDatabase::OpenMode::ReadOnly);
    ASSERT_EQ(second.LoadDatabase(true), 0);
    ASSERT_TRUE(second.CheckPassword("two", true));
    BLOWFISH_CTX two{};
    ASSERT_TRUE(second.CopyContext(&two));
    EXPECT_TRUE(db.SetAnotherContext(two));
    EXPECT_TRUE(db.HasUsableKey());
    EXPECT_EQ(Field(db, At(db, 4)), "bob");
}

TEST_F(RecordPasswordTest, FileLevelOperationsReportFailuresAndNeverCreateFiles) {
    const std::string none = dir.File("missing.kvd");
    std::uint8_t crib[40];
    int err = 0;
    EXPECT_EQ(CKevrolinDatabase::ReadCrib(none, crib), kDBErrFileNotFound);
    // False can mean no password or no answer; err tells the two apart.
    EXPECT_FALSE(CKevrolinDatabase::HasPasswordDB(none, &err));
    EXPECT_EQ(err, kDBErrFileNotFound);
    EXPECT_FALSE(CKevrolinDatabase::DoesPasswordMatch(none, nullptr, &err));
    EXPECT_EQ(CKevrolinDatabase::SetCrib(none, crib), kDBErrFileNotFound);
    EXPECT_FALSE(std::filesystem::exists(none));

    const std::string plain = dir.File("plain.kvd");
    WriteFile(plain, SampleFile(""));
    WriteFile(path, SampleFile("secret"));
    struct Case {
        const std::string& file;
        const char* password;
        bool match;
    };
    // Null matches only the file without a password, and an empty string matches neither. The last
    // case shows that passwords are case-sensitive.
    const Case cases[] = {
        {plain, nullptr, true}, {plain, "", false},     {plain, "x", false},     {path, nullptr, false},
        {path, "", false},      {path, "secret", true}, {path, "secreT", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + (c.password ? c.password : "(none)"));
        EXPECT_EQ(CKevrolinDatabase::DoesPasswordMatch(c.file, c.password, &err), c.match);
        EXPECT_EQ(err, 0);
    }
    EXPECT_TRUE(CKevrolinDatabase::HasPasswordDB(path));
    EXPECT_FALSE(CKevrolinDatabase::HasPasswordDB(plain));

    // Copying the crib across: the files now share the password check.
    ASSERT_EQ(CKevrolinDatabase::ReadCrib(path, crib), 0);
    ASSERT_EQ(CKevrolinDatabase::SetCrib(plain, crib), 0);
    CKevrolinDatabase db(plain);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    EXPECT_TRUE(db.DoesCribMatch(crib));
    // A zero crib makes a file password-free as far as the crib goes.
    const std::uint8_t zero[40] = {};
    ASSERT_EQ(CKevrolinDatabase::SetCrib(path, zero), 0);
    EXPECT_FALSE(CKevrolinDatabase::HasPasswordDB(path));
}

// --- failures while saving ------------------------------------------------------

class FailingIO : public RecordFileIO {
public:
    enum Step { Create, Write, FsyncFile, Swap, FsyncDir, Reopen };
    explicit FailingIO(Step step) : mStep(step) {}
    int CreateExclusive(int dirFd, const char* name, int* fd) override {
        return mStep == Create ? ENOSPC : RecordFileIO::CreateExclusive(dirFd, name, fd);
    }
    int WriteAll(int fd, const std::uint8_t* data, std::size_t size) override {
        if (mStep == Write) {
            // Half the data reaches the disk before the failure.
            RecordFileIO::WriteAll(fd, data, size / 2);
            return ENOSPC;
        }
        return RecordFileIO::WriteAll(fd, data, size);
    }
    int Fsync(int fd) override {
        // Relies on the save calling Fsync first for the new file and then for the folder. Another
        // call before either of them would make these two steps fail in the wrong place.
        const int call = mFsyncs++;
        if ((mStep == FsyncFile && call == 0) || (mStep == FsyncDir && call == 1))
            return EIO;
        return RecordFileIO::Fsync(fd);
    }
    int Exchange(int dirFd, const char* from, const char* to, bool* usedRename) override {
        // Only the first exchange fails, and the counter moves only while Swap is chosen. With any
        // other step, an exchange that puts the old file back goes through.
        if (mStep == Swap && mExchanges++ == 0)
            return EIO;
        return RecordFileIO::Exchange(dirFd, from, to, usedRename);
    }
    int OpenExisting(int dirFd, const char* name, int flags, int* fd) override {
        return mStep == Reopen ? EACCES : RecordFileIO::OpenExisting(dirFd, name, flags, fd);
    }

private:
    Step mStep;
    int mFsyncs = 0;
    int mExchanges = 0;
};

// Whatever step fails, the file must equal the original while the object keeps its unsaved
// changes. A folder fsync fails after the exchange, so in that pass the old file has to be put
// back.
TEST_F(RecordPasswordTest, FailedSaveLeavesTheFileIdenticalAndKeepsEveryChange) {
    const Bytes original = SampleFile("secret");
    const std::pair<FailingIO::Step, const char*> steps[] = {
        {FailingIO::Create, "create"}, {FailingIO::Write, "write"},           {FailingIO::FsyncFile, "fsync"},
        {FailingIO::Swap, "exchange"}, {FailingIO::FsyncDir, "folder fsync"}, {FailingIO::Reopen, "reopen"},
    };
    for (const auto& [step, name] : steps) {
        SCOPED_TRACE(name);
        WriteFile(path, original);
        CKevrolinDatabase db(path);
        ASSERT_EQ(db.LoadDatabase(true), 0);
        ASSERT_TRUE(db.CheckPassword("secret", true));
        auto changed = db.CopyReadableRecord(At(db, 4));
        (*changed)[54] = 'B';
        ASSERT_NE(db.StoreRecord(At(db, 4), std::move(changed), true), nullptr);
        // The deleted record keeps its place in the map, so "Bob" stays at index 4 and "carol"
        // becomes index 5.
        ASSERT_NE(db.DeleteRecord(At(db, 2)), nullptr);
        ASSERT_NE(db.StoreRecord(nullptr, DataBlock("carol"), true), nullptr);
        ASSERT_TRUE(db.SetPassword("changed"));

        FailingIO io(step);
        db.SetFileIO(&io);
        EXPECT_NE(db.SaveDatabase(), 0);
        EXPECT_EQ(ReadFile(path), original);
        // The record file and the writer's lock file, no temporary left.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
        EXPECT_TRUE(db.NeedsSaving());
        EXPECT_EQ(Field(db, At(db, 4)), "Bob");

        // io is declared after db and so is destroyed before it; db must let go of the pointer
        // before the pass ends. The next save then has to write the changes the failed one kept.
        db.SetFileIO(nullptr);
        ASSERT_EQ(db.SaveDatabase(), 0);
        CKevrolinDatabase reread(path, CKevrolinDatabase::OpenMode::ReadOnly);
        ASSERT_EQ(reread.LoadDatabase(true), 0);
        ASSERT_TRUE(reread.CheckPassword("changed", true));
        ASSERT_EQ(reread.GetRecordCount(), 6);
        EXPECT_TRUE(At(reread, 2)->IsDeleted());
        EXPECT_EQ(Field(reread, At(reread, 4)), "Bob");
        EXPECT_EQ(Field(reread, At(reread, 5)), "carol");
    }
}

} // namespace
