/*
 * Builds record files in older layouts byte by byte, loads them through CKevrolinDatabase and
 * checks what ends up in memory and on disk. Old, DataRecord and OldFile produce the input; At and
 * ReadStrings read the result back, and ExpectHeaders holds the header checks that several tests
 * share. Versions 7 and 8 get new headers during the load, version 6 also has its data records
 * rewritten, which needs the key when there is a password, and version 5 goes through separate
 * import calls. A database keeps its file locked for writing, so tests close or release one before
 * they open a second writer on the same path.
 */
#include "core/CIconResourceList.h"
#include "core/CKevrolinDatabase.h"
#include "core/UID.h"

#include "RecordFileFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

using namespace kv;
using namespace kvtest;

namespace {

// The two UIDs differ in each byte, so a header that mixes up the type's UID with the category's
// fails the memcmp checks.
const UID kType{{1, 1, 1, 1, 1, 1, 1, 1}};
const UID kCat{{3, 3, 3, 3, 3, 3, 3, 3}};

// Each header field gets a value that can be recognised later. The CRC and Palm ID contain the
// kind: a category (kind 2) gets 0x0C02 and 0x00AB0002, a data record (kind 0) gets 0x0C00 and
// 0x00AB0000. ExpectHeaders relies on these exact numbers.
Rec Old(std::uint8_t kind, const Bytes& data, std::uint8_t flags = 0) {
    Rec r;
    r.kind = kind;
    r.flags = flags;
    r.oldCRC = static_cast<std::uint16_t>(0x0C00 + kind);
    r.palmID = 0x00AB0000u + kind;
    // A category carries its own UID here. A type carries kType, and a data record carries the
    // same kType, which ties it to that type; its category goes into a field of its own below.
    std::memcpy(r.uid, kind == 2 ? kCat.bytes.data() : kType.bytes.data(), 8);
    if (kind == 0) {
        std::memcpy(r.category, kCat.bytes.data(), 8);
        r.icon = 17;
        r.mask = 0x0006;
        r.uniqueID = 0x12345678;
    } else if (kind == 1) {
        r.icon = 42;
        r.mask = 0x0204;
    }
    r.data = data;
    return r;
}

const Bytes kTypeData = RecordStrings({"Logins", "User", "Password"}, 0x10);
const Bytes kCatData = RecordStrings({"Home"}, 0x20);
// Ten labels with a gap between the two that are filled, so a shift by one position or a skipped
// empty string shows up in the comparison.
const std::vector<std::string> kLabels = {"L1", "", "L3", "", "", "", "", "", "", ""};

// Data records in the layout of their version: version 6 has notes as
// string 10 and labels from string 11; versions 7 and 8 already have the
// attachment strings 11 and 12.
Bytes DataRecord(std::uint8_t version, const std::string& field10, bool labels) {
    // Counted from 0, the date text is string 9 and the note is string 10. The byte 0xE9 is é in
    // Latin-1; ReadStrings is expected to give 0x8E, the same letter in Mac Roman, so the tests
    // cover the character conversion too.
    std::vector<std::string> s = {"alice", "pa\xE9ss", "", "", "", "", "", "", "", field10, "note"};
    if (version != 6) {
        s.push_back("file.txt");
        s.push_back("key");
    }
    // In a version 6 record the labels start at string 11, in versions 7 and 8 at string 13,
    // because the two attachment strings were added first.
    if (labels)
        s.insert(s.end(), kLabels.begin(), kLabels.end());
    Bytes out;
    for (const auto& t : s) {
        out.insert(out.end(), t.begin(), t.end());
        out.push_back(0);
    }
    // Seven bytes without a terminator close the record. They are not text, and ReadStrings leaves
    // the same number off the end. Their values, 0x30 to 0x36, are nonzero, so reading too far
    // would show up as an additional string.
    for (int i = 0; i < 7; ++i)
        out.push_back(static_cast<std::uint8_t>(0x30 + i));
    return out;
}

// A type, a category, two data records (one with labels) and a deleted record.
Bytes OldFile(std::uint8_t version, const std::string& password, bool bigEndian = false) {
    // An empty password leaves out the password part, which gives a plain file. The deleted record
    // (flags 3) stands between the two data records on purpose: once it is dropped, the second
    // data record moves from position 4 to index 3, which is where the tests look for it.
    FileBytes file(bigEndian, version);
    file.IconName("");
    if (!password.empty())
        file.Password(password);
    Rec second = Old(0, DataRecord(version, "", false));
    // Old gives both data records the same unique ID, so the second one is changed to 7 to tell
    // them apart after loading.
    second.uniqueID = 7;
    return file.AddOld(Old(1, kTypeData))
        .AddOld(Old(2, kCatData))
        .AddOld(Old(0, DataRecord(version, "March 05,2024", true)))
        .AddOld(Old(0, {}, 3))
        .AddOld(second)
        .Get();
}

// Splits the readable text of a record at its zero bytes, keeping empty strings so that positions
// stay meaningful: "alice" starts at 0, the next string at 6. The record must hold at least 7 data
// bytes, because the length without the tail is kept unsigned and would wrap around below zero.
std::vector<std::string> ReadStrings(CKevrolinDatabase& db, DBRecord* r) {
    ReadableRecord readable(db, r);
    std::vector<std::string> out;
    const std::size_t text = r->DataSize() - 7;
    for (std::size_t p = 0; p < text;) {
        const std::string s(readable.Text() + p);
        out.push_back(s);
        p += s.size() + 1;
    }
    return out;
}

// Turns a failed lookup into null. Callers use the result without testing it, so they have to know
// that the index exists; ExpectHeaders asserts the record count first for that reason.
DBRecord* At(CKevrolinDatabase& db, std::uint16_t i) {
    DBRecord* r = nullptr;
    return db.GetNextRecord(i, &r) ? r : nullptr;
}

// A stand-in for the date conversion that shows which text it was given.
struct CountingConverter {
    int calls = 0;
    CKevrolinDatabase::DateFieldConverter Get() {
        // The returned function captures this object's address, so the converter has to outlive
        // the database that holds the function. As a fixture member it does, since the databases
        // are locals of the test body.
        return [this](std::string_view text) -> std::string {
            ++calls;
            if (text.empty())
                return "2030-01-02 03:04:05 +0000";
            if (text == "March 05,2024")
                return "2024-03-05 00:00:00 +0000";
            // Reached for text that is neither empty nor the one date OldFile writes. Text that
            // was still encrypted or taken from the wrong string would therefore leave
            // "unreadable" in the record and fail the comparison.
            return "unreadable";
        };
    }
};

std::vector<std::string> WithLabels(std::vector<std::string> s) {
    s.insert(s.end(), kLabels.begin(), kLabels.end());
    return s;
}

class RecordUpgradeTest : public ::testing::Test {
protected:
    // The order of the members matters: path is initialised from dir, so dir has to be declared
    // first. Each test gets its own fixture, so the folder is new and the call counter starts at
    // 0.
    TempDir dir;
    std::string path = dir.File();
    CountingConverter dates;
};

// Header fields every upgraded record carries over, and what each gets new.
void ExpectHeaders(CKevrolinDatabase& db, std::uint8_t version, double before, double after) {
    // A failed ASSERT leaves this function but not the test that called it. Here it keeps the
    // lookups below from handing out null pointers.
    ASSERT_EQ(db.GetRecordCount(), 4) << "the deleted record is dropped";
    DBRecord* type = At(db, 0);
    DBRecord* cat = At(db, 1);
    DBRecord* first = At(db, 2);
    DBRecord* second = At(db, 3);
    EXPECT_EQ(type->Kind(), kDBKindType);
    EXPECT_EQ(type->IconID(), 42);
    EXPECT_EQ(type->FieldMask(), 0x0204);
    EXPECT_EQ(std::memcmp(type->UIDBytes(), kType.bytes.data(), 8), 0);
    EXPECT_EQ(cat->Kind(), kDBKindCategory);
    EXPECT_EQ(cat->OldCRC(), 0x0C02);
    EXPECT_EQ(std::memcmp(cat->UIDBytes(), kCat.bytes.data(), 8), 0);
    EXPECT_EQ(first->Kind(), kDBKindData);
    EXPECT_EQ(first->UniqueID(), 0x12345678u);
    EXPECT_EQ(first->PalmID(), 0x00AB0000u);
    EXPECT_EQ(first->OldCRC(), 0x0C00);
    EXPECT_EQ(std::memcmp(first->UIDBytes(), kType.bytes.data(), 8), 0);
    EXPECT_EQ(std::memcmp(first->CategoryUIDBytes(), kCat.bytes.data(), 8), 0);
    EXPECT_EQ(first->IconID(), 17);
    EXPECT_EQ(first->FieldMask(), 0x0006);
    EXPECT_EQ(first->ViewCounter(), 0);
    EXPECT_EQ(second->UniqueID(), 7u);
    for (DBRecord* r : {type, cat, first, second}) {
        // The three fields are combined with OR, so a single comparison with 0 fails if a bit is
        // set in one of them.
        EXPECT_EQ(r->CloudSyncFlag() | r->ReserveFlagFirst() | r->ReserveFlagSecond(), 0);
        EXPECT_EQ(r->ReserveFlagThird(), 0u);
        // A record from version 6 has time stamp 0, so callers pass 0 for both limits, which are
        // then not looked at. From versions 7 and 8 the stamp is taken during the load and has to
        // lie between the two times measured around it.
        if (version == 6) {
            EXPECT_EQ(r->TimeStamp(), 0.0);
        } else {
            EXPECT_GE(r->TimeStamp(), before);
            EXPECT_LE(r->TimeStamp(), after);
        }
    }
}

// Reads the system clock itself, not the one SetSysClock can replace, so it can be compared with
// record stamps only while no clock is pinned.
double Now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(RecordUpgradeTest, VersionsSevenAndEightChangeOnlyTheirHeadersAndAreSavedAtOnce) {
    for (const std::uint8_t version : {std::uint8_t{7}, std::uint8_t{8}}) {
        // The password makes no difference to the upgrade here: the headers are readable without a
        // key, so even the protected file is saved as version 9 before CheckPassword is called.
        for (const std::string password : {"", "secret"}) {
            SCOPED_TRACE(std::to_string(version) + " '" + password + "'");
            WriteFile(path, OldFile(version, password));
            const double before = Now();
            CKevrolinDatabase db(path);
            db.SetDateFieldConverter(dates.Get());
            ASSERT_EQ(db.LoadDatabase(true), 0);
            const double after = Now();
            EXPECT_EQ(db.PendingUpgrade(), 0);
            EXPECT_EQ(db.GetAppInfo()->version, 9);
            const Bytes disk = ReadFile(path);
            // The file starts with a 16-bit tag, low byte first, followed by the version at offset
            // 2. The tag 0x0003 therefore puts 3 into byte 0.
            EXPECT_EQ(disk[0], 3);
            EXPECT_EQ(disk[2], 9) << "saved as version 9 during the load";
            EXPECT_EQ(disk.size(), db.CalcFileSize(false));
            // The headers can be compared without the key, but ReadStrings further down needs it
            // for the protected file.
            if (!password.empty())
                ASSERT_TRUE(db.CheckPassword(password.c_str(), true));
            ExpectHeaders(db, version, before, after);
            // Versions 7 and 8 leave the date text alone, so "March 05,2024" has to come back
            // unchanged below.
            EXPECT_EQ(dates.calls, 0);
            // The data is as it was: the attachment strings stay where they are.
            const std::vector<std::string> first = {
                "alice", "pa\x8Ess", "", "", "", "", "", "", "", "March 05,2024", "note", "file.txt", "key"};
            EXPECT_EQ(ReadStrings(db, At(db, 2)), WithLabels(first));
            EXPECT_EQ(ReadStrings(db, At(db, 0))[0], "Logins");
            EXPECT_FALSE(db.NeedsSaving());
        }
    }
}

TEST_F(RecordUpgradeTest, VersionSixWithoutPasswordGetsDatesAndAttachmentStringsOnLoad) {
    WriteFile(path, OldFile(6, ""));
    {
        CKevrolinDatabase db(path);
        db.SetDateFieldConverter(dates.Get());
        ASSERT_EQ(db.LoadDatabase(true), 0);
        EXPECT_EQ(db.PendingUpgrade(), 0);
        EXPECT_EQ(dates.calls, 2) << "once per live data record";
        ExpectHeaders(db, 6, 0, 0);
    }
    EXPECT_EQ(ReadFile(path)[2], 9);
    // The first database is closed by now, so this one can take the write lock. It gets no
    // counting converter and reads what the first load saved, which shows that the converted data
    // reached the disk.
    CKevrolinDatabase again(path);
    ASSERT_EQ(again.LoadDatabase(true), 0);
    // The conversion puts two empty attachment strings in at positions 11 and 12, behind the note.
    // The label "L1" thereby moves from 11 to 13, and the date at 9 is replaced in place.
    const std::vector<std::string> first = {
        "alice", "pa\x8Ess", "", "", "", "", "", "", "", "2024-03-05 00:00:00 +0000", "note", "", ""};
    EXPECT_EQ(ReadStrings(again, At(again, 2)), WithLabels(first)) << "old string 11 is now string 13";
    EXPECT_EQ(ReadStrings(again, At(again, 3))[9], "2030-01-02 03:04:05 +0000")
        << "an empty date becomes today";
    std::uint16_t length = 0;
    CKevrolinDatabase::GetCustomFieldLabels(At(again, 3), &length);
    EXPECT_EQ(length, 0) << "no labels, none made up";
    EXPECT_EQ(ReadStrings(again, At(again, 0))[0], "Logins") << "types keep their data";
}

TEST_F(RecordUpgradeTest, VersionSixDatesAreReadInTheirThreePatternsElseBecomeTheLoadTime) {
    // 2024-06-07 08:09:10 UTC; the tests run with TZ=UTC.
    struct PinnedClock {
        PinnedClock() {
            SetSysClock(
                [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1717747750)); });
        }
        // Restores the normal clock when the test ends, also when an ASSERT leaves it early;
        // otherwise the pinned time would carry over into later tests in the same process.
        ~PinnedClock() { SetSysClock({}); }
    } pinned;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"March 05,2024", "2024-03-05 00:00:00 +0000"}, {"05-Mar-24", "2024-03-05 00:00:00 +0000"},
        {"05 Mar,2024", "2024-03-05 00:00:00 +0000"},   {"", "2024-06-07 08:09:10 +0000"},
        {"sometime", "2024-06-07 08:09:10 +0000"},
    };
    // The file holds nothing but data records, one for each case and in the same order, so record
    // i belongs to cases[i]. No converter is set on the database, so its built-in date conversion
    // is what runs here.
    FileBytes file(false, 6);
    for (const auto& c : cases)
        file.AddOld(Old(0, DataRecord(6, c.first, false)));
    WriteFile(path, file.Get());
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    for (std::uint16_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ReadStrings(db, At(db, i))[9], cases[i].second) << cases[i].first;
}

