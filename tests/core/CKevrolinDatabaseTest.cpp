/*
 * Checks the record file without regard to its contents' secrecy: the byte layout, loading and
 * refusing files, storing, saving, and the searches and type changes on the loaded records. Tests
 * write bytes built by the fixtures, load them into a database object, act on it, and then compare
 * either the object or the bytes on disk. The sizes rest on an 86-byte file head, a 54-byte header
 * for each record, and text of at least 13 strings followed by 7 filler bytes. Stored blocks are
 * handed over to the object, and later steps use the record pointer it returns.
 */
#include "core/CKevrolinDatabase.h"
#include "core/RecordFileCheckTexts.h"

#include "RecordFileFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sys/stat.h>

using namespace kv;
using namespace kvtest;

namespace {

// Compares only the sizes of the fixture's check text and the one in core, not their contents.
static_assert(sizeof(kCheckText) == sizeof(kRecordFileCheckText));

const UID kTypeA{{1, 1, 1, 1, 1, 1, 1, 1}};
const UID kTypeB{{2, 2, 2, 2, 2, 2, 2, 2}};
const UID kCatA{{3, 3, 3, 3, 3, 3, 3, 3}};
// No test adds a type or category record with this UID, so a data record that names it has lost
// its type or category.
const UID kOrphan{{9, 9, 9, 9, 9, 9, 9, 9}};

// Field names start at string 1, because string 0 is the type's own name. F3 is therefore string
// 3, which gives bit 3 in the changed-names mask that DetermineChanges returns.
Rec TypeRec(const UID& uid, const std::string& name, std::uint16_t icon = 5, std::uint16_t mask = 0) {
    Rec r;
    r.kind = 1;
    std::memcpy(r.uid, uid.bytes.data(), 8);
    r.icon = icon;
    r.mask = mask;
    r.data = RecordStrings({name, "F1", "F2", "F3"});
    return r;
}

Rec CategoryRec(const UID& uid, const std::string& name) {
    Rec r;
    r.kind = 2;
    std::memcpy(r.uid, uid.bytes.data(), 8);
    r.data = RecordStrings({name});
    return r;
}

Rec DataRec(const UID& type, const UID& category, const std::string& field1) {
    Rec r;
    r.kind = 0;
    std::memcpy(r.uid, type.bytes.data(), 8);
    std::memcpy(r.category, category.bytes.data(), 8);
    r.data = RecordStrings({field1});
    return r;
}

// A readable record block with the given strings (13 at least).
std::unique_ptr<RecordBlock> MakeBlock(std::uint8_t kind, const Bytes& data, const UID& uid = {},
                                       const UID& category = {}) {
    auto block = CKevrolinDatabase::NewEmptyRecord(kind);
    // Cuts off the strings an empty record comes with, so the block holds only the given data. The
    // size field in the header is left as it was.
    block->resize(kDBRecordHeaderSize);
    block->insert(block->end(), data.begin(), data.end());
    // Taken only after the insert, which can move the block's storage and leave an earlier pointer
    // dangling.
    DBRecord* r = BlockRecord(*block);
    std::memcpy(r->UIDBytes(), uid.bytes.data(), 8);
    if (kind == kDBKindData)
        std::memcpy(r->CategoryUIDBytes(), category.bytes.data(), 8);
    return block;
}

// n is the string's index: 0 is the first field, and 13 to 22 are the ten custom labels where a
// record has them. Asking for a string the record lacks would run past its end.
std::string Field(CKevrolinDatabase& db, DBRecord* r, std::uint16_t n = 0) {
    ReadableRecord readable(db, r);
    const char* p = readable.Text();
    for (std::uint16_t i = 0; i < n; ++i)
        p += std::strlen(p) + 1;
    return p;
}

// A save swaps in a newly created file, so a changed inode number shows that one took place even
// when the bytes are equal. A failed stat gives 0.
ino_t Inode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

class RecordFileTest : public ::testing::Test {
protected:
    // Has to stay above path, because members are initialised in the order of declaration and path
    // is made from it.
    TempDir dir;
    std::string path = dir.File();
};

// --- format -----------------------------------------------------------------

TEST_F(RecordFileTest, NewFileIsTheEightySixByteHeadAndLoadsEmpty) {
    { CKevrolinDatabase db(path); }
    const Bytes bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), 86u);
    EXPECT_EQ(bytes[0], 3); // tag 3 in this machine's (little-endian) order
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 9); // version
    // The crib takes up the last 40 bytes of the head, 46 to 85; zeros there mean that the file
    // has no password.
    for (std::size_t i = 46; i < 86; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read or write the new file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    EXPECT_EQ(db.GetRecordCount(), 0);
    EXPECT_FALSE(db.IsDBEncrypted());
    EXPECT_EQ(db.CalcFileSize(false), 86u);
    EXPECT_FALSE(db.NeedsSaving());
}

