#include "core/DateText.h"

#include "ExchangeTestHelpers.h"

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

TEST(DateText, FormatsStoredAndLongFormsInTheSystemZone) {
    ScopedTZ tz(kBerlinTZ);
    // 2024-03-05 12:00:00 GMT is 13:00 in winter time; 2024-07-01 00:30 GMT is 02:30 summer time.
    EXPECT_EQ(FormatStoredDate(1709640000), "2024-03-05 13:00:00 +0100");
    EXPECT_EQ(FormatStoredDate(1719793800), "2024-07-01 02:30:00 +0200");
    EXPECT_EQ(FormatLongDate(1719793800), "July 01,2024");
    ScopedTZ newfoundland("NST+3:30");
    EXPECT_EQ(FormatStoredDate(1709640000), "2024-03-05 08:30:00 -0330");
}

TEST(DateText, ReadsStoredDatesInEveryZoneForm) {
    ScopedTZ tz(kBerlinTZ);
    struct Case {
        const char* text;
        std::optional<std::time_t> time;
    };
    const Case cases[] = {
        {"2024-03-05 13:00:00 +0100", 1709640000},
        {"2024-03-05 13:00:00 +01:00", 1709640000},
        {"2024-03-05 13:00:00 GMT+01:00", 1709640000},
        {"2024-03-05 13:00:00 GMT+0100", 1709640000},
        {"2024-03-05 12:00:00 GMT", 1709640000},
        {"2024-03-05 06:30:00 -0530", 1709640000},
        {" 2024-03-05 12:00:00 +0000 ", 1709640000},
        {"2024-03-05 12:00:00", std::nullopt}, // no zone
        {"2024-02-30 12:00:00 +0000", std::nullopt},
        {"2024-03-05 24:00:00 +0000", std::nullopt},
        {"2024-03-05 12:00:00 +2400", std::nullopt},
        {"2024-03-05 12:00:00 PST", std::nullopt},
        {"2024-03-05 12:00:00 +0000 x", std::nullopt},
        {"March 05,2024", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseStoredDate(c.text), c.time) << c.text;
}

TEST(DateText, LongFormOfAStoredDateUsesTheSystemZone) {
    ScopedTZ tz(kBerlinTZ);
    EXPECT_EQ(createDateStringInFormat("2024-03-05 23:30:00 +0000"), "March 06,2024");
    EXPECT_EQ(createDateStringInFormat("2024-12-31 10:00:00 GMT+01:00"), "December 31,2024");
    EXPECT_EQ(createDateStringInFormat("yesterday"), std::nullopt);
}

TEST(DateText, MediumPatternsGiveMidnightOfTheDay) {
    ScopedTZ tz(kBerlinTZ);
    ScopedClock clock(kPinnedNow);
    struct Case {
        const char* text;
        const char* stored; // null: not a date
    };
    const Case cases[] = {
        {"March 05,2024", "2024-03-05 00:00:00 +0100"},
        {"march 5 , 2024", "2024-03-05 00:00:00 +0100"},
        {"Jul 01,2024", "2024-07-01 00:00:00 +0200"},
        {"05-Mar-24", "2024-03-05 00:00:00 +0100"},
        {"05-SEP-99", "1999-09-05 00:00:00 +0200"},
        {"05-Sep-43", "2043-09-05 00:00:00 +0200"},   // two-digit years: 80 years back, 20 ahead
        {"05-Sep-1980", "1980-09-05 00:00:00 +0200"}, // four digits under "yy" are taken as written
        {"5 March,2024", "2024-03-05 00:00:00 +0100"},
        {"February 29,2024", "2024-02-29 00:00:00 +0100"},
        {"February 29,2023", nullptr},
        {"Marchy 05,2024", nullptr},
        {"March 05 2024", nullptr},
        {"2024-03-05 00:00:00 +0100", nullptr},
    };
    for (const auto& c : cases) {
        auto t = ParseMediumDate(c.text);
        if (!c.stored) {
            EXPECT_FALSE(t) << c.text;
            continue;
        }
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(FormatStoredDate(*t), c.stored) << c.text;
    }
}

TEST(DateText, ConversionFallsBackToNow) {
    ScopedTZ tz(kBerlinTZ);
    ScopedClock clock(kPinnedNow);
    EXPECT_EQ(convertToLongFormatFromMediumtyle(""), std::nullopt);
    EXPECT_EQ(convertToLongFormatFromMediumtyle("June 30,2020"), "2020-06-30 00:00:00 +0200");
    EXPECT_EQ(convertToLongFormatFromMediumtyle("not a date"), "2024-03-05 13:00:00 +0100");
    EXPECT_EQ(createTodaysDate(), "2024-03-05 13:00:00 +0100");
}
