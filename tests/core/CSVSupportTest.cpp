#include "core/CSVSupport.h"

#include "ExchangeTestHelpers.h"
#include "core/TextParser.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kv;
using namespace kvtest;

namespace {

struct Key {
    BLOWFISH_CTX ctx;
    explicit Key(const char* password) { Blowfish_Init(&ctx, password, std::strlen(password)); }
    ~Key() { Blowfish_Wipe(&ctx); }
};

std::string Csv(std::string_view text) {
    std::string out;
    FormatCSVField(text, out);
    return out;
}

} // namespace

TEST(CSVSupport, QuotesWhatTheReaderWouldOtherwiseChange) {
    struct Case {
        std::string text, written;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\rbreak", "\"line\rbreak\""},
        {"\n", ""}, // LF is dropped
        {"a\nb", "ab"},
        {" secret", "\" secret\""}, // leading blank would be skipped by the reader
        {"secret\t", "\"secret\t\""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Csv(c.text), c.written) << c.text;
        // Whatever was written reads back as the text without its LFs.
        std::string field;
        std::string expected = c.text;
        std::erase(expected, '\n');
        GetNextField(Csv(c.text) + ",", field);
        EXPECT_EQ(field, expected) << c.text;
    }
    std::string longText(10000, 'x');
    longText += ",end";
    EXPECT_EQ(Csv(longText).size(), longText.size() + 2); // nothing cut at 4,095
}

TEST(CSVSupport, ProtectedFieldsArePaddedUpperCaseHex) {
    Key key("pw");
    struct Case {
        std::string text;
        std::size_t digits;
    };
    const Case cases[] = {{"", 16}, {"1234567", 16}, {"12345678", 32}, {std::string(100, 'z'), 208}};
    for (const auto& c : cases) {
        std::string out;
        WriteFieldString(out, &key.ctx, c.text);
        EXPECT_EQ(out.size(), c.digits);
        EXPECT_EQ(out.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    }
}

TEST(CSVSupport, PasswordLineAndProcessKVXInfo) {
    Key right("open sesame"), wrong("open sesamf");
    std::string plain, locked;
    WriteHeader(kFileTypeKVX3, plain, nullptr);
    WriteHeader(kFileTypeKVX4, locked, &right.ctx);
    EXPECT_EQ(plain, "Kevrolin kVX File -v3.0\rF\r");
    ASSERT_EQ(locked.size(), std::string("Kevrolin kVX File -v4.0\rT,\r").size() + 80);
    EXPECT_EQ(locked.substr(0, 26), "Kevrolin kVX File -v4.0\rT,");

    EXPECT_EQ(ProcessKVXInfo(plain, nullptr), 0);
    EXPECT_EQ(ProcessKVXInfo(plain, &wrong.ctx), 0);
    EXPECT_EQ(ProcessKVXInfo(locked, nullptr), 1);
    EXPECT_EQ(ProcessKVXInfo(locked, &wrong.ctx), 1);
    EXPECT_EQ(ProcessKVXInfo(locked, &right.ctx), 0);
    EXPECT_EQ(ProcessKVXInfo("Kevrolin Export File\r", &right.ctx), -1);
    EXPECT_EQ(ProcessKVXInfo("Kevrolin kVX File -v4.0\rT,0011\r", &right.ctx), 1); // crib cut short
    EXPECT_TRUE(CheckForEncryption(locked));
    EXPECT_FALSE(CheckForEncryption(plain));

    std::string clip;
    WriteKVXHeader(kFileTypeKVX4, clip);
    EXPECT_EQ(clip, "Kevrolin kVX File -v4.0\rF\r");
}

namespace {

// Writes a type line and a record line of the kind, then reads them back.
void RoundTripLines(EFileType kind, const BLOWFISH_CTX* key, ExchangeLine& type, ExchangeLine& record) {
    const std::string_view typeStrings[] = {"Bank", "F1", "F2", "F3", "F4",      "F5",
                                            "F6",   "F7", "F8", "F9", "Date Mod"};
    const std::string_view fields[] = {" lead", "a,b", "q\"q", "cr\rcr",        "lf\nlf",         "f6",
                                       "f7",    "f8",  "f9",   "March 05,2024", "note\rline\nend"};
    const std::string_view labels[] = {"L1", "", "L3", "", "", "", "", "", "", "L10"};
    const std::string_view extras[] = {"file.pdf", "passkey", "1a2b"};
    std::string out;
    WriteHeader(kind, out, key);
    WriteNextKVXType(out, kind, key, typeStrings, 0x0204, 7);
    WriteNextKVXRecord(out, kind, key, fields, 0x0003, labels, "Work, home", extras, 9, false);
    std::string_view rest = GetNextRecord(kind, out, key, type);
    rest = GetNextRecord(kind, rest, key, record);
    EXPECT_TRUE(rest.empty());
}

} // namespace

TEST(CSVSupport, KVXLinesRoundTripPerVersion) {
    Key key("pw");
    for (EFileType kind : {kFileTypeKVX2, kFileTypeKVX3, kFileTypeKVX4})
        for (const BLOWFISH_CTX* k :
             {static_cast<const BLOWFISH_CTX*>(nullptr), static_cast<const BLOWFISH_CTX*>(&key.ctx)}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << (k ? " protected" : ""));
            ExchangeLine type, record;
            RoundTripLines(kind, k, type, record);
            const bool v2 = kind == kFileTypeKVX2;
            EXPECT_TRUE(type.isType);
            EXPECT_EQ(type.icon, 7);
            EXPECT_EQ(type.mask, 0x0204);
            auto typeEntries = Entries(type.fields);
            ASSERT_EQ(typeEntries.size(), v2 ? 7u : 11u);
            EXPECT_EQ(typeEntries[0], "Bank");
            EXPECT_EQ(typeEntries[6], "F6");

            EXPECT_FALSE(record.isType);
            EXPECT_EQ(record.icon, 9);
            EXPECT_EQ(record.mask, 3);
            EXPECT_EQ(std::string(record.category), "Work, home");
            auto f = Entries(record.fields);
            ASSERT_EQ(f.size(), 11u);
            // LF goes in unprotected fields; protected fields keep it, except a
            // version-3 note.
            std::vector<std::string> want = {" lead",
                                             "a,b",
                                             "q\"q",
                                             "cr\rcr",
                                             k ? "lf\nlf" : "lflf",
                                             "f6",
                                             "f7",
                                             "f8",
                                             "f9",
                                             "March 05,2024",
                                             (k && kind != kFileTypeKVX3) ? "note\rline\nend"
                                                                          : "note\rlineend"};
            if (v2)
                for (int i = 6; i < 10; ++i)
                    want[static_cast<std::size_t>(i)].clear(); // version 2 carries Fields 1 to 6 only
            EXPECT_EQ(f, want);
            auto l = Entries(record.labels);
            ASSERT_EQ(l.size(), v2 ? 6u : 10u);
            EXPECT_EQ(l[0], "L1");
            EXPECT_EQ(l[2], "L3");
            if (kind == kFileTypeKVX4)
                EXPECT_EQ(Entries(record.extras), (std::vector<std::string>{"file.pdf", "passkey", "1a2b"}));
            else
                EXPECT_EQ(record.extras.GetSize(), 0u);
        }
}

