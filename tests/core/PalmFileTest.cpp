#include "core/PalmFile.h"

#include "TestTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kv;
using Bytes = std::vector<std::uint8_t>;

namespace {

void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, static_cast<std::uint16_t>(v >> 16));
    Put16(b, static_cast<std::uint16_t>(v));
}
void Set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The 78-byte header, written field by field.
Bytes Header(std::uint16_t attributes, std::uint16_t entries, std::uint32_t app = 0, std::uint32_t sort = 0) {
    Bytes b(32, 0);
    std::memcpy(b.data(), "KevIcons", 8);
    Put16(b, attributes);
    Put16(b, 3);          // version
    Put32(b, 0x80000001); // creation date, top bit set
    Put32(b, 1000);       // modification date
    Put32(b, 0);          // backup date
    Put32(b, 7);          // modification number
    Put32(b, app);
    Put32(b, sort);
    Put32(b, PalmFourCC('D', 'A', 'T', 'A'));
    Put32(b, PalmFourCC('K', 'v', 'r', 'l'));
    Put32(b, 42); // seed
    Put32(b, 0);  // next record list
    Put16(b, entries);
    return b;
}

void Resource(Bytes& b, const char* type, std::uint16_t id, std::uint32_t offset) {
    Put32(b, PalmFourCC(type[0], type[1], type[2], type[3]));
    Put16(b, id);
    Put32(b, offset);
}

void Record(Bytes& b, std::uint32_t offset, std::uint8_t attributes, std::uint32_t uid) {
    Put32(b, offset);
    b.push_back(attributes);
    b.push_back(static_cast<std::uint8_t>(uid >> 16));
    b.push_back(static_cast<std::uint8_t>(uid >> 8));
    b.push_back(static_cast<std::uint8_t>(uid));
}

void Pad(Bytes& b, std::size_t n = 2) {
    b.insert(b.end(), n, 0);
}
void Data(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
}

// A database opened on an in-memory stream.
struct Opened {
    explicit Opened(Bytes data) : bytes(std::move(data)) {
        file = fmemopen(bytes.data(), bytes.size(), "rb");
        result = file ? PalmFileStreamOpen(file, &handle) : -1;
    }
    ~Opened() {
        if (handle)
            PalmFileClose(handle);
        if (file)
            std::fclose(file);
    }
    Bytes bytes;
    std::FILE* file = nullptr;
    PalmFileHandle handle = nullptr;
    int result = -1;
};

// One resource "Tbmp" 1000 of 4 bytes.
Bytes OneResource() {
    Bytes b = Header(kPalmAttrResDB, 1);
    Resource(b, "Tbmp", 1000, 90);
    Pad(b);
    Data(b, "ABCD");
    return b;
}

} // namespace

