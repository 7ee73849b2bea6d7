#include "core/CharTranslation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

using namespace kv;

namespace {
std::string AllBytes() {
    std::string s(256, '\0');
    for (int i = 0; i < 256; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>(i);
    return s;
}
} // namespace

TEST(CharTranslation, EveryByteSurvivesBothRoundTrips) {
    const std::string all = AllBytes();
    std::string s = all;
    TranslateText(s, kPalmToMac);
    TranslateText(s, kMacToPalm);
    EXPECT_EQ(s, all);
    TranslateText(s, kMacToPalm);
    TranslateText(s, kPalmToMac);
    EXPECT_EQ(s, all);
}

TEST(CharTranslation, TableEntries) {
    // Data entries, then entries made by completing the table.
    const std::vector<std::pair<int, int>> palmToMac = {
        {0x00, 0x00}, {0x09, 0x09}, {0x0A, 0x0D}, {0x19, 0xCA}, {0x41, 0x41}, {0x7F, 0x7F}, {0x80, 0xDB},
        {0x8D, 0xD7}, {0x8F, 0xF0}, {0xF0, 0xB6}, {0xE9, 0x8E}, {0x99, 0xAA}, {0x01, 0x01}, {0x0B, 0x0A},
        {0x0C, 0x0B}, {0x0D, 0x0C}, {0x1A, 0x19}, {0x81, 0x1F}, {0xA0, 0xB9}, {0xFE, 0xFF},
    };
    for (auto [palm, mac] : palmToMac) {
        EXPECT_EQ(PalmToMacTable()[static_cast<std::size_t>(palm)], mac) << std::hex << palm;
        EXPECT_EQ(MacToPalmTable()[static_cast<std::size_t>(mac)], palm) << std::hex << mac;
    }
}

TEST(CharTranslation, HighCodesFollowWindows1252) {
    // Codes the table takes from Windows-1252 (not the exceptions or the completed ones)
    // give the same character through the C library's Windows-1252 and our Mac OS Roman table.
    const std::string notFromWindows = "\x81\x8A\x8D\x8E\x8F\x90\x9A\x9D\x9E\xA0\xA4\xA6\xAD\xB2\xB3"
                                       "\xB9\xBC\xBD\xBE\xD0\xD7\xDD\xDE\xF0\xFD\xFE";
    int checked = 0;
    for (int p = 0x80; p < 0x100; ++p) {
        const char palm = static_cast<char>(p);
        if (notFromWindows.find(palm) != std::string::npos)
            continue;
        auto viaWindows = CP_TranslateText(kCPCharSetWindowsLatin1, std::string(1, palm), kCPCharSetUTF8);
        ASSERT_TRUE(viaWindows) << std::hex << p;
        EXPECT_EQ(
            MacRomanToUtf8(std::string(1, static_cast<char>(PalmToMacTable()[static_cast<std::size_t>(p)]))),
            *viaWindows)
            << std::hex << p;
        ++checked;
    }
    EXPECT_EQ(checked, 128 - 26);
}

TEST(CharTranslation, StoringSwapsLineEndsAndReadingRestoresThem) {
    std::string s = "a\rb\nc";
    TranslateText(s, kMacToPalm);
    EXPECT_EQ(s, "a\nb\vc");
    TranslateText(s, kPalmToMac);
    EXPECT_EQ(s, "a\rb\nc");
}

TEST(CharTranslation, SignedSixteenBitLengthLimit) {
    std::string below(32767, '\r');
    TranslateText(below, kMacToPalm);
    EXPECT_EQ(below, std::string(32767, '\n'));

    std::string at(32768, '\r');
    TranslateText(at, kMacToPalm);
    EXPECT_EQ(at, std::string(32768, '\r'));
    std::string wraps(65537, '\r'); // never taken modulo 65,536
    TranslateText(wraps, kMacToPalm);
    EXPECT_EQ(wraps, std::string(65537, '\r'));

    std::string other = "\r";
    TranslateText(other, 2);
    EXPECT_EQ(other, "\r");
}

TEST(MacRomanUtf8, AllBytesRoundTrip) {
    const std::string all = AllBytes();
    std::string utf8 = MacRomanToUtf8(all);
    auto back = Utf8ToMacRoman(utf8);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, all);
}

