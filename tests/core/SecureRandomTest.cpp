#include "core/SecureRandom.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

TEST(SecureRandom, FillsWholeBufferAndDiffers) {
    std::array<std::uint8_t, 64> a{}, b{};
    kv::SecureRandomBytes(a);
    kv::SecureRandomBytes(b);
    EXPECT_NE(a, b);
}

TEST(SecureRandom, BelowStaysInRangeAndCoversIt) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        auto v = kv::SecureRandomBelow(7);
        ASSERT_LT(v, 7u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_THROW(kv::SecureRandomBelow(0), std::invalid_argument);
}