TEST(PalmFile, ValidationTable) {
    struct Case {
        const char* what;
        Bytes bytes;
        int expected;
    };
    std::vector<Case> cases;
    {
        Bytes b = Header(0, 0);
        Pad(b);
        cases.push_back({"80 bytes, nothing in it", b, kPalmFileOK});
    }
    {
        Bytes b = Header(0, 0);
        Pad(b, 3);
        cases.push_back({"81 bytes, nothing in it", b, kPalmFileErrInvalid});
    }
    {
        Bytes b = Header(0, 0);
        Pad(b, 1);
        cases.push_back({"79 bytes", b, kPalmFileErrInvalid});
    }
    {
        Bytes b = Header(0, 0);
        Pad(b);
        Set32(b, 72, 5);
        cases.push_back({"next record list set", b, kPalmFileErrInvalid});
    }
    {
        Bytes b = Header(0, 0);
        Pad(b);
        std::memset(b.data(), 'N', 32);
        cases.push_back({"name without NUL", b, kPalmFileErrInvalid});
    }
    {
        Bytes b = Header(0, 0);
        Pad(b);
        Set32(b, 60, 0);
        cases.push_back({"type 0", b, kPalmFileErrInvalid});
    }
    {
        Bytes b = Header(0, 0);
        Pad(b);
        Set32(b, 64, 0);
        cases.push_back({"creator 0", b, kPalmFileErrInvalid});
    }
    {
        Bytes b = Header(kPalmAttrResDB, 500);
        Pad(b, 100);
        cases.push_back({"entry list beyond the end", b, kPalmFileErrInvalid});
    }
    cases.push_back({"one resource", OneResource(), kPalmFileOK});
    {
        Bytes b = OneResource();
        Set32(b, 78 + 6, 0);
        cases.push_back({"resource offset 0", b, kPalmFileErrInvalid});
    }
    {
        Bytes b = OneResource();
        Set32(b, 78 + 6, 94);
        cases.push_back({"resource at end of file", b, kPalmFileErrInvalid});
    }
    {
        Bytes b = OneResource();
        Set32(b, 78 + 6, 87);
        cases.push_back({"resource inside the entry list", b, kPalmFileErrInvalid});
    }
    {
        Bytes b = Header(kPalmAttrResDB, 1);
        Resource(b, "Tbmp", 1, 88); // header end 90, no padding written
        Data(b, "XY");
        cases.push_back({"data at header end - 2", b, kPalmFileOK});
    }
    {
        Bytes b = Header(kPalmAttrResDB, 2);
        Resource(b, "Tbmp", 1, 104);
        Resource(b, "Tbmp", 2, 100);
        Pad(b);
        Data(b, "abcdefgh");
        cases.push_back({"offsets out of order", b, kPalmFileErrInvalid});
    }
    {
        Bytes b = Header(kPalmAttrResDB, 2);
        Resource(b, "Tbmp", 1, 100);
        Resource(b, "Tbmp", 2, 100);
        Pad(b);
        Data(b, "abcdefgh");
        cases.push_back({"two resources at one offset", b, kPalmFileErrInvalid});
    }
    {
        Bytes b = Header(0, 2);
        Record(b, 0, kPalmRecAttrDeleted, 1);
        Record(b, 96, 0, 2);
        Pad(b);
        Data(b, "rec");
        cases.push_back({"deleted record at offset 0", b, kPalmFileOK});
    }
    {
        Bytes b = Header(0, 1);
        Record(b, 0, 0, 1);
        Pad(b);
        cases.push_back({"live record at offset 0", b, kPalmFileErrInvalid});
    }
    {
        Bytes b = Header(kPalmAttrResDB, 1, 90);
        Resource(b, "Tbmp", 1, 93);
        Pad(b);
        Data(b, "APPres");
        cases.push_back({"app block at header end", b, kPalmFileOK});
    }
    {
        Bytes b = Header(kPalmAttrResDB, 1, 91);
        Resource(b, "Tbmp", 1, 93);
        Pad(b);
        Data(b, "APPres");
        cases.push_back({"app block off the header end", b, kPalmFileErrInvalid});
    }
    {
        Bytes b = Header(kPalmAttrResDB, 1, 90);
        Resource(b, "Tbmp", 1, 90);
        Pad(b);
        Data(b, "APPres");
        cases.push_back({"resource on the app block", b, kPalmFileErrInvalid});
    }
    {
        Bytes b = Header(0, 0, 0, 82);
        Pad(b);
        Data(b, "SORT");
        cases.push_back({"sort block past header end without app block", b, kPalmFileErrInvalid});
    }
    {
        Bytes b = Header(0, 0, 80, 83);
        Pad(b);
        Data(b, "APPSORT");
        cases.push_back({"app and sort blocks", b, kPalmFileOK});
    }
    for (const Case& c : cases) {
        Opened db(c.bytes);
        EXPECT_EQ(db.result, c.expected) << c.what;
        EXPECT_EQ(db.handle != nullptr, c.expected == kPalmFileOK) << c.what;
    }
}

TEST(PalmFile, ReadsHeaderEntriesAndData) {
    Bytes b = Header(kPalmAttrResDB, 3, 110);
    Resource(b, "Tbmp", 1000, 113);
    Resource(b, "tAIN", 1000, 117);
    Resource(b, "Tbmp", 1001, 120);
    Pad(b);
    Data(b, "APP");  // 110..112
    Data(b, "bmp1"); // 113..116
    Data(b, "nam");  // 117..119
    Data(b, "last-to-the-end");
    Opened db(b);
    ASSERT_EQ(db.result, kPalmFileOK);

    PalmFileDBInfo info;
    ASSERT_EQ(PalmFileInfo(db.handle, &info), kPalmFileOK);
    EXPECT_STREQ(info.name, "KevIcons");
    EXPECT_EQ(info.fileKind, kPalmFileResourceDB);
    EXPECT_EQ(info.numEntries, 3);
    EXPECT_EQ(info.version, 3);
    EXPECT_EQ(info.creationDate, 0u); // top bit set
    EXPECT_EQ(info.modificationDate, 1000u);
    EXPECT_EQ(info.uniqueIDSeed, 42u);

    std::uint32_t appSize = 0;
    const std::uint8_t* data = nullptr;
    ASSERT_EQ(PalmFileAppBlockRead(db.handle, &appSize, &data), kPalmFileOK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), appSize), "APP");
    std::uint32_t sortSize = 9;
    EXPECT_EQ(PalmFileSortBlockInfo(db.handle, &sortSize), kPalmFileOK);
    EXPECT_EQ(sortSize, 0u);

    const char* expected[] = {"bmp1", "nam", "last-to-the-end"};
    for (std::uint16_t i = 0; i < 3; ++i) {
        PalmFileRscInfoType rsc;
        ASSERT_EQ(PalmFileRscRead(db.handle, i, &rsc, &data), kPalmFileOK);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), rsc.size), expected[i]);
    }
    int index = 0;
    EXPECT_EQ(PalmFileRscFind(db.handle, PalmFourCC('T', 'b', 'm', 'p'), 1001, &index), kPalmFileOK);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(PalmFileRscFind(db.handle, PalmFourCC('T', 'b', 'm', 'p'), 7, &index), kPalmFileErrNotFound);
    EXPECT_EQ(index, -1);

    // Caller errors are refused, not acted on.
    EXPECT_EQ(PalmFileRscInfo(db.handle, 3, nullptr), kPalmFileErrRscIndex);
    EXPECT_EQ(PalmFileRecInfo(db.handle, 0, nullptr), kPalmFileErrWrongOrder);
    EXPECT_EQ(PalmFileRscAppend(db.handle, PalmFileRscInfoType{4, 1, 1}, "abcd"), kPalmFileErrWrongMode);
    EXPECT_EQ(PalmFileInfo(nullptr, &info), kPalmFileErrBadCall);

    // The data of a read lives in the handle's buffer until the next read.
    const std::uint8_t* first = nullptr;
    const std::uint8_t* second = nullptr;
    ASSERT_EQ(PalmFileRscRead(db.handle, 0, nullptr, &first), kPalmFileOK);
    ASSERT_EQ(PalmFileRscRead(db.handle, 1, nullptr, &second), kPalmFileOK);
    EXPECT_EQ(first, second);
}

