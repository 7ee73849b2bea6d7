#include "core/StringTable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace kv;

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

std::span<const std::uint8_t> Span(const std::vector<std::uint8_t>& v) {
    return {v.data(), v.size()};
}

// Strings of the table at `offset` in `block`, read with the functions under test.
std::vector<std::string> Strings(const std::vector<std::uint8_t>& block, std::size_t offset, std::size_t n) {
    std::vector<std::string> out;
    std::size_t cursor = 0;
    const auto table = Span(block).subspan(offset);
    for (std::size_t i = 0; i < n; ++i) {
        auto s = STGetString(table, cursor);
        if (!s)
            break;
        out.emplace_back(*s);
    }
    return out;
}

} // namespace

TEST(StringTable, GetStringWalksTheTableAndStopsAtItsEnd) {
    const auto table = Bytes(std::string_view("abc\0\0de\0", 8));
    std::size_t cursor = 0;
    EXPECT_EQ(STGetString(Span(table), cursor), "abc");
    EXPECT_EQ(cursor, 4u);
    EXPECT_EQ(STGetString(Span(table), cursor), "");
    const auto de = STGetString(Span(table), cursor);
    ASSERT_TRUE(de);
    EXPECT_EQ(*de, "de");
    EXPECT_EQ(de->data()[2], '\0');
    EXPECT_EQ(cursor, 8u);
    EXPECT_FALSE(STGetString(Span(table), cursor));
    EXPECT_EQ(cursor, 8u);

    // A last string without its NUL is not read, and the cursor stays.
    const auto cut = Bytes(std::string_view("ab\0cd", 5));
    cursor = 3;
    EXPECT_FALSE(STGetString(Span(cut), cursor));
    EXPECT_EQ(cursor, 3u);
}

struct BoundsCase {
    const char* name;
    std::string table;
    std::size_t n;
    std::optional<std::size_t> gotoString; // STGotoString(table, n)
    std::optional<std::size_t> numStrings; // STNumStrings(table)
};

class StringTableBounds : public testing::TestWithParam<BoundsCase> {};

