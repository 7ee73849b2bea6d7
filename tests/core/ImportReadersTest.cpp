#include "core/ImportReaders.h"

#include "ExchangeTestHelpers.h"

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;
using Strings = std::vector<std::string>;

TEST(ImportReaders, GetFileType) {
    struct Case {
        std::string text;
        EFileType kind;
    };
    const Case cases[] = {
        {"Kevrolin kVX File -v1.0\rF\r", kFileTypeKVX1},
        {"Kevrolin kVX File -v2.0\r", kFileTypeKVX2},
        {"Kevrolin kVX File -v3.0\r", kFileTypeKVX3},
        {"Kevrolin kVX File -v4.0\r", kFileTypeKVX4},
        {"Kevrolin kVX File -v9.0\r", kFileTypeKVXUnknown},
        {"Kevrolin kVX File", kFileTypeKVXUnknown},
        {"Kevrolin kVX", kFileTypeOtherText},
        {"Kevrolin Export File\r", kFileTypePlain},
        {"CryptInfo Export\r", kFileTypeCryptInfo},
        {"cryptinfo export\r", kFileTypeOtherText},
        {"#Yaps Data\n", kFileTypeYAPS},
        {"Mobile AM Export:\n", kFileTypeMobileAM},
        {"Title\tUser\r\n\v\f\x1d", kFileTypeOtherText},
        {"", kFileTypeOtherText},
        {"CryptInfo Export\r\x01", kFileTypeNotText},
        {std::string("Kevrolin kVX File -v3.0\r\0", 25), kFileTypeNotText},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetFileType(c.text), c.kind) << c.text;
}

namespace {

using Reader = std::string_view (*)(std::string_view, ExchangeLine&);

// Every record the reader yields, until it stops moving or the text ends.
std::vector<Strings> ReadAll(Reader reader, std::string_view text) {
    std::vector<Strings> records;
    for (int guard = 0; guard < 100; ++guard) {
        ExchangeLine line;
        auto rest = reader(text, line);
        auto entries = Entries(line.fields);
        if (entries.size() < 2 && rest.empty())
            break;
        records.push_back(entries);
        if (rest.size() == text.size())
            break;
        text = rest;
    }
    return records;
}

} // namespace

TEST(ImportReaders, ForeignExportsGiveTheirEntryArrays) {
    const std::string longType(40, 'T');
    struct Case {
        const char* name;
        Reader reader;
        std::string text;
        std::vector<Strings> records;
    };
    const Case cases[] = {
        {"CryptInfo: six labels and a note; a continued note; records split by a blank line",
         ProcessCryptinfoRecord,
         "CryptInfo Export\r\nTitle: Bank\r\nUser: joe\r\nPassword: pw\r\nURL: http://x\r\nPIN: 1234\r\n"
         "Extra: six\r\nNote: first\r\ncontinued\r\nagain\r\n\r\nTitle: Second\r\nNote: n2\r\n",
         {{"", "Bank", "joe", "pw", "http://x", "1234", "six", "firstcontinued\ragain"},
          {"", "Second", "", "", "", "", "", "n2"}}},
        {"TopSecret: column 1 is Field 1, column 2 the seventh entry, column 3 the type",
         ProcessTopSecretRecord,
         "acct1,pw1,Bank,dropped\r\nacct2\r\n\x01",
         // read without the text test: a control character is just text
         {{"Bank", "acct1", "", "", "", "", "", "pw1"},
          {"", "acct2", "", "", "", "", "", ""},
          {"", "\x01", "", "", "", "", "", ""}}},
        {"YAPS: an empty entry before the seventh field; records split by #",
         ProcessYAPSRecord,
         "#Yaps Data\n#\nWeb, site,user,pass,url,x,seventh,eighth\n#\nBank,acct\n",
         {{"Web", "site", "user", "pass", "url", "x", "", "seventh", "eighth"}, {"Bank", "acct"}}},
        {"Mobile AM: continuation lines keep their breaks; later records lose their first line",
         ProcessMobileSafeRecord,
         "Mobile AM Export:\nName: a\nPass: b\nmore\nlines\n\nEntry: Two\nName: c\n",
         {{"", "a", "b\rmore\rlines"}, {"", "c"}}},
        {"Mobile AM: an empty line ends a value, so a title line is never glued onto it",
         ProcessMobileSafeRecord,
         "Mobile AM Export:\nName: a\nPass: b\n\nSecond\nName: c\n\nThird\nName: e\n",
         {{"", "a", "b"}, {"", "c"}, {"", "e"}}},
        {"eWallet: card type as type, Label lines skipped, notes to the next card",
         ProcessEWalletRecord,
         "Category: Cards\r\n\r\nCard Name: Visa\r\nCard Type: Credit Card\r\nNumber: 4111\r\nLabel: "
         "custom\r\n"
         "Expiry: 12/25\r\nNotes: call bank\r\nline two\r\n\r\nCard Name: Library\r\nCard Type: " +
             longType + "\r\nNumber: 42\r\nCategory: Other\r\nCard Name: Gym\r\n",
         {{"Credit Card", "Visa", "4111", "12/25", "", "", "", "", "", "", "", "call bank\rline two"},
          {longType.substr(0, 32), "Library", "42"},
          {"", "Gym"}}},
        {"1Password: nine fields, the rest of the line as note; blank lines between records",
         Process1Password,
         "Category Logins\nTitle\tUser\tPass\n a\tb\tc\td\te\tf\tg\th\ti\tj\tk # tail\n\nshort1\tshort2\n",
         {{"", "a", "b", "c", "d", "e", "f", "g", "h", "i", "", "j\tk # tail"},
          {"", "short1", "short2", "", "", "", "", "", "", "", "", ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadAll(c.reader, c.text), c.records) << c.name;
}

TEST(ImportReaders, MobileAMWithoutHeaderDropsTheFirstLine) {
    ExchangeLine line;
    ProcessMobileSafeRecord("Heading\nName: a\n", line);
    EXPECT_EQ(Entries(line.fields), (Strings{"", "a"}));
}