TEST(PalmFile, DeletedRecordHasSizeZeroAndCountsAsEmpty) {
    Bytes b = Header(0, 2);
    Record(b, 0, kPalmRecAttrDeleted, 0x010203);
    Record(b, 96, 0x40, 7);
    Pad(b);
    Data(b, "record");
    Opened db(b);
    ASSERT_EQ(db.result, kPalmFileOK);
    PalmFileRecInfoType rec;
    ASSERT_EQ(PalmFileRecInfo(db.handle, 0, &rec), kPalmFileOK);
    EXPECT_EQ(rec.size, 0u);
    EXPECT_EQ(rec.uniqueID, 0x010203u);
    const std::uint8_t* data = nullptr;
    ASSERT_EQ(PalmFileRecRead(db.handle, 1, &rec, &data), kPalmFileOK);
    EXPECT_EQ(rec.size, 6u);
    EXPECT_EQ(rec.attributes, 0x40);
    EXPECT_EQ(PalmFileRecInfo(db.handle, 2, &rec), kPalmFileErrRecIndex);

    PalmFileSizeInfoType size;
    ASSERT_EQ(PalmFileSizeInfo(db.handle, 64, &size), kPalmFileOK);
    EXPECT_EQ(size.entries, 2u);
    EXPECT_EQ(size.emptyRecords, 1u);
    // header 96 -> 128 + 8, record 6 -> 64 + 8 + its 8-byte entry
    EXPECT_EQ(size.deviceBytes, 136u + 72u + 8u);
}

class PalmFileWrite : public ::testing::Test {
protected:
    const kvtest::TestTempDir tmp{"kvpalm"};
    const std::string dir = tmp.path().string();
};

TEST_F(PalmFileWrite, ResourceDatabaseRoundTrip) {
    PalmFileCreateInfo ci;
    ci.path = dir + "/icons.pdb";
    ci.name = "Icons";
    ci.attributes = kPalmAttrResDB;
    ci.type = PalmFourCC('D', 'A', 'T', 'A');
    ci.creator = PalmFourCC('K', 'v', 'r', 'l');
    ci.numEntries = 2;
    PalmFileHandle h = nullptr;
    ASSERT_EQ(PalmFileCreate(ci, &h), kPalmFileOK);
    PalmFileHandle second = nullptr;
    EXPECT_EQ(PalmFileCreate(ci, &second), kPalmFileErrCreate) << "an existing file is never replaced";
    ASSERT_EQ(PalmFileAppBlockAppend(h, "app", 3), kPalmFileOK);
    ASSERT_EQ(PalmFileRscAppend(h, PalmFileRscInfoType{5, PalmFourCC('T', 'b', 'm', 'p'), 300}, "first"),
              kPalmFileOK);
    EXPECT_EQ(PalmFileAppBlockAppend(h, "late", 4), kPalmFileErrWrongOrder);
    EXPECT_EQ(PalmFileRscAppend(h, PalmFileRscInfoType{0, 1, 1}, ""), kPalmFileErrBadCall);
    ASSERT_EQ(PalmFileRscAppend(h, PalmFileRscInfoType{6, PalmFourCC('T', 'b', 'm', 'p'), 301}, "second"),
              kPalmFileOK);
    EXPECT_EQ(PalmFileRscAppend(h, PalmFileRscInfoType{1, 1, 1}, "x"), kPalmFileErrWrongOrder)
        << "one too many";
    ASSERT_EQ(PalmFileCommit(h), kPalmFileOK);

    ASSERT_EQ(PalmFileOpen(ci.path, &h), kPalmFileOK);
    PalmFileDBInfo info;
    ASSERT_EQ(PalmFileInfo(h, &info), kPalmFileOK);
    EXPECT_STREQ(info.name, "Icons");
    EXPECT_EQ(info.localPath, ci.path);
    EXPECT_EQ(info.numEntries, 2);
    std::uint32_t appSize = 0;
    EXPECT_EQ(PalmFileAppBlockInfo(h, &appSize), kPalmFileOK);
    EXPECT_EQ(appSize, 3u);
    PalmFileRscInfoType rsc;
    const std::uint8_t* data = nullptr;
    ASSERT_EQ(PalmFileRscRead(h, 1, &rsc, &data), kPalmFileOK);
    EXPECT_EQ(rsc.id, 301);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), rsc.size), "second");
    EXPECT_EQ(PalmFileClose(h), kPalmFileOK);
}