TEST_P(StringTableBounds, PositionsStayInsideTheTable) {
    const auto& c = GetParam();
    const auto table = Bytes(c.table);
    EXPECT_EQ(STGotoString(Span(table), c.n), c.gotoString);
    EXPECT_EQ(STSizeOf(Span(table), c.n), c.gotoString);
    EXPECT_EQ(STNumStrings(Span(table)), c.numStrings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringTableBounds,
    testing::Values(
        // 13 empty strings: string 13 is just past them, where the filler starts.
        BoundsCase{"ThirteenEmpty", std::string(13, '\0'), 13, 13, 13},
        BoundsCase{"ThirteenEmptyIndexPastEnd", std::string(13, '\0'), 14, std::nullopt, 13},
        BoundsCase{"Empty", "", 0, 0, 0}, BoundsCase{"EmptyIndexPastEnd", "", 1, std::nullopt, 0},
        BoundsCase{"Middle", std::string("ab\0cde\0f\0", 9), 2, 7, 3},
        // The last string runs past the table: it is not counted as present.
        BoundsCase{"TruncatedLast", std::string("ab\0cd", 5), 1, 3, std::nullopt},
        BoundsCase{"TruncatedSkipped", std::string("ab\0cd", 5), 2, std::nullopt, std::nullopt},
        BoundsCase{"NoNulAtAll", "abc", 0, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringTable, GotoPreviousFindsTheStringBefore) {
    const auto table = Bytes(std::string_view("ab\0\0cde\0f\0", 10));
    EXPECT_EQ(STGotoPrevious(Span(table), 3), 0u);  // before the empty string: "ab", the first
    EXPECT_EQ(STGotoPrevious(Span(table), 4), 3u);  // before "cde": the empty string
    EXPECT_EQ(STGotoPrevious(Span(table), 8), 4u);  // before "f": "cde"
    EXPECT_EQ(STGotoPrevious(Span(table), 10), 8u); // just past the table: the last string
    EXPECT_FALSE(STGotoPrevious(Span(table), 0));
    EXPECT_FALSE(STGotoPrevious(Span(table), 11));
    const auto empties = Bytes(std::string_view("\0\0", 2));
    EXPECT_EQ(STGotoPrevious(Span(empties), 1), 0u);
    EXPECT_EQ(STGotoPrevious(Span(empties), 2), 1u);
}

TEST(StringTable, SizeOfDoubleNulTerminated) {
    std::size_t count = 99;
    EXPECT_EQ(STSizeOfDoubleNULLTerminated(Span(Bytes(std::string_view("ab\0c\0\0zz", 8))), count), 5u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(STSizeOfDoubleNULLTerminated(Span(Bytes(std::string_view("\0ab\0", 4))), count), 0u);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_FALSE(STSizeOfDoubleNULLTerminated(Span(Bytes(std::string_view("ab\0c\0", 5))), count));
    EXPECT_FALSE(STSizeOfDoubleNULLTerminated(Span(Bytes(std::string_view("ab\0cd", 5))), count));
    EXPECT_EQ(count, 99u);
}

TEST(StringTable, AppendIntoBufferIsBoundedByBufferAndSizeLimit) {
    std::vector<std::uint8_t> buffer(8, 0xEE);
    std::size_t cursor = 0, size = 10;
    EXPECT_TRUE(STAppendString(buffer, cursor, size, "abc"));
    EXPECT_TRUE(STAppendString(buffer, cursor, size, ""));
    EXPECT_EQ(cursor, 5u);
    EXPECT_EQ(size, 15u);
    EXPECT_EQ(buffer, Bytes(std::string_view("abc\0\0\xEE\xEE\xEE", 8)));
    EXPECT_FALSE(STAppendString(buffer, cursor, size, "xyz")); // needs 4 bytes, 3 left
    EXPECT_TRUE(STAppendString(buffer, cursor, size, "xy"));
    EXPECT_EQ(cursor, 8u);
    EXPECT_FALSE(STAppendString(buffer, cursor, size, ""));

    std::vector<std::uint8_t> big(10);
    cursor = 0;
    size = kSTMaxSize - 2;
    EXPECT_FALSE(STAppendString(big, cursor, size, "ab"));
    EXPECT_TRUE(STAppendString(big, cursor, size, "a"));
    EXPECT_EQ(size, kSTMaxSize);
    EXPECT_FALSE(STAppendString(big, cursor, size, std::string_view("a\0b", 3)));
}

TEST(StringTable, ReplaceResizesTheBlockAndKeepsEverythingElse) {
    // A header of 4 bytes, 13 empty strings and 7 filler bytes, like a new record.
    std::vector<std::uint8_t> block = {1, 2, 3, 4};
    block.resize(4 + 13, 0);
    block.insert(block.end(), {9, 9, 9, 9, 9, 9, 9});
    const auto original = block;

    ASSERT_TRUE(STReplaceString(block, 4, 0, "abc"));
    EXPECT_EQ(block.size(), original.size() + 3);
    EXPECT_EQ(Strings(block, 4, 13),
              (std::vector<std::string>{"abc", "", "", "", "", "", "", "", "", "", "", "", ""}));
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 4),
              (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<std::uint8_t>(block.end() - 7, block.end()), std::vector<std::uint8_t>(7, 9));

    ASSERT_TRUE(STReplaceString(block, 4, 5, "longer text"));
    ASSERT_TRUE(STReplaceString(block, 4, 0, "z"));
    EXPECT_EQ(Strings(block, 4, 6), (std::vector<std::string>{"z", "", "", "", "", "longer text"}));

    // None and the empty text both shrink by the old length.
    ASSERT_TRUE(STReplaceString(block, 4, 5, static_cast<const char*>(nullptr)));
    ASSERT_TRUE(STReplaceString(block, 4, 0, ""));
    EXPECT_EQ(block, original);
}

TEST(StringTable, ReplaceWithTextFromTheSameBlock) {
    std::vector<std::uint8_t> block = Bytes(std::string_view("a\0second string\0", 16));
    const auto* second = reinterpret_cast<const char*>(block.data() + 2);
    ASSERT_TRUE(STReplaceString(block, 0, 0, second));
    EXPECT_EQ(Strings(block, 0, 2), (std::vector<std::string>{"second string", "second string"}));
}

struct RefusedCase {
    const char* name;
    std::vector<std::uint8_t> block;
    std::size_t offset;
    std::size_t n;
    std::string text;
};

class StringTableReplaceRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(StringTableReplaceRefused, LeavesTheBlockAsItWas) {
    auto block = GetParam().block;
    const auto before = block;
    EXPECT_FALSE(STReplaceString(block, GetParam().offset, GetParam().n, std::string_view(GetParam().text)));
    EXPECT_EQ(block, before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringTableReplaceRefused,
    testing::Values(RefusedCase{"EmptyBlock", {}, 0, 0, "x"},
                    RefusedCase{"IndexPastEnd", std::vector<std::uint8_t>(3, 0), 0, 3, "x"},
                    RefusedCase{"OffsetPastEnd", std::vector<std::uint8_t>(3, 0), 3, 0, "x"},
                    RefusedCase{"TruncatedString", {'a', 'b'}, 0, 0, "x"},
                    RefusedCase{"TextHoldsNul", std::vector<std::uint8_t>(3, 0), 0, 1,
                                std::string("a\0b", 3)},
                    // 65,535 bytes already: one more byte would wrap a 16-bit size.
                    RefusedCase{"PastMaxSize", std::vector<std::uint8_t>(kSTMaxSize, 0), 0, 7, "a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringTable, GrowthUpToTheLimitIsAllowed) {
    std::vector<std::uint8_t> block(kSTMaxSize - 2, 0);
    EXPECT_TRUE(STReplaceString(block, 0, 0, "ab"));
    EXPECT_EQ(block.size(), kSTMaxSize);
    EXPECT_FALSE(STReplaceString(block, 0, 0, "abc"));
    EXPECT_TRUE(STReplaceString(block, 0, 0, "a")); // shrinking is always possible
    EXPECT_FALSE(STAppendString(block, "ab"));
    EXPECT_TRUE(STAppendString(block, ""));
    EXPECT_EQ(block.size(), kSTMaxSize);

    EXPECT_EQ(MemHandleResize(block, kSTMaxSize + 1), kMemErrNotEnoughSpace);
    EXPECT_EQ(block.size(), kSTMaxSize);
    EXPECT_EQ(MemHandleResize(block, 5), 0);
    EXPECT_EQ(block.size(), 5u);
}