TEST_F(RecordFileTest, HandWrittenFileLoadsWithEveryHeaderField) {
    Rec r = DataRec(kTypeA, kCatA, "hello");
    // The bytes within each of these wide values differ, so a field read in the wrong byte order
    // or from the wrong offset cannot pass by chance.
    r.uniqueID = 0x11223344;
    r.palmID = 0x55667788;
    r.cloud = 0x0102;
    r.reserve1 = 0x0304;
    r.reserve2 = 0x0506;
    r.reserve3 = 0x0708090A;
    r.oldCRC = 0xBEEF;
    r.icon = 17;
    r.mask = 0x0205;
    r.views = 42;
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        WriteFile(path, FileBytes(big).Add(TypeRec(kTypeA, "Logins", 7, 0x0003)).Add(r).Get());
        CKevrolinDatabase db(path);
        ASSERT_EQ(db.LoadDatabase(true), 0);
        EXPECT_EQ(db.IsNativeOrder(), !big);
        ASSERT_EQ(db.GetRecordCount(), 2);
        DBRecord* type = nullptr;
        std::uint16_t i = 0;
        ASSERT_TRUE(db.GetNextRecord(i, &type));
        EXPECT_EQ(type->IconID(), 7);
        EXPECT_EQ(type->FieldMask(), 3);
        DBRecord* rec = nullptr;
        // GetNextRecord takes the index by reference and can move it, so the test sets it anew
        // before each call.
        i = 1;
        ASSERT_TRUE(db.GetNextRecord(i, &rec));
        EXPECT_EQ(rec->UniqueID(), 0x11223344u);
        EXPECT_EQ(rec->PalmID(), 0x55667788u);
        EXPECT_EQ(rec->CloudSyncFlag(), 0x0102);
        EXPECT_EQ(rec->ReserveFlagFirst(), 0x0304);
        EXPECT_EQ(rec->ReserveFlagSecond(), 0x0506);
        EXPECT_EQ(rec->ReserveFlagThird(), 0x0708090Au);
        EXPECT_EQ(rec->OldCRC(), 0xBEEF);
        EXPECT_EQ(rec->IconID(), 17);
        EXPECT_EQ(rec->FieldMask(), 0x0205);
        EXPECT_EQ(rec->ViewCounter(), 42);
        EXPECT_EQ(Field(db, rec), "hello");
    }
}

TEST_F(RecordFileTest, BigEndianFileIsSavedBackBigEndian) {
    const Bytes original = FileBytes(true)
                               .Add(TypeRec(kTypeA, "Logins"))
                               .Add(CategoryRec(kCatA, "Work"))
                               .Add(DataRec(kTypeA, kCatA, "x"))
                               .Get();
    WriteFile(path, original);
    {
        CKevrolinDatabase db(path);
        ASSERT_EQ(db.LoadDatabase(true), 0);
        // The block is filled in the machine's own byte order. Turning the header into the file's
        // order is left to the save.
        auto block = MakeBlock(kDBKindData, RecordStrings({"new"}), kTypeA, kCatA);
        BlockRecord(*block)->SetPalmID(0x01020304);
        ASSERT_NE(db.StoreRecord(nullptr, std::move(block), true), nullptr);
        ASSERT_EQ(db.SaveDatabase(), 0);
        // The map was rebuilt from the saved image: headers are native again.
        DBRecord* rec = nullptr;
        std::uint16_t i = 3;
        ASSERT_TRUE(db.GetNextRecord(i, &rec));
        EXPECT_EQ(rec->PalmID(), 0x01020304u);
    }
    const Bytes saved = ReadFile(path);
    // The new record adds a 54-byte header and 23 bytes of data: 3 letters, 13 terminators and 7
    // filler bytes.
    ASSERT_EQ(saved.size(), original.size() + 54 + 23);
    // The old records are byte-identical, the new header is big-endian.
    EXPECT_TRUE(std::equal(original.begin(), original.end(), saved.begin()));
    const std::size_t h = original.size();
    // A record's data size sits at offsets 6 and 7 of its header, and the Palm ID at 8 to 11. With
    // the high byte first, 23 is stored as 0, 23.
    EXPECT_EQ(saved[h + 6], 0); // data size 23, big-endian
    EXPECT_EQ(saved[h + 7], 23);
    EXPECT_EQ(saved[h + 8], 1); // Palm ID 0x01020304, big-endian
    EXPECT_EQ(saved[h + 11], 4);
    CKevrolinDatabase again(path);
    ASSERT_EQ(again.LoadDatabase(true), 0);
    EXPECT_EQ(again.GetRecordCount(), 4);
}

struct DamagedCase {
    const char* name;
    Bytes bytes;
    int expected;
};