TEST_F(RecordUpgradeTest, VersionSixWithPasswordWaitsForThePasswordAndConvertsOnce) {
    const Bytes original = OldFile(6, "secret");
    WriteFile(path, original);
    {
        // A session that never gets the password leaves the file as it was,
        // even when something asked for a save.
        CKevrolinDatabase db(path);
        db.SetDateFieldConverter(dates.Get());
        ASSERT_EQ(db.LoadDatabase(true), 0);
        // While the conversion waits, PendingUpgrade gives the version the data is still in,
        // whereas the header in memory already says 9. The version in the header alone therefore
        // does not tell whether the records have been converted.
        EXPECT_EQ(db.PendingUpgrade(), 6);
        EXPECT_EQ(db.GetAppInfo()->version, 9);
        EXPECT_EQ(db.GetRecordCount(), 4);
        EXPECT_FALSE(db.CheckPassword("wrong", true));
        EXPECT_EQ(db.PendingUpgrade(), 6);
        // Requests a save. Both SaveDatabase and ReleaseFile have to refuse it, because the
        // records are still in the old layout and would be written under version 9.
        db.SetSaveForSmartType(true);
        EXPECT_EQ(db.SaveDatabase(), kDBErrVersion);
        EXPECT_EQ(db.ReleaseFile(), kDBErrVersion);
    }
    EXPECT_EQ(ReadFile(path), original);
    EXPECT_EQ(dates.calls, 0);

    CKevrolinDatabase db(path);
    db.SetDateFieldConverter(dates.Get());
    ASSERT_EQ(db.LoadDatabase(true), 0);
    ASSERT_TRUE(db.CheckPassword("secret", false));
    // One call for each of the two live data records. The first session added none, as its
    // password was wrong, so the shared counter still stood at 0.
    EXPECT_EQ(dates.calls, 2);
    EXPECT_EQ(db.PendingUpgrade(), 0);
    EXPECT_EQ(ReadFile(path)[2], 9) << "written once the conversion ran";
    EXPECT_TRUE(db.CheckPassword("secret", true));
    EXPECT_EQ(dates.calls, 2) << "the next correct check finds nothing pending";
    ExpectHeaders(db, 6, 0, 0);
    // The conversion rewrites data records and marks them as changed; types keep their data and
    // therefore their flags.
    EXPECT_EQ(At(db, 2)->Flags(), kDBFlagChanged);
    EXPECT_EQ(At(db, 0)->Flags(), 0) << "types are not converted";
    EXPECT_EQ(ReadStrings(db, At(db, 2))[9], "2024-03-05 00:00:00 +0000");
    ASSERT_EQ(db.ReleaseFile(), 0); // one writer at a time

    CKevrolinDatabase again(path);
    ASSERT_EQ(again.LoadDatabase(true), 0);
    EXPECT_EQ(again.PendingUpgrade(), 0);
    ASSERT_TRUE(again.CheckPassword("secret", true));
    const std::vector<std::string> first = {
        "alice", "pa\x8Ess", "", "", "", "", "", "", "", "2024-03-05 00:00:00 +0000", "note", "", ""};
    EXPECT_EQ(ReadStrings(again, At(again, 2)), WithLabels(first));
}

