#include "core/PasswordGenerator.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <set>
#include <string>

using namespace kv;

namespace {

const std::string kSymbols = "`~!@#$%^&*()-_=+[{]}\\|'\";:,<.>/?";
const std::string kInternational =
    "\x8C\xBA\x8D\xB6\xAB\xC4\xA9\xFA\xF6\xC6\xFB\xC2\xB5\xF7\xBF\xB9\xCF\xA8\xA7"
    "\xA0\xAC\xC3\xB7\xC5\xB4\xBD";

int ClassOf(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z')
        return kPasswordLower;
    if (u >= 'A' && u <= 'Z')
        return kPasswordUpper;
    if (u >= '0' && u <= '9')
        return kPasswordDigits;
    if (kSymbols.find(c) != std::string::npos)
        return kPasswordSymbols;
    if (kInternational.find(c) != std::string::npos)
        return kPasswordInternational;
    return 0;
}

std::string Generate(int length, int flags, int* result = nullptr) {
    std::array<char, 128> buffer{};
    buffer.fill('#');
    int r = randomword(length, flags, buffer.data(), buffer.size());
    if (result)
        *result = r;
    return std::string(buffer.data());
}

} // namespace

TEST(PasswordGenerator, TablesMatchTheStandardsExamples) {
    // a=0, e=4, h=7, o=14, y=23, x=22, qu=32, ck=33
    EXPECT_EQ(PronounceDigram(0, 0), kDigramIllegalPair);
    EXPECT_EQ(PronounceDigram(0, 14), kDigramIllegalPair);
    EXPECT_EQ(PronounceDigram(0, 7), kDigramNotBegin | kDigramBreak | kDigramNotEnd);
    EXPECT_EQ(PronounceDigram(0, 32), kDigramBreak | kDigramNotEnd);
    EXPECT_EQ(PronounceUnitFlags(4), kUnitVowel | kUnitNoFinalSplit);
    EXPECT_EQ(PronounceUnitFlags(23), kUnitVowel | kUnitAlternateVowel);
    EXPECT_EQ(PronounceUnitFlags(22), kUnitNotBeginSyllable);
    EXPECT_EQ(PronounceUnitFlags(33), kUnitNotBeginSyllable);
    EXPECT_STREQ(PronounceUnitText(32), "qu");
    // "qu" may only be followed by a vowel.
    for (int u = 0; u < kPronounceUnitCount; ++u) {
        const bool vowelNotY = (PronounceUnitFlags(u) & kUnitVowel) && u != 23 && u != 19;
        EXPECT_EQ((PronounceDigram(32, u) & kDigramIllegalPair) == 0, vowelNotY) << PronounceUnitText(u);
    }
}

TEST(PasswordGenerator, RandomCharactersKeepLengthAndClasses) {
    const int flagSets[] = {1, 2, 4, 8, 16, 1 | 2, 4 | 8, 1 | 2 | 4 | 8 | 16, 16 | 1};
    const int lengths[] = {1, 8, 20, 63};
    for (int flags : flagSets) {
        std::set<int> seenClasses;
        for (int length : lengths) {
            for (int round = 0; round < 5; ++round) {
                int result = -1;
                const std::string word = Generate(length, flags, &result);
                ASSERT_EQ(result, 0);
                ASSERT_EQ(static_cast<int>(word.size()), length) << flags;
                for (char c : word) {
                    const int cls = ClassOf(c);
                    ASSERT_NE(cls & flags, 0)
                        << "flags " << flags << " char " << int(static_cast<unsigned char>(c));
                    seenClasses.insert(cls);
                }
            }
        }
        // Every chosen class turns up over ~460 characters.
        for (int bit = 1; bit <= 16; bit <<= 1)
            EXPECT_EQ(seenClasses.count(bit) == 1, (flags & bit) != 0) << "flags " << flags << " bit " << bit;
    }
}

TEST(PasswordGenerator, LengthsAreClampedWhateverTheCallerPasses) {
    EXPECT_EQ(Generate(200, 1).size(), 63u);
    EXPECT_EQ(Generate(-5, 1).size(), 0u);
    int result = 0;
    EXPECT_EQ(Generate(50, 1 | 32, &result).size(), 30u);
    EXPECT_EQ(result, 30);
    // A small buffer is never overrun.
    std::array<char, 6> small{};
    small.fill('#');
    randomword(40, 1, small.data(), 5);
    EXPECT_EQ(std::strlen(small.data()), 4u);
    EXPECT_EQ(small[5], '#');
}

TEST(PasswordGenerator, ImpossibleFlagsGiveEmptyText) {
    for (int flags : {0, 32, 64, 32 | 64}) {
        int result = -1;
        EXPECT_EQ(Generate(10, flags, &result), "") << flags;
        EXPECT_EQ(result, 0);
    }
}

TEST(PasswordGenerator, DigitsOnly) {
    const std::string plain = Generate(8, 4);
    EXPECT_EQ(plain.size(), 8u);
    const std::string spoken = Generate(12, 4 | 32);
    EXPECT_EQ(spoken.size(), 12u);
    for (char c : plain + spoken)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << plain << " " << spoken;
}

TEST(PasswordGenerator, PronounceableWordsFollowTheUnitRules) {
    for (int length : {1, 2, 5, 9, 16, 30}) {
        for (int round = 0; round < 20; ++round) {
            int result = 0;
            const std::string word = Generate(length, 1 | 32, &result);
            ASSERT_EQ(static_cast<int>(word.size()), length);
            ASSERT_EQ(result, length);
            int consonantsInRow = 0, vowelsInRow = 0;
            for (char c : word) {
                ASSERT_TRUE(c >= 'a' && c <= 'z') << word;
                const bool vowel = std::string("aeiouy").find(c) != std::string::npos;
                consonantsInRow = vowel ? 0 : consonantsInRow + 1;
                vowelsInRow = vowel ? vowelsInRow + 1 : 0;
                // Three consonant units at most two letters each; three vowels at most
                // when the first is a y.
                ASSERT_LE(consonantsInRow, 6) << word;
                ASSERT_LE(vowelsInRow, 3) << word;
            }
        }
    }
}

TEST(PasswordGenerator, PronounceableSyllablesTakeTheChosenClassesInTurn) {
    // Lower and upper alternate by syllable, the first in lower case.
    for (int round = 0; round < 20; ++round) {
        const std::string word = Generate(20, 1 | 2 | 32);
        ASSERT_EQ(word.size(), 20u);
        ASSERT_TRUE(std::islower(static_cast<unsigned char>(word[0]))) << word;
        int switches = 0;
        for (std::size_t i = 1; i < word.size(); ++i)
            if (std::islower(static_cast<unsigned char>(word[i])) !=
                std::islower(static_cast<unsigned char>(word[i - 1])))
                ++switches;
        ASSERT_GE(switches, 1) << word; // a 20-letter word has more than one syllable
    }
    // Every class bit can be used; each character belongs to a chosen class.
    for (int flags : {8 | 32, 16 | 32, 1 | 4 | 8 | 16 | 32}) {
        const std::string word = Generate(25, flags);
        ASSERT_EQ(word.size(), 25u);
        for (char c : word)
            ASSERT_NE(ClassOf(c) & flags, 0) << flags;
    }
}