TEST_F(RecordFileTest, DamagedFilesAreRefusedAndLeaveAnEmptyUsableObject) {
    const Bytes good = FileBytes().Add(DataRec(kTypeA, kCatA, "a")).Get();
    Rec past = DataRec(kTypeA, kCatA, "b");
    // The header claims one byte more than the record has. As this record is the last one, its
    // data would end one byte past the end of the file.
    past.sizeOverride = static_cast<int>(past.data.size()) + 1;
    // A sound file ends exactly with the last record's data. The stray bytes, 1 and 53, are too
    // few for a 54-byte header. Cutting 30 bytes off the 161 of the good file leaves 131, which is
    // 45 bytes of the first header.
    std::vector<DamagedCase> cases = {
        {"empty file", {}, kDBErrDamaged},
        {"one byte", {3}, kDBErrDamaged},
        {"85 bytes", Bytes(good.begin(), good.begin() + 85), kDBErrDamaged},
        {"data past the end", FileBytes().Add(DataRec(kTypeA, kCatA, "a")).Add(past).Get(), kDBErrDamaged},
        {"1 stray byte", FileBytes().Add(DataRec(kTypeA, kCatA, "a")).Raw(Bytes(1, 0)).Get(), kDBErrDamaged},
        {"53 stray bytes", FileBytes().Add(DataRec(kTypeA, kCatA, "a")).Raw(Bytes(53, 0)).Get(),
         kDBErrDamaged},
        {"header cut in the middle", Bytes(good.begin(), good.end() - 30), kDBErrDamaged},
        {"version 5", FileBytes(false, 5).Get(), kDBErrVersion},
        {"version 8 big-endian", FileBytes(true, 8).Get(), kDBErrVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        CKevrolinDatabase db(path, CKevrolinDatabase::OpenMode::ReadWriteExisting);
        EXPECT_EQ(db.LoadDatabase(true), c.expected);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(db.GetRecordCount(), 0);
        EXPECT_EQ(db.GetAppInfo(), nullptr);
        EXPECT_FALSE(db.IsDBEncrypted());
        // After a refused load the object takes no record, so the save below has nothing to write
        // and returns 0 without touching the damaged file.
        EXPECT_EQ(db.StoreRecord(nullptr, MakeBlock(0, RecordStrings({"z"})), true), nullptr);
        EXPECT_EQ(db.SaveDatabase(), 0);
        EXPECT_EQ(ReadFile(path), c.bytes);
        // The same object loads a sound file afterwards.
        WriteFile(path, good);
        // Nothing of the failed load may stay behind in the object, or this second load would not
        // give exactly one record.
        ASSERT_EQ(db.LoadDatabase(true), 0);
        EXPECT_EQ(db.GetRecordCount(), 1);
    }
}

// The limit counts deleted records as well. 65000 is below 65535, the highest value of the 16-bit
// index used by the searches, so a loop over a full map ends before the index wraps.
TEST_F(RecordFileTest, MoreThan65000RecordsAreRefusedAndTheLimitHolds) {
    Rec deleted;
    deleted.flags = 3;
    FileBytes file;
    for (int i = 0; i < 65000; ++i)
        file.Add(deleted);
    WriteFile(path, file.Get());
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    EXPECT_EQ(db.GetRecordCount(), 65000);
    // Full: a new record is refused, the map unchanged.
    EXPECT_EQ(db.StoreRecord(nullptr, MakeBlock(0, RecordStrings({"one more"})), true), nullptr);
    EXPECT_EQ(db.GetRecordCount(), 65000);

    file.Add(deleted);
    WriteFile(path, file.Get());
    // The object still holds the 65000 records from the load before. A refused load drops them
    // too, so afterwards it is empty and closed.
    EXPECT_EQ(db.LoadDatabase(true), kDBErrRecordFileFull) << "said as such, not as a memory shortage";
    EXPECT_EQ(db.GetRecordCount(), 0);
    EXPECT_FALSE(db.IsOpen());
}

// The data size is a 16-bit field, so 65535 is the most it can hold. 65515 letters, 13 terminators
// and 7 filler bytes reach that exactly; the byte inserted below makes 65536.
TEST_F(RecordFileTest, DataOf65536BytesIsRefused) {
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    Bytes big = RecordStrings({std::string(65535 - 20, 'a')});
    ASSERT_EQ(big.size(), 65535u);
    EXPECT_NE(db.StoreRecord(nullptr, MakeBlock(0, big), true), nullptr);
    big.insert(big.begin(), 'b');
    EXPECT_EQ(db.StoreRecord(nullptr, MakeBlock(0, big), true), nullptr);
    EXPECT_EQ(db.GetRecordCount(), 1);
}

// Deleting drops a record's data but keeps its header, so the deletion is still known after a save
// and a reload. Only PurgeRecords followed by a save takes the header out of the file.
TEST_F(RecordFileTest, DeletedRecordIsFiftyFourBytesUntilPurgeAndSave) {
    WriteFile(path,
              FileBytes().Add(DataRec(kTypeA, kCatA, "keep")).Add(DataRec(kTypeA, kCatA, "gone")).Get());
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    DBRecord* rec = nullptr;
    std::uint16_t i = 1;
    ASSERT_TRUE(db.GetNextRecord(i, &rec));
    ASSERT_NE(db.DeleteRecord(rec), nullptr);
    ASSERT_EQ(db.SaveDatabase(), 0);
    Bytes bytes = ReadFile(path);
    // 86 + 54 + 24 = 164 is where the second record starts, since "keep" takes 4 + 13 + 7 bytes.
    // With the header of the deleted record the file has 218 bytes.
    const std::size_t first = 86 + 54 + 24;
    ASSERT_EQ(bytes.size(), first + 54);
    EXPECT_EQ(bytes[first + 5], 3); // changed and deleted
    EXPECT_EQ(bytes[first + 6], 0); // data size 0
    EXPECT_EQ(bytes[first + 7], 0);

    ASSERT_EQ(db.LoadDatabase(true), 0);
    std::uint16_t d = 0;
    // The search starts at 0, passes over the live record and stops at the deleted one, which
    // still carries its type and category.
    EXPECT_TRUE(db.GetNextDeletedRecordInTypeAndCategory(d, kTypeA, kCatA, &rec));
    db.PurgeRecords();
    ASSERT_EQ(db.SaveDatabase(), 0);
    EXPECT_EQ(ReadFile(path).size(), first);
    EXPECT_EQ(db.GetRecordCount(), 1);
}

TEST_F(RecordFileTest, TextOf32768BytesOrMoreStaysMacRomanInTheFile) {
    // 0x8E is e-acute in Mac OS Roman, 0xE9 in the Palm character set.
    for (const std::size_t size : {32767u, 32768u}) {
        SCOPED_TRACE(size);
        // Each size gets its own folder, so the second pass starts with a new file and not with
        // the record of the first.
        TempDir d;
        const std::string p = d.File();
        {
            CKevrolinDatabase db(p);
            ASSERT_EQ(db.LoadDatabase(true), 0);
            // One terminator ends the long string, 12 more stand for the empty ones and 7 filler
            // bytes follow, which makes the 20 taken off here.
            Bytes data = RecordStrings({std::string(size - 20, '\x8E')});
            ASSERT_EQ(data.size(), size);
            DBRecord* stored = db.StoreRecord(nullptr, MakeBlock(0, data), true);
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(static_cast<std::uint8_t>(Field(db, stored)[0]), 0x8E);
            ASSERT_EQ(db.SaveDatabase(), 0);
        }
        const Bytes bytes = ReadFile(p);
        ASSERT_EQ(bytes.size(), 86 + 54 + size);
        // At 32767 bytes the letter is converted for the file, at 32768 it is not. Reading has to
        // apply the same limit, or the larger record would be converted although it was never
        // changed on the way out.
        EXPECT_EQ(bytes[86 + 54], size < 32768 ? 0xE9 : 0x8E);
        CKevrolinDatabase db(p);
        ASSERT_EQ(db.LoadDatabase(true), 0);
        DBRecord* rec = nullptr;
        std::uint16_t i = 0;
        ASSERT_TRUE(db.GetNextRecord(i, &rec));
        EXPECT_EQ(static_cast<std::uint8_t>(Field(db, rec)[0]), 0x8E);
    }
}

TEST_F(RecordFileTest, TheThousandAndFirstRecordGrowsTheMap) {
    {
        CKevrolinDatabase db(path);
        ASSERT_EQ(db.LoadDatabase(true), 0);
        for (int n = 0; n < 1001; ++n)
            ASSERT_NE(db.StoreRecord(nullptr, MakeBlock(0, RecordStrings({std::to_string(n)}), kTypeA, kCatA),
                                     true),
                      nullptr)
                << n;
        EXPECT_EQ(db.GetRecordCount(), 1001);
        ASSERT_EQ(db.SaveDatabase(), 0);
    }
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    ASSERT_EQ(db.GetRecordCount(), 1001);
    DBRecord* rec = nullptr;
    std::uint16_t i = 1000;
    ASSERT_TRUE(db.GetNextRecord(i, &rec));
    // New records go to the end of the map and are saved in that order, so the text of each is its
    // own index.
    EXPECT_EQ(Field(db, rec), "1000");
}

// --- storing ----------------------------------------------------------------

TEST_F(RecordFileTest, StoreRecordStoresOnlyRealChanges) {
    WriteFile(path, FileBytes().Add(DataRec(kTypeA, kCatA, "same")).Get());
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    DBRecord* rec = nullptr;
    std::uint16_t i = 0;
    ASSERT_TRUE(db.GetNextRecord(i, &rec));

    // Empty new record: nothing stored.
    EXPECT_EQ(db.StoreRecord(nullptr, CKevrolinDatabase::NewEmptyRecord(0), true), nullptr);
    // A copy whose only difference is the filler: unchanged, flags kept.
    auto copy = db.CopyReadableRecord(rec);
    ASSERT_TRUE(copy);
    // The last byte is filler. Flipping all its bits makes sure that it differs, whatever value it
    // had.
    copy->back() ^= 0xFF;
    EXPECT_EQ(db.StoreRecord(rec, std::move(copy), true), nullptr);
    EXPECT_FALSE(db.NeedsSaving());
    // A record not in the map.
    auto stray = MakeBlock(0, RecordStrings({"x"}));
    EXPECT_EQ(db.StoreRecord(BlockRecord(*stray), MakeBlock(0, RecordStrings({"y"})), true), nullptr);
    // A real change takes the old record's place with flags 1.
    auto changed = db.CopyReadableRecord(rec);
    (*changed)[54] = 'S';
    DBRecord* stored = db.StoreRecord(rec, std::move(changed), true);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(db.GetRecordIndex(stored), 0);
    EXPECT_EQ(stored->Flags(), 1);
    EXPECT_EQ(Field(db, stored), "Same");
    EXPECT_TRUE(db.HasDBChanged());
}

TEST_F(RecordFileTest, SaveWritesOnlyWhenSomethingChanged) {
    WriteFile(path, FileBytes().Add(DataRec(kTypeA, kCatA, "a")).Get());
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    const ino_t before = Inode(path);
    ASSERT_EQ(db.SaveDatabase(), 0);
    EXPECT_EQ(Inode(path), before);
    // Asks for a save although no record has changed, so the file is replaced once and the request
    // is then used up.
    db.SetSaveForSmartType(true);
    ASSERT_EQ(db.SaveDatabase(), 0);
    EXPECT_NE(Inode(path), before);
    EXPECT_FALSE(db.NeedsSaving());
}

// Storing still works on a released object, but only in memory. The save cannot write, so it loads
// the file again, and the unsaved record is gone from the object as well as from the file.
TEST_F(RecordFileTest, SaveOnAReleasedFileReloadsAndReportsIt) {
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    ASSERT_EQ(db.ReleaseFile(), 0);
    EXPECT_FALSE(db.IsOpen());
    ASSERT_NE(db.StoreRecord(nullptr, MakeBlock(0, RecordStrings({"lost"})), true), nullptr);
    EXPECT_EQ(db.SaveDatabase(), kDBErrNotOpen);
    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(db.GetRecordCount(), 0);
    EXPECT_EQ(ReadFile(path).size(), 86u);
}

TEST_F(RecordFileTest, ReopenFindsAFileReplacedByAnotherProcess) {
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    ASSERT_EQ(db.ReleaseFile(), 0);
    const std::string other = dir.File("other");
    WriteFile(other, FileBytes().Add(DataRec(kTypeA, kCatA, "replaced")).Get());
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
    // The object had loaded an empty file. Finding one record now shows that reopening reads the
    // replaced file and does not go on with the old map.
    ASSERT_EQ(db.ReopenFile(), 0);
    ASSERT_EQ(db.GetRecordCount(), 1);
    EXPECT_EQ(db.ReopenFile(), 0); // open: nothing to do
}

TEST_F(RecordFileTest, LeftoverTemporaryFileIsSkippedNotRemoved) {
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    WriteFile(dir.File("temp.0"), {1, 2, 3});
    ASSERT_NE(db.StoreRecord(nullptr, MakeBlock(0, RecordStrings({"a"})), true), nullptr);
    ASSERT_EQ(db.SaveDatabase(), 0);
    EXPECT_EQ(ReadFile(dir.File("temp.0")), (Bytes{1, 2, 3}));
    // The name temp.0 is taken, so the save has to use another one, and it must leave no temporary
    // file of its own behind.
    EXPECT_FALSE(std::filesystem::exists(dir.File("temp.1")));
    EXPECT_EQ(ReadFile(path).size(), 86u + 54 + 21);
}

// In this mode the object is a copy in memory. Changes are accepted and SaveDatabase returns 0,
// but nothing reaches the file, so 0 is no proof of a write here.
TEST_F(RecordFileTest, ReadOnlyModeNeverCreatesWritesOrStaysOpen) {
    {
        CKevrolinDatabase db(path, CKevrolinDatabase::OpenMode::ReadOnly);
        EXPECT_EQ(db.LoadDatabase(true), kDBErrFileNotFound);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    const Bytes original = FileBytes().Add(DataRec(kTypeA, kCatA, "a")).Get();
    WriteFile(path, original);
    {
        CKevrolinDatabase db(path, CKevrolinDatabase::OpenMode::ReadOnly);
        ASSERT_EQ(db.LoadDatabase(true), 0);
        EXPECT_FALSE(db.IsOpen());
        ASSERT_NE(db.StoreRecord(nullptr, MakeBlock(0, RecordStrings({"b"})), true), nullptr);
        EXPECT_EQ(db.SaveDatabase(), 0);
        EXPECT_EQ(db.ReleaseFile(), 0);
    }
    EXPECT_EQ(ReadFile(path), original);
}

TEST_F(RecordFileTest, CustomFieldLabels) {
    Rec r = DataRec(kTypeA, kCatA, "");
    // Strings 0 to 12 are the ordinary ones and 13 to 22 the ten labels, of which only the first
    // and the last have text.
    r.data = Strings({"f1", "",   "", "", "", "", "", "", "", "", "note", "",
                      "",   "L1", "", "", "", "", "", "", "", "", "L10"});
    WriteFile(path, FileBytes().Add(r).Get());
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    DBRecord* rec = nullptr;
    std::uint16_t i = 0;
    ASSERT_TRUE(db.GetNextRecord(i, &rec));
    auto copy = db.CopyReadableRecord(rec);
    DBRecord* c = BlockRecord(*copy);
    std::uint16_t length = 0;
    const std::uint8_t* labels = CKevrolinDatabase::GetCustomFieldLabels(c, &length);
    // "L1" takes 3 bytes with its terminator, the eight empty labels 8 and "L10" takes 4, so the
    // table has 15 bytes.
    EXPECT_EQ(length, 3 + 8 + 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(labels), "L1");
    const Bytes filler(copy->end() - 7, copy->end());

    // Returns the number of bytes it closed up, having moved the filler forward over the labels.
    // The caller must then shorten the block by that number and set the new data size, as the next
    // lines do.
    EXPECT_EQ(CKevrolinDatabase::ClearCustomFieldLabels(c), 15);
    copy->resize(copy->size() - 15);
    EXPECT_TRUE(std::equal(filler.begin(), filler.end(), copy->end() - 7));
    c = BlockRecord(*copy);
    c->SetDataSize(static_cast<std::uint16_t>(copy->size() - 54));
    CKevrolinDatabase::GetCustomFieldLabels(c, &length);
    EXPECT_EQ(length, 0);

    // Ten strings in 12 bytes: "A" and "J" take 2 each and the eight empty ones between them 1
    // each.
    const Bytes table = {'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 'J', 0};
    EXPECT_TRUE(CKevrolinDatabase::InsertCustomFieldLabels(*copy, table.data(), 12));
    // Inserting makes the block longer and can move its storage, so the record pointer is fetched
    // again.
    c = BlockRecord(*copy);
    labels = CKevrolinDatabase::GetCustomFieldLabels(c, &length);
    EXPECT_EQ(length, 12);
    EXPECT_EQ(std::memcmp(labels, table.data(), 12), 0);
    EXPECT_TRUE(std::equal(filler.begin(), filler.end(), copy->end() - 7));
    // Not twice, and never a table that is not ten strings.
    EXPECT_FALSE(CKevrolinDatabase::InsertCustomFieldLabels(*copy, table.data(), 12));
    EXPECT_STREQ(reinterpret_cast<const char*>(CKevrolinDatabase::GetattachmentTable(c)), "");

    DBRecord* stored = db.StoreRecord(rec, std::move(copy), true);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(Field(db, stored, 13), "A");
    EXPECT_EQ(Field(db, stored, 22), "J");
}

// A name that is not a plain file name, or is 32 characters long, gives an empty path, but the
// file itself still loads. A kept name is looked for in the record file's own folder: "Icons"
// becomes that folder, a slash and "Icons".
TEST_F(RecordFileTest, IconDatabaseNameMustBeAPlainFileName) {
    struct Case {
        std::string name;
        bool kept;
    };
    const std::vector<Case> cases = {{"Icons", true},
                                     {"", false},
                                     {"..", false},
                                     {".", false},
                                     {"../etc/x", false},
                                     {"a/b", false},
                                     {std::string(32, 'n'), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, FileBytes().IconName(c.name).Get());
        CKevrolinDatabase db(path);
        ASSERT_EQ(db.LoadDatabase(true), 0);
        EXPECT_EQ(db.IconDatabasePath(), c.kept ? dir.Path() + "/" + c.name : "");
    }
}

TEST_F(RecordFileTest, NewUniqueIDIsNonZeroAndUnused) {
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    for (int n = 0; n < 50; ++n) {
        const std::uint32_t id = db.NewUniqueID();
        EXPECT_NE(id, 0u);
        auto block = MakeBlock(0, RecordStrings({std::to_string(n)}));
        // Each ID is put into the map before the next one is drawn, so a new ID has stored ones to
        // avoid. The set below would shrink under 50 if two were equal.
        BlockRecord(*block)->SetUniqueID(id);
        ASSERT_NE(db.StoreRecord(nullptr, std::move(block), true), nullptr);
    }
    std::set<std::uint32_t> ids;
    DBRecord* rec = nullptr;
    for (std::uint16_t i = 0; db.GetNextRecord(i, &rec); ++i)
        ids.insert(rec->UniqueID());
    EXPECT_EQ(ids.size(), 50u);
}

// --- lookups and type changes ------------------------------------------------

// Types A (live) and B (deleted), category A, and data records in them, in one
// file with and without a password.
Bytes LookupFile(const std::string& password) {
    FileBytes file;
    if (!password.empty())
        file.Password(password);
    // Deleted records have no data in the file, so the strings the helpers put in are cleared
    // again, here and for the deleted data record.
    Rec deletedType = TypeRec(kTypeB, "work");
    deletedType.flags = 3;
    deletedType.data.clear();
    Rec deletedRec = DataRec(kTypeA, kCatA, "");
    deletedRec.flags = 3;
    deletedRec.data.clear();
    Rec edited = DataRec(kTypeA, kCatA, "edited");
    edited.flags = 1;
    // Names no category, which counts as Unfiled, and carries ten empty labels. Its Palm ID 77
    // lets the tests find it again after it has been replaced.
    Rec labelled = DataRec(kTypeA, {}, "labelled");
    labelled.data = Strings(
        {"labelled", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""});
    labelled.mask = 0x0001;
    labelled.palmID = 77;
    return file
        .Add(TypeRec(kTypeA, "Work", 5, 0x0003))          // 0
        .Add(deletedType)                                 // 1
        .Add(CategoryRec(kCatA, "Home"))                  // 2
        .Add(DataRec(kTypeA, kCatA, "plain"))             // 3
        .Add(deletedRec)                                  // 4
        .Add(edited)                                      // 5
        .Add(DataRec(kOrphan, kCatA, "orphan type"))      // 6
        .Add(DataRec(kTypeA, kOrphan, "orphan category")) // 7
        .Add(DataRec(kTypeB, kCatA, "deleted type"))      // 8
        .Add(labelled)                                    // 9
        .Get();
}

// The searches share one signature, so a pointer to the member function picks which one runs. Each
// sets i to the index it found; without the ++i the next call would find the same record again.
std::vector<std::uint16_t> Collect(const CKevrolinDatabase& db,
                                   bool (CKevrolinDatabase::*next)(std::uint16_t&, const UID&, const UID&,
                                                                   DBRecord**) const,
                                   const UID& type, const UID& category) {
    std::vector<std::uint16_t> found;
    DBRecord* rec = nullptr;
    for (std::uint16_t i = 0; (db.*next)(i, type, category, &rec); ++i)
        found.push_back(i);
    return found;
}

TEST_F(RecordFileTest, IteratorsAndUIDMatching) {
    WriteFile(path, LookupFile(""));
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    using V = std::vector<std::uint16_t>;
    const UID nil{};
    const auto live = &CKevrolinDatabase::GetNextRecordInTypeAndCategory;
    struct Case {
        const char* name;
        decltype(live) next;
        UID type, category;
        V expected;
    };
    // An all-zero type or category stands for Unfiled and also takes records whose own type or
    // category is missing or deleted: 6 names a type that does not exist and 8 a deleted one.
    // Record 4 has flags 3, changed and deleted, so the edited search returns it beside 5, while
    // the live searches pass over it.
    const std::vector<Case> cases = {
        {"type A, category A", live, kTypeA, kCatA, {3, 5}},
        {"type A, any category", live, kTypeA, kAllCategories, {3, 5, 7, 9}},
        {"Unfiled type takes lost and deleted types", live, nil, kAllCategories, {6, 8}},
        {"Unfiled category takes lost categories", live, kAllCategories, nil, {7, 9}},
        {"any, any", live, kAllCategories, kAllCategories, {3, 5, 6, 7, 8, 9}},
        {"edited includes deleted",
         &CKevrolinDatabase::GetNextEditedRecordInTypeAndCategory,
         kTypeA,
         kCatA,
         {4, 5}},
        {"deleted",
         &CKevrolinDatabase::GetNextDeletedRecordInTypeAndCategory,
         kAllCategories,
         kAllCategories,
         {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Collect(db, c.next, c.type, c.category), c.expected);
    }
    DBRecord* rec = nullptr;
    std::uint16_t i = 0;
    EXPECT_TRUE(db.GetNextType(i, &rec));
    EXPECT_EQ(i, 0);
    ++i;
    EXPECT_FALSE(db.GetNextType(i, &rec));
    // The only other type is deleted, so the search fails and leaves the index at the record
    // count.
    EXPECT_EQ(i, db.GetRecordCount());
    i = 0;
    EXPECT_TRUE(db.GetNextCategory(i, &rec));
    EXPECT_EQ(i, 2);
    i = 0;
    EXPECT_TRUE(db.GetNextFlaggedRecord(kDBKindData, kDBFlagDeleted, i, &rec));
    EXPECT_EQ(i, 4);
    EXPECT_TRUE(db.GetRecordByPalmUID(77, &rec));
    EXPECT_EQ(db.GetRecordIndex(rec), 9);
    EXPECT_FALSE(db.GetTypeByID(kTypeB, &rec)); // deleted
    EXPECT_TRUE(db.GetCategoryByID(kCatA, &rec));
    EXPECT_FALSE(db.TypeIsEmpty(kTypeA));
    // The UID of a type is no record's category, so this category counts as empty.
    EXPECT_TRUE(db.CategoryIsEmpty(kTypeA));
}

TEST_F(RecordFileTest, LookupsByNameAndTypeChangesWorkWithAndWithoutPassword) {
    for (const std::string password : {"", "secret"}) {
        SCOPED_TRACE(password);
        WriteFile(path, LookupFile(password));
        CKevrolinDatabase db(path);
        ASSERT_EQ(db.LoadDatabase(true), 0);
        if (!password.empty())
            ASSERT_TRUE(db.CheckPassword(password.c_str(), true));
        DBRecord* type = nullptr;
        // Names are compared case-sensitively: the live type "Work" is no match for "work".
        EXPECT_FALSE(db.GetTypeByName("work", &type)); // only the deleted type has this name
        ASSERT_TRUE(db.GetTypeByName("Work", &type));
        EXPECT_EQ(db.GetRecordIndex(type), 0);
        DBRecord* cat = nullptr;
        EXPECT_TRUE(db.GetCategoryByName("Home", &cat));
        EXPECT_FALSE(db.GetCategoryByName("Work", &cat));

        // A new type that differs only in the name of field 3, then in icon and mask.
        auto block = db.CopyReadableRecord(type);
        ASSERT_TRUE(block);
        auto renamed = MakeBlock(kDBKindType, RecordStrings({"Work", "F1", "F2", "G3"}), kTypeA);
        // Copies the old header, so the two types differ in one field name only. "G3" is as long
        // as "F3", so the copied data size stays right.
        std::memcpy(renamed->data(), block->data(), 54);
        // icon and mask start with the opposite of the expected results, so the call has to write
        // them to pass.
        bool icon = true;
        std::uint16_t mask = 1, names = 0;
        db.DetermineChanges(*renamed, type, &icon, &mask, &names);
        EXPECT_FALSE(icon);
        EXPECT_EQ(mask, 0);
        // Field 3 has a new name, and 1 << 3 is 8.
        EXPECT_EQ(names, 8);
        DBRecord* r = BlockRecord(*renamed);
        r->SetIconID(9);
        r->SetFieldMask(0x0006);
        db.DetermineChanges(*renamed, type, &icon, &mask, &names);
        EXPECT_TRUE(icon);
        // The masks 0x0003 and 0x0006 differ in bits 0 and 2, which gives 0x0005.
        EXPECT_EQ(mask, 0x0005);

        DBRecord* stored = db.StoreRecord(type, std::move(renamed), true);
        ASSERT_NE(stored, nullptr);
        // block still holds the old type in readable form. It is needed here because the stored
        // type has already taken the old one's place in the map.
        db.PropagateTypeData(stored, icon, mask, names, block.get());
        DBRecord* labelled = nullptr;
        ASSERT_TRUE(db.GetRecordByPalmUID(77, &labelled));
        EXPECT_EQ(labelled->IconID(), 9);
        // Bits 0 and 2 follow the type (1 -> 0, 0 -> 1); bit 1 keeps the record's.
        EXPECT_EQ(labelled->FieldMask(), 0x0004);
        // Starts at 99 so that the 0 expected below must come from the call.
        std::uint16_t length = 99;
        {
            // Keeps the record readable while the labels are looked up; under a password the
            // stored text would be encrypted. The scope ends before Field makes the record
            // readable again.
            ReadableRecord readable(db, labelled);
            CKevrolinDatabase::GetCustomFieldLabels(labelled, &length);
        }
        EXPECT_EQ(length, 0); // ten empty labels dropped
        EXPECT_EQ(Field(db, labelled), "labelled");
        // Records of other types are untouched.
        DBRecord* other = nullptr;
        std::uint16_t i = 6;
        ASSERT_TRUE(db.GetNextRecord(i, &other));
        EXPECT_EQ(db.GetRecordIndex(other), 6);
        EXPECT_EQ(other->Flags(), 0);
        ASSERT_EQ(db.SaveDatabase(), 0);
        // The password is not checked again after this load, so the object has to keep its key for
        // the text to be readable below.
        ASSERT_EQ(db.LoadDatabase(true), 0);
        ASSERT_TRUE(db.GetRecordByPalmUID(77, &labelled));
        EXPECT_EQ(Field(db, labelled), "labelled");
    }
}

TEST_F(RecordFileTest, MovingRecordsBetweenTypesAndCategories) {
    WriteFile(path, LookupFile(""));
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    ASSERT_TRUE(db.MoveRecordsByCategory(kCatA, kOrphan));
    EXPECT_TRUE(db.CategoryIsEmpty(kCatA));
    // Type B is deleted, yet it is accepted as the target, just as a category without a record was
    // above.
    ASSERT_TRUE(db.MoveRecordsByType(kTypeA, kTypeB));
    EXPECT_TRUE(db.TypeIsEmpty(kTypeA));
    DBRecord* rec = nullptr;
    ASSERT_TRUE(db.GetRecordByPalmUID(77, &rec));
    EXPECT_EQ(rec->Flags() & kDBFlagChanged, kDBFlagChanged);
    // Goes on with the returned pointer, since changing a record can put another one in its place.
    rec = db.SetRecordType(rec, kTypeA);
    ASSERT_NE(rec, nullptr);
    // Icon 5 and mask 3 come from the record of type A. The type set next has no record, so there
    // the icon falls back to the default and the mask to 0.
    EXPECT_EQ(rec->IconID(), 5);
    EXPECT_EQ(rec->FieldMask(), 3);
    rec = db.SetRecordType(rec, kOrphan);
    EXPECT_EQ(rec->IconID(), kDBDefaultIconID);
    EXPECT_EQ(rec->FieldMask(), 0);
    rec = db.SetRecordCategory(rec, kCatA);
    EXPECT_EQ(std::memcmp(rec->CategoryUIDBytes(), kCatA.bytes.data(), 8), 0);

    // Deletes the data records only; the type and the category are still found as live records
    // afterwards.
    db.DeleteAllDatabaseRecords();
    std::uint16_t i = 0;
    EXPECT_FALSE(db.GetNextRecordInTypeAndCategory(i, kAllCategories, kAllCategories, &rec));
    i = 0;
    EXPECT_TRUE(db.GetNextType(i, &rec));
    i = 0;
    EXPECT_TRUE(db.GetNextCategory(i, &rec));
}

} // namespace
