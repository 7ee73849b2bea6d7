#include "core/KevrolinExport.h"

#include "ExchangeTestHelpers.h"
#include "TestTempDir.h"
#include "core/DateText.h"
#include "core/ExchangeErrors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

using namespace kv;
using namespace kvtest;
namespace fs = std::filesystem;

namespace {

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

UID UIDOf(const std::uint8_t* bytes) {
    UID uid;
    std::memcpy(uid.bytes.data(), bytes, 8);
    return uid;
}

// Stores a data record with the given strings (13 or 23).
void PutRecord(CKevrolinDatabase& db, const UID& type, const UID& category, std::uint16_t icon,
               std::uint16_t mask, std::uint32_t uniqueID, std::vector<std::string> strings) {
    strings.resize(std::max<std::size_t>(strings.size(), 13));
    auto block = CKevrolinDatabase::NewEmptyRecord(kDBKindData);
    RecordBlock data;
    for (const auto& s : strings) {
        data.insert(data.end(), s.begin(), s.end());
        data.push_back(0);
    }
    data.insert(data.end(), block->end() - 7, block->end());
    block->resize(kDBRecordHeaderSize);
    block->insert(block->end(), data.begin(), data.end());
    DBRecord* r = BlockRecord(*block);
    std::memcpy(r->UIDBytes(), type.bytes.data(), 8);
    std::memcpy(r->CategoryUIDBytes(), category.bytes.data(), 8);
    r->SetIconID(icon);
    r->SetFieldMask(mask);
    r->SetUniqueID(uniqueID);
    ASSERT_NE(db.StoreRecord(nullptr, std::move(block), true), nullptr);
}

std::vector<std::string> StringsOf(CKevrolinDatabase& db, DBRecord* record) {
    ReadableRecord readable(db, record);
    std::vector<std::string> out;
    const char* p = readable.Text();
    const char* end = p + record->DataSize() - 7;
    while (p < end) {
        out.emplace_back(p);
        p += out.back().size() + 1;
    }
    return out;
}

// One comparable description per live data record, in map order.
struct Snap {
    std::string type, category;
    std::vector<std::string> typeStrings, strings;
    std::uint16_t icon, mask;
    std::uint32_t uniqueID;
};

std::vector<Snap> Snapshot(CKevrolinDatabase& db) {
    std::vector<Snap> out;
    DBRecord* r = nullptr;
    for (std::uint16_t i = 0; db.GetNextRecordInTypeAndCategory(i, kAllCategories, kAllCategories, &r); ++i) {
        Snap s;
        DBRecord* t = nullptr;
        if (db.GetTypeByID(UIDOf(r->UIDBytes()), &t)) {
            s.typeStrings = StringsOf(db, t);
            s.typeStrings.resize(11);
            s.type = s.typeStrings[0];
        }
        DBRecord* c = nullptr;
        if (db.GetCategoryByID(UIDOf(r->CategoryUIDBytes()), &c))
            s.category = StringsOf(db, c)[0];
        s.strings = StringsOf(db, r);
        s.icon = r->IconID();
        s.mask = r->FieldMask();
        s.uniqueID = r->UniqueID();
        out.push_back(std::move(s));
    }
    return out;
}

std::unique_ptr<CKevrolinDatabase> OpenNew(const std::string& path, const char* password = nullptr) {
    auto db = std::make_unique<CKevrolinDatabase>(path);
    EXPECT_EQ(db->LoadDatabase(true), 0);
    if (password) {
        EXPECT_TRUE(db->SetPassword(password));
        EXPECT_EQ(db->SaveDatabase(), 0);
    }
    return db;
}

const std::string kLongNote = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i)
        s += "line \"" + std::to_string(i) + "\",\r";
    return s.substr(0, 10000);
}();