TEST_F(RecordUpgradeTest, AnotherFilesKeyAlsoRunsTheWaitingConversion) {
    WriteFile(path, OldFile(6, "secret"));
    CKevrolinDatabase unlocked(dir.File("other.kvd"));
    ASSERT_EQ(unlocked.LoadDatabase(true), 0);
    // Both files use the same password, so the key copied from this one also fits the waiting
    // file. This covers unlocking without a password text, where the conversion has to start as
    // well.
    ASSERT_TRUE(unlocked.SetPassword("secret"));
    BLOWFISH_CTX key;
    ASSERT_TRUE(unlocked.CopyContext(&key));

    CKevrolinDatabase db(path);
    db.SetDateFieldConverter(dates.Get());
    ASSERT_EQ(db.LoadDatabase(true), 0);
    ASSERT_TRUE(db.SetAnotherContext(key));
    EXPECT_EQ(db.PendingUpgrade(), 0);
    EXPECT_EQ(dates.calls, 2);
    EXPECT_EQ(ReadStrings(db, At(db, 3))[9], "2030-01-02 03:04:05 +0000");
    EXPECT_EQ(ReadFile(path)[2], 9);
}

TEST_F(RecordUpgradeTest, RefusedFilesAreLeftAsTheyWere) {
    Rec past = Old(0, DataRecord(7, "", false));
    // The record claims one byte more than it has. It is the last one in its file, so the claimed
    // end lies just behind the end of the file.
    past.sizeOverride = static_cast<int>(past.data.size()) + 1;
    struct Case {
        std::string name;
        Bytes bytes;
        int expected;
        bool converter = true;
        bool upgrade = true;
    };
    const std::vector<Case> cases = {
        {"version 6 other order", OldFile(6, "", true), kDBErrVersion},
        {"version 7 other order", OldFile(7, "", true), kDBErrVersion},
        {"version 8 other order with password", OldFile(8, "pw", true), kDBErrVersion},
        {"version 5", OldFile(5, ""), kDBErrVersion},
        {"version 10", FileBytes(false, 10).Get(), kDBErrVersion},
        {"tag 0x0103",
         [] {
             Bytes b = OldFile(7, "");
             // Byte 1 is the high half of the tag, so 0x0003 becomes 0x0103 while the version at
             // offset 2 stays 7.
             b[1] = 1;
             return b;
         }(),
         kDBErrVersion},
        {"version 7 without upgrading", OldFile(7, ""), kDBErrVersion, true, false},
        {"version 6 without a date converter", OldFile(6, ""), kDBErrVersion, false},
        {"record past the end", FileBytes(false, 7).AddOld(Old(1, kTypeData)).AddOld(past).Get(),
         kDBErrDamaged},
        {"stray bytes after the last record",
         FileBytes(false, 8).AddOld(Old(1, kTypeData)).Raw(Bytes(35, 0)).Get(), kDBErrDamaged},
        {"unknown kind", FileBytes(false, 6).AddOld(Old(3, kCatData)).Get(), kDBErrDamaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        {
            CKevrolinDatabase db(path, CKevrolinDatabase::OpenMode::ReadWriteExisting);
            // Setting a null converter is different from setting none: without this call the
            // built-in conversion is used, while null takes it away and a version 6 file is then
            // refused.
            db.SetDateFieldConverter(c.converter ? dates.Get() : nullptr);
            EXPECT_EQ(db.LoadDatabase(c.upgrade), c.expected);
            EXPECT_FALSE(db.IsOpen());
            EXPECT_EQ(db.GetRecordCount(), 0);
        }
        // Compared after the database has gone out of scope, so a write made while closing would
        // be noticed too.
        EXPECT_EQ(ReadFile(path), c.bytes);
    }
}

// Fails every write of a save.
class FailingWrites : public RecordFileIO {
public:
    // Returns the error number as a positive value; LoadDatabase reports it negated, as -ENOSPC.
    int WriteAll(int, const std::uint8_t*, std::size_t) override { return ENOSPC; }
};

TEST_F(RecordUpgradeTest, AFailedSaveEndsTheLoadAndKeepsTheOldVersionOnDisk) {
    const Bytes original = OldFile(7, "");
    WriteFile(path, original);
    // Declared before the database so that it is destroyed after it.
    FailingWrites io;
    CKevrolinDatabase db(path);
    db.SetFileIO(&io);
    EXPECT_EQ(db.LoadDatabase(true), -ENOSPC);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.GetRecordCount(), 0);
    EXPECT_EQ(ReadFile(path), original);
    // Null brings back normal file access. The second load uses the same object and succeeds, so
    // the failed one must leave neither a lock nor half-loaded state behind.
    db.SetFileIO(nullptr);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    EXPECT_EQ(ReadFile(path)[2], 9);
}