TEST(MacRomanUtf8, KnownCharactersAndRefusals) {
    EXPECT_EQ(MacRomanToUtf8("\xDB"), "\u20AC");
    EXPECT_EQ(MacRomanToUtf8("\xF0"), "\uF8FF");
    EXPECT_EQ(MacRomanToUtf8("\xBD\xCA\x8E"), "\u03A9\u00A0\u00E9");
    EXPECT_EQ(Utf8ToMacRoman("caf\xC3\xA9"), std::optional<std::string>("caf\x8E"));

    const char* refused[] = {
        "\xE2\x82",         // truncated
        "\xC0\xAF",         // overlong
        "\xED\xA0\x80",     // surrogate
        "\xF4\x90\x80\x80", // past U+10FFFF
        "\x80",             // stray continuation byte
        "\xC5\xA0",         // U+0160, not in the set
        "\xE2\x82\xAD",     // U+20AD
    };
    for (const char* s : refused)
        EXPECT_FALSE(Utf8ToMacRoman(s)) << s;
}

TEST(CPTranslateText, ConvertsBetweenNamedSets) {
    // Mac OS Roman "é€" to UTF-8 and Windows-1252.
    EXPECT_EQ(CP_TranslateText(kCPCharSetMacRoman, "\x8E\xDB", kCPCharSetUTF8), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(CP_TranslateText(kCPCharSetMacRoman, "\x8E\xDB", 1252), "\xE9\x80");
    // Stops at the NUL.
    EXPECT_EQ(CP_TranslateText(kCPCharSetUTF8, std::string_view("ab\0cd", 5), kCPCharSetMacRoman), "ab");
    // A missing character becomes "?".
    EXPECT_EQ(CP_TranslateText(kCPCharSetUTF8, "x\xE2\x88\x9Ay", 1252), "x?y");
    EXPECT_EQ(CP_TranslateText(kCPCharSetUTF8, "\xE6\x97\xA5", kCPCharSetShiftJIS), "\x93\xFA");
    EXPECT_EQ(CP_TranslateText(kCPCharSetUTF8, "\xE6\x97\xA5", kCPCharSetGB2312), "\xC8\xD5");
    // Unreadable source.
    EXPECT_FALSE(CP_TranslateText(kCPCharSetUTF8, "a\xFF", kCPCharSetMacRoman));

    std::string utf16 = *CP_TranslateText(kCPCharSetUTF8, "A\xC3\xA9", kCPCharSetUTF16);
    ASSERT_EQ(utf16.size(), 4u);
    std::u16string units(2, u'\0');
    std::memcpy(units.data(), utf16.data(), 4);
    EXPECT_EQ(units, u"A\u00E9");
    EXPECT_EQ(CP_TranslateText(kCPCharSetUTF16, utf16, kCPCharSetMacRoman), "A\x8E");
}

TEST(CPTranslateText, BoundedOutput) {
    char out[4];
    EXPECT_EQ(CP_TranslateText(kCPCharSetUTF8, "abcdef", kCPCharSetMacRoman, out), 3u);
    EXPECT_STREQ(out, "abc");
    // Whole characters only: a two-byte character does not fit after "ab".
    EXPECT_EQ(CP_TranslateText(kCPCharSetMacRoman, "ab\x8E", kCPCharSetUTF8, out), 2u);
    EXPECT_STREQ(out, "ab");
    char16_t units[3];
    EXPECT_EQ(CP_TranslateText(kCPCharSetUTF8, "xyz", kCPCharSetUTF16,
                               std::span(reinterpret_cast<char*>(units), sizeof units)),
              2u);
    EXPECT_EQ(units[0], u'x');
    EXPECT_EQ(units[1], u'y');
    EXPECT_EQ(units[2], 0);
    EXPECT_EQ(CP_TranslateText(kCPCharSetUTF8, "\xFF", kCPCharSetMacRoman, out), 0u);
    EXPECT_EQ(out[0], 0);
}