// A record file with a type, a category, custom labels, an attachment, an
// Unfiled record between two records of one type.
void Populate(CKevrolinDatabase& db) {
    CStringArray type;
    for (const char* s : {"Bank", "Account", "PIN", "Phone", "F4", "F5", "F6", "F7", "F8", "F9", "Date Mod"})
        type.Add(s);
    UID bank, work;
    ASSERT_EQ(FindOrAddType(db, type, 7, 0x0204, 11, bank), 0);
    ASSERT_EQ(FindOrAddCategory(db, "Work, \"home\"", work), 0);
    std::vector<std::string> first = {
        "",        "a,b",     "say \"x\"", "cr\rcr", "lf\nlf",
        " lead",   "caf\x8E", "f8",        "f9",     "2024-03-05 13:45:10 +0100",
        kLongNote, "doc.pdf", "passkey"};
    for (const char* l : {"Label 1", "", "Label 3", "", "", "", "", "Label 8", "", "Label 10"})
        first.emplace_back(l);
    PutRecord(db, bank, work, 9, 0x0003, 0xabc, first);
    PutRecord(db, kUnfiledCategory, kUnfiledCategory, 24, 0, 0,
              {"unfiled", "", "", "", "", "", "", "", "", "not a date", "note\rtwo"});
    PutRecord(db, bank, kUnfiledCategory, 7, 0x0204, 0,
              {"second", "", "", "", "", "", "", "", "", "2023-12-31 23:00:00 +0100", ""});
}

// What a record of the populated file becomes after an export of the kind
// and an import into an empty file.
std::vector<Snap> Expected(std::vector<Snap> snaps, EFileType kind, bool protectedFile,
                           const std::string& importTime) {
    const bool v2 = kind == kFileTypeKVX2;
    for (auto& s : snaps) {
        auto& f = s.strings;
        // Dates: v3/v4 keep the day (midnight); v2 carries no date.
        const char* day = f[0] == ""         ? "2024-03-05 00:00:00 +0100"
                          : f[0] == "second" ? "2023-12-31 00:00:00 +0100"
                                             : nullptr;
        f[9] = v2 || !day ? importTime : day;
        for (std::size_t i = 0; i < 11; ++i) {
            // LF survives only protected fields, and not a protected v3 note.
            if (!protectedFile || (i == 10 && kind == kFileTypeKVX3))
                std::erase(f[i], '\n');
        }
        if (v2) {
            for (std::size_t i = 6; i < 9; ++i)
                f[i].clear(); // Fields 7 to 9
            if (f.size() > 13)
                for (std::size_t i = 19; i < 23; ++i)
                    f[i].clear(); // labels 7 to 10
            if (!s.typeStrings.empty())
                for (std::size_t i = 7; i < 11; ++i)
                    s.typeStrings[i].clear(); // field names 7 to 10
        }
        if (kind != kFileTypeKVX4) {
            f[11].clear(); // attachments travel in version 4 only
            f[12].clear();
            s.uniqueID = 0;
        }
        if (f.size() > 13 &&
            std::all_of(f.begin() + 13, f.end(), [](const std::string& x) { return x.empty(); }))
            f.resize(13);
    }
    return snaps;
}

} // namespace

class KevrolinExportTest : public testing::Test {
protected:
    ScopedTZ tz{kBerlinTZ};
    ScopedClock clock{kPinnedNow};
    TestTempDir dir{"kvexport"};
};

TEST_F(KevrolinExportTest, KVXRoundTripsKeepRecordsExceptTheFormatsLosses) {
    for (const char* password : {"", "p\xC3\xA4sswort"}) { // the second is UTF-8, written in Mac OS Roman
        auto source = OpenNew(dir / (std::string("source") + (*password ? "-locked" : "")),
                              *password ? "master" : nullptr);
        Populate(*source);
        const auto original = Snapshot(*source);
        ASSERT_EQ(original.size(), 3u);
        for (EFileType kind : {kFileTypeKVX2, kFileTypeKVX3, kFileTypeKVX4}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " password '" << password << "'");
            const std::string file = dir / ("out" + std::to_string(kind) + (*password ? "p" : "") + ".kvx");
            ASSERT_EQ(ExportKVXFile(*source, {}, true, file, password, false, kind), 0);
            bool locked = false;
            ASSERT_EQ(IsKVXFilePasswordProtected(file, kFileTypeKVX3, locked), 0);
            EXPECT_EQ(locked, *password != 0);

            auto target = OpenNew(dir / ("target" + std::to_string(kind) + (*password ? "p" : "")));
            AttachmentIdMap ids;
            std::vector<std::string> names;
            ASSERT_EQ(ImportFile(*target, file, kFileTypeKVX3, password, &ids, &names), 0);
            EXPECT_EQ(names, (std::vector<std::string>{"", "unfiled", "second"}));
            auto got = Snapshot(*target);
            auto want = Expected(original, kind, *password != 0, createTodaysDate());
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(got[i].type, want[i].type);
                EXPECT_EQ(got[i].category, want[i].category);
                EXPECT_EQ(got[i].strings, want[i].strings);
                EXPECT_EQ(got[i].icon, want[i].icon);
                EXPECT_EQ(got[i].mask, want[i].mask);
                if (want[i].type == "Bank")
                    EXPECT_EQ(got[i].typeStrings, want[i].typeStrings);
            }
            if (kind == kFileTypeKVX4) {
                // A new unique ID for the record with an attachment, mapped from the old id.
                ASSERT_EQ(ids.size(), 1u);
                EXPECT_EQ(ids.begin()->first, "abc");
                char newId[16];
                std::snprintf(newId, sizeof newId, "%x", got[0].uniqueID);
                EXPECT_EQ(ids.begin()->second, newId);
                EXPECT_NE(got[0].uniqueID, 0xabcu);
            } else {
                EXPECT_TRUE(ids.empty());
            }
        }
    }
}

