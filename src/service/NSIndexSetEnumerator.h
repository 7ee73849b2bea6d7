#pragma once
// Positional access to a set of indexes (a selection): a snapshot taken once,
// read by position or stepped through with a cursor.
#include <cstdint>
#include <set>
#include <vector>

namespace kv {

class NSIndexSetEnumerator {
public:
    static constexpr std::uint32_t kNotFound = 0x7FFFFFFF;

    struct Range {
        std::uint64_t location = 0;
        std::uint64_t length = 0;
    };

    // Every index of the set.
    static NSIndexSetEnumerator enumeratorWithIndexSet(const std::set<std::uint32_t>& indexSet);
    // The indexes of the set inside [location, location + length), ascending.
    static NSIndexSetEnumerator enumeratorWithIndexSet(const std::set<std::uint32_t>& indexSet, Range range);
    NSIndexSetEnumerator(const std::set<std::uint32_t>& indexSet, Range range);

    // kNotFound at or beyond count().
    std::uint32_t indexAtIndex(std::uint32_t position) const;
    // Advances the cursor; false once it has passed the last entry.
    bool nextIndex(std::uint32_t& index);
    void reset() { m_uCurrentPosition = kBeforeFirst; }
    std::uint32_t count() const { return m_uIndexCount; }

private:
    static constexpr std::uint32_t kBeforeFirst = 0xFFFFFFFF;
    std::uint32_t m_uCurrentPosition = kBeforeFirst;
    std::uint32_t m_uIndexCount = 0;
    std::vector<std::uint32_t> m_puIndexes;
};

} // namespace kv