TEST_F(PalmFileWrite, UnfinishedDatabaseIsNotLeftBehind) {
    PalmFileCreateInfo ci;
    ci.path = dir + "/partial.pdb";
    ci.name = "Partial";
    ci.type = 1;
    ci.creator = 2;
    ci.numEntries = 2;
    PalmFileHandle h = nullptr;
    ASSERT_EQ(PalmFileCreate(ci, &h), kPalmFileOK);
    ASSERT_EQ(PalmFileRecAppend(h, PalmFileRecInfoType{3, 0, 1}, "abc"), kPalmFileOK);
    EXPECT_EQ(PalmFileCommit(h), kPalmFileErrWrongOrder);
    EXPECT_FALSE(std::filesystem::exists(ci.path));

    ASSERT_EQ(PalmFileCreate(ci, &h), kPalmFileOK);
    EXPECT_EQ(PalmFileAbort(h), kPalmFileOK);
    EXPECT_FALSE(std::filesystem::exists(ci.path));

    ci.name = std::string(32, 'n');
    EXPECT_EQ(PalmFileCreate(ci, &h), kPalmFileErrBadCall);
    EXPECT_FALSE(std::filesystem::exists(ci.path));
    EXPECT_EQ(PalmFileOpen(dir + "/missing.pdb", &h), kPalmFileErrOpen);
    EXPECT_EQ(PalmFileOpen(dir, &h), kPalmFileErrOpen) << "a folder is not a database";
}

TEST_F(PalmFileWrite, FileToStreamDatabaseSplitsIntoPieces) {
    std::string content(4096 * 2 + 100, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    std::FILE* source = fmemopen(content.data(), content.size(), "rb");
    ASSERT_NE(source, nullptr);
    PalmFileCreateInfo ci;
    ci.path = dir + "/stream.pdb";
    ci.name = "Stream";
    ci.type = PalmFourCC('D', 'A', 'T', 'A');
    ci.creator = PalmFourCC('K', 'v', 'r', 'l');
    ASSERT_EQ(PalmFileFileToStreamPDB(source, ci), kPalmFileOK);
    std::fclose(source);

    PalmFileHandle h = nullptr;
    ASSERT_EQ(PalmFileOpen(ci.path, &h), kPalmFileOK);
    PalmFileDBInfo info;
    ASSERT_EQ(PalmFileInfo(h, &info), kPalmFileOK);
    EXPECT_EQ(info.attributes, kPalmAttrStream);
    EXPECT_EQ(info.version, 1);
    ASSERT_EQ(info.numEntries, 3);
    std::string joined;
    for (std::uint16_t i = 0; i < 3; ++i) {
        PalmFileRecInfoType rec;
        const std::uint8_t* data = nullptr;
        ASSERT_EQ(PalmFileRecRead(h, i, &rec, &data), kPalmFileOK);
        EXPECT_EQ(rec.uniqueID, i + 1u);
        ASSERT_GE(rec.size, 8u);
        ASSERT_EQ(std::memcmp(data, "DBLK", 4), 0);
        const std::uint32_t n = (std::uint32_t(data[4]) << 24) | (std::uint32_t(data[5]) << 16) |
                                (std::uint32_t(data[6]) << 8) | data[7];
        ASSERT_EQ(n + 8, rec.size);
        joined.append(reinterpret_cast<const char*>(data + 8), n);
    }
    EXPECT_EQ(joined, content);
    PalmFileClose(h);
}