TEST_F(KevrolinExportTest, ClipboardAcceptsVersionThreeOnly) {
    auto source = OpenNew(dir / "source", "master");
    Populate(*source);
    const std::uint16_t indexes[] = {0, 100};
    std::string v3, v4;
    ASSERT_EQ(ExportKVXRecords(*source, indexes, v3, kFileTypeKVX3), 0);
    ASSERT_EQ(ExportKVXRecords(*source, indexes, v4, kFileTypeKVX4), 0);
    EXPECT_EQ(v3.rfind("Kevrolin kVX File -v3.0\rF\rT,7,Bank,", 0), 0u);
    auto target = OpenNew(dir / "target");
    EXPECT_EQ(ImportKVXClipboard(*target, v4), kExchangeErrNotText);
    EXPECT_EQ(Snapshot(*target).size(), 0u);
    ASSERT_EQ(ImportKVXClipboard(*target, v3), 0);
    auto got = Snapshot(*target);
    ASSERT_EQ(got.size(), 1u); // index 0 selects the first data record; 100 selects none
    EXPECT_EQ(got[0].strings[1], "a,b");
    std::string bad;
    EXPECT_EQ(ExportKVXRecords(*source, indexes, bad, kFileTypeKVX2), kExchangeErrCannotWriteVersion);
}

TEST_F(KevrolinExportTest, PasswordProblemsAreDistinctErrors) {
    auto source = OpenNew(dir / "source");
    Populate(*source);
    const std::string file = dir / "locked.kvx";
    ASSERT_EQ(ExportKVXFile(*source, {}, true, file, "right", false, kFileTypeKVX4), 0);
    auto target = OpenNew(dir / "target");
    EXPECT_EQ(ImportFile(*target, file, kFileTypeKVX3, "wrong", nullptr, nullptr), kExchangeErrWrongPassword);
    EXPECT_EQ(ImportFile(*target, file, kFileTypeKVX3, nullptr, nullptr, nullptr),
              kExchangeErrPasswordRequired);
    bool valid = true;
    EXPECT_EQ(IsValidPasswordForKVXFile(file, kFileTypeKVX3, "wrong", valid), 0);
    EXPECT_FALSE(valid);
    EXPECT_EQ(IsValidPasswordForKVXFile(file, kFileTypeKVX3, "right", valid), 0);
    EXPECT_TRUE(valid);

    WriteAll(dir / "v9.kvx", "Kevrolin kVX File -v9.0\rF\rF,1,a\r");
    EXPECT_EQ(ImportFile(*target, dir / "v9.kvx", kFileTypeKVX3, nullptr, nullptr, nullptr),
              kExchangeErrUnknownVersion);
    WriteAll(dir / "binary", std::string("Kevrolin kVX File -v3.0\rF\r\0\x01", 28));
    EXPECT_EQ(ImportFile(*target, dir / "binary", kFileTypeKVX3, nullptr, nullptr, nullptr),
              kExchangeErrNotText);
    EXPECT_EQ(ImportFile(*target, dir / "missing", kFileTypeKVX3, nullptr, nullptr, nullptr),
              kDBErrFileNotFound);
    EXPECT_EQ(Snapshot(*target).size(), 0u);

    // An unprotected file is read as plain text whatever password is given.
    ASSERT_EQ(ExportKVXFile(*source, {}, true, dir / "open.kvx", "", false, kFileTypeKVX3), 0);
    EXPECT_EQ(ReadFileText(dir / "open.kvx").substr(0, 26), "Kevrolin kVX File -v3.0\rF\r");
    ASSERT_EQ(ImportFile(*target, dir / "open.kvx", kFileTypeKVX3, "anything", nullptr, nullptr), 0);
    EXPECT_EQ(Snapshot(*target).size(), 3u);
}