TEST_F(RecordUpgradeTest, ReadOnlyReaderConvertsInMemoryOnly) {
    const Bytes original = OldFile(8, "");
    WriteFile(path, original);
    CKevrolinDatabase db(path, CKevrolinDatabase::OpenMode::ReadOnly);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    EXPECT_EQ(db.GetRecordCount(), 4);
    EXPECT_EQ(ReadStrings(db, At(db, 3))[11], "file.txt");
    EXPECT_EQ(ReadFile(path), original);
}

// --- the old-database import ----------------------------------------------------

// A Palm resource database holding one 1x1 "Tbmp" resource with ID 1000.
Bytes IconDatabase() {
    Bytes b(78, 0);
    std::memcpy(b.data(), "Icons", 5);
    b[33] = 1; // resource database
    // Writes the highest byte first, as Palm databases store their numbers: 90 becomes 0, 0, 0,
    // 90.
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    std::memcpy(b.data() + 60, "DATAKvrl", 8);
    b[77] = 1; // one resource
    const Bytes entry = {'T', 'b', 'm', 'p', 0x03, 0xE8, 0, 0, 0, 0};
    b.insert(b.end(), entry.begin(), entry.end());
    // The offset of the resource data, at position 6 of the entry: 78 bytes of header, 10 of the
    // entry and 2 of padding make 90. If something is added in front of the bitmap, this number
    // has to change with it.
    put32(78 + 6, 90);
    b.push_back(0);
    b.push_back(0);
    const Bytes bitmap = {0, 1, 0, 1, 0, 2, 0, 0, 8, 1, 0, 0, 0, 0, 0, 0, 5, 0};
    b.insert(b.end(), bitmap.begin(), bitmap.end());
    return b;
}

