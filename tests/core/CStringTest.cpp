#include "core/CString.h"
#include "core/CStringArray.h"
#include "core/MacRoman.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kv;

TEST(MacRoman, EveryByteRoundTripsThroughUnicode) {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        EXPECT_EQ(UnicodeToMacRoman(MacRomanToUnicode(byte)), byte) << b;
    }
    EXPECT_EQ(MacRomanToUnicode(0xDB), U'\u20AC'); // euro form of the set
    EXPECT_EQ(MacRomanToUnicode(0xCA), U'\u00A0');
    EXPECT_FALSE(UnicodeToMacRoman(U'\u0416'));
    EXPECT_FALSE(UnicodeToMacRoman(U'\U0001F600'));
}

TEST(CString, TrimRemovesOnlyOuterWhiteSpace) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {" inner  text \r", "inner  text"},
        {"\t\r\n ", ""},
        {"", ""},
        {"x", "x"},
        {"\n\na\tb\n", "a\tb"},
        // Non-breaking space and vertical tab are not trimmed.
        {"\xCA"
         "a\v",
         "\xCA"
         "a\v"}};
    for (const auto& [in, out] : cases) {
        CString s(in);
        s.TrimLeft();
        s.TrimRight();
        EXPECT_STREQ(s, out) << in;
        EXPECT_EQ(s.GetLength(), std::string_view(out).size());
    }
}

TEST(CString, CuttingAndRemovingStayInsideTheText) {
    CString s("abcdef");
    s.ReleaseBuffer(-1);
    EXPECT_STREQ(s, "abcdef");
    s.ReleaseBuffer(100);
    EXPECT_STREQ(s, "abcdef");
    s.Remove(1, 2);
    EXPECT_STREQ(s, "adef");
    s.Remove(2, 100);
    EXPECT_STREQ(s, "ad");
    s.Remove(5, 1);
    EXPECT_STREQ(s, "ad");
    EXPECT_STREQ(s.GetBufferSetLength(1), "a");
    EXPECT_EQ(s.GetAt(0), 'a');
    EXPECT_EQ(s.GetAt(1), '\0');
    EXPECT_EQ(s.GetAt(1000), '\0');
    s.ReleaseBuffer(0);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_STREQ(s, "");
}

TEST(CString, AssignAppendAndCompare) {
    CString s;
    s.Assign("abcdef", 3);
    EXPECT_STREQ(s, "abc");
    s.Assign("ab", 10); // stops at the NUL
    EXPECT_STREQ(s, "ab");
    s.Assign(nullptr);
    EXPECT_TRUE(s.IsEmpty());

    s = "Pass";
    CString t(" word");
    s += t;
    s += "!";
    s += static_cast<const char*>(nullptr);
    EXPECT_STREQ(s, "Pass word!");
    EXPECT_EQ(s.GetLength(), 10u);

    EXPECT_EQ(s.Compare("Pass word!"), 0);
    EXPECT_LT(s.Compare("Pass wordz"), 0);
    EXPECT_GT(s.Compare("Pass"), 0);
    EXPECT_EQ(s.CompareNoCase("pASS WORD!"), 0);
    EXPECT_GT(s.CompareNoCase(nullptr), 0);
    // Bytes compare unsigned, and only ASCII letters fold.
    EXPECT_LT(CString("a").Compare("\x80"), 0);
    EXPECT_NE(CString("\x80").CompareNoCase("\x8A"), 0);

    // Text taken from the string itself.
    s = "abc";
    s += s;
    EXPECT_STREQ(s, "abcabc");
    s = s.GetBuffer() + 3;
    EXPECT_STREQ(s, "abc");
    s += static_cast<const char*>(s);
    EXPECT_STREQ(s, "abcabc");

    CString copy(s);
    CString moved(std::move(copy));
    EXPECT_STREQ(moved, "abcabc");
}