TEST_F(KevrolinExportTest, FailedExportsLeaveThePreviousFile) {
    auto source = OpenNew(dir / "source");
    Populate(*source);
    const std::string file = dir / "backup.kvx";
    WriteAll(file, "previous");
    EXPECT_EQ(ExportKVXFile(*source, {}, true, file, "pw", false, kFileTypeKVX1),
              kExchangeErrCannotWriteVersion);
    EXPECT_EQ(ExportKVXFile(*source, {}, true, file, std::string(99, 'x').c_str(), false, kFileTypeKVX4),
              kExchangeErrBadExportPassword);
    EXPECT_EQ(ExportKVXFile(*source, {}, true, file, "\xE2\x82\xAC\xF0\x9F\x98\x80", false, kFileTypeKVX4),
              kExchangeErrBadExportPassword); // an emoji has no Mac OS Roman form
    EXPECT_EQ(ReadFileText(file), "previous");
    EXPECT_EQ(ExportKVXFile(*source, {}, true, dir / "no-such-folder/x.kvx", "", false, kFileTypeKVX4),
              DBErrorFromErrno(ENOENT));
    // 98 bytes is the longest password.
    EXPECT_EQ(ExportKVXFile(*source, {}, true, file, std::string(98, 'x').c_str(), false, kFileTypeKVX4), 0);
    EXPECT_NE(ReadFileText(file), "previous");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(KevrolinExportTest, BackupWithTheRecordFilesOwnKey) {
    auto source = OpenNew(dir / "source", "master");
    Populate(*source);
    const std::string file = dir / "backup.kvx";
    ASSERT_EQ(ExportKVXFile(*source, {}, true, file, nullptr, true, kFileTypeKVX4), 0);
    auto target = OpenNew(dir / "target");
    EXPECT_EQ(ImportFile(*target, file, kFileTypeKVX3, "master", nullptr, nullptr), 0);
    EXPECT_EQ(Snapshot(*target).size(), 3u);
}

TEST_F(KevrolinExportTest, PlainExportRoundTripAndCSVRules) {
    auto source = OpenNew(dir / "source");
    Populate(*source);
    const std::string file = dir / "plain.txt";
    ASSERT_EQ(ExportCSVFile(*source, {}, true, file), 0);
    auto target = OpenNew(dir / "target");
    std::vector<std::string> names;
    ASSERT_EQ(ImportFile(*target, file, kFileTypeOtherText, nullptr, nullptr, &names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"", "unfiled", "second"}));
    auto got = Snapshot(*target);
    auto want = Expected(Snapshot(*source), kFileTypeKVX3, false, createTodaysDate());
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The plain format carries no labels, attachments, icons or masks.
        want[i].strings.resize(11);
        got[i].strings.resize(11);
        EXPECT_EQ(got[i].strings, want[i].strings);
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].category, want[i].category);
    }

    // CSV: a heading line is a record; "web logins" takes the well-known
    // UID while no live type holds it; a free-standing second one does not.
    WriteAll(dir / "in.csv", "Title,User,Pass,Date,Note\rweb logins,joe,pw,\"March 05,2024\",n\r");
    auto csv = OpenNew(dir / "csv");
    names.clear();
    ASSERT_EQ(ImportFile(*csv, dir / "in.csv", kFileTypePlain, nullptr, nullptr, &names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"User", "joe"}));
    DBRecord* t = nullptr;
    ASSERT_TRUE(csv->GetTypeByID(kWebLoginsType, &t));
    EXPECT_EQ(StringsOf(*csv, t)[0], "web logins");
    got = Snapshot(*csv);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, "Title");
    EXPECT_EQ(got[1].strings[0], "joe");
    EXPECT_EQ(got[1].strings[1], "pw");
    EXPECT_EQ(got[1].strings[2],
              "2024-03-05 00:00:00 +0100"); // a short line puts its date right after its fields
    EXPECT_EQ(got[1].strings[3], "n");
    WriteAll(dir / "in2.csv", "Web Logins,x\r");
    ASSERT_EQ(ImportFile(*csv, dir / "in2.csv", kFileTypePlain, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(csv->GetTypeByName("Web Logins", &t));
    EXPECT_NE(UIDOf(t->UIDBytes()), kWebLoginsType);
}

TEST_F(KevrolinExportTest, ALineWiderThanTheCSVLayoutIsRefusedWhole) {
    auto csv = OpenNew(dir / "wide", "pw");
    // An existing type is found by its name, and the first of two equal names wins.
    CStringArray bank;
    bank.Add("Bank");
    UID first, second;
    ASSERT_EQ(FindOrAddType(*csv, bank, 7, 0, 1, first), 0);
    std::string wide;
    for (int i = 0; i < 100000; ++i)
        wide += "w" + std::to_string(i) + ",";
    // Twelve columns and the category fit exactly; the wide line after them is refused.
    const std::string text = "Kevrolin Export File\rBank,a,b,c,d,e,f,g,h,i,\"March 05,2024\",note,Cat\r" + wide +
                             "\rLater,x\r";
    std::vector<std::string> names;
    EXPECT_EQ(DoImport(*csv, text, kFileTypePlain, nullptr, nullptr, &names), kExchangeErrTooManyColumns);
    EXPECT_EQ(names, std::vector<std::string>{"a"});
    const auto got = Snapshot(*csv);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, "Bank");
    EXPECT_EQ(got[0].category, "Cat");
    EXPECT_EQ(got[0].strings[8], "i");
    DBRecord* none = nullptr;
    EXPECT_FALSE(csv->GetTypeByName("w0", &none)) << "nothing of the wide line is stored";
    EXPECT_FALSE(csv->GetCategoryByName("w12", &none));
    std::uint16_t i = 0;
    int types = 0;
    for (DBRecord* t = nullptr; csv->GetNextType(i, &t); ++i)
        ++types;
    EXPECT_EQ(types, 1) << "the import found the existing type";
    ASSERT_EQ(FindOrAddType(*csv, bank, 7, 0, 1, second), 0);
    EXPECT_EQ(second, first);
}

