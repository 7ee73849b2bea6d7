#include "core/UID.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace kv;
using namespace std::chrono;

namespace {

// 2001-01-01 00:00:00 GMT.
const system_clock::time_point k2001{seconds{978307200}};

// Pins the clock for one test.
class PinnedClock {
public:
    explicit PinnedClock(system_clock::time_point t) {
        SetSysClock([t] { return t; });
    }
    ~PinnedClock() { SetSysClock({}); }
};

UID Make(std::initializer_list<std::uint8_t> bytes) {
    UID uid;
    std::copy(bytes.begin(), bytes.end(), uid.bytes.begin());
    return uid;
}

} // namespace

TEST(UID, TextRoundTrip) {
    const UID known = Make({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF});
    EXPECT_EQ(UID_ToString(known), "0123456789ABCDEF");
    char text[kUIDTextSize];
    std::fill(std::begin(text), std::end(text), 'x');
    UID_ToString(known, text);
    EXPECT_STREQ(text, "0123456789ABCDEF");

    for (int i = 0; i < 50; ++i) {
        UID made, back;
        UID_Create(made);
        String_ToUID(UID_ToString(made), back);
        EXPECT_TRUE(UID_Equal(made, back)) << UID_ToString(made);
    }
    UID back;
    String_ToUID(std::string("FFFFFFFFFFFFFFFF"), back);
    EXPECT_EQ(back, Make({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(UID, WellKnownUIDs) {
    EXPECT_EQ(UID_ToString(kUnfiledCategory), "0000000000000000");
    EXPECT_TRUE(UID_IsNil(kUnfiledCategory));
    EXPECT_TRUE(UID_IsWellKnown(kUnfiledCategory));

    UID web;
    String_ToUID("0000000000000012", web);
    EXPECT_EQ(web, kWebLoginsType);
    EXPECT_TRUE(UID_IsWellKnown(web));
    EXPECT_FALSE(UID_IsNil(web));

    EXPECT_FALSE(UID_IsWellKnown(kAllCategories));
    EXPECT_FALSE(UID_IsWellKnown(Make({1, 0, 0, 0, 0, 0, 0, 0})));

    UID uid = kWebLoginsType;
    UID_SetToNil(uid);
    EXPECT_TRUE(UID_IsNil(uid));
    UID_Copy(uid, kAllCategories);
    EXPECT_EQ(uid, kAllCategories);
}

TEST(UID, CompareGivesTheFirstByteDifference) {
    const UID a = Make({0, 0, 0x10, 0, 0, 0, 0, 0xFF});
    const UID b = Make({0, 0, 0x02, 0, 0, 0, 0, 0x00});
    EXPECT_EQ(UID_Compare(a, b), 0x0E);
    EXPECT_EQ(UID_Compare(b, a), -0x0E);
    EXPECT_EQ(UID_Compare(a, a), 0);
    EXPECT_EQ(UID_Compare(kAllCategories, kUnfiledCategory), 0xFF);
}

struct ParseCase {
    const char* name;
    std::string_view text;
    UID expected;
};

class UIDParse : public testing::TestWithParam<ParseCase> {};

TEST_P(UIDParse, ReadsSixteenCharactersOrGivesNil) {
    UID uid = Make({9, 9, 9, 9, 9, 9, 9, 9});
    String_ToUID(GetParam().text, uid);
    EXPECT_EQ(UID_ToString(uid), UID_ToString(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UIDParse,
    testing::Values(ParseCase{"Empty", "", UID{}}, ParseCase{"Fifteen", "000000000000001", UID{}},
                    ParseCase{"FifteenOfLonger", std::string_view("0123456789ABCDEF", 15), UID{}},
                    ParseCase{"WebLogins", "0000000000000012", kWebLoginsType},
                    ParseCase{"ExtraIgnored", "0000000000000012ZZ", kWebLoginsType},
                    // Lower case reads as "letter minus A": 'a' is 42, so "ab" is 42*16+43 = 0xCB.
                    ParseCase{"LowerCase", "00000000000000ab", Make({0, 0, 0, 0, 0, 0, 0, 0xCB})},
                    ParseCase{"UpperCase", "00000000000000AB", Make({0, 0, 0, 0, 0, 0, 0, 0xAB})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UID, PointerFormStopsAtTheNul) {
    // A short text followed by more bytes in the same buffer: only the text counts.
    // 15 digits, the NUL, then one more digit that must not be read.
    const char buffer[] = {'0', '0', '0', '0', '0', '0', '0',  '0', '0',
                           '0', '0', '0', '0', '0', '1', '\0', '2'};
    UID uid = kWebLoginsType;
    String_ToUID(buffer, uid);
    EXPECT_TRUE(UID_IsNil(uid));
    uid = kWebLoginsType;
    String_ToUID(static_cast<const char*>(nullptr), uid);
    EXPECT_TRUE(UID_IsNil(uid));
}

TEST(UID, CreatedFieldsAndSequenceWithinOneSecond) {
    const PinnedClock clock(k2001 + seconds{86400} + milliseconds{900});
    UID a, b;
    UID_Create(a);
    UID_Create(b);
    EXPECT_EQ(UID_CreationTime(a), 86400u); // fraction dropped
    EXPECT_EQ(UID_CreationTime(b), 86400u);
    EXPECT_EQ(UID_CreationLocation(a), UID_CreationLocation(b));
    EXPECT_EQ(UID_CreationSequence(b), static_cast<std::uint16_t>(UID_CreationSequence(a) + 1));
    EXPECT_NE(a, b);
    // Big-endian fields.
    EXPECT_EQ(a.bytes[0], UID_CreationLocation(a) >> 8);
    EXPECT_EQ(a.bytes[3], UID_CreationSequence(a) & 0xFF);
    EXPECT_EQ(a.bytes[5], 0x01); // 86400 = 0x00015180
    EXPECT_EQ(a.bytes[7], 0x80);
}

TEST(UID, ConcurrentCreationGivesDistinctUIDs) {
    const PinnedClock clock(k2001 + seconds{5});
    constexpr int kThreads = 8, kEach = 1000;
    std::vector<std::vector<UID>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i) {
                UID uid;
                UID_Create(uid);
                made[static_cast<std::size_t>(t)].push_back(uid);
            }
        });
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> texts;
    for (const auto& list : made)
        for (const auto& uid : list)
            texts.insert(UID_ToString(uid));
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(UID, TimesAreClampedAndModificationTimesRise) {
    EXPECT_EQ(SecondsSince2001(k2001 - seconds{1}), 0u);
    EXPECT_EQ(SecondsSince2001(k2001 - milliseconds{1}), 0u);
    EXPECT_EQ(SecondsSince2001(k2001 + seconds{0xFFFFFFFFLL}), 0xFFFFFFFFu);
    EXPECT_EQ(SecondsSince2001(k2001 + seconds{0x100000000LL}), 0xFFFFFFFFu);

    const PinnedClock clock(k2001 + seconds{1000});
    EXPECT_EQ(GetCurrentSysTime(), 1000u);
    EXPECT_EQ(GetCurrentModTime(999), 1000u);
    EXPECT_EQ(GetCurrentModTime(1000), 1001u);
    EXPECT_EQ(GetCurrentModTime(5000), 5001u);
    EXPECT_EQ(GetCurrentModTime(0xFFFFFFFFu), 0xFFFFFFFFu);
}
