#include "core/TextParser.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace kv;
using namespace std::string_literals;

namespace {
// Position as an offset into the original text.
std::size_t Offset(std::string_view text, std::string_view rest) {
    return static_cast<std::size_t>(rest.data() - text.data());
}
} // namespace

TEST(TextParser, ReadsFields) {
    struct Case {
        std::string text;
        std::string field;
        std::string rest;
    };
    const Case cases[] = {
        {"a,b", "a", "b"},
        {"  a ,  \t b", "a ", "b"},                  // blanks after the comma are skipped
        {"\"x,\ry\"\"z\",next", "x,\ry\"z", "next"}, // quoted comma, CR and doubled quote
        {"a\vb\nc,d", "a\rb", "\nc,d"},       // unquoted: VT becomes CR, LF ends the field (not copied)
        {"\"a\vb\nc\",d", "a\rbc", "d"},      // inside quotes LF is dropped
        {"last\r\nnext", "last", "\r\nnext"}, // a line end ends the field, not consumed
        {"\r\nsecond,x", "second", "x"},      // a line end before the field is skipped
        {"a\"\"b,c", "a\"b", "c"},            // doubled quote outside quotes
        {"\"ab\"xcd,e", "abcd", "e"},         // the character after a closing quote is dropped
        {"ab\"c,d", "ab", "d"},               // a stray quote and the character after it go
        {"\"open, never closed", "open, never closed", ""}, // the end of the text ends the field
        {"\"\"", "", ""},
        {"", "", ""},
        {"a\0b,c"s, "a", "\0b,c"s}, // NUL ends the text
    };
    for (const Case& c : cases) {
        std::string field = "junk";
        std::string_view rest = GetNextField(c.text, field);
        EXPECT_EQ(field, c.field) << c.text;
        EXPECT_EQ(std::string(rest), c.rest) << c.text;
    }
}

TEST(TextParser, WrittenFieldsReadBack) {
    const std::pair<std::string, bool> cases[] = {
        {"plain", false},      {"a,b", false},        {"say \"hi\"", true},
        {"two\rlines", true},  {"two\rlines", false}, {"", false},
        {" x\r\"y\",z", true}, {" x\ry", true},       {"\rx", true},
    };
    for (auto [text, convert] : cases) {
        std::string out;
        WriteField(out, text, false, convert);
        WriteField(out, "end", true, convert);
        std::string a, b;
        std::string_view rest = GetNextField(GetNextField(out, a), b);
        EXPECT_EQ(a, text) << out;
        EXPECT_EQ(b, "end") << out;
        EXPECT_EQ(std::string(rest), "\r") << out;
    }
    std::string out;
    WriteField(out, "q\"\r\n", true, true);
    EXPECT_EQ(out, "\"q\"\"\v\"\r");
    out.clear();
    WriteField(out, "x\ry", false, true); // CR only: written bare, as VT
    EXPECT_EQ(out, "x\vy,");
}

TEST(TextParser, ReadsLines) {
    std::string line = "old";
    const std::string text = "\r\n\r\nabc";
    std::string_view rest = GetNextLine(text, line, 80);
    EXPECT_EQ(line, "abc");
    EXPECT_EQ(Offset(text, rest), text.size());
    line = "kept";
    std::string_view again = GetNextLine(rest, line, 80);
    EXPECT_EQ(again.data(), rest.data());
    EXPECT_EQ(line, "kept");

    const std::string lines = "first line\rsecond\n\nthird\r\n";
    rest = GetNextLine(lines, line, 5);
    EXPECT_EQ(line, "first"); // cut at max, position after the whole line
    EXPECT_EQ(std::string(rest), "second\n\nthird\r\n");
    rest = GetNextLine(rest, line, 80);
    EXPECT_EQ(line, "second");
    rest = GetNextLine(rest, line, 80);
    EXPECT_EQ(line, "third");
    EXPECT_TRUE(rest.empty());

    rest = GetNextLine("\r\n\n", line, 80); // only empty lines
    EXPECT_EQ(line, "");
    EXPECT_TRUE(rest.empty());
}