TEST_F(KevrolinExportTest, AKVXFileCutShortImportsOnlyItsWholeLinesAndSaysSo) {
    auto source = OpenNew(dir / "source");
    Populate(*source);
    const std::string open = dir / "open.kvx", locked = dir / "locked.kvx";
    ASSERT_EQ(ExportKVXFile(*source, {}, true, open, "", false, kFileTypeKVX3), 0);
    ASSERT_EQ(ExportKVXFile(*source, {}, true, locked, "pw", false, kFileTypeKVX4), 0);
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string plain = read(open), cipher = read(locked);
    ASSERT_EQ(plain.back(), '\r');
    const std::size_t lastPlain = plain.rfind("\rF,") + 1, lastCipher = cipher.rfind("\rF,") + 1;
    // Inside the first record's quoted multi-line note, just after one of its line ends.
    const std::size_t inNote = plain.find("line \"\"5\"\",\r");
    ASSERT_NE(inNote, std::string::npos);
    const struct {
        const char* what;
        const std::string* file;
        std::size_t cut;
        const char* password;
        int result;
        std::vector<std::string> imported;
    } cases[] = {
        {"whole file", &plain, plain.size(), nullptr, 0, {"", "unfiled", "second"}},
        {"inside the header", &plain, 10, nullptr, kExchangeErrUnknownVersion, {}},
        {"inside the first record", &plain, plain.find("a,b") + 1, nullptr, kExchangeErrFileCutShort, {}},
        {"after a line end inside a quoted note", &plain, inNote + 12, nullptr, kExchangeErrFileCutShort, {}},
        {"inside the last record", &plain, lastPlain + 12, nullptr, kExchangeErrFileCutShort, {"", "unfiled"}},
        {"before the last line end", &plain, plain.size() - 1, nullptr, kExchangeErrFileCutShort, {"", "unfiled"}},
        {"protected, inside the last record", &cipher, lastCipher + 40, "pw", kExchangeErrFileCutShort,
         {"", "unfiled"}},
        {"protected, before the last line end", &cipher, cipher.size() - 1, "pw", kExchangeErrFileCutShort,
         {"", "unfiled"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir / ("cut" + std::to_string(n) + ".kvx");
        WriteAll(file, c.file->substr(0, c.cut));
        auto target = OpenNew(dir / ("target" + std::to_string(n++)));
        std::vector<std::string> names;
        EXPECT_EQ(ImportFile(*target, file, kFileTypeKVX3, c.password, nullptr, &names), c.result);
        EXPECT_EQ(names, c.imported);
        const auto got = Snapshot(*target);
        ASSERT_EQ(got.size(), c.imported.size());
        // What came in is whole: the first record keeps its full note.
        if (!got.empty())
            EXPECT_EQ(got[0].strings[10].size(), kLongNote.size());
    }
}

TEST_F(KevrolinExportTest, AttachmentReferencesFromAFileAreChecked) {
    auto target = OpenNew(dir / "target");
    const std::string text = "Kevrolin kVX File -v4.0\rF\rT,3,Files,\r"
                             "F,3,a,,,,,,,,,,../../etc/passwd,k,1F,0,,,,,,,,,,,,\r"
                             "F,3,b,,,,,,,,,,x.pdf,k,../evil,0,,,,,,,,,,,,\r"
                             "F,3,c,,,,,,,,,,y.pdf,k,123456789,0,,,,,,,,,,,,\r";
    AttachmentIdMap ids;
    ASSERT_EQ(DoImport(*target, text, kFileTypeKVX4, nullptr, &ids, nullptr), 0);
    auto got = Snapshot(*target);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].strings[11], "passwd");
    EXPECT_EQ(got[1].strings[11], "x.pdf");
    ASSERT_EQ(ids.size(), 1u); // only the well-formed id is mapped
    EXPECT_EQ(ids.count("1F"), 1u);
}

