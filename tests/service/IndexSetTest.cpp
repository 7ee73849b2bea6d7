#include "service/MVIndexSet.h"
#include "service/NSIndexSetEnumerator.h"

#include <gtest/gtest.h>

#include <stdexcept>

using kv::MVIndexSet;
using kv::NSIndexSetEnumerator;

TEST(MVIndexSet, KeepsOrderAndRepeats) {
    MVIndexSet set;
    set.addIndex(5);
    set.addIndex(1);
    set.addIndex(5);
    MVIndexSet more;
    more.addIndex(0);
    set.addIndexes(more);
    set.addIndexes(set); // appending itself doubles it
    EXPECT_EQ(set.indeces(), (std::vector<std::uint32_t>{5, 1, 5, 0, 5, 1, 5, 0}));
    set.insertIndex(9, 1);
    set.removeIndexAtIndex(0);
    EXPECT_EQ(set.firstIndex(), 9u);
    EXPECT_EQ(set.lastIndex(), 0u);
    EXPECT_EQ(set.indexAtIndex(2), 5u);
    EXPECT_EQ(set.ascendingIndeces().indeces(), (std::vector<std::uint32_t>{0, 0, 1, 1, 5, 5, 5, 9}));
}

TEST(MVIndexSet, EmptyAndOutOfRange) {
    MVIndexSet set;
    EXPECT_EQ(set.count(), 0);
    // Never an index that could be taken for item 0.
    EXPECT_EQ(set.firstIndex(), MVIndexSet::kNotFound);
    EXPECT_EQ(set.lastIndex(), MVIndexSet::kNotFound);
    EXPECT_THROW(set.indexAtIndex(0), std::out_of_range);
    EXPECT_THROW(set.indexAtIndex(-1), std::out_of_range);
    EXPECT_THROW(set.removeIndexAtIndex(0), std::out_of_range);
    EXPECT_THROW(set.insertIndex(1, 1), std::out_of_range);
    set.insertIndex(1, 0);
    EXPECT_EQ(set.count(), 1);
}

TEST(NSIndexSetEnumerator, PositionsCursorAndRange) {
    const std::set<std::uint32_t> indexes{3, 7, 8, 20};
    auto all = NSIndexSetEnumerator::enumeratorWithIndexSet(indexes);
    ASSERT_EQ(all.count(), 4u);
    EXPECT_EQ(all.indexAtIndex(0), 3u);
    EXPECT_EQ(all.indexAtIndex(3), 20u);
    EXPECT_EQ(all.indexAtIndex(4), NSIndexSetEnumerator::kNotFound);
    std::uint32_t value = 0;
    std::vector<std::uint32_t> stepped;
    while (all.nextIndex(value))
        stepped.push_back(value);
    EXPECT_EQ(stepped, (std::vector<std::uint32_t>{3, 7, 8, 20}));
    EXPECT_FALSE(all.nextIndex(value));
    all.reset();
    ASSERT_TRUE(all.nextIndex(value));
    EXPECT_EQ(value, 3u);

    // A range that leaves some out counts only what it took.
    auto part = NSIndexSetEnumerator::enumeratorWithIndexSet(indexes, {7, 2});
    EXPECT_EQ(part.count(), 2u);
    EXPECT_EQ(part.indexAtIndex(1), 8u);
    EXPECT_EQ(part.indexAtIndex(2), NSIndexSetEnumerator::kNotFound);

    auto none = NSIndexSetEnumerator::enumeratorWithIndexSet({});
    EXPECT_EQ(none.count(), 0u);
    EXPECT_EQ(none.indexAtIndex(0), NSIndexSetEnumerator::kNotFound);
    EXPECT_FALSE(none.nextIndex(value));
}