TEST_F(RecordUpgradeTest, IconDatabaseBesideTheFileIsLoaded) {
    WriteFile(dir.File("Icons.pdb"), IconDatabase());
    WriteFile(path, FileBytes().IconName("Icons").Get());
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    ASSERT_NE(db.GetIconList(), nullptr);
    EXPECT_EQ(db.GetIconList()->GetCount(), 1u);
    EXPECT_NE(db.GetIconList()->GetIcon(1000), nullptr);

    // The same object loads again, so the icon from the first load has to disappear. A name
    // without a matching file gives an empty list, while no name at all, as in the third load,
    // gives null.
    WriteFile(path, FileBytes().IconName("Missing").Get());
    ASSERT_EQ(db.LoadDatabase(true), 0);
    ASSERT_NE(db.GetIconList(), nullptr);
    EXPECT_EQ(db.GetIconList()->GetCount(), 0u) << "a missing icon database is no error";

    WriteFile(path, FileBytes().Get());
    ASSERT_EQ(db.LoadDatabase(true), 0);
    EXPECT_EQ(db.GetIconList(), nullptr);
}

TEST_F(RecordUpgradeTest, VersionFiveImageIsWalkedAndItsHeadAndIconsTakenOver) {
    // The old file lives in a folder of its own, so an Icons.pdb found later in the fixture's
    // folder can only have been copied there by the import.
    TempDir oldDir;
    const std::string oldPath = oldDir.File("Kevrolin Database");
    Rec type = Old(1, Strings({"Logins", "User", "Pass", "", "", "", ""}, 0x10));
    Rec data = Old(0, Strings({"alice", "pa\xE9ss", "", "", "", "", "note", "L1", "", "", "", "", ""}, 0x30));
    data.oldCRC = 0xBEEF;
    WriteFile(oldPath, FileBytes(true, 5)
                           .IconName("Icons")
                           .Password("old")
                           .AddOld(type)
                           .AddOld(Old(2, Strings({"Home"})))
                           .AddOld(Old(0, {}, 3))
                           .AddOld(data)
                           .Raw(Bytes(20, 0)) // a truncated record at the end
                           .Get());
    WriteFile(oldDir.File("Icons.pdb"), IconDatabase());

    std::vector<std::uint8_t> image;
    ASSERT_EQ(CKevrolinDatabase::OpenOldFile(oldPath, image), 0);
    EXPECT_EQ(CKevrolinDatabase::OpenOldFile(oldDir.File("none"), image), kDBErrFileNotFound);
    // The failed call above was given the same vector, so the image is read again before it is
    // used.
    ASSERT_EQ(CKevrolinDatabase::OpenOldFile(oldPath, image), 0);

    const DBRecord5* r = nullptr;
    ASSERT_EQ(CKevrolinDatabase::UpgradeRecords5To6(image, 0, &r), 0);
    EXPECT_EQ(r->Kind(), kDBKindType);
    EXPECT_EQ(r->IconID(), 42);
    EXPECT_EQ(r->FieldMask(), 0x0204);
    // The index counts deleted records as well: 0 is the type, 1 the category, 2 the deleted
    // record and 3 the data record. This differs from the indexes of a loaded database, where
    // deleted records are gone.
    ASSERT_EQ(CKevrolinDatabase::UpgradeRecords5To6(image, 2, &r), 0);
    EXPECT_TRUE(r->IsDeleted());
    ASSERT_EQ(CKevrolinDatabase::UpgradeRecords5To6(image, 3, &r), 0);
    const DBRecord5* last = r;
    EXPECT_EQ(last->Kind(), kDBKindData);
    EXPECT_EQ(last->PalmID(), 0x00AB0000u);
    EXPECT_EQ(last->OldCRC(), 0xBEEF);
    EXPECT_EQ(last->IconID(), 17);
    EXPECT_EQ(last->FieldMask(), 0x0006);
    // Old sets 0x12345678, yet a version 5 record is expected to give 0 here.
    EXPECT_EQ(last->UniqueID(), 0u);
    EXPECT_EQ(std::memcmp(last->UIDBytes(), kType.bytes.data(), 8), 0);
    EXPECT_EQ(std::memcmp(last->CategoryUIDBytes(), kCat.bytes.data(), 8), 0);
    EXPECT_EQ(CKevrolinDatabase::UpgradeRecords5To6(image, 4, &r), kDBErrDamaged) << "truncated record";
    EXPECT_EQ(r, nullptr);
    // Cuts off the truncated record, leaving four whole ones, so index 4 is now just past the end.
    // Shrinking a vector does not move its storage, so pointers to earlier bytes of the image stay
    // valid.
    image.resize(image.size() - 20);
    EXPECT_EQ(CKevrolinDatabase::UpgradeRecords5To6(image, 4, &r), kDBErrDamaged) << "n equal to the count";

    // The current file, emptied and given the old file's password.
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    ASSERT_TRUE(db.SetPassword("old"));
    std::vector<std::uint8_t> text;
    // The order of the import: set the password, empty the database, take over the old header,
    // then read old records with the key that is still held, and fetch the icons last.
    db.ResetDatabase();
    ASSERT_EQ(db.UpgradeAppInfo5To6(image), 0);
    ASSERT_TRUE(db.ReadOldRecordData(*last, text));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data())), "alice");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data()) + 6), "pa\x8Ess");
    std::uint16_t length = 0;
    const std::uint8_t* labels =
        CKevrolinDatabase::GetOldRecordCustomFieldLabels(text.data(), text.size(), &length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(labels)), "L1");
    // The labels begin behind the seventh string, "note". "L1" takes 3 bytes with its terminator
    // and the five empty labels 1 each, which makes 8.
    EXPECT_EQ(length, 8);
    EXPECT_EQ(db.UpgradeIconDtabase(oldPath), 0);
    EXPECT_EQ(ReadFile(dir.File("Icons.pdb")), IconDatabase());
    ASSERT_NE(db.GetIconList(), nullptr);
    EXPECT_EQ(db.GetIconList()->GetCount(), 1u);
    ASSERT_EQ(db.ReleaseFile(), 0); // saves; one writer at a time

    CKevrolinDatabase again(path);
    ASSERT_EQ(again.LoadDatabase(true), 0);
    EXPECT_EQ(again.GetAppInfo()->version, 9);
    EXPECT_EQ(again.IconDatabasePath(), dir.Path() + "/Icons");
    EXPECT_TRUE(again.CheckPassword("old", true)) << "the old crib was taken over";
}

TEST_F(RecordUpgradeTest, OldRecordDataNeedsTheKey) {
    const Bytes bytes = FileBytes(true, 5).Password("old").AddOld(Old(2, Strings({"Home"}))).Get();
    const std::vector<std::uint8_t> image(bytes.begin(), bytes.end());
    const DBRecord5* r = nullptr;
    ASSERT_EQ(CKevrolinDatabase::UpgradeRecords5To6(image, 0, &r), 0);
    CKevrolinDatabase db(path);
    ASSERT_EQ(db.LoadDatabase(true), 0);
    ASSERT_EQ(db.UpgradeAppInfo5To6(image), 0);
    std::vector<std::uint8_t> text;
    // Taking over the old header lets the database check the old password but does not give it the
    // key. Reading works once CheckPassword has accepted "old".
    EXPECT_FALSE(db.ReadOldRecordData(*r, text)) << "the crib is the old file's, the key is not known";
    EXPECT_TRUE(db.CheckPassword("old", true));
    ASSERT_TRUE(db.ReadOldRecordData(*r, text));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data())), "Home");
    EXPECT_EQ(db.UpgradeIconDtabase(path), 0) << "no icon database named";
    EXPECT_EQ(db.GetIconList(), nullptr);
}

} // namespace