TEST_F(KevrolinExportTest, FirstRecordBeforeAnyTypeLineNamesItsType) {
    auto target = OpenNew(dir / "target");
    const std::string text = "Kevrolin kVX File -v3.0\rF\rF,3,Cards,1,2,3,4,5,6,7,8,March 05,2024,note\r"
                             "T,24,Autre,\rF,1,x,,,,,,,,,,0,,,,,,,,,,,cat,n\r";
    ASSERT_EQ(DoImport(*target, text, kFileTypeKVX3, nullptr, nullptr, nullptr, "Sans classement"), 0);
    auto got = Snapshot(*target);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, "Cards");
    EXPECT_EQ(got[0].strings[0], "1");
    EXPECT_EQ(got[1].type, "Autre"); // another language's Unfiled name is just a name
    EXPECT_EQ(got[1].category, "cat");
}

// Each other product's export imported whole into a record file: the values land where the general storing
// rule puts them (the second to last entry is the date, the last the string after it), 1Password records are
// filed under "1Password", and the description list names each record by its entry 1.
TEST_F(KevrolinExportTest, OtherProductsExportsImportIntoTheRecordFile) {
    using Fields = std::vector<std::string>; // Fields 1 to 10 and the note
    struct Record {
        std::string type, category;
        Fields fields;
    };
    const std::string today = createTodaysDate();
    const std::string march5 = "2024-03-05 00:00:00 +0100";
    struct Case {
        const char* name;
        EFileType chosen; // the kind the user picked; a marker in the file wins
        std::string text;
        std::vector<std::string> descriptions;
        std::vector<Record> records;
    };
    const Case cases[] = {
        {"CryptInfo, chosen as eWallet",
         kFileTypeEWallet,
         "CryptInfo Export\r\nTitle: Bank\r\nUser: joe\r\nPassword: pw\r\nURL: http://x\r\nPIN: 1234\r\n"
         "Extra: six\r\nNote: first\r\nsecond\r\n\r\nTitle: Mail\r\nUser: ann\r\nPassword: pw2\r\nNote: n\r\n",
         {"Bank", "Mail"},
         {{"", "", {"Bank", "joe", "pw", "http://x", "1234", today, "firstsecond", "", "", "", ""}},
          {"", "", {"Mail", "ann", "pw2", "", "", today, "n", "", "", "", ""}}}},
        {"TopSecret",
         kFileTypeTopSecret,
         "acct1,pw1,Bank\r\nacct2,pw2,Bank\r\n",
         {"acct1", "acct2"},
         {{"Bank", "", {"acct1", "", "", "", "", today, "pw1", "", "", "", ""}},
          {"Bank", "", {"acct2", "", "", "", "", today, "pw2", "", "", "", ""}}}},
        {"YAPS",
         kFileTypeYAPS,
         "#Yaps Data\n#\nWeb,site,user,pass,url,x,05-Mar-24,eighth\n#\nWeb,other,u2,p2,url2,y,,last\n",
         {"site", "other"},
         {{"Web", "", {"site", "user", "pass", "url", "x", "", march5, "eighth", "", "", ""}},
          {"Web", "", {"other", "u2", "p2", "url2", "y", "", today, "last", "", "", ""}}}},
        {"Mobile AM: three records, each title line dropped",
         kFileTypeMobileAM,
         "Mobile AM Export:\nName: a\nUser: u\nPass: b\nmore\n\nSecond\nName: c\nUser: v\nPass: d\n\n"
         "Third\nName: e\nUser: w\nPass: f\n",
         {"a", "c", "e"},
         {{"", "", {"a", today, "b\rmore", "", "", "", "", "", "", "", ""}},
          {"", "", {"c", today, "d", "", "", "", "", "", "", "", ""}},
          {"", "", {"e", today, "f", "", "", "", "", "", "", "", ""}}}},
        {"eWallet",
         kFileTypeEWallet,
         "Category: Cards\r\n\r\nCard Name: Visa\r\nCard Type: Credit Card\r\nNumber: 4111\r\n"
         "Expiry: 12/25\r\nNotes: call bank\r\nline two\r\n\r\nCard Name: Gym\r\nCard Type: Club\r\n"
         "Member: 42\r\nSince: 05-Mar-24\r\nNotes: towel\r\n",
         {"Visa", "Gym"},
         {{"Credit Card", "", {"Visa", "4111", "12/25", "", "", "", "", "", "", today, "call bank\rline two"}},
          {"Club", "", {"Gym", "42", "05-Mar-24", "", "", "", "", "", "", today, "towel"}}}},
        {"1Password",
         kFileType1Password,
         "Category Logins\nTitle\tUser\tPass\nBank\tjoe\tpw\td\te\tf\tg\th\ti\tnote\ttail\n\nMail\tann\tpw2\n",
         {"Bank", "Mail"},
         {{"", "1Password", {"Bank", "joe", "pw", "d", "e", "f", "g", "h", "i", today, "note\ttail"}},
          {"", "1Password", {"Mail", "ann", "pw2", "", "", "", "", "", "", today, ""}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / "import.txt";
        WriteAll(file, c.text);
        auto db = OpenNew(dir / "records");
        std::vector<std::string> descriptions;
        ASSERT_EQ(ImportFile(*db, file, c.chosen, nullptr, nullptr, &descriptions), 0);
        EXPECT_EQ(descriptions, c.descriptions);
        const auto got = Snapshot(*db);
        ASSERT_EQ(got.size(), c.records.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, c.records[i].type) << i;
            EXPECT_EQ(got[i].category, c.records[i].category) << i;
            Fields fields = got[i].strings;
            fields.resize(11);
            EXPECT_EQ(fields, c.records[i].fields) << i;
        }
        db.reset();
        fs::remove(dir / "records");
    }

    // A CSV line of one column is a record of the type it names, dated now, without a description.
    WriteAll(dir / "one.csv", "Groceries\r");
    auto db = OpenNew(dir / "one");
    std::vector<std::string> descriptions;
    ASSERT_EQ(ImportFile(*db, dir / "one.csv", kFileTypePlain, nullptr, nullptr, &descriptions), 0);
    EXPECT_TRUE(descriptions.empty());
    const auto got = Snapshot(*db);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, "Groceries");
    EXPECT_EQ(got[0].strings[9], today);
}