TEST(CSVSupport, ShortLinesYieldWhatWasRead) {
    ExchangeLine line;
    auto rest =
        GetNextRecord(kFileTypeKVX3, "Kevrolin kVX File -v3.0\rF\rF,3,one,two\rT,5,Name\r", nullptr, line);
    EXPECT_EQ(Entries(line.fields), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(line.mask, 0);
    EXPECT_EQ(line.icon, 3);
    GetNextRecord(kFileTypeKVX3, rest, nullptr, line);
    EXPECT_TRUE(line.isType);
    EXPECT_EQ(Entries(line.fields), (std::vector<std::string>{"Name"}));
}

TEST(CSVSupport, VersionOneRecordGetsTodaysDateAndNoCategory) {
    ScopedTZ tz(kBerlinTZ);
    ScopedClock clock(kPinnedNow);
    ExchangeLine type, record;
    std::string text = "Kevrolin kVX File -v1.0\rF\rT,4,Cards,Number,PIN\rF,4,1,2,3,4,5,6,the note\r";
    auto rest = GetNextRecord(kFileTypeKVX1, text, nullptr, type);
    GetNextRecord(kFileTypeKVX1, rest, nullptr, record);
    EXPECT_EQ(Entries(type.fields), (std::vector<std::string>{"Cards", "Number", "PIN"}));
    EXPECT_EQ(Entries(record.fields), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "", "", "",
                                                                "2024-03-05 13:00:00 +0100", "the note"}));
    EXPECT_TRUE(record.category.IsEmpty());
}

TEST(CSVSupport, PlainLinesReadTwelveColumnsAndTheCategory) {
    std::string text = "Kevrolin Export File\r"
                       "Web Logins,a,b,c,d,e,f,g,h,i,\"March 05,2024\",\"n\rn\",Cat\r"
                       "Type,1,2,3,4,5,6,7,8,9,10,11,12,13,14\r";
    ExchangeLine line;
    auto rest = ProcessKevrolinRecord(text, line);
    auto f = Entries(line.fields);
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(f[0], "Web Logins");
    EXPECT_EQ(f[10], "March 05,2024");
    EXPECT_EQ(f[11], "n\rn");
    EXPECT_EQ(std::string(line.category), "Cat");
    line = ExchangeLine();
    rest = ProcessKevrolinRecord(rest, line);
    EXPECT_EQ(std::string(line.category), "12");
    // Columns after the 13th mark the line as too wide; they never start a record of their own.
    EXPECT_TRUE(line.tooManyColumns);
    line = ExchangeLine();
    ProcessKevrolinRecord(rest, line);
    EXPECT_TRUE(Entries(line.fields).empty());

    std::string written;
    const std::string_view cols[] = {"T", " x", "a,b"};
    WriteNextRecord(written, cols, "C");
    EXPECT_EQ(written, "T,\" x\",\"a,b\",C\r");
}
