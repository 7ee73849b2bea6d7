#include "core/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace kv;

TEST(Random, PublishedMT19937Outputs) {
    RandomNumberInit(5489);
    EXPECT_EQ(RandomNumber(), 3499211612u);
    RandomNumberInit(5489);
    std::uint32_t value = 0;
    for (int i = 0; i < 10000; ++i)
        value = RandomNumber();
    EXPECT_EQ(value, 4123659995u);

    // A later seeding restarts the sequence.
    RandomNumberInit(42);
    const auto first = RandomNumber();
    RandomNumberInit(42);
    EXPECT_EQ(RandomNumber(), first);
    RandomNumberInit(42);
    EXPECT_EQ(GetMachineID(), static_cast<std::uint16_t>(first & 0xFFFF));
}

TEST(Random, UnseededGeneratorStartsWithTheDefaultSeed) {
    // A fresh process, so that no other test has seeded the shared generator.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(RandomNumber() == 3499211612u ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(Random, ConcurrentCallersShareOneSequence) {
    RandomNumberInit(7);
    constexpr int kThreads = 4, kEach = 5000;
    std::vector<std::uint32_t> expected;
    for (int i = 0; i < kThreads * kEach; ++i)
        expected.push_back(RandomNumber());

    RandomNumberInit(7);
    std::vector<std::vector<std::uint32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kEach; ++i)
                drawn[static_cast<std::size_t>(t)].push_back(RandomNumber());
        });
    for (auto& thread : threads)
        thread.join();
    std::vector<std::uint32_t> all;
    for (const auto& d : drawn)
        all.insert(all.end(), d.begin(), d.end());
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected); // every output handed out exactly once
}

TEST(Random, PalmUIDsAreNonZeroAndIndependentOfTheSeed) {
    RandomNumberInit(1);
    const auto a = GenratePalmUID();
    RandomNumberInit(1);
    const auto b = GenratePalmUID();
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
}