TEST(CString, ConvertsBetweenUtf16AndMacRoman) {
    CString s;
    const std::u16string text = u"Caf\u00E9 \u20AC\u2206";
    s.AssignUniChar(text.data(), text.size());
    EXPECT_EQ(std::string(s.View()), "Caf\x8E \xDB\xC6");
    EXPECT_EQ(std::u16string(s.GetUniCharPtr()), text);

    // Characters the set lacks become one "?" each, a surrogate pair included.
    const std::u16string other = u"\u0416\U0001F600x";
    s.AppendUniChar(other.data(), other.size());
    EXPECT_EQ(std::string(s.View()), "Caf\x8E \xDB\xC6??x");
    EXPECT_EQ(s.GetLength(), 10u);

    // The UTF-16 form follows changes.
    s.Assign("\xA5");
    EXPECT_EQ(std::u16string(s.GetUniCharPtr()), u"\u2022");
    s.GetBuffer()[0] = 'z';
    EXPECT_EQ(std::u16string(s.GetUniCharPtr()), u"z");
}

TEST(CStringArray, AddGetAndBounds) {
    CStringArray a;
    EXPECT_EQ(a.GetSize(), 0u);
    EXPECT_EQ(a.GetAt(0), nullptr);
    EXPECT_TRUE(a.Add("one"));
    EXPECT_TRUE(a.Add(nullptr));
    EXPECT_TRUE(a.Add("three"));
    ASSERT_EQ(a.GetSize(), 3u);
    EXPECT_STREQ(a.GetAt(0), "one");
    EXPECT_STREQ(a.GetAt(1), "");
    EXPECT_STREQ(a.GetAt(2), "three");
    EXPECT_EQ(a.GetAt(3), nullptr);
    EXPECT_EQ(a.GetAt(static_cast<std::size_t>(-1)), nullptr);

    const std::vector<std::uint8_t> table(a.Table().begin(), a.Table().end());
    EXPECT_FALSE(a.SetAt(3, "x"));
    EXPECT_FALSE(a.SetAt(static_cast<std::size_t>(-1), "x"));
    EXPECT_EQ(std::vector<std::uint8_t>(a.Table().begin(), a.Table().end()), table);
}

TEST(CStringArray, SetAtMovesLaterStringsAndKeepsOrder) {
    CStringArray a;
    for (const char* s : {"a", "bb", "ccc", "dddd"})
        a.Add(s);
    ASSERT_TRUE(a.SetAt(1, "a much longer text"));
    ASSERT_TRUE(a.SetAt(2, nullptr));
    ASSERT_TRUE(a.SetAt(0, a.GetAt(3))); // text from the array itself
    const std::string expected("dddd\0a much longer text\0\0dddd\0", 30);
    EXPECT_EQ(std::string(a.Table().begin(), a.Table().end()), expected);
    EXPECT_STREQ(a.GetAt(1), "a much longer text");
    EXPECT_STREQ(a.GetAt(3), "dddd");
    EXPECT_EQ(a.GetSize(), 4u);

    // Through the base interface, as the format readers use it.
    CStringArray& base = a;
    EXPECT_TRUE(base.SetAt(1, "b"));
    EXPECT_STREQ(base.GetAt(2), "");
    EXPECT_STREQ(base.GetAt(3), "dddd");
}

TEST(CStringArray, RefusesToPassTheTableLimit) {
    CStringArray a;
    const std::string big(65535 - 4, 'x');
    ASSERT_TRUE(a.Add(big.c_str())); // 65,532 bytes
    EXPECT_TRUE(a.Add("ab"));        // 65,535
    EXPECT_FALSE(a.Add(""));
    EXPECT_FALSE(a.SetAt(1, "abc"));
    EXPECT_EQ(a.GetSize(), 2u);
    EXPECT_STREQ(a.GetAt(1), "ab");
    EXPECT_TRUE(a.SetAt(1, "a"));
    EXPECT_TRUE(a.Add(""));
    EXPECT_EQ(a.Table().size(), 65535u);
}