TEST(TextParser, ReadsHexBytes) {
    struct Case {
        std::string text;
        std::vector<std::uint8_t> bytes;
        std::string rest;
    };
    const Case cases[] = {
        {"0A1B,next", {0x0A, 0x1B}, "next"},
        {"0a,x", {}, ",x"}, // lower case is no hexadecimal digit; it is consumed
        {" \r\nFF00", {0xFF, 0x00}, ""},
        {"ABC", {0xAB}, ""}, // a lone last digit gives no byte
        {"AB\rX", {0xAB}, "X"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes{9, 9};
        std::string_view rest = ReadHexBytes(c.text, bytes);
        EXPECT_EQ(bytes, c.bytes) << c.text;
        EXPECT_EQ(std::string(rest), c.rest) << c.text;
    }

    std::uint8_t small[2] = {};
    std::size_t count = 0;
    std::string_view rest = ReadHexBytes("010203,", small, count);
    EXPECT_EQ(count, 3u); // more than the buffer holds: reported, not cut silently
    EXPECT_EQ(small[0], 1);
    EXPECT_EQ(small[1], 2);
    EXPECT_TRUE(rest.empty());

    std::string out;
    const std::uint8_t bytes[] = {0x00, 0x0A, 0xBC, 0xFF};
    WriteHexBytes(out, bytes, true);
    EXPECT_EQ(out, "000ABCFF,");
}

TEST(TextParser, ReadsNumbersBooleansAndValues) {
    std::string_view rest = "42,-7,\"12abc\",99999999999,-99999999999,T,False,x,1.5,";
    int n = 0;
    rest = ReadNumber(rest, n);
    EXPECT_EQ(n, 42);
    rest = ReadNumber(rest, n);
    EXPECT_EQ(n, -7);
    rest = ReadNumber(rest, n);
    EXPECT_EQ(n, 12);
    rest = ReadNumber(rest, n);
    EXPECT_EQ(n, INT_MAX);
    rest = ReadNumber(rest, n);
    EXPECT_EQ(n, INT_MIN);
    bool b = false;
    rest = ReadBool(rest, b);
    EXPECT_TRUE(b);
    rest = ReadBool(rest, b);
    EXPECT_FALSE(b);
    rest = ReadBool(rest, b);
    EXPECT_FALSE(b);
    SValue v = 0;
    rest = ReadSValue(rest, v);
    EXPECT_EQ(v, 150);
    EXPECT_TRUE(rest.empty());

    std::string out;
    WriteBool(out, true, true);
    WriteNumber(out, -12, true);
    WriteSValue(out, 123, false);
    WriteNewLine(out);
    EXPECT_EQ(out, "T,-12,1.23\r");
}

TEST(TextParser, OtherLayoutsAndSkipping) {
    std::string field;
    std::string_view rest = GetNextField1Password("  user\tpass<END>more\r\n", field, "");
    EXPECT_EQ(field, "user");
    rest = GetNextField1Password(rest, field, "<END>");
    EXPECT_EQ(field, "pass");
    EXPECT_EQ(std::string(rest), "<END>more\r\n");

    rest = GetNextSpecialField("\r\n a\nb\rc,d|e", field, "|");
    EXPECT_EQ(field, "ab\rc");
    rest = GetNextSpecialField(rest, field, "|");
    EXPECT_EQ(field, "d");
    EXPECT_EQ(std::string(rest), "|e");

    auto next = GetNextStr("key=value", field, 80, '=');
    ASSERT_TRUE(next);
    EXPECT_EQ(field, "key");
    EXPECT_EQ(std::string(*next), "value");
    EXPECT_FALSE(GetNextStr("novalue", field, 3, '='));
    EXPECT_EQ(field, "nov");

    EXPECT_EQ(std::string(SkipWhiteSp(" \t\r\nx", true)), "\r\nx");
    EXPECT_EQ(std::string(SkipWhiteSp(" \t\r\nx", false)), "x");
    EXPECT_EQ(std::string(SkipLine("abc\r\n\r\ndef")), "def");
    EXPECT_EQ(std::string(SkipToNextRecord(" \r\nab#c", '#')), "#c");
    EXPECT_EQ(std::string(SkipToNextRecord(" \r\nab#c", '\0')), "ab#c");
    EXPECT_EQ(std::string(GetNextToken("abc  def")), "  def");
    EXPECT_EQ(std::string(GetNextToken("  def")), "def");
    std::string token;
    EXPECT_EQ(std::string(GetNextToken("abc  def ghi", token)), "def ghi");
    EXPECT_EQ(token, "def");

    std::string buffer = "\r\n\t inner  text \r";
    TrimBuffer(buffer);
    EXPECT_EQ(buffer, "inner  text");
    buffer = " \r\n";
    TrimBuffer(buffer);
    EXPECT_EQ(buffer, "");
}

TEST(TextParser, ClassifiesText) {
    EXPECT_TRUE(IsTextFile("abc\r\n\t\f\v\x1D\xFF"));
    EXPECT_FALSE(IsTextFile("abc\x01"));
    EXPECT_FALSE(IsTextFile("a\0b"s));
    EXPECT_TRUE(HasHeader("Kevrolin Export File\r", "Kevrolin Export"));
    EXPECT_FALSE(HasHeader("Kev", "Kevrolin"));
    EXPECT_TRUE(IsLineEmpty("\rx"));
    EXPECT_TRUE(IsLineEmpty(""));
    EXPECT_FALSE(IsLineEmpty(" x"));
    // ASCII classes whatever the locale: 0xA0 is no white space.
    EXPECT_FALSE(IsWhiteSp('\xA0'));
    EXPECT_TRUE(IsWhiteSp('\v'));
}
