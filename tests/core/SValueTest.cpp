#include "core/SValue.h"
#include "core/CRC16.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace kv;

namespace {
struct DefaultSeparators : ::testing::Test {
    void SetUp() override { SetCurrencySeparators('.', ','); }
    void TearDown() override { SetCurrencySeparators('.', ','); }
};
using SValueText = DefaultSeparators;
} // namespace

TEST_F(SValueText, Parse) {
    const std::pair<const char*, SValue> cases[] = {
        {"", 0},
        {"12", 1200},
        {"0.5", 50},
        {"-3.25", -325},
        {"+7", 700},
        {"1,234.5", 123450},
        {"2.345", 234},
        {".05", 5},
        {"12x9", 1200},
        {"-", 0},
        {"1.,5", 15},
        {"99999999999", std::numeric_limits<SValue>::max()},
        {"-21474836.48", std::numeric_limits<SValue>::min()},
        {"-99999999999", std::numeric_limits<SValue>::min()},
    };
    for (auto [text, want] : cases)
        EXPECT_EQ(StrToSValue(text), want) << text;
    EXPECT_EQ(StrToSValue64("92233720368547758.07"), std::numeric_limits<SValue64>::max());
    EXPECT_EQ(StrToSValue64("1.234,5", ',', '.'), 123450);
    SetCurrencySeparators(',', '.');
    EXPECT_EQ(StrToSValue("1.234,5"), 123450);
    EXPECT_TRUE(IsDecimalChar(','));
}

TEST_F(SValueText, Format) {
    struct Case {
        SValue value;
        int mode;
        const char* text;
    };
    const Case cases[] = {
        {123, 0, "1.23"},
        {120, 2, "1.2"},
        {100, 2, "1"},
        {151, 1, "2"},
        {150, 1, "1"},
        {0, 0, "0"},
        {0, 2, ""},
        {5, 0, ".05"},
        {-5, 0, "-.05"},
        {10, 0, ".10"},
        {10, 2, ".1"},
        {101, 2, "1.01"},
        {-100, 2, "-1"},
        {-151, 1, "-2"},
        {-150, 1, "-1"},
        {49, 1, "0"},
        {-49, 1, "0"},
        {123456, 0, "1234.56"},
        {std::numeric_limits<SValue>::min(), 0, "-21474836.48"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SValueToStr(c.value, c.mode), c.text) << c.value << " mode " << c.mode;
    EXPECT_EQ(SValueToStrNoGlobals(123, 0, ','), "1,23");
    EXPECT_EQ(SValue64ToStrNoGlobals(std::numeric_limits<SValue64>::min(), 0, '.'), "-92233720368547758.08");
}

TEST_F(SValueText, ValidityAndMultiply) {
    for (const char* ok : {"", "12", "-1,234.50", "+.5", "-"})
        EXPECT_TRUE(IsValidSValue(ok)) << ok;
    for (const char* bad : {"1a", "1 2", "--1", "1-"})
        EXPECT_FALSE(IsValidSValue(bad)) << bad;
    EXPECT_TRUE(IsValidInteger(""));
    EXPECT_TRUE(IsValidInteger("0123"));
    EXPECT_FALSE(IsValidInteger("-1"));

    EXPECT_EQ(MultiplyTwoSValues(250, 150), 375);   // 2.50 x 1.50 = 3.75
    EXPECT_EQ(MultiplyTwoSValues(-333, 150), -499); // cut toward zero
    EXPECT_EQ(MultiplyTwoSValues(std::numeric_limits<SValue>::max(), 10000),
              std::numeric_limits<SValue>::max());
    EXPECT_EQ(MultiplyTwoSValue64s(std::numeric_limits<SValue64>::min(), 10000),
              std::numeric_limits<SValue64>::min());
}

TEST(SValueLocale, SeparatorsFromTheCLibrary) {
    ASSERT_TRUE(InitCurrencySystem("C"));
    EXPECT_EQ(CurrencyDecimalSeparator(), '.');
    EXPECT_EQ(CurrencyThousandsSeparator(), ',');
    EXPECT_FALSE(CurrencyTrailingZeros());
    EXPECT_FALSE(InitCurrencySystem("xx_NOPE.UTF-8"));
    EXPECT_EQ(CurrencyDecimalSeparator(), '.');
}

TEST(Crc16, KnownValuesAndChaining) {
    const std::string digits = "123456789";
    EXPECT_EQ(Crc16CalcBlock(digits.data(), digits.size(), 0), 0x31C3);      // XMODEM
    EXPECT_EQ(Crc16CalcBlock(digits.data(), digits.size(), 0xFFFF), 0x29B1); // CCITT-FALSE
    std::uint16_t chained = Crc16CalcBlock(digits.data(), 4, 0);
    chained = Crc16CalcBlock(digits.data() + 4, digits.size() - 4, chained);
    EXPECT_EQ(chained, 0x31C3);
    EXPECT_EQ(Crc16CalcBlock(nullptr, 0, 0x1234), 0x1234);
    EXPECT_EQ(Checksum(digits.data(), digits.size()), Crc16CalcBlock(digits.data(), digits.size(), 1259));
    EXPECT_NE(Checksum(digits.data(), digits.size()), 0x31C3);
}
